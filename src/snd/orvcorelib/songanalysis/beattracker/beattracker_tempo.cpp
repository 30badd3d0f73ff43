#include "songanalysis/beattracker/beattracker_tempo.h"

#include "songanalysis/beattracker/beattracker_config.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

constexpr s32 kLags = static_cast<s32>(BEATTRACKER_XCORR_SIZE);
constexpr s32 kStableFirst = 127;  // the first estimate passes after 128 stable frames
constexpr s32 kStableSecond = 255; // the second after 256
// An estimate is stable while it stays within 0.6 ms of the one before: 0.1 of the desktop's
// frames. The same 0.1 of the device's four times longer frames let candidates through that
// wander four times as far, and the agents then started from readings the desktop never offers
// (a humanised song at half its tempo), so the device keeps the time, 0.025 of its frames.
constexpr float kStableWithin = orv::kDeviceConfig ? 0.025f : 0.1f;
constexpr u32 kConfidenceFrom = 5000;

static_assert(4 * btk::kLagMax + 1 < kLags, "the reinforcement reads lags up to 4 * lagMax + 1");

float fluxAt(const circbuff_struct *cb, s32 position) {
    return cb->rpBuff[static_cast<u32>(position) % cb->uiSize];
}

// Sums over the frames seen so far, as means; lags the song has not reached yet have no pairs
// and count 0 (their divisor would be 0 or wrap around).
void normalise(const float *__restrict xcorrRaw, u32 frameCount, float *__restrict xcorr) {
    const s32 reached = static_cast<s32>(std::min<u32>(frameCount, kLags));
    if (frameCount <= static_cast<u32>(std::numeric_limits<s32>::max())) {
        // Divisors below 2^31 convert the same from a signed value, which takes the fast path.
        const s32 count = static_cast<s32>(frameCount);
        for (s32 i = 0; i < reached; ++i) xcorr[i] = xcorrRaw[i] / static_cast<float>(count - i);
    } else {
        for (s32 i = 0; i < reached; ++i)
            xcorr[i] = xcorrRaw[i] / static_cast<float>(frameCount - static_cast<u32>(i));
    }
    std::fill(xcorr + reached, xcorr + kLags, 0.0f);
}

// A beat interval is supported by its double and its quadruple too (bars of two and four beats).
// Every lag read lies above the one written, so the curve is rewritten in place.
void reinforceAndWeigh(float *x) {
    for (s32 l = btk::kLagMin; l <= btk::kLagMax; ++l) {
        x[l] = 0.7f * x[l] + 0.2f * x[2 * l] + 0.1f * (x[2 * l - 1] + x[2 * l + 1]) + 0.1f * x[4 * l] +
               0.05f * (x[4 * l - 1] + x[4 * l + 1]);
    }
    for (s32 l = btk::kLagMin; l <= btk::kLagMax; ++l) x[l] *= btk::rayleigh[static_cast<size_t>(l)];
}

bool isStrictPeak(const float *x, s32 c) {
    return x[c] > x[c - 1] && x[c] > x[c + 1];
}

// The highest strict local maximum among lags [from, to], above `best`; ties keep the lower
// lag. Returns the lag or `idx` unchanged.
s32 searchPeak(const float *x, s32 from, s32 to, float &best, s32 idx) {
    for (s32 c = from; c <= to; ++c) {
        if (x[c] > best && isStrictPeak(x, c)) {
            best = x[c];
            idx = c;
        }
    }
    return idx;
}

bool isAcceptedLag(s32 idx) {
    return idx >= btk::kLagMin + 1 && idx <= btk::kLagMax;
}

// The peak's position with a fractional part from a parabola through it and its neighbours.
float refine(const float *x, s32 idx) {
    const float l = x[idx - 1];
    const float p = x[idx];
    const float r = x[idx + 1];
    const float offset = 0.5f * (l - r) / (l + r - 2.0f * p);
    const float at = static_cast<float>(idx);
    return offset > -1.0f && offset < 1.0f ? at + offset : at;
}

