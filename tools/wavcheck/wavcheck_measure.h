// The measures wavcheck takes of a window of a render, on mono signals scaled to +-1 at
// 44100 Hz. Onsets and spectra are stretchmeter's; what is here is what a playback check adds.
#pragma once

#include <cstddef>
#include <vector>

namespace wavcheck {

// The samples of frames [from_s, to_s) of a mono signal (to_s below 0: to the end); empty when
// the window lies outside it.
std::vector<double> window(const std::vector<double> &x, double from_s, double to_s);

// The peak magnitude in dB of full scale; -200 for digital silence.
double peak_db(const std::vector<double> &x);

// Sample steps whose second difference exceeds level (a step a smooth signal never makes),
// counted once per 1 ms so that one click counts once.
std::size_t clicks(const std::vector<double> &x, double level);

// The RMS level in dB of consecutive steps of step_ms.
std::vector<double> envelope_db(const std::vector<double> &x, double step_ms);

struct Intervals {
    std::size_t count = 0; // intervals, one fewer than onsets
    double mean_ms = 0, min_ms = 0, max_ms = 0;
};
// The intervals between consecutive onset times (seconds).
Intervals intervals(const std::vector<double> &onsets_s);

// The tempo in BPM of a run of onsets one beat apart: 60 over the least-squares slope of onset
// time against its index; 0 below two onsets.
double tempo_bpm(const std::vector<double> &onsets_s);

// The normalised correlation of a and b over their common length (1 for identical shapes,
// whatever the scale); 0 when either is silent.
double correlation(const std::vector<double> &a, const std::vector<double> &b);

} // namespace wavcheck
