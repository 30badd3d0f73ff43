// The slice effects (FX_SLICE and its rebuffer form FX_RBSLICE): the slicer core in a deck's
// effect slot. PARAM1 picks the slice length in beats, PARAM2 the chaos, the probability of a
// slice kind and the slices per span; MIX does nothing. On engagement the effect takes the
// block's tempo and defers recording to the deck's next whole beat. fx_slice_init
// (effects/fx_inits.h) makes it; the slot reaches it through its operation table only.
#pragma once

#include "effects/fx_block.h"
#include "effects/fx_deck_view.h"
#include "effects/slicer.h"

struct fx_slice_obj {
    fx_block *block;           // the owning block: its tempo fields
    struct slicer *slicer;     // owned
    const fx_deck_view *deck;  // whose position, speeds and grid place the engagement; may be null
    float frac_beat;           // slice length in beats as the control chose it
    u16 num_slices;            // slices per span the control chose: 1, 2, 4 or 8
};

// The output frames until the deck reaches its next whole beat at its current speed, or 0
// (no deferral) without a deck, a grid, a placeable position, a target speed or a positive
// pitch speed, or when that beat lies 2^31 frames or more ahead (a beat already passed).
// Real-time safe.
s32 fx_slice_deferral(const fx_deck_view *deck);
