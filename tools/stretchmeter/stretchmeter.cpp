// stretchmeter: how a time-stretched render compares with its source at a tempo ratio R (the
// render plays R times faster).
//
//   stretchmeter --ratio R SOURCE.wav RENDER.wav
//
// Prints, one per line:
//   duration ratio: source length / render length
//   tempo ratio: the least-squares slope of matched source onset times over render onset times
//   pitch: cents between the strongest spectral peak of the render and of the source (Hann
//          windows of 65536 points, peak interpolated), the render searched within +-25 %
//   onsets, timing ms, missed per 100, extra per 100: source onsets mapped by 1/R and matched
//          with render onsets within +-30 ms (mean and sd of the signed error, p95 and max of
//          its magnitude); missed and extra onsets per 100 source onsets
//   sinad dB: median and worst over 100-ms windows, against a least-squares fit of sines at
//          the source's strongest peaks (up to two within 10 dB) moved by the measured pitch
//   level p99 deviation dB: of 50-ms levels against the source stretch each window maps to
// The first and last 100 ms are left out of the windowed figures. Figures that need onsets
// or a peak print "n/a" without them.
//
// Exit status: 0; 1 when a file cannot be read; 2 for a usage error.
#include "stretch_measure.h"
#include "stretch_wav.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace stretchmeasure;

constexpr int kLog2Fft = 16;

int usage(const std::string &why) {
    std::fprintf(stderr, "stretchmeter: %s\nusage: stretchmeter --ratio R SOURCE.wav RENDER.wav\n", why.c_str());
    return 2;
}

std::vector<double> trimmed(const std::vector<double> &x) {
    const std::size_t edge = static_cast<std::size_t>(0.1 * kRate);
    if (x.size() <= 2 * edge) return {};
    return std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(edge), x.end() - static_cast<std::ptrdiff_t>(edge));
}

} // namespace

int main(int argc, char **argv) {
    double ratio = 0.0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ratio") {
            if (i + 1 >= argc) return usage("--ratio needs a value");
            char *end = nullptr;
            errno = 0;
            ratio = std::strtod(argv[++i], &end);
            if (errno != 0 || *end != '\0' || !std::isfinite(ratio) || ratio < 0.1 || ratio > 10.0)
                return usage("--ratio takes 0.1 to 10");
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (ratio == 0.0) return usage("--ratio is needed");
    if (files.size() != 2) return usage("needs SOURCE.wav and RENDER.wav");
    std::vector<short> a, b;
    std::string why;
    if (!stretchwav::read(files[0], a, &why) || !stretchwav::read(files[1], b, &why)) {
        std::fprintf(stderr, "stretchmeter: %s\n", why.c_str());
        return 1;
    }
    const std::vector<double> src = mono(a);
    const std::vector<double> ren = mono(b);
    if (src.empty() || ren.empty()) {
        std::fprintf(stderr, "stretchmeter: empty input\n");
        return 1;
    }
    std::printf("duration ratio: %.4f\n", static_cast<double>(src.size()) / static_cast<double>(ren.size()));

    const Timing t = match_onsets(onsets(src), onsets(ren), ratio, 0.030);
    if (t.tempo_ratio > 0.0) {
        std::printf("tempo ratio: %.4f\n", t.tempo_ratio);
    } else {
        std::printf("tempo ratio: n/a\n");
    }

    const std::vector<double> ps = spectrum(src, kLog2Fft);
    const std::vector<double> pr = spectrum(ren, kLog2Fft);
    const double fs = ps.empty() ? 0.0 : peak_hz(ps, kLog2Fft, 20.0, 20000.0);
    const double fr = pr.empty() || fs <= 0.0 ? 0.0 : peak_hz(pr, kLog2Fft, fs * 0.75, fs * 1.25);
    const bool pitched = fs > 0.0 && fr > 0.0;
    if (pitched) {
        std::printf("pitch: %+.2f cents (%.2f Hz -> %.2f Hz)\n", 1200.0 * std::log2(fr / fs), fs, fr);
    } else {
        std::printf("pitch: n/a\n");
    }

    std::printf("onsets: source %zu, render %zu, matched %zu\n", t.source, t.render, t.matched);
    if (t.matched > 0) {
        std::printf("timing ms: mean %.2f sd %.2f p95 %.2f max %.2f\n", t.mean_ms, t.sd_ms, t.p95_ms, t.max_ms);
    } else {
        std::printf("timing ms: n/a\n");
    }
    std::printf("missed per 100: %.1f\nextra per 100: %.1f\n", t.missed_per_100, t.extra_per_100);

    if (pitched) {
        std::vector<double> freqs = peaks_hz(ps, kLog2Fft, 10.0, 2);
        for (double &f : freqs) f *= fr / fs;
        const std::vector<double> s = sinad_db(trimmed(ren), freqs, static_cast<std::size_t>(0.1 * kRate), 1e-6);
        if (!s.empty()) {
            std::printf("sinad dB: median %.1f worst %.1f\n", quantile(s, 0.5), quantile(s, 0.0));
        } else {
            std::printf("sinad dB: n/a\n");
        }
    } else {
        std::printf("sinad dB: n/a\n");
    }
    const std::vector<double> lv = level_deviation_db(src, ren, ratio, static_cast<std::size_t>(0.05 * kRate), -50.0);
    // Leave out the first and last two windows (100 ms each end).
    std::vector<double> inner;
    for (std::size_t i = 2; i + 2 < lv.size(); ++i) inner.push_back(lv[i]);
    if (!inner.empty()) {
        std::printf("level p99 deviation dB: %.2f\n", quantile(inner, 0.99));
    } else {
        std::printf("level p99 deviation dB: n/a\n");
    }
    return 0;
}
