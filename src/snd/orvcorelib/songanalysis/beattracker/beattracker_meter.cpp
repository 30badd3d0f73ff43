// The beats of a bar, from the accents the onset peaks put on the final beats.
#include "songanalysis/beattracker/beattracker_finalize.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr u32 kFewestBeats = 24;       // eight bars of three: fewer say too little
constexpr float kAccentReach = 0.06f;  // of an interval, either side of a beat
constexpr float kThreeMustLead = 0.1f; // four beats a bar unless three clearly fit better

struct Accents {
    const s32 *peakTrain;
    s32 size;
    const u32 *beats;
    s32 reach; // frames

    // The strongest peak within reach of beat i.
    double at(u32 i) const {
        const s64 beat = beats[i];
        const s64 from = std::max<s64>(0, beat - reach);
        const s64 to = std::min<s64>(s64{size} - 1, beat + reach);
        s32 strongest = 0;
        for (s64 f = from; f <= to; ++f) strongest = std::max(strongest, peakTrain[f]);
        return static_cast<double>(strongest);
    }
};

} // namespace

u32 _BeatsPerBar(const s32 *peakTrain, s32 size, const u32 *beats, u32 bsize, float interval) {
    if (peakTrain == nullptr || size <= 0 || bsize < kFewestBeats || !(interval >= 1.0f)) return 4;
    const Accents accents{peakTrain, size, beats,
                          std::max<s32>(1, static_cast<s32>(interval * kAccentReach))};
    double mean = 0.0;
    for (u32 i = 0; i < bsize; ++i) mean += accents.at(i);
    mean /= bsize;

    // Sums of products of the accents (mean taken out) lag beats apart, lags 3, 4, 6 and 8.
    constexpr std::array<u32, 4> kLags{3, 4, 6, 8};
    std::array<double, 4> products{};
    double squares = 0.0;
    // The accents of the last 8 beats, newest at i % 8, so that each is measured once.
    std::array<double, 8> recent{};
    for (u32 i = 0; i < bsize; ++i) {
        const double a = accents.at(i) - mean;
        squares += a * a;
        for (size_t k = 0; k < kLags.size(); ++k)
            if (i >= kLags[k]) products[k] += a * recent[(i - kLags[k]) % 8];
        recent[i % 8] = a;
    }
    if (!(squares > 0.0)) return 4;
    const double three = (products[0] + products[2]) / squares;
    const double four = (products[1] + products[3]) / squares;
    // Three beats a bar needs accents that do repeat every three beats. Where neither length
    // repeats (both sums negative), the accents are noise, such as a detector that misses
    // peaks in runs, and which of the two fits worse says nothing: the bar stays at four.
    return three > 0.0 && three > four + kThreeMustLead ? 3 : 4;
}
