// tonetrack: the tones of a 16-bit WAV step by step, for checks of what a running program plays.
//
//   tonetrack FILE.wav [--live | --follow] [--from S] [--to S] [--step MS] [--channel L|R|M]
//   tonetrack FILE.wav [--live] --length
//
// Only the frames the header counts are read, and only the window asked for. --live reads a
// file that is still being written, such as the simulated sound card's taps, whose header trails
// what they hold: every whole frame the file holds past the header's count. --follow reads it
// live and then goes on as it grows, a line as soon as its frames are in, until it is stopped
// or the file has not grown for a minute. Each step of MS (50) from S prints one line
//
//   T RMS LO_HZ LO_DB HI_HZ HI_DB BASS_DB TREBLE_DB
//
// over the 4096 frames from T (seconds from the file's start): the level in dB of full scale;
// the two strongest separate tones between 300 and 7000 Hz above -100 dB, the lower first, each
// with its level in dB of a full-scale sine (0 and -120 for a tone that is not there); the
// levels of everything below 250 Hz and of everything above 8000 Hz (as of a full-scale sine).
// --length prints the seconds of audio the header counts (with --live, the file holds).
//
// Exit status: 0; 2 for a usage error or a file that cannot be read as 16-bit PCM.
#include "stretch_measure.h"
#include "tool_number.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLog2Fft = 12;
constexpr std::size_t kFft = std::size_t{1} << kLog2Fft;
constexpr double kRate = stretchmeasure::kRate;
constexpr double kLowHz = 300.0, kHighHz = 7000.0, kBassHz = 250.0, kTrebleHz = 8000.0;
constexpr double kFloorDb = -120.0;
constexpr double kToneFloorDb = -100.0;
// The main lobe of the window spans four bins: a second tone lies beyond it.
constexpr std::size_t kSeparateBins = 8;
// Following a file: how often it is looked at again, and how long it may stand still.
constexpr auto kFollowNap = std::chrono::milliseconds(20);
constexpr int kFollowNaps = 3000;

struct Wav {
    std::FILE *file = nullptr;
    long data = 0; // offset of the first frame
    unsigned channels = 0;
    std::uint64_t frames = 0; // frames the header counts and the file holds
};

