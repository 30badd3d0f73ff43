/*
 * Measures how closely a time-stretched render follows its source. Interleaved 16-bit stereo
 * becomes mono doubles through mono, which every other function analyses. spectrum feeds peak_hz
 * and peaks_hz to locate tones. onsets feeds match_onsets, which scores attack timing and
 * estimates the tempo ratio. sinad_db scores how purely known sine frequencies survive,
 * level_deviation_db compares windowed loudness with times scaled by the ratio, and quantile
 * summarises any of these lists. kRate is taken as the sample rate throughout.
 */
#include "stretch_measure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace stretchmeasure {

namespace {

using cplx = std::complex<double>;

// Iterative radix-2 forward transform, in place and unscaled; the size must be a power of two. A
// bit-reversal reordering is followed by butterfly passes of doubling length.
void fft(std::vector<cplx> &a) {
    const std::size_t n = a.size();
    // j tracks the bit-reversed value of i by adding one at the top bit and carrying downward;
    // each pair is swapped once, when i < j.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const cplx w = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            cplx wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const cplx u = a[i + k];
                const cplx v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The 1e-30 term keeps zero power finite, at -300 dB, instead of negative infinity.
double db(double power) {
    return 10.0 * std::log10(power + 1e-30);
}

// Solves m x = b in place (Gaussian elimination with partial pivoting); false when singular.
bool solve(std::vector<std::vector<double>> &m, std::vector<double> &b) {
    const std::size_t n = b.size();
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::abs(m[r][c]) > std::abs(m[p][c])) p = r;
        // The pivot threshold is absolute. On false, m and b are left partly eliminated.
        if (std::abs(m[p][c]) < 1e-12) return false;
        std::swap(m[p], m[c]);
        std::swap(b[p], b[c]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = m[r][c] / m[c][c];
            for (std::size_t k = c; k < n; ++k) m[r][k] -= f * m[c][k];
            b[r] -= f * b[c];
        }
    }
    // Back substitution overwrites b with the solution x.
    for (std::size_t c = n; c-- > 0;) {
        for (std::size_t k = c + 1; k < n; ++k) b[c] -= m[c][k] * b[k];
        b[c] /= m[c][c];
    }
    return true;
}

// Level in dB, floored at -120 dB (digital silence would read as -300).
double rms_db(const std::vector<double> &x, std::size_t from, std::size_t len) {
    double sum = 0;
    for (std::size_t i = from; i < from + len; ++i) sum += x[i] * x[i];
    return std::max(-120.0, db(sum / static_cast<double>(len)));
}

} // namespace

std::vector<double> mono(const std::vector<short> &stereo) {
    std::vector<double> out(stereo.size() / 2);
    // Sums the two channels over 65536, so full scale on both maps to about ±1 (for example, 32767
    // + 32767 gives 0.99997). An odd trailing sample is dropped.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 65536.0;
    return out;
}

std::vector<double> spectrum(const std::vector<double> &x, int log2n) {
    const std::size_t n = std::size_t{1} << log2n;
    // Input shorter than one frame yields an empty spectrum, which peak_hz and peaks_hz treat as
    // having no peaks.
    if (x.size() < n) return {};
    std::vector<double> power(n / 2 + 1, 0.0);
    std::vector<cplx> buf(n);
    // Frames overlap by half and any tail shorter than n is ignored. Powers are summed rather than
    // averaged, so only relative levels mean anything.
    for (std::size_t at = 0; at + n <= x.size(); at += n / 2) {
        for (std::size_t i = 0; i < n; ++i) {
            // Hann window.
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
            buf[i] = x[at + i] * w;
        }
        fft(buf);
        for (std::size_t k = 0; k <= n / 2; ++k) power[k] += std::norm(buf[k]);
    }
    return power;
}

double peak_hz(const std::vector<double> &power, int log2n, double lo_hz, double hi_hz) {
    // The negated comparisons also reject NaN bounds.
    if (power.size() < 3 || !(lo_hz >= 0.0) || !(hi_hz >= lo_hz)) return 0.0;
    const double bin_hz = kRate / static_cast<double>(std::size_t{1} << log2n);
    // Clamping lo to at least 1 and hi to at most size-2 guarantees that best-1 and best+1 exist.
    const std::size_t lo = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(lo_hz / bin_hz)));
    const std::size_t hi = std::min(power.size() - 2, static_cast<std::size_t>(hi_hz / bin_hz));
    if (lo > hi) return 0.0;
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k)
        if (power[k] > power[best]) best = k;
    // Fits a parabola through the three dB values. For a=-6, b=0, c=-10, den=-16 and delta=-0.125,
    // so the peak moves toward the louder lower neighbour. A den that is not negative is not a
    // maximum, so no shift is applied.
    const double a = db(power[best - 1]), b = db(power[best]), c = db(power[best + 1]);
    const double den = a - 2.0 * b + c;
    const double delta = den < 0.0 ? 0.5 * (a - c) / den : 0.0;
    return (static_cast<double>(best) + std::clamp(delta, -0.5, 0.5)) * bin_hz;
}

