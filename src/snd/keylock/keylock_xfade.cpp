// When the keylock jumps its read position: the crossfade start from a match, the retries of
// a weak match, and the placement of the jump on the song's beat grid.
#include "keylock/keylock_internal.h"

#include "orvsys/orvfixed.h"
#include "songanalysis/songanalysis.h"

#include <algorithm>
#include <cmath>

namespace keylock_detail {

void start_xfade(keylock *k, s32 new_offset, s32 a, s32 b) {
    k->XFoffset = new_offset;
    k->XFratio = static_cast<s32>(s64{std::min(a, b)} * 256 / a);
    k->XFstep = std::max(1, kXFadeFull / k->XFlength);
    k->XFdefer = 0;
    k->XFade = kXFadeFull;
}

bool try_xfade(keylock *k, s32 bar_percent) {
    s32 best = 0;
    s32 autoc = 0;
    const s32 found = calc_best_offset(k, &best, &autoc);
    const s32 a = std::max(1, autoc);
    const s32 b = std::max(1, best);
    // b >= a x 0.05 x XFdefer, in integers.
    if (s64{b} * 100 < s64{a} * bar_percent) return false;
    start_xfade(k, found, a, b);
    return true;
}

void setup_xfade(keylock *k) {
    k->XFdefer = kDeferPeriods;
    try_xfade(k, 5 * kDeferPeriods);
}

s64 predict_offset(s32 offset, s32 change, s64 dist16, s64 source16) {
    if (source16 <= 0) return offset;
    const double periods = static_cast<double>(dist16 - samples16(kLeadSamples)) / static_cast<double>(source16);
    return orv::truncSat64(static_cast<double>(offset) + static_cast<double>(change) * periods);
}

void place_on_grid(keylock *k, s32 change, s32 frame_speed) {
    const songanalysis_struct *sa = k->psa ? *k->psa : nullptr;
    if (!sa || !sa->isOpened || !(sa->songFeatures & 1u)) return;
    const pb_controller *pbc = k->pbc;
    const int s = k->info->pb_speed < 0 ? -1 : 1;
    const s64 vpos = k->info->vpos;
    const s64 p = s64{k->offset} * s > 0 ? vpos + k->offset : vpos;
    // The grid counts from the song's first frame; the deck's positions from the start of the
    // padding before it.
    const s64 song_origin = s64{pbc->padding} - s64{pbc->rsong.start};
    const s64 song_sample = (p >> 16) - song_origin;
    if (song_sample < 0 || song_sample > 0xFFFFFFFFLL / 1000) return;
    const u32 t = static_cast<u32>(song_sample * 1000 / 44100);
    const s64 source16 = s64{frame_speed < 0 ? -frame_speed : frame_speed} * 1024; // S in 16.16
    const s64 lead16 = samples16(kLeadSamples);
    for (const int grid : {1, 2, 4}) {
        const float f = songanalysis_fracbeatFromPos(sa, t);
        if (std::isnan(f)) return;
        const float scaled = f * static_cast<float>(grid);
        const float point = (s > 0 ? std::ceil(scaled) : std::floor(scaled)) / static_cast<float>(grid);
        const u32 ms = songanalysis_posFromFracbeat(sa, point);
        if (ms & 0x80000000u) return;
        const s64 at16 = samples16(s64{ms} * 44100 / 1000 + song_origin);
        const s64 dist16 = (at16 - p) * s;
        // 1.25 periods: D - 1.25 S <= 476, in 16.16.
        if (dist16 >= lead16 && 4 * (dist16 - lead16) <= 5 * source16) {
            setup_xfade(k);
            return;
        }
        const s64 predicted = predict_offset(k->offset, change, dist16, source16);
        if ((predicted < 0 ? -predicted : predicted) < samples16(k->max_offset)) return;
    }
}

} // namespace keylock_detail