// A lag of the curve is a whole frame, about 23 ms at the device's frame rate: the peak of a
// tempo between two lags is placed by a parabola through three reinforced values, and the
// reinforcement itself reads the double and the quadruple at whole lags, so the fraction comes
// out up to a tenth of a frame off. The agents adapt their interval by a three-thousandth of
// each error only, so they keep such an error for minutes and fall out of step. The peak of a
// song's beat repeats at four times its lag (a bar of four beats), where the same whole-frame
// step is a quarter of the error: that peak, not reinforced and refined by its own parabola,
// gives the fraction. Where there is no clear peak there, the first refinement stands.
float refineByQuadruple(const float *x, s32 idx, float coarse, u32 frameCount) {
    const s32 centre = 4 * idx;
    constexpr s32 kReach = 2;
    if (centre + kReach + 1 >= static_cast<s32>(frameCount) || centre + kReach + 1 >= kLags) return coarse;
    s32 top = centre - kReach;
    for (s32 c = centre - kReach + 1; c <= centre + kReach; ++c)
        if (x[c] > x[top]) top = c;
    if (!(x[top] > x[top - 1] && x[top] > x[top + 1])) return coarse;
    const float l = x[top - 1];
    const float p = x[top];
    const float r = x[top + 1];
    const float offset = 0.5f * (l - r) / (l + r - 2.0f * p);
    if (!(offset > -1.0f && offset < 1.0f)) return coarse;
    const float fine = (static_cast<float>(top) + offset) / 4.0f;
    return std::fabs(fine - coarse) < 0.5f ? fine : coarse;
}

float refined(const float *x, s32 idx, u32 frameCount) {
    return refineByQuadruple(x, idx, refine(x, idx), frameCount);
}

// A refinement moves a peak by less than a lag, so only a peak at the shortest admitted lag can
// be placed below it: then its top lies beyond the range, at a tempo faster than the build
// admits (up to 198 BPM on the device, against 184.6 for the shortest whole lag). That peak is
// the slope of a faster one, not a beat interval: agents at it follow a song's eighth notes.
bool refinesBelowRange(const float *x, s32 idx, u32 frameCount) {
    constexpr s32 kShortest = btk::kLagMin + 1;
    return idx == kShortest && refined(x, idx, frameCount) < static_cast<float>(kShortest);
}

// Two beat intervals relate metrically when one is 1/3, 1/2, 2/3, 3/2, 2 or 3 times the other,
// within 8 %.
bool relatesMetrically(float other, float first) {
    constexpr std::array<float, 6> kRatios = {1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 1.5f, 2.0f, 3.0f};
    const float ratio = other / first;
    return std::any_of(kRatios.begin(), kRatios.end(),
                       [ratio](float m) { return std::fabs(ratio / m - 1.0f) < 0.08f; });
}

// A second peak at no metrical ratio to the first (3/4, 4/3, 4/5 of it) is no reading of the
// song's beat that the agents could weigh against the first. A fast song's beat near the
// shortest lags shows on the curve as a low peak beside the slope of the curve's start, while
// its double stands out (the device's 180 BPM beat lies at 14.4 frames, its double at 28.8):
// where the curve peaks within a lag of half the first interval, that half is the better second
// reading, taken as exactly half of the first's refined interval, since a parabola through whole
// lags that far down misses it by several percent. The half stays inside the build's range, as
// every candidate does, and a peak that is the slope of a faster one shows no half. Returns 0
// when there is no such half.
float halfOfFirst(const float *x, float first, u32 frameCount) {
    const float half = first / 2.0f;
    if (half < static_cast<float>(btk::kLagMin + 1)) return 0.0f;
    const s32 centre = static_cast<s32>(std::lround(half));
    const s32 from = std::max(centre - 1, btk::kLagMin + 1);
    const s32 to = std::min(centre + 1, btk::kLagMax - 1);
    for (s32 c = from; c <= to; ++c)
        if (isStrictPeak(x, c) && !refinesBelowRange(x, c, frameCount)) return half;
    return 0.0f;
}

s32 countStable(s32 counter, float previous, float current) {
    if (!(std::fabs(previous - current) < kStableWithin)) return 0;
    return counter < std::numeric_limits<s32>::max() ? counter + 1 : counter;
}

// xcorrRaw[lag] += newest * ring[base - lag] * 0.0001 for lags [from, to), all of whose
// ring indices lie inside the ring.
void addProducts(float *__restrict xcorrRaw, const float *__restrict ring, s32 base, float newest, s32 from,
                 s32 to) {
    for (s32 lag = from; lag < to; ++lag) xcorrRaw[lag] += newest * ring[base - lag] * 0.0001f;
}

} // namespace

