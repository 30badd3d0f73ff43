// A deck with a fixed-tempo beat grid behind the deck view: a tempo, the first beat, a play
// position and two speeds that its owner sets. Tests and tools (fxrender) stand it in for an
// engine deck. Not thread-safe; its owner changes it between periods.
#pragma once

#include "effects/fx_deck_view.h"

struct fx_fixed_grid {
    float bpm;          // the grid's tempo; not above 0 or not finite: no grid
    u32 first_beat_ms;  // where beat 0 lies
    bool open;          // the analysis is loaded (false: as if closed)
    u32 position;       // play position, song frames at 44100 Hz
    frac_t target_speed;
    frac_t pitch_speed;
    fx_deck_view view;  // bound to this object by fx_fixed_grid_init
};

// An open grid at bpm from first_beat_ms, at position 0, both speeds FRAC_ONE; binds the view.
// The object must stay where it is while the view is in use.
void fx_fixed_grid_init(fx_fixed_grid *g, float bpm, u32 first_beat_ms);
