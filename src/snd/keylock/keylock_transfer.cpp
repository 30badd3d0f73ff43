// The transfer of the deck's audio into the keylock's output buffer, with the crossfade gain.
#include "keylock/keylock_internal.h"
#include "keylock/keylock_source.h"

#include "mixer/snd_mixer_curves.h"
#include "orvsys/orvfixed.h"
#include "playback/pb_log.h"
#include "sys/proc/verbose.h"

#include <algorithm>

namespace keylock_detail {

namespace {

// The equal-power curve at x: a quarter sine from 0 (x = 0) through 23170 (x = 0x8000) to
// 32767 (x = 0x10000), taken from the crossfader's table (rising, falling) pairs.
s32 power_at(s32 x) {
    const s32 i = x >> 6;
    constexpr s32 kLast = SND_MIXER_XFADE_PAIRS - 1;
    if (i > 2 * kLast) return XCURVETAB_POWER[2 * kLast];
    if (i < 0) return XCURVETAB_POWER[2 * kLast + 1];
    if (i > kLast) return XCURVETAB_POWER[2 * (i - kLast)];
    return XCURVETAB_POWER[2 * (kLast - i) + 1];
}

} // namespace

s32 gain_at(s32 x, s32 ratio) {
    return ((256 - ratio) * power_at(x) + ratio * (x / 2)) / 256;
}

int published_direction(const keylock *k) {
    return *k->pbc->out.speed < 0 ? -1 : 1;
}

u32 page_room(const pb_controller *pbc, s64 b, int dir) {
    if (pbc->decode_size == 0 || b < 0) return 0;
    const s64 idx = b >> pbc->log2_decode_size;
    if (idx >= pbc->page_count) return 0;
    const s64 in_page = b - idx * pbc->decode_size;
    const s64 len = pbc->pages[idx].vsong.len;
    if (in_page >= len) return 0;
    return static_cast<u32>(dir > 0 ? len - in_page : in_page + 1);
}

void transfer_data_xf(keylock *k, s32 offset, s32 num_samples, int dir, s32 xfade, s32 xfstep, bool accumulate) {
    const u32 n = std::min<u32>(static_cast<u32>(num_samples) + k->halfWidth, k->len);
    const s64 p = (k->info->vpos + offset) >> 16; // whole samples, rounding down
    // Forwards the first frame read is halfWidth before p; backwards the read starts
    // halfWidth after p and consumes the frame before that first.
    const s64 first = dir > 0 ? p - k->halfWidth : p + k->halfWidth - 1;
    audio16 *out = k->buffer;
    const audio16 *ring = k->mainbuffer->audio;
    // Frame of the buffer for reading-order index i.
    const auto slot = [&](u32 i) { return dir > 0 ? i : n - 1 - i; };
    const auto run = [&](u32 k0, s64 b, u32 len) {
        for (u32 j = 0; j < len; ++j) {
            const u32 i = k0 + j;
            const std::size_t src = 2 * static_cast<std::size_t>(b + dir * s64{j});
            audio16 *dst = out + 2 * std::size_t{slot(i)};
            if (xfstep == 0) {
                dst[0] = ring[src];
                dst[1] = ring[src + 1];
                continue;
            }
            const s32 x = static_cast<s32>(std::clamp<s64>(s64{xfade} - s64{xfstep} * i, 0, kXFadeFull));
            const s32 g = gain_at(x, k->XFratio);
            const s32 l = (ring[src] * g) >> 15;
            const s32 r = (ring[src + 1] * g) >> 15;
            if (accumulate) {
                dst[0] = orv::sat16(s64{dst[0]} + l);
                dst[1] = orv::sat16(s64{dst[1]} + r);
            } else {
                dst[0] = orv::sat16(l);
                dst[1] = orv::sat16(r);
            }
        }
    };
    const auto gap = [&](u32 k0, u32 len) {
        if (accumulate) return;
        for (u32 j = 0; j < len; ++j) {
            audio16 *dst = out + 2 * std::size_t{slot(k0 + j)};
            dst[0] = 0;
            dst[1] = 0;
        }
    };
    read_source(k->pbc, first, dir, n, run, gap);
}

void fill_buffer_ds(const keylock *k, s64 pos, audio16 *out, s32 frames) {
    const int dir = published_direction(k);
    const s64 v = pos >> 16;
    const u32 span = 4 * static_cast<u32>(frames);
    // Output frame i is source frame v + 4i whichever way the ring is read.
    const s64 first = dir > 0 ? v : v + span - 1;
    const audio16 *ring = k->mainbuffer->audio;
    // Reading-order index i is source frame v + rel(i); only every fourth is kept.
    const auto rel = [&](u32 i) { return dir > 0 ? s64{i} : s64{span} - 1 - i; };
    // The first j of a stretch starting at k0 whose source frame is kept.
    const auto first_kept = [&](u32 k0) {
        const u32 phase = static_cast<u32>(rel(k0) & 3);
        return dir > 0 ? (4 - phase) & 3 : phase;
    };
    const auto run = [&](u32 k0, s64 b, u32 len) {
        for (u32 j = first_kept(k0); j < len; j += 4) {
            const std::size_t src = 2 * static_cast<std::size_t>(b + dir * s64{j});
            audio16 *dst = out + 2 * (rel(k0 + j) / 4);
            dst[0] = ring[src];
            dst[1] = ring[src + 1];
        }
    };
    const auto gap = [&](u32 k0, u32 len) {
        for (u32 j = first_kept(k0); j < len; j += 4) {
            audio16 *dst = out + 2 * (rel(k0 + j) / 4);
            dst[0] = 0;
            dst[1] = 0;
        }
    };
    read_source(k->pbc, first, dir, span, run, gap);
}

} // namespace keylock_detail
