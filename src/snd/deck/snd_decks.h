// The per-period deck processing of the audio thread: each deck's controls become a speed,
// each playback controller moves, each deck renders its 256 frames into `frame`, then the gain
// stages, equalizers and effects leave the main decks' results in `fxframe`. Audio thread
// only: no allocation, no lock, no I/O.
#pragma once

#include "orvsys/orvint.h"

struct snd_main_context;
struct snd_deck;

// One 256-frame step for all seven decks: speed pass, controller pass, render pass, then the
// gain stages, all equalizers, all effects.
void process_decks(struct snd_main_context *context);

// Writes the offsets in ms (at the deck's pitch) of the seven beats around its play position
// and, when cur_beat_out is not null, the position's fractional beat. Returns: false (all
// offsets 0, beat 0) when the deck has no usable grid this period: no analysis, no grid, a
// position before the grid, or a beat without a position.
bool loop_calc_sync_offset(const snd_deck *deck, s32 sync_offset[7], float *cur_beat_out);
