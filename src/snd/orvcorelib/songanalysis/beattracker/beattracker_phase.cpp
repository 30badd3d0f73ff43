// The phase of the final beats in swung music: on the beat or on the swung off-beat.
#include "songanalysis/beattracker/beattracker_finalize.h"

#include <algorithm>
#include <cmath>

namespace {

// Where, as a share of the beat after a beat, the onsets that accompany it lie. A swung eighth
// falls late in its beat (from 0.55 to the triplet's 0.67, a long note before a short one),
// so seen from a grid laid on the swung eighths the beat comes early, between 0.33 and 0.45.
constexpr float kEarlyFrom = 0.29f;
constexpr float kEarlyTo = 0.45f;
constexpr float kLateFrom = 0.55f;
constexpr float kLateTo = 0.71f;
constexpr float kOwnReach = 0.07f; // a grid's own onsets, either side of its beats
// The early onsets must weigh this much beside the grid's own, and twice what the late ones
// weigh: straight eighths, at half the beat, lie in neither window, and their humanised spread
// falls into both alike. (A drum kit's swung ride and hi-hat can outweigh the beat itself
// several times over in the onset peaks, hence the low share.)
constexpr double kEarlyShare = 0.12;
constexpr double kEarlyOverLate = 2.0;
constexpr u32 kFewestBeats = 16;

} // namespace

s32 _SwingShift(const s32 *peakTrain, s32 size, const u32 *beats, u32 bsize) {
    if (peakTrain == nullptr || size <= 0 || bsize < kFewestBeats) return 0;
    double own = 0.0, early = 0.0, late = 0.0, earlyPhase = 0.0;
    for (u32 i = 0; i + 1 < bsize; ++i) {
        const s64 from = beats[i];
        const s64 to = std::min<s64>(beats[i + 1], size);
        const double span = static_cast<double>(s64{beats[i + 1]} - from);
        if (span <= 0.0) continue;
        for (s64 f = from; f < to; ++f) {
            if (peakTrain[f] <= 0) continue;
            const double weight = peakTrain[f];
            const double phase = static_cast<double>(f - from) / span;
            if (phase < kOwnReach || phase > 1.0 - kOwnReach) {
                own += weight;
            } else if (phase >= kEarlyFrom && phase <= kEarlyTo) {
                early += weight;
                earlyPhase += weight * phase;
            } else if (phase >= kLateFrom && phase <= kLateTo) {
                late += weight;
            }
        }
    }
    if (!(early > 0.0) || early < kEarlyShare * own || early < kEarlyOverLate * late) return 0;
    // The beats move to the weighted mean of the early onsets.
    double meanSpan = static_cast<double>(s64{beats[bsize - 1]} - beats[0]) / static_cast<double>(bsize - 1);
    return static_cast<s32>(std::lround(earlyPhase / early * meanSpan));
}

u32 beattrain_shiftBeats(u32 *beats, u32 bsize, s32 shift, float interval, s32 size, u32 capacity) {
    if (shift <= 0 || bsize == 0) return bsize;
    u32 count = 0;
    for (u32 i = 0; i < bsize; ++i) {
        const s64 moved = s64{beats[i]} + shift;
        if (moved < size) beats[count++] = static_cast<u32>(moved);
    }
    // The beat a whole interval before the first moved one, where the song has room for it.
    const s64 before = count > 0 ? std::llround(static_cast<double>(beats[0]) - interval) : -1;
    if (before >= 0 && count < capacity) {
        std::copy_backward(beats, beats + count, beats + count + 1);
        beats[0] = static_cast<u32>(before);
        ++count;
    }
    return count;
}
