// The effect interface: what every effect of a deck's effect slot is built on. An effect kind
// is a constant table of six operations (`fx_block_api`); an effect instance is a block that
// holds that table, its own object and the tempo the slot hands it. Also the rules every
// effect shares: controls 0..127, tempo take-over, the beat-fraction tables and two sample
// helpers.
//
// The interface, the slot (effects/fx_control.h) and the effects form the static library
// `fx`, which needs only the core library: the effects build and test without ALSA or the
// rest of the engine, and the engine links `fx` for its decks.
#pragma once

#include "orvsys/orvint.h"

#include <array>

// The blocks of a slot, and the value a select command carries.
enum snd_fx_type : s32 {
    FX_FILTER = 0,     // swept filter
    FX_DELAY = 1,      // echo
    FX_FLANGE = 2,     // flanger
    FX_SLICE = 3,      // slicer
    FX_HPF = 4,        // high-pass single filter
    FX_LPF = 5,        // low-pass single filter
    FX_BPF = 6,        // band-pass single filter
    FX_PHASER = 7,     // phaser
    FX_TAPE_DELAY = 8, // tape delay
    FX_RBSLICE = 9,    // slicer, rebuffer form
    FX_COUNT = 10,
};

// The three controls of an effect.
enum snd_fx_midi : s32 {
    SFX_MIDI_MIX = 0,
    SFX_MIDI_PARAM1 = 1,
    SFX_MIDI_PARAM2 = 2,
    SFX_MIDI_COUNT = 3,
};

// The operations of one effect kind, in slot order. Any of them may be null; every effect has
// process and set_midi. All run on the real-time thread except destroy: none may allocate,
// lock, print (except through fx_log) or wait.
struct fx_block_api {
    // One period: frame-size stereo frames, interleaved, from in to out (the same buffer
    // allowed; the slot always passes the same one).
    void (*process)(void *obj, audio24 *in, audio24 *out);
    // Sets one control, value 0..127; an effect may ignore a control it does not use.
    void (*set_midi)(void *obj, snd_fx_midi midi, u8 value);
    // The effect's rate figure: the tempo-synced effects give the beat fraction of their
    // PARAM1 timing times 16 (16 = one beat), truncated.
    u16 (*get_rate)(void *obj);
    // The effect is being switched on: resets its running state.
    void (*engage)(void *obj);
    // The effect is being switched off: non-zero asks the slot for one more period of
    // process, in which the effect fades itself out; 0 means it is done at once.
    int (*disengage)(void *obj);
    // Releases the object and everything it owns (a normal thread, at teardown).
    void (*destroy)(void *obj);
};

// One effect instance, embedded in the slot.
struct fx_block {
    const fx_block_api *api; // null until the effect's init has succeeded: the block is dry
    void *obj;               // the effect's object, released through api->destroy
    float cur_bpm;           // the tempo the effect uses
    float new_bpm;           // the latest tempo from the slot's tempo check
    bool changed_bpm;        // new_bpm differs from cur_bpm and is not taken over yet
};

// Calls the block's set_midi with its object when its table has one (effects apply their
// initial controls through it). Real-time safe.
void block_set_midi(fx_block *block, snd_fx_midi midi, u8 value);

// Takes the slot's latest tempo over: when the block's changed_bpm is set, cur_bpm := new_bpm
// and the flag is cleared. Returns whether it was set (the effect then recomputes its timing).
// Effects call it at the start of process and when PARAM1 is set. Real-time safe.
bool fx_helper_take_bpm(fx_block *block);

// The tempo an effect times itself by: bpm, or 1 when it is below 1 or not a number.
float fx_helper_tempo(float bpm);

// Seconds per beat at a tempo: 60 / fx_helper_tempo(bpm).
float fx_helper_seconds_per_beat(float bpm);

// The rate figure of a beat fraction: 16 x frac_beat, truncated and saturated to 0..65535
// (NaN gives 0).
u16 fx_helper_rate(float frac_beat);

// Every sample of frame_size stereo frames becomes sample x gain, truncated toward zero and
// saturated to 32 bits (NaN gives 0). in and out may be the same buffer. Real-time safe.
void fx_helper_apply_gain(u32 frame_size, const audio24 *in, audio24 *out, float gain);

// The level of each channel of frame_size stereo frames: the mean of ((sample >> 10)^2 >> 14)
// over the frames, doubled, limited to 0x7FFF, and its square root (orvmath_fix_sqrtFast):
// energy[0] left, energy[1] right. Products and the sum are 64-bit, so a hot signal reads
// loud rather than wrapping; frame_size 0 gives 0 for both. Real-time safe.
void fx_helper_get_energy(u32 frame_size, const audio24 *in, u32 *energy);

// Beat fractions: a control value v (0..127) picks entry min(8, (v * 9) >> 7) of a nine-entry
// table: 0..14 -> 0, 15..28 -> 1, ..., 100..113 -> 7, 114..127 -> 8.
inline constexpr u32 FX_FRAC_BEAT_COUNT = 9;

constexpr u32 fx_frac_beat_index(u32 v) {
    const u32 index = (v * 9u) >> 7;
    return index < FX_FRAC_BEAT_COUNT - 1 ? index : FX_FRAC_BEAT_COUNT - 1;
}

using fx_frac_beat_table = std::array<float, FX_FRAC_BEAT_COUNT>;

// The doubling table, 1/16 to 16 beats (echo, tape delay, swept filter, slicer).
inline constexpr fx_frac_beat_table FX_FRAC_BEATS_DOUBLING = {1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f,
                                                              2.0f,      4.0f,     8.0f,     16.0f};
// The LFO table, half a beat at the least (flanger, phaser).
inline constexpr fx_frac_beat_table FX_FRAC_BEATS_LFO = {1.0f / 2, 1.0f / 2, 1.0f / 2, 1.0f / 2, 1.0f,
                                                         2.0f,     4.0f,     8.0f,     16.0f};

// Each effect's own table.
inline constexpr const fx_frac_beat_table &fx_decay_frac_beats = FX_FRAC_BEATS_DOUBLING;
inline constexpr const fx_frac_beat_table &fx_filter_frac_beats = FX_FRAC_BEATS_DOUBLING;
inline constexpr const fx_frac_beat_table &fx_slice_frac_beats = FX_FRAC_BEATS_DOUBLING;
inline constexpr const fx_frac_beat_table &fx_flange_frac_beats = FX_FRAC_BEATS_LFO;
inline constexpr const fx_frac_beat_table &fx_phaser_frac_beats = FX_FRAC_BEATS_LFO;
