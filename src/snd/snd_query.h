// The sound engine's read-only queries that other modules make by direct call from their own
// threads. Commands to the engine travel as messages.
#pragma once

#include "orvsys/orvint.h"
#include "snd/effects/fx_block.h"     // snd_fx_type
#include "snd/playback/pb_control.h" // pb_triggers
#include "sys/msgvocab.h"

// Returns: 0 with the position and length in ms (each written when its pointer is not null),
// or -2 with nothing written when the deck holds no song.
int snd_get_song_position(DeckCode deck, s32 *position, s32 *length);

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
