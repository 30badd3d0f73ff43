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
        // Read while the card runs: the header covers the first second at least.
        const Wav running = readWav(out4);
        EXPECT_GE(running.dataSize, 44100u * 8);
        EXPECT_LE(running.dataSize, static_cast<std::uint32_t>(kPeriods) * 256 * 8);
    }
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
    orvtest::TempDir dir;
    const std::string mic = dir.file("mic.wav");
    constexpr std::size_t kFrames = 1000;
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < kFrames; ++i) {
        samples.push_back(static_cast<std::int16_t>(i * 7));
        samples.push_back(static_cast<std::int16_t>(-static_cast<int>(i) * 3));
    }
    writeWav(mic, samples);
    const std::string name = "sim:pace=0,mic=" + mic;
    Pcm in;
    ASSERT_EQ(in.open(name.c_str(), kTapCapture), 0);
    ASSERT_EQ(setUp(in.h, {2}), 0);
    ASSERT_EQ(pcm_start(in.h), 0);
    Channels buf(2, 1024);
    ASSERT_EQ(pcm_readn(in.h, buf.bufs(), 1024), 1024);
    std::size_t wrong = 0;
    for (std::size_t f = 0; f < 1024; ++f) {
        const std::int16_t left = f < kFrames ? samples[f * 2] : 0;
        const std::int16_t right = f < kFrames ? samples[f * 2 + 1] : 0;
        if (buf[0][f] != left || buf[1][f] != right) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
