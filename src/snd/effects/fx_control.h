// A main deck's effect slot: ten effect blocks, one per `snd_fx_type`, of which one is selected
// and can be switched on and off. Select and switch requests take effect at the next period,
// through the engage/disengage protocol, so that an effect can fade itself out for one period.
//
// Everything except new and destroy runs on the real-time audio thread and is real-time safe:
// the blocks, the effect objects and their buffers are all made by fx_control_new. The status
// getters of other threads read `enabled`, `selected_block` and `midi` without a lock, so
// those are relaxed atomics; a reader may see a request a period before it takes effect.
#pragma once

#include "effects/fx_block.h"

#include <atomic>

struct fx_control {
    std::atomic<bool> enabled;                // the active block is running
    bool changed;                             // a select or switch request waits for the next period
    bool next_enabled;                        // the requested switch state
    fx_block *active_block;                   // the block the slot processes with
    std::atomic<fx_block *> selected_block;   // the block chosen by the last select
    fx_block blocks[FX_COUNT];                // by snd_fx_type
    std::atomic<u8> midi[SFX_MIDI_COUNT];     // MIX, PARAM1, PARAM2 as stored, 0..127
    u32 frame_size;                           // frames per period: the dry copy's length
};

// Makes a slot and its ten effects (FX_FILTER .. FX_RBSLICE, each through its init; an init
// that fails leaves its block dry). deck_ptr, the deck's fx_deck_view (effects/fx_deck_view.h) or
// null, is handed to the slice effects.
// Starts with FX_FILTER selected and active, off, a request pending (so the first period
// replays the controls into it) and the controls MIX 127, PARAM1 64, PARAM2 64.
// Returns: the slot, owned by the caller (fx_control_destroy), or null when frame_size is 0 or
// the slot cannot be allocated. Allocates; not for the real-time thread.
fx_control *fx_control_new(u32 frame_size, u32 sample_rate, void *deck_ptr);

// Destroys every effect whose table has destroy (clearing its table and object), then frees
// the slot. Null is ignored. Not for the real-time thread.
void fx_control_destroy(fx_control *fx);

// Selects a block for the next period; the selected effect stays off until a switch-on
// request follows. A type outside FX_FILTER..FX_RBSLICE is ignored. Real-time safe.
void fx_control_select_active(fx_control *fx, snd_fx_type type);

// Requests the selected effect on or off from the next period. Real-time safe.
void fx_control_enable_active(fx_control *fx, bool enable);

// Stores a control from its controller value 0..255, halved to 0..127, and passes the halved
// value to the selected block at once (even while another block is still active). An unknown
// control is ignored. Real-time safe.
void fx_control_set_midi(fx_control *fx, snd_fx_midi midi, u8 value);

// The stored value of a control, 0..127; 0 for an unknown control or a null slot. Safe from
// any thread.
u8 fx_control_get_midi(const fx_control *fx, snd_fx_midi midi);

// The selected block's rate figure, or 16 when it has no get_rate (a dry block included).
// Real-time thread (the effect's figure is its own state).
u16 fx_control_get_rate(const fx_control *fx);

// Always 0.
s32 fx_control_get_xfade(const fx_control *fx);

// Once per period before fx_control_process: hands the selected block the deck's tempo times
// its playback speed ratio (a tempo below 1 or not a number counts as 120 BPM), setting its
// changed_bpm when that differs from the tempo it uses. Other blocks are left alone.
// Real-time safe.
void fx_control_check_bpm(fx_control *fx, float bpm, float pb_speed);

// One period of frame_size stereo frames from in to out (the same buffer allowed): applies a
// pending select or switch request, then runs the active effect, or copies the audio dry.
// Real-time safe.
void fx_control_process(fx_control *fx, audio24 *in, audio24 *out);
