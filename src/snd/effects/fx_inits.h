// The inits of the ten effect kinds, in the slot's block order. Each fills its block's table
// and object and applies the effect's initial controls; it returns 0, or -1 when the effect
// could not be made, leaving the block without a table (the slot then passes it dry).
// Every init takes the block, the frame size and the sample rate first. They allocate: the
// slot calls them once, from fx_control_new, never on the real-time thread.
#pragma once

#include "effects/fx_block.h"

// The modes of the single-filter effect kind.
enum fx_singlefilter_mode : s32 {
    SINGLEFILTER_MODE_HPF = 0,
    SINGLEFILTER_MODE_LPF = 1,
    SINGLEFILTER_MODE_BPF = 2,
};

int fx_filter_init(fx_block *block, u32 frame_size, u32 sample_rate);
int fx_delay_init(fx_block *block, u32 frame_size, u32 sample_rate, u32 log2maxdelay);
int fx_flange_init(fx_block *block, u32 frame_size, u32 sample_rate, u32 log2maxdelay);
// deck: the deck's fx_deck_view (effects/fx_deck_view.h), or null: engagements then start at once.
int fx_slice_init(fx_block *block, u32 frame_size, u32 sample_rate, u32 log2maxbuffer, void *deck, bool rebuffer);
int fx_singlefilter_init(fx_block *block, u32 frame_size, u32 sample_rate, fx_singlefilter_mode mode);
int fx_phaser_init(fx_block *block, u32 frame_size, u32 sample_rate);
int fx_tapedelay_init(fx_block *block, u32 frame_size, u32 sample_rate, u32 log2maxdelay);
