/*
 * Single-producer, single-consumer rings of interleaved stereo frames. put, on the audio thread,
 * advances `written`; snd_tap_take, on a reader thread, advances `read`. Both counters only grow,
 * so their difference is the fill, and their low bits masked by size-1 pick the slot.
 * snd_tap_period copies each attached tap's period, and a period that does not fit whole is
 * dropped and counted rather than split.
 */
#include "snd_tap.h"

#include "snd/keylock/snd_keylock.h"
#include "snd/engine/snd_context.h"

#include <atomic>
#include <bit>
#include <new>

struct snd_tap {
    audio16 *ring = nullptr; // interleaved stereo, `size` frames
    u32 size = 0;            // a power of two
    std::atomic<u64> written{0};
    std::atomic<u64> read{0};
    std::atomic<u32> dropped{0};
};

namespace {

// Written only while the audio thread is not running; read by it.
snd_tap *g_taps[SND_DECK_COUNT][2] = {};

void put(snd_tap *tap, const audio16 *frames, u32 count) {
    const u64 w = tap->written.load(std::memory_order_relaxed);
    const u64 r = tap->read.load(std::memory_order_acquire);
    // The whole count must fit beside the unread frames. With size 1024, 900 unread and count 256,
    // the period is dropped.
    if (w - r + count > tap->size) {
        tap->dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    for (u32 k = 0; k < count; ++k) {
        // The mask equals a modulo only because size is a power of two.
        const std::size_t at = 2 * static_cast<std::size_t>((w + k) & (tap->size - 1));
        tap->ring[at] = frames[2 * k];
        tap->ring[at + 1] = frames[2 * k + 1];
    }
    // Release after the frames are stored, so a reader whose acquire sees the new count also sees
    // the frames.
    tap->written.store(w + count, std::memory_order_release);
}

} // namespace

snd_tap *snd_tap_new(u32 frames) {
    // The cap keeps bit_ceil within u32 and bounds the ring's allocation.
    if (frames == 0 || frames > (1u << 28)) return nullptr;
    auto *tap = new (std::nothrow) snd_tap;
    if (tap == nullptr) return nullptr;
    tap->size = std::bit_ceil(frames);
    tap->ring = new (std::nothrow) audio16[2 * std::size_t{tap->size}]();
    if (tap->ring == nullptr) {
        delete tap;
        return nullptr;
    }
    return tap;
}

void snd_tap_destroy(snd_tap *tap) {
    if (tap == nullptr) return;
    delete[] tap->ring;
    delete tap;
}

void snd_tap_attach(u8 deck, snd_tap_kind kind, snd_tap *tap) {
    if (deck < SND_DECK_COUNT && kind <= SND_TAP_KEYLOCK) g_taps[deck][kind] = tap;
}

void snd_tap_period(struct snd_main_context *ctx) {
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        if (snd_tap *t = g_taps[d][SND_TAP_DECK]) put(t, ctx->frame[d], SND_PERIOD_FRAMES);
        const ::keylock *kl = ctx->deck[d].keylock;
        if (snd_tap *t = g_taps[d][SND_TAP_KEYLOCK]; t != nullptr && kl != nullptr) {
            // The frame count may be negative, so its magnitude is taken. It is clamped to the
            // frames that follow halfWidth in the keylock buffer.
            const s32 n = kl->cur_frame_size < 0 ? -kl->cur_frame_size : kl->cur_frame_size;
            const u32 room = kl->len > kl->halfWidth ? kl->len - kl->halfWidth : 0;
            put(t, kl->buffer + 2 * std::size_t{kl->halfWidth}, static_cast<u32>(n) < room ? static_cast<u32>(n) : room);
        }
    }
}

u32 snd_tap_take(snd_tap *tap, audio16 *out, u32 max) {
    const u64 r = tap->read.load(std::memory_order_relaxed);
    const u64 w = tap->written.load(std::memory_order_acquire);
    // Takes at most what is written but unread, capped at max.
    const u32 n = static_cast<u32>(w - r < max ? w - r : max);
    for (u32 k = 0; k < n; ++k) {
        const std::size_t at = 2 * static_cast<std::size_t>((r + k) & (tap->size - 1));
        out[2 * k] = tap->ring[at];
        out[2 * k + 1] = tap->ring[at + 1];
    }
    // Release hands the consumed slots back to put, whose acquire load of read sees them as free.
    tap->read.store(r + n, std::memory_order_release);
    return n;
}

u32 snd_tap_dropped(const snd_tap *tap) {
    return tap->dropped.load(std::memory_order_relaxed);
}
