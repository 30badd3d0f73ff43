// wavcheck: checks a window of a WAV render against bounds, for the engine's playback scenarios.
//
//   wavcheck FILE.wav [--from S] [--to S] [--channel L|R|M] CHECK...
//
// Checks (each prints its figure; a figure outside its bound prints a FAIL line):
//   --silent DB               the window's peak is at most DB dBFS
//   --loud DB                 the window's peak is at least DB dBFS
//   --clicks-max N            at most N clicks (second differences above --click-level, 0.2)
//   --envelope MS             prints the RMS level in dB of steps of MS (no bound)
//   --interval MS --tol MS    every interval between onsets lies within MS +- tol
//   --mean-tol MS             with --interval: the mean interval lies within MS +- this
//   --first-onset-max S       the first onset lies at most S seconds into the window
//   --tempo BPM --tempo-tol PCT    the onsets' tempo lies within PCT percent of BPM
//   --freq HZ --freq-tol PCT       the strongest spectral peak lies within PCT percent of HZ
//   --correlate FILE2 --min R      the window correlates with the same window of FILE2 at least R
// Channels: L or R alone, M the mean of both (the default).
//
// Exit status: 0 when every check holds; 1 when one fails; 2 for a usage error or a file that
// cannot be read.
#include "stretch_measure.h"
#include "stretch_wav.h"
#include "tool_number.h"
#include "wavcheck_measure.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kLog2Fft = 15;

struct Options {
    std::string file;
    double from_s = 0.0;
    double to_s = -1.0;
    char channel = 'M';
    std::optional<double> silent_db, loud_db, clicks_max, envelope_ms, interval_ms, mean_tol_ms, first_onset_max_s,
        tempo, freq, corr_min;
    double tol_ms = 1.0, tempo_tol_pct = 0.2, freq_tol_pct = 1.0, click_level = 0.2;
    std::string correlate;
};

int usage(const std::string &why) {
    std::fprintf(stderr,
                 "wavcheck: %s\nusage: wavcheck FILE.wav [--from S] [--to S] [--channel L|R|M] CHECK...\n",
                 why.c_str());
    return 2;
}

// Returns: an empty text, or why the arguments are refused.
std::string parse(int argc, char **argv, Options *o) {
    struct Numeric {
        const char *flag;
        double *plain;
        std::optional<double> *bound;
    };
    const Numeric numerics[] = {
        {"--from", &o->from_s, nullptr},          {"--to", &o->to_s, nullptr},
        {"--tol", &o->tol_ms, nullptr},           {"--tempo-tol", &o->tempo_tol_pct, nullptr},
        {"--freq-tol", &o->freq_tol_pct, nullptr}, {"--click-level", &o->click_level, nullptr},
        {"--silent", nullptr, &o->silent_db},     {"--loud", nullptr, &o->loud_db},
        {"--clicks-max", nullptr, &o->clicks_max}, {"--envelope", nullptr, &o->envelope_ms},
        {"--interval", nullptr, &o->interval_ms}, {"--mean-tol", nullptr, &o->mean_tol_ms},
        {"--first-onset-max", nullptr, &o->first_onset_max_s},
        {"--tempo", nullptr, &o->tempo},          {"--freq", nullptr, &o->freq},
        {"--min", nullptr, &o->corr_min},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        bool known = false;
        for (const Numeric &n : numerics) {
            if (a != n.flag) continue;
            known = true;
            double v = 0.0;
            if (i + 1 >= argc || !tool_number(argv[++i], &v)) return a + " needs a number";
            if (n.plain != nullptr) *n.plain = v;
            if (n.bound != nullptr) *n.bound = v;
        }
        if (known) continue;
        if (a == "--channel") {
            if (i + 1 >= argc) return "--channel needs L, R or M";
            const std::string c = argv[++i];
            if (c != "L" && c != "R" && c != "M") return "--channel needs L, R or M";
            o->channel = c[0];
        } else if (a == "--correlate") {
            if (i + 1 >= argc) return "--correlate needs a file";
            o->correlate = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + a;
        } else if (o->file.empty()) {
            o->file = a;
        } else {
            return "one file only";
        }
    }
    if (o->file.empty()) return "no file";
    if (!o->correlate.empty() && !o->corr_min) return "--correlate needs --min";
    return {};
}

std::vector<double> channel(const std::vector<audio16> &stereo, char which) {
    std::vector<double> x(stereo.size() / 2);
    for (std::size_t f = 0; f < x.size(); ++f) {
        const double l = stereo[2 * f] / 32768.0;
        const double r = stereo[2 * f + 1] / 32768.0;
        x[f] = which == 'L' ? l : which == 'R' ? r : 0.5 * (l + r);
    }
    return x;
}