std::vector<double> peaks_hz(const std::vector<double> &power, int log2n, double drop_db, std::size_t max_peaks) {
    std::vector<std::size_t> local;
    // Starting at bin 2 keeps DC and bin 1 out. Strict greater-than on the left and
    // greater-or-equal on the right count a flat top once, at its left edge.
    for (std::size_t k = 2; k + 1 < power.size(); ++k)
        if (power[k] > power[k - 1] && power[k] >= power[k + 1]) local.push_back(k);
    std::sort(local.begin(), local.end(), [&](std::size_t a, std::size_t b) { return power[a] > power[b]; });
    std::vector<double> out;
    if (local.empty()) return out;
    const double top = db(power[local[0]]);
    const double bin_hz = kRate / static_cast<double>(std::size_t{1} << log2n);
    for (std::size_t k : local) {
        // local is sorted loudest first, so the first peak more than drop_db below the top ends
        // the scan.
        if (out.size() >= max_peaks || db(power[k]) < top - drop_db) break;
        const double f = static_cast<double>(k) * bin_hz;
        // A window's main lobe spans four bins: its shoulders are not peaks of their own.
        if (std::any_of(out.begin(), out.end(), [&](double g) { return std::abs(g - f) < 8 * bin_hz; })) continue;
        // Reports the interpolated frequency searched within ±2 bins of the local maximum.
        out.push_back(peak_hz(power, log2n, f - 2 * bin_hz, f + 2 * bin_hz));
    }
    return out;
}

std::vector<double> onsets(const std::vector<double> &x) {
    constexpr std::size_t kHop = 64;
    constexpr std::size_t kWin = 256;
    // On the first difference: attacks keep their high frequencies, held low notes fall away.
    std::vector<double> e;
    // e holds mean squared first difference per 256-sample window, hopping 64 samples.
    for (std::size_t at = 1; at + kWin <= x.size(); at += kHop) {
        double s = 0;
        for (std::size_t i = at; i < at + kWin; ++i) s += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        e.push_back(s / kWin);
    }
    std::vector<double> out;
    if (e.empty()) return out;
    const double loudest = *std::max_element(e.begin(), e.end());
    // Roughly 20 ms of preceding hops forms the baseline mean.
    const std::size_t before = static_cast<std::size_t>(0.020 * kRate / kHop);
    const double refractory = 0.060;
    double last = -1.0;
    for (std::size_t h = before; h < e.size(); ++h) {
        double mean = 0;
        for (std::size_t j = h - before; j < h; ++j) mean += e[j];
        mean /= static_cast<double>(before);
        const double t = static_cast<double>(h * kHop + kWin) / kRate; // the window's end: the hop that took the rise in
        // An onset needs to be within 45 dB of the loudest window and at least 9 dB above the mean
        // of the preceding 20 ms.
        if (db(e[h]) < db(loudest) - 45.0 || db(e[h]) - db(mean) < 9.0) continue;
        // Detections within 60 ms of the last accepted onset are discarded.
        if (last >= 0.0 && t - last < refractory) continue;
        out.push_back(t);
        last = t;
    }
    return out;
}

