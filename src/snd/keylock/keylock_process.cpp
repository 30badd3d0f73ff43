// The keylock's period: offset drift, the crossfade decision and the transfer.
#include "keylock/keylock_internal.h"

#include "orvsys/orvfixed.h"
#include "playback/pb_log.h"
#include "sys/proc/verbose.h"

#include <algorithm>

using namespace keylock_detail;

namespace {

s64 magnitude(s64 v) {
    return v < 0 ? -v : v;
}

// Moves the offsets by what the resampler consumed last period minus how far the deck moved;
// a jump of the deck starts afresh. Returns: the change.
s32 track_offset(keylock *k) {
    const s64 moved = k->info->vpos - k->prev_vpos;
    if (magnitude(moved) > samples16(kJumpSamples)) {
        // Nothing read before the jump continues after it: no fade, no pending match.
        k->offset = 0;
        k->XFoffset = 0;
        k->XFstep = 0;
        k->XFade = 0;
        k->XFdefer = 0;
        return 0;
    }
    // 256 frames at last period's rate, in 16.16; both terms stay within 2^28.
    const s64 change = s64{k->prev_frame_speed} * 1024 - moved;
    // The offsets saturate rather than wrap if a long deferral at an extreme rate runs them
    // past 32768 samples.
    k->offset = orv::sat32(s64{k->offset} + change);
    k->XFoffset = orv::sat32(s64{k->XFoffset} + change);
    return static_cast<s32>(change);
}

void decide_xfade(keylock *k, s32 change, s32 frame_speed) {
    if (k->XFdefer > 0) {
        // A weak match waits: each period lowers the bar by 5 % of the energy.
        --k->XFdefer;
        try_xfade(k, 5 * k->XFdefer);
        return;
    }
    if (k->XFstep != 0) {
        k->XFdelay = 2 * k->max_offset;
    } else if (k->XFdelay > 0) {
        const s32 source = (frame_speed < 0 ? -frame_speed : frame_speed) * 256 / 16384;
        k->XFdelay = std::max(0, k->XFdelay - source);
    } else if (magnitude(k->offset) >= samples16(kQuietSamples)) {
        place_on_grid(k, change, frame_speed);
    }
    if (magnitude(k->offset) > samples16(k->max_offset) && k->XFstep == 0 && k->XFdefer == 0) setup_xfade(k);
}

} // namespace

void snd_keylock_process(keylock *pKey, s32 frame_speed, s32 num_samples, s64 *bpos) {
    keylock *k = pKey;
    if (!k || !bpos) return;
    if (!k->info || !k->pbc || !k->mainbuffer || !k->mainbuffer->audio) {
        // Not bound to a deck (a set-up fault): the resampler reads silence.
        std::fill(k->buffer, k->buffer + 2 * std::size_t{k->len}, audio16{0});
        *bpos = s64{k->halfWidth} * 65536;
        return;
    }
    // The resampler limits its rate the same way; beyond it the offset would run away.
    frame_speed = std::clamp(frame_speed, -kMaxRate, kMaxRate);
    const s32 room = static_cast<s32>(k->len - k->halfWidth);
    if (num_samples > room) {
        if (verbose) pb_log("SND Keylock: limiting num_samples from %d to %d\n", num_samples, k->len);
        num_samples = room;
    }
    num_samples = std::max<s32>(num_samples, 0);
    const int d = frame_speed >= 0 ? 1 : -1;
    k->cur_frame_size = (num_samples - static_cast<s32>(k->halfWidth)) * d;

    const s32 change = track_offset(k);
    k->prev_vpos = k->info->vpos;
    k->prev_frame_speed = frame_speed;

    const s64 read = k->info->vpos + k->offset;
    const s64 whole = d > 0 ? k->halfWidth : num_samples;
    *bpos = whole * 65536 + (read & 0xFFFF);

    decide_xfade(k, change, frame_speed);

    transfer_data_xf(k, k->offset, num_samples, d, k->XFade, k->XFstep, false);
    if (k->XFstep != 0) {
        transfer_data_xf(k, k->XFoffset, num_samples, d, kXFadeFull - k->XFade, -k->XFstep, true);
        k->XFade -= k->XFstep * (num_samples - static_cast<s32>(k->halfWidth));
        if (k->XFade <= 0) {
            k->XFstep = 0;
            k->offset = k->XFoffset;
            k->XFade = 0;
        }
    }
}
