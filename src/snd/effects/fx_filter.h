// The swept filter (FX_FILTER): one knob (PARAM2) runs from a closed low-pass through a flat
// centre to a closing high-pass, silent at both ends; a tempo-synced sine LFO sweeps the
// cut-off around the knob's value with a period in beats set by PARAM1. A change of filter
// kind, and the switch on and off, crossfade over one period. MIX does nothing.
// fx_filter_init (effects/fx_inits.h) makes it; the slot reaches it through its table only.
#pragma once

#include "biquad/biquad.h"
#include "effects/fx_block.h"

enum fx_filter_mode : s32 {
    FILTER_MODE_LPF = 0,
    FILTER_MODE_HPF = 1,
    FILTER_MODE_FLAT = 2,   // the input passes
    FILTER_MODE_CUTOFF = 3, // silence
};

struct fx_filter_obj {
    fx_block *block;                 // the owning block: its tempo fields
    biquad *biquadLPF2;              // owned, 128-frame blocks
    biquad *biquadHPF2;              // owned, 128-frame blocks
    float frac_beat;                 // LFO period in beats
    float lfo_amplitude;             // relative sweep depth, 0..0.5
    float lfo_cur;                   // LFO phase in radians, -pi..pi
    float fc;                        // cut-off set by PARAM2, Hz
    u32 frame_size;                  // frames per period, a multiple of 128
    u32 sample_rate;                 // Hz
    fx_filter_mode filter_mode;      // the mode to render
    fx_filter_mode prev_mode;        // the mode rendered in the previous period
    fx_filter_mode filter_mode_keep; // the mode an engage returns to
    audio24 *tmp_buffer;             // one period for the outgoing mode, owned
};

// Frames the sections filter per call: a period is rendered in blocks of this size.
inline constexpr u32 FX_FILTER_BLOCK = 128;