void _CalcXcorrRaw(const circbuff_struct *cbFlux, float *xcorrRaw) {
    const s32 written = cbFlux->iWrite;
    const s32 limit = std::min(written - 1, kLags);
    if (limit <= btk::kLagMin) return;
    const float newest = fluxAt(cbFlux, written - 1);
    // The older values run backwards from the newest one's slot down to the ring's start,
    // then on from its end: two runs without the modulo.
    const s32 size = static_cast<s32>(cbFlux->uiSize);
    const s32 slot = static_cast<s32>(static_cast<u32>(written - 1) % cbFlux->uiSize);
    const s32 wrapAt = std::clamp(slot + 1, btk::kLagMin, limit); // first lag past the start
    addProducts(xcorrRaw, cbFlux->rpBuff, slot, newest, btk::kLagMin, wrapAt);
    addProducts(xcorrRaw, cbFlux->rpBuff, slot + size, newest, wrapAt, limit);
}

void buildTempoCurve(u32 frameCount, const float *xcorrRaw, float *xcorr) {
    normalise(xcorrRaw, frameCount, xcorr);
    reinforceAndWeigh(xcorr);
}

s32 pickBeatIntervals(float *rBI, u32 frameCount, const float *x, float *biConfidence) {
    s32 shortest = btk::kLagMin + 1;
    float best = 0.0f;
    s32 idx = searchPeak(x, shortest, btk::kLagMax - 1, best, 0);
    if (isAcceptedLag(idx) && refinesBelowRange(x, idx, frameCount)) {
        shortest = idx + 1;
        best = 0.0f;
        idx = searchPeak(x, shortest, btk::kLagMax - 1, best, 0);
    }
    if (!isAcceptedLag(idx) || x[idx - 1] > x[idx] || x[idx + 1] > x[idx]) return -1;
    rBI[0] = refined(x, idx, frameCount);

    // The best other peak from `from` on, at least two lags below the first or above it.
    const auto searchSecond = [&](s32 from) {
        float second = 0.0f;
        const s32 below = searchPeak(x, from, idx - 2, second, 0);
        return searchPeak(x, idx + 1, btk::kLagMax - 1, second, below);
    };
    s32 idx2 = searchSecond(shortest);
    if (isAcceptedLag(idx2) && refinesBelowRange(x, idx2, frameCount)) idx2 = searchSecond(idx2 + 1);
    if (isAcceptedLag(idx2)) {
        rBI[1] = refined(x, idx2, frameCount);
        if (!relatesMetrically(rBI[1], rBI[0])) {
            const float half = halfOfFirst(x, rBI[0], frameCount);
            if (half > 0.0f) rBI[1] = half;
        }
        *biConfidence =
            frameCount > kConfidenceFrom ? std::pow(static_cast<float>(frameCount) * 0.0005f, 0.12f) : 0.0f;
    }
    return 0;
}

s32 _EstimateBIFromXcorr(float *rBI, u32 frameCount, const float *xcorrRaw, beattracker_carry *carry) {
    buildTempoCurve(frameCount, xcorrRaw, carry->xcorr);
    return pickBeatIntervals(rBI, frameCount, carry->xcorr, &carry->biConfidence);
}

void beattracker_gateTempo(beattracker_struct *bt) {
    float *candidates = bt->private_->rICBeatInterval;
    if (bt->initialBI > bt->lowerBI && bt->initialBI < bt->upperBI) {
        if (bt->userInputMode == USERINPUTMODE_GUIDE) {
            candidates[1] = candidates[0];
            candidates[0] = bt->initialBI;
        } else if (bt->userInputMode == USERINPUTMODE_OVERWRITE) {
            candidates[0] = bt->initialBI;
            candidates[1] = bt->initialBI;
        }
    }
    beattracker_carry &c = bt->private_->carry;
    c.biConfidenceCounter1 = countStable(c.biConfidenceCounter1, c.biPre0, candidates[0]);
    c.biConfidenceCounter2 = countStable(c.biConfidenceCounter2, c.biPre1, candidates[1]);
    c.biPre0 = candidates[0];
    c.biPre1 = candidates[1];
    if (c.biConfidenceCounter1 <= kStableFirst) candidates[0] = 0.0f;
    if (c.biConfidenceCounter2 <= kStableSecond) candidates[1] = 0.0f;
    bt->rBeatIntervalXcorr = c.biPre0;
}

void beattracker_resetTempo(beattracker_carry *carry) {
    std::fill(std::begin(carry->xcorrRaw), std::end(carry->xcorrRaw), 0.0f);
}
