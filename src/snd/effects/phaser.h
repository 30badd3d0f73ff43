// The phaser: four first-order all-pass stages with feedback, their common coefficient swept by
// a sine LFO between 50 Hz and 6000 Hz, mixed with the dry signal. Fixed point (Q27 = `coef_t`,
// 2^27 = 1.0) on periods of a multiple of 8 frames; the coefficient and the LFO move once per
// 8 frames. The wet part fades in over the period after an engage and out over the period
// after a disengage. Everything except new and destroy is real-time safe.
#pragma once

#include "biquad/biquad.h"

struct phaser_param_t {
    float mix;      // wet share 0..1
    float modFreq;  // LFO frequency, 0..20 Hz
    float modDepth; // sweep depth 0..1
    float feedback; // 0..1
};

struct allpass4_t {
    coef_t a[4];   // each stage's coefficient (all four the same)
    audio24 z[8];  // the state of stage k for channel c at 2k + c
    audio24 ym[2]; // each channel's last output, fed back
};

enum phaser_state : s32 {
    PHASER_STATE_NORMAL = 0,
    PHASER_STATE_ENGAGE = 1,
    PHASER_STATE_DISENGAGE = 2,
};

enum phaser_param_index : s32 {
    PHASER_PARAM_MIX = 0,
    PHASER_PARAM_MOD_FREQ = 1,
    PHASER_PARAM_MOD_DEPTH = 2,
    PHASER_PARAM_FEEDBACK = 3,
    PHASER_PARAM_COUNT = 4,
};

// changeFlag bits, 1 << phaser_param_index.
inline constexpr u32 PHASER_CHANGED_MIX = 1;
inline constexpr u32 PHASER_CHANGED_MOD_FREQ = 2;
inline constexpr u32 PHASER_CHANGED_MOD_DEPTH = 4;
inline constexpr u32 PHASER_CHANGED_FEEDBACK = 8;

inline constexpr u32 PHASER_LFO_SIZE = 1024;

struct fx_block;

struct phaser_t {
    fx_block *block;       // the owning block, when the phaser is an effect of a slot
    allpass4_t ap4;
    s32 frameSize;         // frames per period, a multiple of 8
    s32 sampleRate;        // Hz
    u32 changeFlag;        // PHASER_CHANGED_* bits
    phaser_param_t param;  // the values in use
    phaser_param_t param_; // the values requested, taken over at the end of each period
    float frac_beat;       // LFO period in beats
    u32 lfoOffset;         // LFO phase, wraps in 32 bits; the table index is its bits 10..19
    s32 lfoStep;           // phase advance per 8 frames
    phaser_state mix_state;
    audio24 *buffer;       // the period's wet signal, frameSize stereo frames, owned
    // The LFO as a coefficient: the frequency as a share of the Nyquist frequency, one sine
    // period over the table, 6000 Hz at entry 256 and 50 Hz at entry 768. Each phaser fills its
    // own for its rate when it is made, so no phaser ever writes a table another is reading.
    coef_t lfoTable[PHASER_LFO_SIZE];
};

// Makes a phaser: zeroed state and work buffer (written here, so resident), feedback 0.5,
// every other parameter 0, state normal, LFO phase 0, and its LFO table for sampleRate.
// Returns null when frameSize is 0 or not a multiple of 8, sampleRate is 0, or memory runs out
// (nothing kept). Allocates: not for the real-time thread.
phaser_t *phaser_new(s32 frameSize, s32 sampleRate);

// Frees the work buffer and the phaser (null accepted); returns null.
phaser_t *phaser_destroy(phaser_t *phaser);

// Clears the filter state (coefficients, stage states, last outputs). Null is ignored.
void phaser_reset(phaser_t *phaser);

// Sets the fade state for the next period; values outside 0..2 are ignored. Null is ignored.
void phaser_set_state(phaser_t *phaser, phaser_state state);

// Requests a parameter for the next period, limited to 0..1 (mix, depth, feedback) or 0..20
// (modFreq); a value not above 0 (NaN included) becomes 0. Marks it changed when it differs
// from the value in use. Returns 1 when taken as given, -1 when limited or phaser is null, 0
// for an unknown index (nothing stored).
s32 phaser_setParam(phaser_t *phaser, phaser_param_index index, float value);

// One period of frameSize stereo frames from in to out (the same buffer allowed); null
// arguments are ignored. Samples of any size are taken: results saturate to 32 bits.
void phaser_process(phaser_t *phaser, const audio24 *in, audio24 *out);
