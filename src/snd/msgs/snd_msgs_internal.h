// The pieces of the engine's message handling, one file each, as they call each other and as
// the tests reach them. Everything here runs on the audio thread unless it says otherwise:
// no lock, no allocation, no print outside the real-time log ring.
#pragma once

#include "orvsys/orvint.h"
#include "snd/engine/snd_context.h"

struct msg;

// ---- Replies (snd_msgs.cpp) ----

// Whether the period's reply slot already holds a reply.
bool snd_reply_pending(const struct snd_main_context *ctx);
// Makes the reply slot a named message with that name and deck id and a zero body; returns
// the slot for the caller to fill in.
msg &snd_reply(struct snd_main_context *ctx, u16 name, u16 id);
// The reply slot becomes a copy of m.
void snd_reply_copy(struct snd_main_context *ctx, const msg &m);

// ---- Handlers ----

// One named message, addressed by its id (snd_msgs_named.cpp).
void snd_msgs_apply_named(struct snd_main_context *ctx, const msg &m, int *budget);
// One note or controller (snd_msgs_midi.cpp).
void snd_msgs_apply_midi(struct snd_main_context *ctx, const msg &m);
// The settings that come back as confirm messages (snd_msgs_settings.cpp). Returns: whether m
// was one of them.
bool snd_msgs_apply_setting(struct snd_main_context *ctx, const msg &m);

// Stops a deck at once: the platter of a turntable deck, the speed of any other.
void snd_deck_stop_instant(snd_deck *deck);
// Clears continuous sync on the deck and, for a main deck, on the other main deck too.
void snd_clear_continuous_sync(struct snd_main_context *ctx, snd_deck *deck);
// The other main deck: B for A, A for every other deck.
snd_deck &snd_other_main_deck(struct snd_main_context *ctx, const snd_deck *deck);
// The track is set and the decoder thread reports the song open (any thread).
bool snd_deck_song_loaded(const snd_deck *deck);

// ---- Controller scaling (snd_msgs_scale.cpp; pure) ----

s32 midi_scale_abs(s32 v, s32 lo, s32 hi);
s32 midi_scale_abs_dimple(s32 v, s32 lo, s32 hi);
s32 midi_scale_abs_nonsymetric(s32 v, s32 lo, s32 hi);
s32 midi_scale_rel(s32 rel, s32 current, s32 incr, s32 lower, s32 upper);
s32 midi_scale_rel_roll(s32 rel, s32 current, s32 incr, s32 lower, s32 upper);
// The crossfader position of a controller value 0 to 255: -512 to +512.
s32 snd_xfade_from_cc(u8 v);
// A Q14 gain of a controller value 0 to 255 on the linear law: 0 to 16384.
s32 snd_gain_from_cc(u8 v);
// The pitch slider position in hundredths of a percent as a Q12.20 speed, saturated.
frac_t snd_speed_from_percent(int percent);

// ---- Beats, loops and triggers (snd_msgs_loops.cpp) ----

// A sample position moved to the nearest beat (or downbeat) of the deck's grid, unless snap
// is off (and not ignored), there is no grid, or the nearest one lies too far away. avoid (a
// sample position, or -1) names a beat the result may not fall on.
u32 snap_position(struct snd_main_context *ctx, const snd_deck *deck, u32 pos, bool downbeats, bool ignore_snap,
                  s64 avoid);
// Beats between two positions in ms on the deck's grid; 0 without a grid.
float get_loop_length(const snd_deck *deck, u32 ms_start, u32 ms_end);
// Long loops follow the song's constant tempo: end moves to start + beats at the deck's tempo
// when the grid's end lies within 32 ms of it (or one or two beats beyond).
void loop_length_fix(const snd_deck *deck, u32 start, u32 *end, float beats);

void snd_msgs_loop_note(struct snd_main_context *ctx, snd_deck *deck, u8 key, u8 velocity);
void snd_msgs_load_loop(struct snd_main_context *ctx, snd_deck *deck, const msg &m);
void snd_msgs_engage_loop(snd_deck *deck, const msg &m);
void snd_msgs_trigger(struct snd_main_context *ctx, snd_deck *deck, const msg &m);

// ---- Tempo (snd_msgs_sync.cpp) ----

// The speed that puts deck in tempo with its reference deck; 0 for none (see snd_sync_check).
frac_t snd_sync_check_in(struct snd_main_context *ctx, DeckCode deck, bool automatic, bool *jump);
// kSync with velocity m.
void snd_msgs_sync(struct snd_main_context *ctx, snd_deck *deck, u8 m);
// mBPMChange.
void snd_msgs_bpm_change(snd_deck *deck, const msg &m);

// ---- End of the period (snd_msgs_send.cpp) ----

inline constexpr int SND_OUTBOX_RELAY = -1; // target: "@snd_bcast"
// Puts m on the relay queue (SND_OUTBOX_RELAY) or a deck's decoder queue (0 to 6) without
// waiting, behind whatever the outbox still holds; what does not fit waits in the outbox.
void snd_outbox_put(struct snd_main_context *ctx, int target, const msg &m);
// Sends what the outbox holds, oldest first, until a queue is full.
void snd_outbox_flush(struct snd_main_context *ctx);
