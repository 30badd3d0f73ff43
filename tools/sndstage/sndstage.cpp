// sndstage: the deck chain's stages seen from the command line.
//
//   sndstage xfade CURVE N    prints pair N (0..512) of a crossfader curve as "near far";
//                             CURVE is POWER, LINEAR, TRANSITION, SLOW, FAST, SINE or 0..5
//   sndstage eq L M H         prints the equalizer's gain in dB at 50 Hz, 100 Hz, 1 kHz and
//                             10 kHz for knob values L, M, H (0..255, 128 flat), measured on
//                             sines run through the equalizer
//
// Exit status: 0, or 2 for a usage error.
#include "equalizer/snd_equalizer.h"
#include "mixer/snd_mixer_curves.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

constexpr u32 kFrames = 256;
constexpr u32 kRate = 44100;
// Two seconds settle the shelves; the last half second (a whole number of cycles of every
// measured frequency) is measured.
constexpr u32 kPeriods = 2 * kRate / kFrames;
constexpr u32 kMeasuredFrames = kRate / 2;
constexpr double kAmplitude = 1 << 21;
constexpr double kFrequencies[] = {50.0, 100.0, 1000.0, 10000.0};

int usage() {
    std::fputs("usage: sndstage xfade CURVE N    (CURVE: POWER LINEAR TRANSITION SLOW FAST SINE or 0-5, N: 0-512)\n"
               "       sndstage eq LOW MID HIGH  (knob values 0-255, 128 flat)\n",
               stderr);
    return 2;
}

// A whole decimal number within lo..hi, or nothing.
std::optional<long> parseNumber(const char *text, long lo, long hi) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return std::nullopt;
    return v;
}

std::optional<s32> parseCurve(const char *text) {
    static constexpr struct {
        const char *name;
        snd_mixer_xfade_curve curve;
    } names[] = {{"POWER", SND_MIXER_XFADE_CURVE_POWER},       {"LINEAR", SND_MIXER_XFADE_CURVE_LINEAR},
                 {"TRANSITION", SND_MIXER_XFADE_CURVE_TRANSITION}, {"SLOW", SND_MIXER_XFADE_CURVE_SLOWFADE},
                 {"SLOWFADE", SND_MIXER_XFADE_CURVE_SLOWFADE}, {"FAST", SND_MIXER_XFADE_CURVE_FASTFADE},
                 {"FASTFADE", SND_MIXER_XFADE_CURVE_FASTFADE}, {"SINE", SND_MIXER_XFADE_CURVE_SINE}};
    for (const auto &n : names) {
        if (strcasecmp(text, n.name) == 0) return n.curve;
    }
    if (const auto v = parseNumber(text, 0, 5)) return static_cast<s32>(*v);
    return std::nullopt;
}

int runXfade(const char *curveText, const char *pairText) {
    const auto curve = parseCurve(curveText);
    const auto n = parseNumber(pairText, 0, SND_MIXER_XFADE_PAIRS - 1);
    if (!curve || !n) return usage();
    const snd_mixer_curve_table &t = snd_mixer_curve_table_of(*curve);
    std::printf("%d %d\n", t[2 * *n], t[2 * *n + 1]);
    return 0;
}

// The equalizer's steady gain in dB on a sine of the given frequency.
double measure(s32 low, s32 mid, s32 high, double frequency) {
    snd_equalizer *eq = snd_equalizer_new(kFrames, kRate);
    if (eq == nullptr) return NAN;
    snd_equalizer_setParam(eq, SND_EQ_BAND_LOW, low);
    snd_equalizer_setParam(eq, SND_EQ_BAND_MID, mid);
    snd_equalizer_setParam(eq, SND_EQ_BAND_HIGH, high);
    std::vector<audio24> buf(2 * kFrames);
    double inEnergy = 0.0, outEnergy = 0.0;
    u64 n = 0;
    const u64 measureFrom = u64{kPeriods} * kFrames - kMeasuredFrames;
    for (u32 p = 0; p < kPeriods; ++p) {
        std::vector<double> input(kFrames);
        for (u32 f = 0; f < kFrames; ++f, ++n) {
            const double x = kAmplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / kRate);
            input[f] = std::trunc(x);
            buf[2 * f] = buf[2 * f + 1] = static_cast<audio24>(input[f]);
        }
        snd_equalizer_process(eq, buf.data(), buf.data());
        for (u32 f = 0; f < kFrames; ++f) {
            if (n - kFrames + f < measureFrom) continue;
            inEnergy += input[f] * input[f];
            outEnergy += static_cast<double>(buf[2 * f]) * buf[2 * f];
        }
    }
    snd_equalizer_destroy(eq);
    if (outEnergy <= 0.0) return -HUGE_VAL;
    return 10.0 * std::log10(outEnergy / inEnergy);
}

int runEq(const char *lowText, const char *midText, const char *highText) {
    const auto low = parseNumber(lowText, 0, 255);
    const auto mid = parseNumber(midText, 0, 255);
    const auto high = parseNumber(highText, 0, 255);
    if (!low || !mid || !high) return usage();
    for (double f : kFrequencies) {
        std::printf("%g Hz %.2f dB\n", f,
                    measure(static_cast<s32>(*low), static_cast<s32>(*mid), static_cast<s32>(*high), f));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "xfade") == 0) return runXfade(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "eq") == 0) return runEq(argv[2], argv[3], argv[4]);
    return usage();
}
