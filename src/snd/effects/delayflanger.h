// The delay line core shared by the echo and the flanger: a circular stereo line with one write
// position and two read taps (feed-forward and feedback) swept by one sine LFO, combined as a
// universal comb filter. Its four gains glide to their targets; a change of delay or sweep depth
// fades the wet part out for one period, moves the read position and glides the wet gains back.
// An optional energy estimate turns the feedback build-up into an input attenuation.
//
// Everything except new and destroy runs on the real-time audio thread: integer sample
// arithmetic (Q15 gains, 64-bit products, results saturated to 32 bits), no allocation, no
// bulk clear of the line.
#pragma once

#include "orvsys/orvint.h"

enum delayflanger_param : s32 {
    DF_PARAM_DELAY = 0,        // seconds
    DF_PARAM_MOD_DEPTH = 1,    // feed-forward sweep depth, fraction of the delay
    DF_PARAM_MOD_VALUE = 2,    // LFO frequency in Hz
    DF_PARAM_BLEND = 3,        // dry gain of the comb filter
    DF_PARAM_FEEDFORWARD = 4,  // feed-forward gain
    DF_PARAM_FEEDBACK = 5,     // feedback gain (subtracted)
    DF_PARAM_MOD_DEPTH_FB = 6, // feedback sweep depth, fraction of the delay
    DF_PARAM_ATTEN_FACTOR = 7, // 0 switches the attenuation off
    DF_PARAM_COUNT = 8,
};

// Indexes of the gliding gains.
enum delayflanger_procparam : s32 {
    BLEND = 0,
    FEEDFORWARD = 1,
    FEEDBACK = 2,
    ATTENUATION = 3,
    PROCPARAM_COUNT = 4,
};

struct delayflanger {
    u32 frameSize;  // frames per period
    u32 sampleRate; // Hz
    s64 absRead;    // read position in 1/256 frame, 0 .. len * 256 - 1
    s64 absWrite;   // write position in 1/256 frame, same range
    s32 numValid;   // frames written since the last reset, capped at len
    s32 do_reset;   // a reset waits for the next period
    s32 change_absRead; // a move of the read position (1/256 frame) for the next period
    float mod_depth;    // feed-forward sweep depth, 0..1
    float mod_value;    // LFO frequency in Hz, 0 .. sampleRate / 2
    float mod_count;    // LFO phase in radians, -pi..pi
    float mod_depth_fb; // feedback sweep depth, 0..1
    float new_delay;    // requested delay in seconds
    s32 changed_delay;  // 0 none; 2 a fade and a move of the read position are due
    float procparam[PROCPARAM_COUNT];        // current gains
    float target_procparam[PROCPARAM_COUNT]; // target gains
    audio24 *delayline; // len stereo frames, interleaved
    u32 log2len;
    u32 len;            // line length in frames, 2^log2len
    float energy;       // feedback energy estimate, 1..1000
    float atten_factor; // 0..1
    s32 frame_bits;     // floor(log2(frameSize))
};

// Lines from 16 frames (a delay of 8 frames and the 7 cleared ahead of the write position) up
// to 2^23 frames (a move of the read position fits change_absRead).
inline constexpr u32 DELAYFLANGER_MIN_LOG2LEN = 4;
inline constexpr u32 DELAYFLANGER_MAX_LOG2LEN = 23;

// Makes a core with a line of 2^log2maxdelay stereo frames, zeroed and written once here so its
// pages are resident before the audio thread touches them. Starts with one frame of delay,
// blend and attenuation 1.0, feed-forward and feedback 0, no sweep, attenuation off.
// Needs: frameSize and sampleRate above 0, log2maxdelay within the limits above.
// Returns the core (release with delayflanger_destroy), or null for other arguments or when
// memory runs out (nothing is kept). Allocates: not for the real-time thread.
delayflanger *delayflanger_new(u32 frameSize, u32 sampleRate, u32 log2maxdelay);

// Frees the line and the core; null is ignored.
void delayflanger_destroy(delayflanger *df);

// Restarts the validity count at the next period: the core runs dry until the line holds what
// its taps read, then glides in. Null is ignored. Real-time safe.
void delayflanger_reset(delayflanger *df);

// Makes the next period fade the wet part out (and move the read position to the requested
// delay). Null is ignored. Real-time safe.
void delayflanger_fade(delayflanger *df);

// Sets one parameter; a value outside its range (NaN included) or an unknown parameter changes
// nothing:
//   DF_PARAM_DELAY          any; taken when it differs from the requested delay by more than
//                           0.000005 s, which makes the next period fade and move
//   DF_PARAM_MOD_DEPTH(_FB) >= 0, limited to 1; a change makes the next period fade and move
//   DF_PARAM_MOD_VALUE      >= 0, limited to sampleRate / 2
//   DF_PARAM_BLEND          0..1          DF_PARAM_FEEDFORWARD  -1..1
//   DF_PARAM_FEEDBACK       strictly inside -0.999..0.999
//   DF_PARAM_ATTEN_FACTOR   0..1
// Null is ignored. Real-time safe.
void delayflanger_setParam(delayflanger *df, delayflanger_param param, float value);

// One period of frameSize stereo frames from in to out (the same buffer allowed). Any input
// sample is taken; the line and the output saturate to 32 bits instead of wrapping. Null
// arguments are ignored. Real-time safe.
void delayflanger_process(delayflanger *df, const audio24 *in, audio24 *out);
