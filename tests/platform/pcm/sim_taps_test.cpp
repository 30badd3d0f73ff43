// What the simulated card leaves in files and hears: the WAV taps of the playback channels,
// the stats file, and the microphone file fed to the capture device.
#include "orvsys/lebytes.h"
#include "platform/pcm/pcm.h"
#include "platform/pcm/pcm_sim.h"
#include "platform/pcm/sim_support.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pcmtest::Channels;
using pcmtest::Pcm;
using pcmtest::setUp;

constexpr snd_pcm_stream_t kTapPlay = SND_PCM_STREAM_PLAYBACK;
constexpr snd_pcm_stream_t kTapCapture = SND_PCM_STREAM_CAPTURE;

struct Wav {
    unsigned channels = 0, rate = 0, bits = 0, format = 0;
    std::uint32_t riffSize = 0, dataSize = 0;
    std::vector<std::int16_t> samples;
};

// Reads a 44-byte-header WAV as the taps write it.
Wav readWav(const std::string &path) {
    const std::vector<unsigned char> b = orvtest::readFileBytes(path);
    Wav w;
    if (b.size() < 44) return w;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    w.riffSize = orv::getLE32(&b[4]);
    w.format = orv::getLE16(&b[20]);
    w.channels = orv::getLE16(&b[22]);
    w.rate = orv::getLE32(&b[24]);
    EXPECT_EQ(orv::getLE32(&b[28]), w.rate * w.channels * 2);
    EXPECT_EQ(orv::getLE16(&b[32]), w.channels * 2);
    w.bits = orv::getLE16(&b[34]);
    w.dataSize = orv::getLE32(&b[40]);
    for (std::size_t i = 44; i + 1 < b.size(); i += 2) w.samples.push_back(static_cast<std::int16_t>(orv::getLE16(&b[i])));
    return w;
}

// The sample the test plays on channel c of frame n.
std::int16_t played(std::size_t n, unsigned c) {
    return static_cast<std::int16_t>((n * 4 + c) % 30000);
}

TEST(SimTaps, TheTapsHoldEveryPlayedPeriodOfTheirChannels) {
    orvtest::TempDir dir;
    const std::string out4 = dir.file("o.wav"), main = dir.file("m.wav"), hp = dir.file("h.wav");
    const std::string stats = dir.file("s.txt");
    const std::string name = "sim:pace=0,out4=" + out4 + ",main=" + main + ",hp=" + hp + ",stats=" + stats;
    constexpr int kPeriods = 200; // past one second, when the headers are patched
    Pcm clock;
    ASSERT_EQ(clock.open("sim:pace=0", kTapCapture), 0);
    ASSERT_EQ(setUp(clock.h, {2}), 0);
    Channels tick(2, 256), buf(4, 256);
    std::size_t written = 0;
    auto writePeriod = [&](pcm_t *h) {
        for (std::size_t f = 0; f < 256; ++f)
            for (unsigned c = 0; c < 4; ++c) buf[c][f] = played(written + f, c);
        ASSERT_EQ(pcm_writen(h, buf.bufs(), 256), 256);
        written += 256;
    };
    {
        Pcm out;
        ASSERT_EQ(out.open(name.c_str(), kTapPlay), 0);
        ASSERT_EQ(setUp(out.h, {4}), 0);
        writePeriod(out.h);
        writePeriod(out.h);
        ASSERT_EQ(pcm_start(out.h), 0);
        ASSERT_EQ(pcm_start(clock.h), 0);
        for (int i = 0; i < kPeriods; ++i) {
            ASSERT_EQ(pcm_readn(clock.h, tick.bufs(), 256), 256);
            writePeriod(out.h);
        }
        pcm_sim_stats s{};
        ASSERT_EQ(pcm_sim_stats_get(out.h, &s), 0);
        EXPECT_EQ(s.periods, static_cast<std::uint64_t>(kPeriods));
        EXPECT_EQ(s.underruns, 0u);
        // Read while the card runs (once its thread has written what it was handed): the
        // header covers the first second at least.
        pcm_sim_sync();
        const Wav running = readWav(out4);
        EXPECT_GE(running.dataSize, 44100u * 8);
        EXPECT_LE(running.dataSize, static_cast<std::uint32_t>(kPeriods) * 256 * 8);
    }
    pcm_sim_sync();
    const std::size_t frames = static_cast<std::size_t>(kPeriods) * 256;
    const struct {
        const std::string *path;
        std::vector<unsigned> channels;
    } taps[] = {{&out4, {0, 1, 2, 3}}, {&main, {0, 2}}, {&hp, {1, 3}}};
    for (const auto &t : taps) {
        const Wav w = readWav(*t.path);
        const auto n = static_cast<unsigned>(t.channels.size());
        EXPECT_EQ(w.format, 1u);
        EXPECT_EQ(w.channels, n);
        EXPECT_EQ(w.rate, 44100u);
        EXPECT_EQ(w.bits, 16u);
        EXPECT_EQ(w.dataSize, frames * n * 2);
        EXPECT_EQ(w.riffSize, w.dataSize + 36);
        ASSERT_EQ(w.samples.size(), frames * n) << *t.path;
        std::size_t wrong = 0;
        for (std::size_t f = 0; f < frames; ++f)
            for (unsigned i = 0; i < n; ++i)
                if (w.samples[f * n + i] != played(f, t.channels[i])) ++wrong;
        EXPECT_EQ(wrong, 0u) << *t.path;
    }
    std::ifstream in(stats);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("periods: 200\nlate periods: 0\nunderruns: 0\noverruns: 0\nlargest lateness: ", 0), 0u)
        << text.str();
    EXPECT_NE(text.str().find("\nmean period: "), std::string::npos);
}

