// Taps: copies of a deck's rendered period or of the frames its keylock fed the resampler,
// for tools that record what a deck played. The audio thread puts each period of an attached
// tap into the tap's lock-free ring (a full ring drops the period and counts it); a normal
// thread takes the frames out.
#pragma once

#include "orvsys/orvint.h"

struct snd_main_context;
struct snd_tap;

enum snd_tap_kind : u8 {
    SND_TAP_DECK = 0,    // the deck's `frame`: 256 frames a period
    SND_TAP_KEYLOCK = 1, // the keylock buffer's frames the period consumed (main decks)
};

// Returns: a tap holding up to `frames` frames (rounded up to a power of two), or null.
snd_tap *snd_tap_new(u32 frames);
void snd_tap_destroy(snd_tap *tap);

// Attaches tap to deck (0..6) for kind, or detaches with null. Call while the audio thread is
// not running (before snd_init, after snd_destroy).
void snd_tap_attach(u8 deck, snd_tap_kind kind, snd_tap *tap);

// Audio thread, after the decks are processed: feeds every attached tap. Real-time safe.
void snd_tap_period(struct snd_main_context *ctx);

// Normal thread: takes up to max frames into out (interleaved stereo). Returns: frames taken.
u32 snd_tap_take(snd_tap *tap, audio16 *out, u32 max);
// Periods dropped because the ring was full.
u32 snd_tap_dropped(const snd_tap *tap);