std::uint32_t le32(const unsigned char *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
unsigned le16(const unsigned char *p) {
    return p[0] | (p[1] << 8);
}

// The whole frames the file holds from the first one on.
std::uint64_t heldFrames(const Wav &w) {
    if (std::fseek(w.file, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(w.file);
    return end > w.data ? static_cast<std::uint64_t>(end - w.data) / (2 * w.channels) : 0;
}

// Returns: an empty text, or why the file is refused. live: the frames are all the whole ones
// the file holds, whatever the header counts.
std::string open(const std::string &path, bool live, Wav *w) {
    w->file = std::fopen(path.c_str(), "rb");
    if (w->file == nullptr) return std::strerror(errno);
    unsigned char riff[12];
    if (std::fread(riff, 1, 12, w->file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return "not a WAV file";
    bool format = false;
    // A bounded walk: a damaged file ends it rather than looping.
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char head[8];
        if (std::fread(head, 1, 8, w->file) != 8) return "no data chunk";
        const std::uint32_t size = le32(head + 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            unsigned char fmt[16];
            if (size < 16 || std::fread(fmt, 1, 16, w->file) != 16) return "short format chunk";
            if (le16(fmt) != 1 || le16(fmt + 14) != 16 || le32(fmt + 4) != 44100)
                return "not 16-bit PCM at 44100 Hz";
            w->channels = le16(fmt + 2);
            if (w->channels < 1 || w->channels > 8) return "bad channel count";
            format = true;
            if (std::fseek(w->file, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR) != 0)
                return "short file";
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!format) return "data before the format";
            w->data = std::ftell(w->file);
            const std::uint64_t held = heldFrames(*w);
            w->frames = live ? held : std::min<std::uint64_t>(size / (2 * w->channels), held);
            return {};
        } else if (std::fseek(w->file, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) {
            return "short file";
        }
    }
    return "no data chunk";
}

// Frames [from, from + count) of the chosen channel (L, R or M, the mean of the first two),
// scaled to +-1.
std::vector<double> frames(const Wav &w, std::uint64_t from, std::size_t count, char channel) {
    std::vector<double> out;
    const std::size_t frameBytes = 2 * w.channels;
    std::vector<unsigned char> bytes(count * frameBytes);
    if (std::fseek(w.file, w.data + static_cast<long>(from * frameBytes), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), w.file) != bytes.size())
        return out;
    out.resize(count);
    for (std::size_t f = 0; f < count; ++f) {
        const unsigned char *p = bytes.data() + f * frameBytes;
        const double l = static_cast<std::int16_t>(le16(p)) / 32768.0;
        const double r = w.channels > 1 ? static_cast<std::int16_t>(le16(p + 2)) / 32768.0 : l;
        out[f] = channel == 'L' ? l : channel == 'R' ? r : 0.5 * (l + r);
    }
    return out;
}

double db(double power) {
    return std::max(kFloorDb, 10.0 * std::log10(power + 1e-30));
}

struct Tone {
    double hz = 0.0;
    double db = kFloorDb;
};

// The two strongest separate tones of the band, lower first.
std::array<Tone, 2> tones(const std::vector<double> &power) {
    const double binHz = kRate / static_cast<double>(kFft);
    // A full-scale sine under the Hann window: |X| = N / 4.
    const double fullScale = static_cast<double>(kFft) * static_cast<double>(kFft) / 16.0;
    const auto lo = static_cast<std::size_t>(std::ceil(kLowHz / binHz));
    const auto hi = std::min(power.size() - 2, static_cast<std::size_t>(kHighHz / binHz));
    const auto level = [&](std::size_t k) {
        // The window spreads a tone over three bins: their sum is its power.
        return db((power[k - 1] + power[k] + power[k + 1]) / (1.5 * fullScale));
    };
    // What the window leaks of tones outside the band, and the quantisation of 16-bit samples,
    // lie below the floor: no tone of its own.
    std::vector<std::size_t> local;
    for (std::size_t k = lo; k <= hi; ++k)
        if (power[k] > power[k - 1] && power[k] >= power[k + 1] && level(k) > kToneFloorDb)
            local.push_back(k);
    std::sort(local.begin(), local.end(), [&](std::size_t a, std::size_t b) { return power[a] > power[b]; });
    std::vector<std::size_t> picked;
    for (std::size_t k : local) {
        if (picked.size() == 2) break;
        if (std::any_of(picked.begin(), picked.end(),
                        [&](std::size_t p) { return (k > p ? k - p : p - k) < kSeparateBins; }))
            continue;
        picked.push_back(k);
    }
    std::sort(picked.begin(), picked.end());
    std::array<Tone, 2> out{};
    for (std::size_t i = 0; i < picked.size(); ++i) {
        const double f = static_cast<double>(picked[i]) * binHz;
        out[i].hz = stretchmeasure::peak_hz(power, kLog2Fft, f - 1.5 * binHz, f + 1.5 * binHz);
        out[i].db = level(picked[i]);
    }
    return out;
}

// The level of the bins from lo_hz up to (not including) hi_hz, as of a full-scale sine.
double band(const std::vector<double> &power, double lo_hz, double hi_hz) {
    const double binHz = kRate / static_cast<double>(kFft);
    double sum = 0.0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        const double f = static_cast<double>(k) * binHz;
        if (f >= lo_hz && f < hi_hz) sum += power[k];
    }
    return db(sum / (1.5 * static_cast<double>(kFft) * static_cast<double>(kFft) / 16.0));
}

int usage(const char *why) {
    std::fprintf(stderr,
                 "tonetrack: %s\nusage: tonetrack FILE.wav [--live] [--from S] [--to S] [--step MS] "
                 "[--channel L|R|M]\n"
                 "       tonetrack FILE.wav [--live] --length\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string path;
    double from = 0.0, to = -1.0, stepMs = 50.0;
    char channel = 'M';
    bool length = false, live = false, follow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        double *value = a == "--from" ? &from : a == "--to" ? &to : a == "--step" ? &stepMs : nullptr;
        if (value != nullptr) {
            if (i + 1 >= argc || !tool_number(argv[++i], value)) return usage("a number is missing");
        } else if (a == "--channel") {
            if (i + 1 >= argc || std::strlen(argv[i + 1]) != 1 ||
                std::strchr("LRM", argv[i + 1][0]) == nullptr)
                return usage("--channel needs L, R or M");
            channel = argv[++i][0];
        } else if (a == "--length") {
            length = true;
        } else if (a == "--live") {
            live = true;
        } else if (a == "--follow") {
            live = follow = true;
        } else if (!a.empty() && a[0] != '-' && path.empty()) {
            path = a;
        } else {
            return usage(("bad argument " + a).c_str());
        }
    }
    if (path.empty()) return usage("no file");
    if (!(stepMs >= 1.0) || from < 0.0) return usage("bad step or start");
    Wav w;
    const std::string why = open(path, live, &w);
    if (!why.empty()) {
        std::fprintf(stderr, "tonetrack: %s: %s\n", path.c_str(), why.c_str());
        if (w.file != nullptr) std::fclose(w.file);
        return 2;
    }
    if (length) {
        std::printf("%.3f\n", static_cast<double>(w.frames) / kRate);
        std::fclose(w.file);
        return 0;
    }
    if (follow) std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto endOf = [&] {
        return to < 0.0 ? static_cast<double>(w.frames) / kRate
                        : std::min(to, static_cast<double>(w.frames) / kRate);
    };
    const double step = stepMs / 1000.0;
    int naps = 0;
    for (long k = 0;; ++k) {
        const double t = from + static_cast<double>(k) * step;
        const auto first = static_cast<std::uint64_t>(std::llround(t * kRate));
        if (static_cast<double>(first + kFft) / kRate > endOf() + 1e-9) {
            if (!follow || (to >= 0.0 && t > to) || ++naps > kFollowNaps) break;
            std::this_thread::sleep_for(kFollowNap);
            const std::uint64_t held = heldFrames(w);
            if (held > w.frames) naps = 0;
            w.frames = held;
            --k;
            continue;
        }
        const std::vector<double> x = frames(w, first, kFft, channel);
        if (x.empty()) break;
        double sum = 0.0;
        for (double v : x) sum += v * v;
        const std::vector<double> power = stretchmeasure::spectrum(x, kLog2Fft);
        const std::array<Tone, 2> two = tones(power);
        std::printf("%.3f %.1f %.2f %.1f %.2f %.1f %.1f %.1f\n", t, db(sum / static_cast<double>(kFft)),
                    two[0].hz, two[0].db, two[1].hz, two[1].db, band(power, 0.0, kBassHz),
                    band(power, kTrebleHz, kRate));
    }
    std::fclose(w.file);
    return 0;
}
