/*
 * Measures a mono signal sampled at a fixed 44100 Hz. window turns times in seconds into sample
 * indices, and the other functions reduce a sample vector or a list of onset times to a level, a
 * count or a statistic. Every level passes through toDb, so zero magnitude becomes a fixed floor
 * instead of minus infinity. The functions share no state, so they can be called in any order.
 */
#include "wavcheck_measure.h"

#include <algorithm>
#include <cmath>

namespace wavcheck {

namespace {

constexpr double kRate = 44100.0;
// Returned for non-positive values, where log10 would give minus infinity.
constexpr double kSilenceDb = -200.0;

double toDb(double v) {
    return v > 0.0 ? 20.0 * std::log10(v) : kSilenceDb;
}

} // namespace

std::vector<double> window(const std::vector<double> &x, double from_s, double to_s) {
    const auto clampIndex = [&](double s) {
        // Negative times clamp to sample 0 and times past the end clamp to the size. For example,
        // 0.5 s gives index 22050.
        const double f = std::floor(std::max(0.0, s) * kRate);
        return static_cast<std::size_t>(std::min(f, static_cast<double>(x.size())));
    };
    const std::size_t a = clampIndex(from_s);
    const std::size_t b = to_s < 0.0 ? x.size() : clampIndex(to_s);
    // This also covers reversed windows and windows that lie wholly past the end.
    if (a >= b) return {};
    return {x.begin() + static_cast<std::ptrdiff_t>(a), x.begin() + static_cast<std::ptrdiff_t>(b)};
}

double peak_db(const std::vector<double> &x) {
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    return toDb(peak);
}

std::size_t clicks(const std::vector<double> &x, double level) {
    // 44100 / 1000 truncates to 44 samples, the hold after each counted click.
    const std::size_t hold = static_cast<std::size_t>(kRate / 1000.0);
    std::size_t count = 0;
    std::size_t quiet_until = 0;
    // The second difference reads x[i-1] and x[i-2], so scanning starts at 2.
    for (std::size_t i = 2; i < x.size(); ++i) {
        if (i < quiet_until) continue;
        if (std::fabs(x[i] - 2.0 * x[i - 1] + x[i - 2]) > level) {
            ++count;
            quiet_until = i + hold;
        }
    }
    return count;
}

std::vector<double> envelope_db(const std::vector<double> &x, double step_ms) {
    const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(step_ms * kRate / 1000.0));
    std::vector<double> out;
    // A trailing run shorter than step is dropped, and step is at least 1, so the loop always
    // advances.
    for (std::size_t at = 0; at + step <= x.size(); at += step) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + step; ++i) sum += x[i] * x[i];
        out.push_back(toDb(std::sqrt(sum / static_cast<double>(step))));
    }
    return out;
}

Intervals intervals(const std::vector<double> &onsets_s) {
    Intervals r;
    if (onsets_s.size() < 2) return r;
    r.count = onsets_s.size() - 1;
    // This large start value is replaced by the first interval.
    r.min_ms = 1e300;
    double sum = 0.0;
    for (std::size_t i = 1; i < onsets_s.size(); ++i) {
        const double d = (onsets_s[i] - onsets_s[i - 1]) * 1000.0;
        sum += d;
        r.min_ms = std::min(r.min_ms, d);
        r.max_ms = std::max(r.max_ms, d);
    }
    r.mean_ms = sum / static_cast<double>(r.count);
    return r;
}

double tempo_bpm(const std::vector<double> &onsets_s) {
    const std::size_t n = onsets_s.size();
    if (n < 2) return 0.0;
    double mi = 0.0, mt = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        mi += static_cast<double>(i);
        mt += onsets_s[i];
    }
    mi /= static_cast<double>(n);
    mt /= static_cast<double>(n);
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double di = static_cast<double>(i) - mi;
        num += di * (onsets_s[i] - mt);
        den += di * di;
    }
    // den is positive for n >= 2. For example, onsets 0, 0.5 and 1.0 give a slope of 0.5 s per
    // beat and 120 BPM.
    const double slope = num / den;
    return slope > 0.0 ? 60.0 / slope : 0.0;
}

double correlation(const std::vector<double> &a, const std::vector<double> &b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    // A silent vector has zero energy, so this avoids dividing by zero.
    if (aa <= 0.0 || bb <= 0.0) return 0.0;
    return ab / std::sqrt(aa * bb);
}

} // namespace wavcheck
