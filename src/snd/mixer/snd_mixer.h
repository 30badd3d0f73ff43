// The mixer: one 256-frame period of the two main decks (after gain stage, equalizer and
// effect), the sample decks, the preview deck and the microphone becomes the main and the
// headphone output, through the channel faders, the crossfader and its curve, headphone cue,
// cue/main blend, split cue, boosts and hard clipping, with five peak meters.
//
// Everything here runs on the real-time audio thread (the period and the message handling
// before it) and takes no lock; only new and destroy allocate. The crossfader position is also
// read by other threads (an unlocked status getter), so it is a relaxed atomic.
#pragma once

#include "mixer/snd_mixer_curves.h"
#include "orvsys/orvint.h"

#include <atomic>

struct gain_struct {
    u32 rampCounter;   // not used by the mixing
    gain_t currentGain; // applied at the start of the period
    gain_t targetGain;  // requested; reached by the end of the period
    gain_t increment;   // not used by the mixing
};

enum snd_mixer_gain_index : s32 {
    SND_MIXER_GAIN_MASTER = 0,     // held, not applied
    SND_MIXER_GAIN_USR_FADER_A = 1,
    SND_MIXER_GAIN_USR_FADER_B = 2,
    SND_MIXER_GAIN_HP_MIX = 3,     // 0 main only, 8192 both, 16384 cue only
    SND_MIXER_GAIN_HP_PREVIEW = 4, // held, not applied
    SND_MIXER_GAIN_SAMPLE = 5,
    SND_MIXER_GAIN_HP_VOL = 6,
    SND_MIXER_GAIN_SIZE = 7,
};

// monitorFlag bits.
inline constexpr u32 SND_MIXER_MONITOR_CUE_A = 0x01;
inline constexpr u32 SND_MIXER_MONITOR_CUE_B = 0x02;
inline constexpr u32 SND_MIXER_MONITOR_SPLIT = 0x04;
inline constexpr u32 SND_MIXER_MONITOR_MIC_BOOST = 0x20;
inline constexpr u32 SND_MIXER_MONITOR_HP_BOOST = 0x40;

inline constexpr u32 SND_MIXER_METER_COUNT = 5; // deck A, deck B, main left, main right, microphone

struct snd_mixer_struct {
    s32 frameSize;                          // frames per period
    gain_struct gains[SND_MIXER_GAIN_SIZE]; // by snd_mixer_gain_index
    u32 gainChangeFlag;                     // bit n: gain n changed; cleared every period
    const gain_t *gainCurve;                // the crossfader table in use (1026 values)
    s32 targetXfadePosition;                // last requested position, -512 (A) .. +512 (B)
    std::atomic<s32> currentXfadePosition;  // position x 32768
    gain_t currentXfadeGain[2];             // sides A and B, Q15
    s32 XfadeCnt;                           // samples left in the movement
    snd_mixer_xfade_curve xfadeCurveType;   // kept at 0; gainCurve is what counts
    s32 minXfadePosition, maxXfadePosition; // extremes requested since the last period
    s32 prevXfadePosition;                  // the last request at the previous period
    s32 lock, drop;                         // not used by the mixing
    audio24 ppmValue[SND_MIXER_METER_COUNT]; // smoothed meters
    audio24 attack_rate, decay_rate;        // most a meter moves per period
    u32 monitorFlag;                        // SND_MIXER_MONITOR_* bits
    bool xfadePeakHeld;                     // the last period went to a peak, not the request
};
using snd_mixer = snd_mixer_struct;

// A mixer for periods of frameSize frames: linear curve, unity channel gains (HP_MIX and
// HP_PREVIEW at half), crossfader at the centre, meters rising in 100 ms and falling in 300 ms.
// Returns: the mixer (free with snd_mixer_destroy), or null when frameSize is not a positive
// multiple of 16 or memory is short. Allocates.
snd_mixer *snd_mixer_new(s32 frameSize);

// Frees the mixer; null allowed. Returns null.
snd_mixer *snd_mixer_destroy(snd_mixer *mixer);

// Requests a channel gain (Q14) for the end of the next period. An index outside
// 0..SND_MIXER_GAIN_SIZE-1 is ignored. Returns the mixer (null for null). Real-time safe.
snd_mixer *snd_mixer_setGain(snd_mixer *mixer, s32 index, gain_t gain);

// Requests a crossfader position (limited to -512..512) reached over durationInSamples
// (0 or less: at once). Requests within one period are peak-held: a period whose requests
// went beyond where the fader ended goes to that peak, the next to the last request.
// Returns the mixer. Real-time safe.
snd_mixer *snd_mixer_setXfadePosition(snd_mixer *mixer, s32 position, s32 durationInSamples);

// Selects a crossfader curve (unknown numbers: linear) without changing the decks' levels:
// the position is re-taken at once from the new table and the two channel faders' targets are
// moved to make up. Returns the mixer. Real-time safe.
snd_mixer *snd_mixer_changeXfadeCurve(snd_mixer *mixer, s32 curve);

// Headphone cue of deck 0 or 1 (others ignored). Returns the mixer. Real-time safe.
snd_mixer *snd_mixer_selectMonitor(snd_mixer *mixer, s32 deck, bool enable);
// Split headphones: cue on the left, main on the right, both mono. Real-time safe.
snd_mixer *snd_mixer_setHPSplit(snd_mixer *mixer, bool enable);
// Doubles the microphone. Real-time safe.
snd_mixer *snd_mixer_setMicBoost(snd_mixer *mixer, bool enable);
// Doubles the headphone output. Real-time safe.
snd_mixer *snd_mixer_setHPBoost(snd_mixer *mixer, bool enable);

// Mixes one period.
// Needs: deckA, deckB and mic, mainOut and hpOut: frameSize interleaved stereo audio24 frames
// (any 32-bit value; sums are 64-bit); samples: numSamples stereo audio16 streams of frameSize
// frames (null entries are skipped, streams past the 65536th are not mixed; the pointer may be
// null when numSamples is 0); preview: an
// audio16 stream or null; meters: five values or null.
// Guarantees: outputs clipped to 24 bits; meters 0 .. 65534 as (smoothed >> 8) * 2, or 0xFFFF
// for a period whose peak passed 24 bits. Nothing happens for a null mixer, input or output.
// Real-time safe.
void snd_mixer_process(snd_mixer *mixer, const audio24 *deckA, const audio24 *deckB, const audio24 *mic,
                       const audio16 *const *samples, u32 numSamples, const audio16 *preview, audio24 *mainOut,
                       audio24 *hpOut, u16 *meters);
