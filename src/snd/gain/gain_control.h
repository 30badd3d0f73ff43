// A main deck's gain stage, at the head of its chain: one period of 16-bit stereo frames times
// the user's gain (knob or absolute dB) and the song's ReplayGain correction becomes 24-bit
// frames for the equalizer and the effect. A gain change ramps over one period.
//
// Everything except new and destroy runs on the real-time audio thread and is real-time safe.
#pragma once

#include "orvsys/orvint.h"

struct gain_control {
    const audio16 *in;        // one period, interleaved stereo
    audio24 *out;             // one period, interleaved stereo
    u32 log2_frame_size;      // frames per period as a power of two (8 for 256)
    u32 gain;                 // requested gain, unsigned 8.24 (0x1000000 = unity)
    u32 gain_prev;            // the gain reached at the end of the last period
    bool replay_gain_enabled; // apply autogain
    u32 ref_gain, peak_amp, radio_gain, audiophile_gain; // not used by the stage
    float autogain;           // the song's ReplayGain factor (1.0 = none), at most 16
};

inline constexpr u32 GAIN_CONTROL_UNITY = 0x1000000;

// A stage at unity with ReplayGain off. log2_frame_size at most 16.
// Returns: the stage (free with gain_control_destroy), or null when the size is refused or
// memory is short. Allocates.
gain_control *gain_control_new(u32 log2_frame_size);

// Frees the stage; null allowed. Returns null.
gain_control *gain_control_destroy(gain_control *gc);

// Sets the period's buffers: in and out hold 2^log2_frame_size stereo frames.
void gain_control_setPtrs(gain_control *gc, const audio16 *in, audio24 *out);

// The gain knob, controller value 0..255 (128 = unity): x = v / 128 on a curve that gives 0.25
// (-12 dB) up to 63, exact unity at 128 and about 2.0 (+6 dB) at 255. Real-time safe.
void gain_control_setGain(gain_control *gc, s32 v);

// An absolute gain in tenths of a dB: below -999 mute, above +120 (12 dB) held at +12 dB.
// Real-time safe.
void gain_control_setGain_dB(gain_control *gc, s32 tenths);

// The song's correction from its analysis: reference / track, lowered so that the corrected
// peak stays within 16 bits, and at most 16; 1.0 when any value is 0 or negative.
// Real-time safe.
void gain_control_set_ReplayGain(gain_control *gc, s32 track_gain, s32 ref_gain, s32 peak);

// Applies the ReplayGain factor or not. Real-time safe.
void gain_control_enable_ReplayGain(gain_control *gc, bool enable);

// One period from in to out: each sample is (gain x in) >> 16, the gain moving linearly from
// last period's to the requested one within the period. Outputs stay within 32 bits for every
// input and gain. Nothing happens without buffers. Real-time safe.
void gain_control_process(gain_control *gc);
