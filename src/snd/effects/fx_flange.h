// The flanger (FX_FLANGE): a short swept comb filter on the delay line core. PARAM1 picks the
// sweep period in beats, PARAM2 the depth (base delay, feedback sweep and feedback); MIX does
// nothing. fx_flange_init (effects/fx_inits.h) makes it; the slot reaches it through its
// operation table only.
#pragma once

#include "effects/delayflanger.h"
#include "effects/fx_block.h"

struct fx_flange_obj {
    fx_block *block;  // the owning block: its tempo fields
    delayflanger *df; // owned
    float frac_beat;  // the sweep period in beats
};
