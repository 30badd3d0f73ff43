// The single filters (FX_HPF, FX_LPF, FX_BPF): one resonant second-order section whose cut-off
// follows PARAM2, whose resonance (the band-pass: its bandwidth) follows PARAM1, mixed with the
// dry input by MIX. The high-pass fully up and the low-pass fully down mute the filtered part.
// No tempo sync and no disengage: switching one off is immediate. fx_singlefilter_init
// (effects/fx_inits.h) makes one; the slot reaches it through its table only.
#pragma once

#include "biquad/biquad.h"
#include "effects/fx_block.h"
#include "effects/fx_inits.h"

struct fx_singlefilter_obj {
    fx_block *block;      // the owning block
    biquad *filter;       // owned, 128-frame blocks; its type tells the mode
    float frac_beat;      // 0: no tempo-synced timing
    float lfo_amplitude;  // 0: no LFO
    float lfo_cur;        // 0
    float fc;             // cut-off, Hz
    u32 frame_size;       // frames per period, a multiple of 128
    u32 sample_rate;      // Hz
    bool next_cut;        // mute of the filtered part requested by PARAM2
    bool cut;             // mute in force for the current period
    float mix;            // wet level 0..1 (dry level 1 - mix)
    s32 wet_cur;          // wet gain reached at the end of the last period, Q22
    s32 dry_cur;          // dry gain likewise
    audio24 *buffer;      // the period's dry input, owned
};

// Gains of the wet/dry mix: 1.0 in Q22.
inline constexpr s32 FX_SINGLEFILTER_ONE = 1 << 22;