// Plays `periods` periods from period `first` on a set-up playback device, started after its
// first two, whose clock is a running unpaced capture device; one period more passes, so that
// the last of them is played (and one of silence after it) before the device closes.
void playPeriods(pcm_t *out, pcm_t *clock, std::size_t first, std::size_t periods, unsigned channels) {
    Channels buf(channels, 256), tick(2, 256);
    for (std::size_t p = first; p < first + periods + 2; ++p) {
        if (p < first + periods) {
            for (std::size_t f = 0; f < 256; ++f)
                for (unsigned c = 0; c < channels; ++c) buf[c][f] = played(p * 256 + f, c);
            ASSERT_EQ(pcm_writen(out, buf.bufs(), 256), 256);
        }
        if (p == first + 1) {
            ASSERT_EQ(pcm_start(out), 0);
        }
        ASSERT_EQ(pcm_readn(clock, tick.bufs(), 256), 256);
    }
}

TEST(SimTaps, AReopenedDeviceAppendsToItsTapsAndPatchesThemAtEachClose) {
    // A video closes the engine's devices and opens them again: the taps keep what played before
    // and take what plays after; the header covers both after each close. A set-up at another
    // rate adds nothing and says so.
    orvtest::TempDir dir;
    const std::string out4 = dir.file("o.wav"), main = dir.file("m.wav");
    const std::string name = "sim:pace=0,out4=" + out4 + ",main=" + main;
    Pcm clock;
    ASSERT_EQ(clock.open("sim:pace=0", kTapCapture), 0);
    ASSERT_EQ(setUp(clock.h, {2}), 0);
    ASSERT_EQ(pcm_start(clock.h), 0);
    const struct {
        unsigned rate;
        std::size_t periods;
    } opens[] = {{44100, 3}, {44100, 4}, {48000, 2}, {44100, 1}};
    std::size_t first = 0;
    std::uint64_t inTap = 0;        // periods the card played at the tap's rate
    std::vector<std::size_t> marked; // the played periods the tap holds, in order
    for (const auto &o : opens) {
        testing::internal::CaptureStderr();
        {
            Pcm out;
            ASSERT_EQ(out.open(name.c_str(), kTapPlay), 0);
            ASSERT_EQ(setUp(out.h, {4, o.rate}), 0);
            playPeriods(out.h, clock.h, first, o.periods, 4);
            pcm_sim_stats s{};
            ASSERT_EQ(pcm_sim_stats_get(out.h, &s), 0);
            if (o.rate == 44100) inTap += s.periods;
        }
        pcm_sim_sync();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("the taps hold 44100 Hz; at 48000 Hz they take nothing") != std::string::npos,
                  o.rate != 44100)
            << said;
        if (o.rate == 44100)
            for (std::size_t p = first; p < first + o.periods; ++p) marked.push_back(p);
        first += o.periods;
        const Wav w = readWav(out4);
        EXPECT_EQ(w.dataSize, inTap * 256 * 8) << "after the open playing up to period " << first;
        ASSERT_EQ(w.samples.size(), inTap * 256 * 4);
        EXPECT_EQ(readWav(main).dataSize, inTap * 256 * 4);
        // The tap: every marked period in order, with the silence the card played while its
        // buffer was empty between them.
        std::size_t at = 0, wrong = 0;
        for (std::size_t f = 0; f < w.samples.size() / 4; ++f) {
            if (w.samples[f * 4] == 0 && w.samples[f * 4 + 1] == 0) continue;
            if (at >= marked.size() * 256) {
                ++wrong;
                continue;
            }
            const std::size_t frame = marked[at / 256] * 256 + at % 256;
            for (unsigned c = 0; c < 4; ++c)
                if (w.samples[f * 4 + c] != played(frame, c)) ++wrong;
            ++at;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(at, marked.size() * 256) << "every period played at the tap's rate is in it";
    }
}

