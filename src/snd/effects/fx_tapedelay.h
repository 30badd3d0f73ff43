// The tape delay (FX_TAPE_DELAY): a tempo-synced echo whose repeats pass a one-pole low-pass
// whose coefficient wobbles with a sine LFO (and optionally a one-pole high-pass) before they
// are fed back. PARAM1 sets the delay in beats, PARAM2 the LFO period in beats, MIX the echo
// level over the full dry signal. A delay change crossfades the two read positions over one
// period; a switch-off ends the echo at once. fx_tapedelay_init (effects/fx_inits.h) makes
// one; the slot reaches it through its table only.
//
// Inside a period all gains are Q27 (2^27 = 1.0); a gain times a sample is a 64-bit product
// shifted right by 27, saturated to 32 bits.
#pragma once

#include "biquad/biquad.h"
#include "effects/fx_block.h"

struct tapedelay_param_t {
    float mix;      // echo level 0..1
    s32 delay;      // frames
    float modFreq;  // LFO frequency, Hz
    float modDepth; // LFO depth on the low-pass coefficient
    float feedback; // gain of the repeats
    float hiCut;    // low-pass coefficient before modulation
    float loCut;    // high-pass coefficient; 0 or less: no high-pass
};

// One one-pole filter: b and a describe it, x and y hold the last input and output per channel.
struct iir1_t {
    coef_t b, a;
    audio24 x[2];
    audio24 y[2];
};

// The line: w grows without wrapping and every access takes it AND (bufSize - 1). A switch-off
// empties it by restarting `filled`, the frames written since: a slot written before that
// reads as silence, so no bulk clear is needed on the audio thread.
struct delayline_t {
    audio24 *buffer; // bufSize stereo frames, interleaved
    s32 bufSize;     // frames, a power of two
    u32 w;           // write index
    u32 filled;      // frames written since the line was emptied, at most bufSize
};

// changeFlag bits: what nextParam holds that the period has not taken over yet.
inline constexpr u32 TAPEDELAY_CHANGED_MIX = 1;
inline constexpr u32 TAPEDELAY_CHANGED_DELAY = 2;
inline constexpr u32 TAPEDELAY_CHANGED_MOD_FREQ = 4;
inline constexpr u32 TAPEDELAY_CHANGED_OTHER = 8;

// The LFO: 1024 x 1024 phase units per cycle.
inline constexpr u32 TAPEDELAY_LFO_SIZE = 1024;

struct tapedelay {
    fx_block *block;         // the owning block: its tempo fields
    delayline_t *dl;         // owned
    s32 frameSize;           // frames per period
    s32 sampleRate;          // Hz
    float frac_beat;         // delay in beats (PARAM1)
    tapedelay_param_t currParam;
    tapedelay_param_t nextParam;
    u32 changeFlag;          // TAPEDELAY_CHANGED_* bits
    u32 lfoOffset;           // LFO phase, wraps in 32 bits
    s32 lfoStep;             // phase step per frame
    iir1_t hpf;
    iir1_t lpf;
    audio24 *buffer;         // two periods: the delayed (then fed-back) signal, and the output
};
using tapedelay_t = tapedelay;

// The LFO shared by every tape delay: entry i = trunc(sin(2 pi i / 1024) x 0.45 x 2^27). Filled
// on first use (every init uses it first), never written again.
const coef_t *tapedelay_lfoTable();
