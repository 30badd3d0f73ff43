// The measures stretchmeter takes of a render against its source: spectrum peaks, onsets,
// sine fits and levels, on mono signals (the mean of both channels) at 44100 Hz.
#pragma once

#include <cstddef>
#include <vector>

namespace stretchmeasure {

inline constexpr double kRate = 44100.0;

// The mean of the two channels of interleaved stereo 16-bit frames, scaled to +-1.
std::vector<double> mono(const std::vector<short> &stereo);

// The averaged power spectrum of x (Hann windows of 2^log2n points, half overlapping), bins
// 0 .. n/2. Empty when x is shorter than one window.
std::vector<double> spectrum(const std::vector<double> &x, int log2n);
// The interpolated frequency (Hz) of the strongest bin between lo_hz and hi_hz (parabola through
// the log magnitudes of the peak and its neighbours); 0 when there is none.
double peak_hz(const std::vector<double> &power, int log2n, double lo_hz, double hi_hz);
// Up to max_peaks frequencies of separate peaks within drop_db of the strongest, strongest first.
std::vector<double> peaks_hz(const std::vector<double> &power, int log2n, double drop_db, std::size_t max_peaks);

// Onset times in seconds: a rise of the short-time energy of the first difference of at least
// 9 dB over the mean of the 20 ms before it, above -45 dB of the loudest hop, at least 60 ms after the previous onset.
std::vector<double> onsets(const std::vector<double> &x);

struct Timing {
    std::size_t source = 0, render = 0, matched = 0;
    double mean_ms = 0, sd_ms = 0, p95_ms = 0, max_ms = 0; // of the signed error; p95 and max of |e|
    double missed_per_100 = 0, extra_per_100 = 0;
    double tempo_ratio = 0; // least-squares slope of source times over render times; 0 below 2 pairs
};
// Matches source onsets mapped by 1 / ratio with render onsets within +-window_s, nearest first.
Timing match_onsets(const std::vector<double> &source, const std::vector<double> &render, double ratio,
                    double window_s);

// SINAD (dB) of consecutive windows of x against a least-squares fit of a constant and sines at
// freqs; windows whose fit carries less than min_power are skipped. Returns one value a window.
std::vector<double> sinad_db(const std::vector<double> &x, const std::vector<double> &freqs, std::size_t window,
                             double min_power);

// |level(render window) - level(source window it maps to)| in dB for consecutive windows of the
// render (the source window starts ratio times later and is ratio times longer); windows
// where the source is below floor_db are skipped.
std::vector<double> level_deviation_db(const std::vector<double> &source, const std::vector<double> &render,
                                       double ratio, std::size_t window, double floor_db);

// The q-quantile (0..1) of v (nearest rank); 0 for an empty v.
double quantile(std::vector<double> v, double q);

} // namespace stretchmeasure
