// The sound engine's read-only queries that other modules make by direct call from their own
// threads. Commands to the engine travel as messages.
#pragma once

#include "orvsys/orvint.h"
#include "snd/effects/fx_block.h"     // snd_fx_type
#include "snd/playback/pb_control.h" // pb_triggers
#include "sys/msg/msgvocab.h"

struct snd_deck_api_info;

// The locked queries read the deck's status record, which the audio thread publishes once a
// period; each holds the deck's lock only for the copy. Any thread; not while holding another
// deck's lock. A deck code of 7 or more is a deck without a song.

// Guarantees: *out is the deck's record when it holds a song, else all zero.
void snd_get_deck_info(DeckCode deck, snd_deck_api_info *out);

// Returns: 0 with the position (the fast seek's while one runs) and length in ms (each written
// when its pointer is not null), or -2 with nothing written when the deck holds no song.
int snd_get_song_position(DeckCode deck, s32 *position, s32 *length);

// Returns: 0 with nothing done for a null pointer; -2 when the deck holds no song; else 0 with
// the ms left from the position (the fast seek's while one runs) to the end, at least 0.
int snd_get_song_remaining(DeckCode deck, s32 *remaining);

// Writes the loop state (LOOP_OFF without a song, and nothing else then) and, by state, the
// loop's start and end in ms (-1 where there is none) and length in beats (0 unless the loop
// is complete); each pointer may be null. Returns: the state.
pb_loop_state snd_get_loop(DeckCode deck, pb_loop_state *state, s32 *start, s32 *end, float *length);
pb_loop_state snd_get_loop_state(DeckCode deck);

// Returns: the trigger's position in ms; 0xFFFFFFFF when it is unset or there is no song.
u32 snd_get_trigger_position(DeckCode deck, pb_triggers slot);

// Returns: the song's tempo at load; 0 without a song.
float snd_get_start_bpm(DeckCode deck);

// Returns: whether the track is set and the decoder thread holds the song open.
bool snd_is_song_loaded(DeckCode deck);

// Unlocked queries: single words the audio thread mirrors each period; a reader sees this
// period's value or the last one.

// Returns: 1 when a deck with a track moves faster than 1/512 of normal speed, else 0.
int snd_get_busy();
// Returns: the deck's set speed, direction and pitch together (1.0 = normal).
float snd_get_speed(DeckCode deck);
// Returns: the crossfader position, -512 (side A) to +512 (side B).
s32 snd_get_xfade_position();
// Returns: whether beat snap is on.
bool snd_get_global_snap_state();
// Returns: the rate figure of the deck's selected effect (16 without one).
u16 snd_get_fx_rate(DeckCode deck);

// Conversions.
u32 snd_frame_size();
// Splits a duration in ms into hours, minutes and seconds rounded to the nearest second
// (59.5 s shows as 1:00). Each pointer may be null.
void snd_millisecs_to_hourminsecs(u32 ms, u32 *hours, u32 *minutes, u32 *seconds);

// Returns: the speed (FRAC_ONE = normal) that beat-matches the deck to the other main deck, 0
// when no sync is possible; clears *jump when the beat grids do not allow a sync jump.
frac_t snd_sync_check(DeckCode deck, bool automatic, bool *jump);

// Returns: whether the song may play again after that decoder error.
bool snd_decoder_error_recoverable(int err);

// Returns: a static, translated one-sentence explanation of the decoder error; callers copy it.
const char *snd_decoder_error_explain(int err);

// Fills each pointer that is not null from the deck's effect slot: the selected effect, whether
// it is enabled, snapped (always false), and the mix and two parameter values (0 to 127).
void snd_get_fx_state(DeckCode deck, snd_fx_type *effect, bool *enabled, bool *snapped, u8 *mix, u8 *param1,
                      u8 *param2);

// Needs: index 0 and 1 for the levels of decks A and B, 2 and 3 for their second levels.
// Guarantees: *out is the level, 0 to 1.
void snd_get_vu_meter(DeckCode index, float *out);

// Guarantees: *out is the microphone's level, 0 to 1.
void snd_get_mic_vu_meter(float *out);

// Returns: 1 when any of the seven decks holds a song and moves faster than 1/512 of normal
// speed, else 0.
int snd_get_busy();

// Returns: the crossfader's position, -512 (full A side) to 512 (full B side).
int snd_get_xfade_position();
