// The slicer core: records a deck's effect input into a slice buffer, cuts the recorded span
// into equal tempo-synced slices and plays them back in a sequence that is rearranged at
// random, with repeats, bounces, reversed, double-speed, half-speed, layered and tape-stop
// slices chosen by a chaos amount and a probability. It knows nothing of decks, tempo sources
// or controls: the slice effects feed it seconds per beat and slice lengths in beats, align
// its start through a deferral and call slicer_process once per period.
//
// Positions inside the buffers (start, stop, read) count half-frames: frame = position >> 1,
// left sample index = position with its lowest bit cleared. A rate of 2 half-frames per
// output frame is normal speed. Gains are Q14 in 16 bits (0x4000 = 1.0).
//
// Everything except slicer_new and slicer_destroy runs on the real-time audio thread: no
// allocation, no lock; per-frame work is integer. Every random choice is one draw of
// slicer_rand12, taken only when the evaluation reaches it, in the order the code reads.
#pragma once

#include "orvsys/orvint.h"

// Slice kinds: bit numbers of fxMap and indexes of fxChaosMin.
enum slicer_effect : s32 {
    SLICER_REPEAT4 = 0,
    SLICER_REPEAT2 = 1,
    SLICER_BOUNCE = 2,
    SLICER_REVERSE = 3,
    SLICER_DOUBLE = 4,
    SLICER_HALF = 5,
    SLICER_MULTI = 6,
    SLICER_TAPESTOP = 7,
    SLICER_NONE = 8,
};

enum slicer_param : s32 {
    SLICER_PARAM_BEAT = 0,       // seconds per beat, > 0
    SLICER_PARAM_FRAC_BEAT = 1,  // slice length in beats, > 0
    SLICER_PARAM_CHAOS = 2,      // 0..127 (rounded)
    SLICER_PARAM_FXMAP = 3,      // bit k allows kind k (rounded)
    SLICER_PARAM_DURATION = 4,   // span in beats, > 0
    SLICER_PARAM_PROB = 5,       // 0..1
    SLICER_PARAM_REBUFFER = 6,   // 0..4 cycles between refreshes
    SLICER_PARAM_COUNT = 7,
};

inline constexpr u32 SLICER_MAX_SLICES = 16;
inline constexpr u32 SLICER_VOICES = 4;
// Frames kept after the last slice: a reverse voice starts 64 x rate half-frames past its stop.
inline constexpr u32 SLICER_TAIL = 128;
// Buffers from 2^8 frames up to 2^24 frames (positions in half-frames then fit 32 bits).
inline constexpr u32 SLICER_MIN_LOG2 = 8;
inline constexpr u32 SLICER_MAX_LOG2 = 24;

// One voice.
struct slicer_active {
    bool active;      // the voice sounds
    bool primary;     // the voice carries the sequence; cleared when it reaches its end
    s32 start;        // played span and read head, half-frames
    s32 stop;
    s32 read;
    s16 gain;         // Q14, ramped per frame
    bool reverse;     // the read head moves backwards
    bool multi;       // a layered voice (quieter ramp target)
    u8 rate;          // half-frames per frame: 1 half speed, 2 normal, 4 double
    bool tape_stop;   // decelerates to a stop
    u32 tape_vel;     // 0x40000000 = normal speed
    u32 tape_decel;   // velocity lost per frame
    u32 tape_offset;  // accumulated lag; >> 9 gives half-frames
};

