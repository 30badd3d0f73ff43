// The match: where near the deck's true position the audio at the current read position
// comes again. Audio downsampled by 4 (no filter) and 16-bit products keep it cheap: a coarse
// pass over lags that is dense only around the centre, then five lags around each of three
// candidates.
#include "keylock/keylock_internal.h"

#include <algorithm>
#include <array>

namespace keylock_detail {

namespace {

constexpr s32 kStart = -1000000000;

// c(g): the reference against the search area moved by g stereo frames (2g values), each
// product shifted on its own.
s32 correlate(const audio16 *q, const audio16 *r, s32 g) {
    s32 sum = 0;
    const audio16 *qg = q + 2 * g;
    // The high half of a 16 x 16-bit product always fits 16 bits; said so, the loop becomes
    // a vector multiply-high.
    for (s32 j = 0; j < 2 * kMatchFrames; ++j) sum += static_cast<s16>((s32{qg[j]} * r[j]) >> 16);
    return sum;
}

s32 coarse_step(s32 g) {
    const s32 d = g > kCentreLag ? g - kCentreLag : kCentreLag - g;
    return d <= 8 ? 1 : (d <= 16 ? 2 : 4);
}

} // namespace

s32 calc_best_offset(const keylock *k, s32 *best, s32 *autoc) {
    std::array<audio16, 2 * kMatchFrames> r;
    std::array<audio16, 2 * kSearchFrames> q;
    const s64 vpos = k->info->vpos;
    fill_buffer_ds(k, vpos + k->offset + samples16((k->XFlength - 512) / 2), r.data(), kMatchFrames);
    if (autoc) {
        s32 sum = 0;
        for (audio16 v : r) sum += (s32{v} * v) >> 16;
        *autoc = sum;
    }
    fill_buffer_ds(k, vpos + samples16((k->XFlength - 1024) / 2), q.data(), kSearchFrames);

    s32 top = kStart;
    s32 best_lag = 0;
    s32 second = 0;
    bool have_best = false;
    for (s32 g = 0; g < kLags; g += coarse_step(g)) {
        const s32 c = correlate(q.data(), r.data(), g);
        if (c > top) {
            if (have_best) second = best_lag;
            top = c;
            best_lag = g;
            have_best = true;
        }
    }
    top = kStart;
    s32 lag = 0;
    for (s32 candidate : {best_lag, second, 0}) {
        for (s32 g = std::max(0, candidate - 2); g <= std::min(kLags - 1, candidate + 2); ++g) {
            const s32 c = correlate(q.data(), r.data(), g);
            if (c > top) {
                top = c;
                lag = g;
            }
        }
    }
    if (best) *best = top;
    return (lag - kCentreLag) * (1 << 18);
}

} // namespace keylock_detail