Timing match_onsets(const std::vector<double> &source, const std::vector<double> &render, double ratio,
                    double window_s) {
    Timing r;
    r.source = source.size();
    r.render = render.size();
    std::vector<bool> used(render.size(), false);
    std::vector<double> err, ts, tr;
    // Greedy matching: each source onset in order takes the nearest unused render onset within
    // window_s of s/ratio. An earlier source onset can therefore claim a render onset a later one
    // fits better.
    for (double s : source) {
        const double want = s / ratio;
        std::size_t best = render.size();
        for (std::size_t i = 0; i < render.size(); ++i) {
            if (used[i] || std::abs(render[i] - want) > window_s) continue;
            if (best == render.size() || std::abs(render[i] - want) < std::abs(render[best] - want)) best = i;
        }
        if (best == render.size()) continue;
        used[best] = true;
        // Signed error in milliseconds; positive means the render is late.
        err.push_back(1000.0 * (render[best] - want));
        ts.push_back(s);
        tr.push_back(render[best]);
    }
    r.matched = err.size();
    if (r.source > 0) {
        // Both rates are per 100 source onsets. Extra counts unmatched render onsets, so it can
        // exceed 100.
        r.missed_per_100 = 100.0 * static_cast<double>(r.source - r.matched) / static_cast<double>(r.source);
        r.extra_per_100 = 100.0 * static_cast<double>(r.render - r.matched) / static_cast<double>(r.source);
    }
    if (err.empty()) return r;
    double sum = 0;
    for (double v : err) sum += v;
    r.mean_ms = sum / static_cast<double>(err.size());
    double var = 0;
    std::vector<double> mag;
    for (double v : err) {
        var += (v - r.mean_ms) * (v - r.mean_ms);
        mag.push_back(std::abs(v));
    }
    r.sd_ms = std::sqrt(var / static_cast<double>(err.size()));
    // Percentiles are of absolute errors, while mean_ms and sd_ms keep the sign.
    r.p95_ms = quantile(mag, 0.95);
    r.max_ms = quantile(mag, 1.0);
    // Least-squares slope of source times against matched render times. If the render plays at
    // double speed, tr = ts/2 and the slope is 2.
    if (ts.size() >= 2) {
        double mr = 0, ms = 0;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            mr += tr[i];
            ms += ts[i];
        }
        mr /= static_cast<double>(ts.size());
        ms /= static_cast<double>(ts.size());
        double num = 0, den = 0;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            num += (tr[i] - mr) * (ts[i] - ms);
            den += (tr[i] - mr) * (tr[i] - mr);
        }
        r.tempo_ratio = den > 0 ? num / den : 0.0;
    }
    return r;
}

std::vector<double> sinad_db(const std::vector<double> &x, const std::vector<double> &freqs, std::size_t window,
                             double min_power) {
    std::vector<double> out;
    const std::size_t terms = 1 + 2 * freqs.size();
    // Windows do not overlap and a trailing partial window is dropped. Each builds normal
    // equations for a DC term plus a cosine and sine per frequency.
    for (std::size_t at = 0; at + window <= x.size(); at += window) {
        std::vector<std::vector<double>> m(terms, std::vector<double>(terms, 0.0));
        std::vector<double> b(terms, 0.0);
        std::vector<double> basis(terms);
        const auto fill = [&](std::size_t i) {
            const double t = static_cast<double>(at + i) / kRate;
            basis[0] = 1.0;
            for (std::size_t k = 0; k < freqs.size(); ++k) {
                basis[1 + 2 * k] = std::cos(2.0 * std::numbers::pi * freqs[k] * t);
                basis[2 + 2 * k] = std::sin(2.0 * std::numbers::pi * freqs[k] * t);
            }
        };
        for (std::size_t i = 0; i < window; ++i) {
            fill(i);
            for (std::size_t r = 0; r < terms; ++r) {
                b[r] += basis[r] * x[at + i];
                for (std::size_t c = 0; c < terms; ++c) m[r][c] += basis[r] * basis[c];
            }
        }
        // Singular systems occur, for example, with duplicate frequencies or a window too short to
        // separate them; such windows are skipped.
        if (!solve(m, b)) continue;
        double signal = 0, residual = 0;
        for (std::size_t i = 0; i < window; ++i) {
            fill(i);
            double fit = 0;
            for (std::size_t r = 1; r < terms; ++r) fit += b[r] * basis[r];
            signal += fit * fit;
            // The fitted DC offset counts as neither signal nor residual.
            const double e = x[at + i] - fit - b[0];
            residual += e * e;
        }
        // Windows whose mean fitted sine power is below min_power contribute nothing.
        if (signal / static_cast<double>(window) < min_power) continue;
        out.push_back(db(signal) - db(residual));
    }
    return out;
}

std::vector<double> level_deviation_db(const std::vector<double> &source, const std::vector<double> &render,
                                       double ratio, std::size_t window, double floor_db) {
    std::vector<double> out;
    // Render windows map to source spans scaled by ratio. With window 1024 and ratio 1.5, the
    // render window at 2048 compares with source samples 3072 to 4607.
    const std::size_t swin = static_cast<std::size_t>(std::llround(static_cast<double>(window) * ratio));
    if (swin == 0) return out;
    for (std::size_t at = 0; at + window <= render.size(); at += window) {
        const std::size_t sat = static_cast<std::size_t>(std::llround(static_cast<double>(at) * ratio));
        if (sat + swin > source.size()) break;
        const double ls = rms_db(source, sat, swin);
        // Quiet source windows below floor_db are skipped, since the -120 dB floor makes
        // near-silence compare meaninglessly.
        if (ls < floor_db) continue;
        out.push_back(std::abs(rms_db(render, at, window) - ls));
    }
    return out;
}

// Nearest-rank quantile on a sorted copy. With 20 values, q=0.95 gives rank 19, i.e. v[18]; q=1
// gives the maximum, and q=0 gives the minimum.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

} // namespace stretchmeasure