TEST(SimTaps, ATapThatCannotBeCreatedFailsTheSetUp) {
    const std::string name = "sim:pace=0,out4=/nonexistent/orvtest/o.wav";
    Pcm out;
    ASSERT_EQ(out.open(name.c_str(), kTapPlay), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(setUp(out.h, {4}), -EINVAL);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot create /nonexistent/orvtest/o.wav"), std::string::npos) << said;
}

// Writes a 16-bit stereo 44100 Hz WAV of the given interleaved samples.
void writeWav(const std::string &path, const std::vector<std::int16_t> &samples) {
    std::vector<unsigned char> b(44 + samples.size() * 2);
    const auto put4 = [&](std::size_t at, const char *s) { std::copy(s, s + 4, b.begin() + static_cast<long>(at)); };
    put4(0, "RIFF");
    orv::putLE32(&b[4], static_cast<u32>(b.size() - 8));
    put4(8, "WAVE");
    put4(12, "fmt ");
    orv::putLE32(&b[16], 16);
    orv::putLE16(&b[20], 1);
    orv::putLE16(&b[22], 2);
    orv::putLE32(&b[24], 44100);
    orv::putLE32(&b[28], 44100 * 4);
    orv::putLE16(&b[32], 4);
    orv::putLE16(&b[34], 16);
    put4(36, "data");
    orv::putLE32(&b[40], static_cast<u32>(samples.size() * 2));
    for (std::size_t i = 0; i < samples.size(); ++i) orv::putLE16(&b[44 + i * 2], static_cast<u16>(samples[i]));
    orvtest::writeFileBytes(path, b);
}

TEST(SimTaps, TheMicrophoneFilePlaysIntoTheCaptureChannelsThenSilence) {
    // A short file, and one longer than what the card's thread decodes ahead of the device. The
    // device is closed and opened again halfway: a microphone goes on where it was.
    const struct {
        std::size_t frames;    // in the file
        std::size_t eachOpen;  // frames read in each of the two opens
    } cases[] = {{1000, 1024}, {40000, 20480}};
    for (const auto &c : cases) {
        orvtest::TempDir dir;
        const std::string mic = dir.file("mic.wav");
        std::vector<std::int16_t> samples;
        for (std::size_t i = 0; i < c.frames; ++i) {
            samples.push_back(static_cast<std::int16_t>(i * 7));
            samples.push_back(static_cast<std::int16_t>(-static_cast<int>(i) * 3));
        }
        writeWav(mic, samples);
        const std::string name = "sim:pace=0,mic=" + mic;
        std::size_t at = 0, wrong = 0;
        for (int open = 0; open < 2; ++open) {
            Pcm in;
            ASSERT_EQ(in.open(name.c_str(), kTapCapture), 0);
            ASSERT_EQ(setUp(in.h, {2}), 0);
            ASSERT_EQ(pcm_start(in.h), 0);
            Channels buf(2, 1024);
            for (std::size_t n = 0; n < c.eachOpen; n += 1024, at += 1024) {
                ASSERT_EQ(pcm_readn(in.h, buf.bufs(), 1024), 1024);
                for (std::size_t f = 0; f < 1024; ++f) {
                    const std::int16_t left = at + f < c.frames ? samples[(at + f) * 2] : 0;
                    const std::int16_t right = at + f < c.frames ? samples[(at + f) * 2 + 1] : 0;
                    if (buf[0][f] != left || buf[1][f] != right) ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << c.frames;
    }
}

} // namespace
