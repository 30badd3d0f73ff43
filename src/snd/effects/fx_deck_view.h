// The effects' only way to a deck: whether it has a beat grid, the grid's two queries, the play
// position and the two speeds. The effects library knows no engine, so a view is a table of
// operations over its owner's context: the engine binds one over each main deck (reading the
// analysis the audio thread holds), tests and tools bind a fixed-tempo grid (fx_fixed_grid.h).
// Every operation runs on the real-time audio thread: no allocation, no lock, no I/O.
#pragma once

#include "orvsys/orvint.h"

struct fx_deck_view_ops {
    // The deck has an open analysis with a beat grid.
    bool (*has_grid)(const void *ctx);
    // The fractional beat index of a song position in ms; NaN when it cannot be placed.
    float (*fracbeat_from_ms)(const void *ctx, u32 ms);
    // The song position in ms of a fractional beat index (rounded); a value with the top bit
    // set when there is none (NaN, outside the grid).
    u32 (*ms_from_fracbeat)(const void *ctx, float beat);
    // The play position in song frames at 44100 Hz (wrapped below the song start).
    u32 (*position)(const void *ctx);
    // The motor's target speed and the pitch speed (nudge + bend + slider), FRAC_ONE = normal.
    frac_t (*target_speed)(const void *ctx);
    frac_t (*pitch_speed)(const void *ctx);
};

struct fx_deck_view {
    const fx_deck_view_ops *ops; // null: no deck
    const void *ctx;
};

// A position whose top bit is set is none (the grid queries' "no position").
inline constexpr u32 FX_DECK_NO_POSITION_BIT = 0x80000000u;
