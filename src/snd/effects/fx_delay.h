// The echo (FX_DELAY): a tempo-synced feedback delay on the delay line core. PARAM1 picks the
// delay in beats, PARAM2 the repeats; MIX does nothing. fx_delay_init (effects/fx_inits.h)
// makes it; the slot reaches it through its operation table only.
#pragma once

#include "effects/delayflanger.h"
#include "effects/fx_block.h"

struct fx_delay_obj {
    fx_block *block;  // the owning block: its tempo fields
    delayflanger *df; // owned
    float frac_beat;  // the delay in beats
};