struct slicer {
    audio24 *sliceBuffer;       // len stereo frames the voices read
    audio24 *sliceBufferRefill; // len stereo frames fresh input is recorded into for rebuffering
    s32 frameSize;              // frames per period
    s32 sampleRate;             // frames per second
    u32 len;                    // buffer length in frames
    u32 numValid;               // frames recorded into sliceBuffer since the last reset
    float duration;             // span in beats
    float beat;                 // seconds per beat
    float frac_beat;            // slice length in beats
    u8 chaos;                   // 0..127
    bool fade;                  // the next period crossfades to the dry input
    u32 fxMap;                  // bit k allows kind k
    slicer_active activeSlice[SLICER_VOICES];
    u16 numSlices;              // 1..16
    u16 sliceIndex;             // position in the sequence, below numSlices
    u16 curSequence[SLICER_MAX_SLICES];
    u32 cycleCount;             // completed cycles through the sequence
    s16 numPlay;                // slices left under a repeat (> 0), a bounce (< 0) or a fractional run
    u16 fracPlay;               // 0, or the pieces (2 or 4) a slice is cut into during a fractional run
    u16 curSlice;               // the slice a repeat or bounce replays
    u16 multiSlice;             // slice of the last layered primary voice
    u16 lfsr;                   // random generator state
    u16 prob;                   // 0..4096 for 0..1
    u8 fxChaosMin[8];           // per kind, the chaos it needs (128 = never)
    s32 rebufferCount;          // 0: no rebuffering; else full cycles between refreshes
    s32 rebufferPlayed;         // slices started since the last refresh began
    s32 rebufferSampleLen;      // frames one refresh needs
    s32 rebufferSampleFilled;   // frames recorded into sliceBufferRefill so far
    s32 defer;                  // input frames to skip before recording starts
    bool slice_copied[SLICER_MAX_SLICES + 1]; // per slice and the tail: copied by this refresh
    s32 copy_progress;          // 0 idle, 1 copying, 2 copy complete
    s32 liveFrames;             // a first slice's read head: frames past its start to the live input
};

// Makes a slicer with two buffers of 2^log2maxbuffer frames, both zeroed here (off the audio
// thread, so their pages are resident and nothing plays unwritten memory). Defaults: 4 beats
// of 0.5-beat slices at 0.5 s per beat, chaos 0, probability 0, seed 42, every kind needing
// chaos 128, identity sequence.
// Needs: frameSize 1..2^log2maxbuffer, sampleRate > 0, log2maxbuffer 8..24.
// Returns the slicer (release with slicer_destroy), or null for other arguments or when memory
// runs out (nothing is kept). Allocates.
slicer *slicer_new(s32 frameSize, s32 sampleRate, u32 log2maxbuffer);

// Frees both buffers and the slicer; null is accepted. Returns null.
slicer *slicer_destroy(slicer *s);

// Arms an engagement: clears the recording, the sequence position, the cycle count, the
// deferral and the rebuffer state, silences the voices and reshuffles. Settings, numPlay,
// fracPlay, curSlice and the generator stay. Null is accepted.
void slicer_reset(slicer *s);

// Stores the frames of input to skip before recording starts; a negative value is ignored.
void slicer_defer(slicer *s, s32 defer);

// Makes the next period crossfade from the slicer to the dry input. Null is accepted.
void slicer_fade(slicer *s);

// Sets the chaos a kind needs (kinds 0..7; others are ignored).
void slicer_set_fx_chaos_min(slicer *s, slicer_effect kind, u8 chaos_min);

// Sets one parameter. A value that is not finite or outside the parameter's range, and an
// unknown parameter, change nothing. A change of the slice count reshuffles and rescales the
// sequence position. Null is accepted.
void slicer_setParam(slicer *s, slicer_param param, float value);

// One period: frameSize interleaved stereo frames from in to out (the same buffer allowed).
// Output samples saturate to 32 bits. Null arguments are ignored.
void slicer_process(slicer *s, const audio24 *in, audio24 *out);

// ---- The steps slicer_process and slicer_setParam are made of (for tests and tools) ----

// One draw: four steps of the 16-bit Galois register (mask 0xB400), then bits 3..14 of the
// state exclusive-ored with 0x359: 0..4095.
u16 slicer_rand12(slicer *s);

// Recomputes numSlices (and, if one slice does not fit, halves frac_beat) so that the slices
// and the tail fit len frames; sets rebufferSampleLen.
void slicer_set_numSlices(slicer *s);

// Draws a new sequence for the current chaos.
void slicer_shuffle(slicer *s);

// Starts a voice: the sequence's primary one (multiOK) or a layered one. Nothing when all four
// voices sound.
void slicer_new_active_slice(slicer *s, bool multiOK);

// The slice width in frames: frac_beat x beat x sampleRate, at least 1.
float slicer_width(const slicer *s);

// One pass of the rebuffer copy: copies every slot no voice is reading near; sets
// copy_progress to 2 when every slot has been copied. Nothing with one slice.
void slicer_safe_copy(slicer *s);
void slicer_safe_copy_init(slicer *s);

// Shortens running primary voices so that each ends within one (new) slice length.
void slicer_trim_active_slices(slicer *s);