bool load(const std::string &path, const Options &o, std::vector<double> *out) {
    std::vector<audio16> frames;
    std::string why;
    if (!stretchwav::read(path, frames, &why)) {
        std::fprintf(stderr, "wavcheck: %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    *out = wavcheck::window(channel(frames, o.channel), o.from_s, o.to_s);
    return true;
}

class Verdict {
  public:
    void check(bool ok, const char *what, double got, double lo, double hi) {
        if (ok) return;
        std::printf("FAIL: %s %.3f outside [%.3f, %.3f]\n", what, got, lo, hi);
        failed_ = true;
    }
    bool failed() const { return failed_; }

  private:
    bool failed_ = false;
};

} // namespace

int main(int argc, char **argv) {
    Options o;
    const std::string why = parse(argc, argv, &o);
    if (!why.empty()) return usage(why);
    std::vector<double> x;
    if (!load(o.file, o, &x)) return 2;
    std::printf("window: %.3f s\n", static_cast<double>(x.size()) / stretchmeasure::kRate);
    Verdict v;
    const double peak = wavcheck::peak_db(x);
    std::printf("peak: %.1f dBFS\n", peak);
    if (o.silent_db) v.check(peak <= *o.silent_db, "peak dBFS", peak, -200.0, *o.silent_db);
    if (o.loud_db) v.check(peak >= *o.loud_db, "peak dBFS", peak, *o.loud_db, 0.0);
    if (o.clicks_max) {
        const double n = static_cast<double>(wavcheck::clicks(x, o.click_level));
        std::printf("clicks: %.0f\n", n);
        v.check(n <= *o.clicks_max, "clicks", n, 0.0, *o.clicks_max);
    }
    if (o.envelope_ms) {
        std::printf("envelope dB:");
        for (double e : wavcheck::envelope_db(x, *o.envelope_ms)) std::printf(" %.1f", e);
        std::printf("\n");
    }
    if (o.interval_ms || o.first_onset_max_s || o.tempo) {
        const std::vector<double> on = stretchmeasure::onsets(x);
        const wavcheck::Intervals iv = wavcheck::intervals(on);
        std::printf("onsets: %zu, first %.4f s, interval mean %.3f min %.3f max %.3f ms\n", on.size(),
                    on.empty() ? -1.0 : on.front(), iv.mean_ms, iv.min_ms, iv.max_ms);
        if (o.first_onset_max_s) {
            const double first = on.empty() ? 1e9 : on.front();
            v.check(first <= *o.first_onset_max_s, "first onset s", first, 0.0, *o.first_onset_max_s);
        }
        if (o.interval_ms) {
            const double lo = *o.interval_ms - o.tol_ms;
            const double hi = *o.interval_ms + o.tol_ms;
            v.check(iv.count > 0, "intervals", 0.0, 1.0, 1e9);
            if (iv.count > 0) {
                v.check(iv.min_ms >= lo, "shortest interval ms", iv.min_ms, lo, hi);
                v.check(iv.max_ms <= hi, "longest interval ms", iv.max_ms, lo, hi);
            }
            if (o.mean_tol_ms) {
                const double mlo = *o.interval_ms - *o.mean_tol_ms;
                const double mhi = *o.interval_ms + *o.mean_tol_ms;
                v.check(iv.mean_ms >= mlo && iv.mean_ms <= mhi, "mean interval ms", iv.mean_ms, mlo, mhi);
            }
        }
        if (o.tempo) {
            const double bpm = wavcheck::tempo_bpm(on);
            const double d = *o.tempo * o.tempo_tol_pct / 100.0;
            std::printf("tempo: %.3f BPM\n", bpm);
            v.check(std::fabs(bpm - *o.tempo) <= d, "tempo BPM", bpm, *o.tempo - d, *o.tempo + d);
        }
    }
    if (o.freq) {
        const std::vector<double> power = stretchmeasure::spectrum(x, kLog2Fft);
        const double hz = stretchmeasure::peak_hz(power, kLog2Fft, 20.0, 20000.0);
        const double d = *o.freq * o.freq_tol_pct / 100.0;
        std::printf("frequency: %.2f Hz\n", hz);
        v.check(std::fabs(hz - *o.freq) <= d, "frequency Hz", hz, *o.freq - d, *o.freq + d);
    }
    if (!o.correlate.empty()) {
        std::vector<double> y;
        if (!load(o.correlate, o, &y)) return 2;
        const double r = wavcheck::correlation(x, y);
        std::printf("correlation: %.4f\n", r);
        v.check(r >= *o.corr_min, "correlation", r, *o.corr_min, 1.0);
    }
    return v.failed() ? 1 : 0;
}
