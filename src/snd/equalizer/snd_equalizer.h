// A main deck's three-band equalizer (low, mid, high), after the gain stage and before the
// effect slot. The three knob values become band gains in dB, realised as a broadband gain
// and at most one shelving section per outer band, chosen so that no section boosts or cuts
// more than it can. A change takes effect at the start of the next period with a 64-frame
// crossfade from the old setting, the new sections first primed with the previous period's
// last 64 input frames, so that changes never click.
//
// Everything except new and destroy runs on the real-time audio thread and is real-time safe.
#pragma once

#include "biquad/biquad.h"
#include "orvsys/orvint.h"

enum snd_eq_mode : s32 {
    SND_EQ_MODE_PASS = 0,
    SND_EQ_MODE_LSF = 1,
    SND_EQ_MODE_HSF = 2,
    SND_EQ_MODE_LPF = 3,
    SND_EQ_MODE_HPF = 4,
};

enum snd_eq_band : s32 {
    SND_EQ_BAND_LOW = 0,
    SND_EQ_BAND_MID = 1,
    SND_EQ_BAND_HIGH = 2,
    SND_EQ_BAND_COUNT = 3,
};

// Frames of the crossfade and of the priming history.
inline constexpr u32 SND_EQ_BUFFER_FRAMES = 64;

struct snd_equalizer {
    u32 frameSize;          // frames per call: at least 64, a multiple of 16
    u32 sampleRate;         // Hz
    biquad *biquadLowLSF2;  // low band, low shelf
    biquad *biquadLowHSF2;  // low band, high shelf (cuts everything above)
    biquad *biquadHighLSF2; // high band, low shelf (cuts everything below)
    biquad *biquadHighHSF2; // high band, high shelf
    biquad *biquadLPF2, *biquadHPF2; // made and freed with the equalizer, never selected
    snd_eq_mode lowMode, highMode;
    u16 midHalfGain;        // square root of the broadband gain, Q13 (8192 = 1.0), applied twice
    float dBgain[SND_EQ_BAND_COUNT];      // band gains in use
    float next_dBgain[SND_EQ_BAND_COUNT]; // band gains requested
    int flagsChanged;       // bit per band whose request differs from the gain in use
    audio24 *buffer;        // the last 64 input frames of the previous period
    audio24 *xfbuffer;      // this period's first 64 frames under the old setting
};

// An equalizer for periods of frameSize frames, all bands 0 dB requested, fading in from
// silence in its first period.
// Returns: the equalizer (free with snd_equalizer_destroy), or null when frameSize is below
// 64 (printing "SND Equalizer error: frame size (%d) < EQ Buffer (%d)"), not a multiple of 16,
// or memory is short (nothing is left allocated). Allocates.
snd_equalizer *snd_equalizer_new(u32 frameSize, u32 sampleRate);

// Frees the sections, the buffers and the equalizer; null allowed. Returns null.
snd_equalizer *snd_equalizer_destroy(snd_equalizer *snd_eq);

// Requests a band's gain from a controller value: 0 dB at 128, else 20 log10(value / 128) with
// the ratio raised to 0.001 (0 gives -60 dB, 255 about +6 dB).
// Returns: -1 for a null equalizer, 0 for a band outside 0..2, else 1. Real-time safe.
int snd_equalizer_setParam(snd_equalizer *snd_eq, s32 band, s32 midi_value);

// Requests 0 dB on all three bands. Real-time safe.
void snd_equalizer_reset(snd_equalizer *snd_eq);

// Filters one period of frameSize interleaved stereo frames from in to out (the same buffer
// allowed), taking pending requests first. Any 32-bit input is taken without undefined
// behaviour (the broadband gain saturates to 32 bits). Nothing happens for a null argument.
// Real-time safe.
void snd_equalizer_process(snd_equalizer *snd_eq, const audio24 *in, audio24 *out);
