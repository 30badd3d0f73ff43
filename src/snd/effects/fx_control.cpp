// The effect slot: block creation, requests, the tempo check and the per-period protocol.
#include "effects/fx_control.h"

#include "effects/fx_inits.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// MIX, PARAM1, PARAM2 in enum order; because the slot starts with changed set, the first
// fx_control_process replays these into FX_FILTER.
constexpr u8 kInitialMidi[SFX_MIDI_COUNT] = {127, 64, 64};
// The tempo fx_control_check_bpm assumes when the deck reports a bpm below 1 or not finite.
constexpr float kNoGridBpm = 120.0f;
// Returned when there is no figure; 16 is one beat on the rate scale.
constexpr u16 kRateWithoutFigure = 16;

// Log2 lengths of the effects' delay lines and slice buffers.
constexpr u32 kDelayLog2 = 17;
// The flanger's line is 2^10 = 1024 frames and the echo's 2^17 = 131072 frames, both within the
// delay line core's 2^4..2^23 limits.
constexpr u32 kFlangeLog2 = 10;
constexpr u32 kSliceLog2 = 19;
constexpr u32 kTapeDelayLog2 = 17;

void copyDry(const fx_control &fx, const audio24 *in, audio24 *out) {
    // When in and out are the same buffer the audio is already in place, and memcpy on overlapping
    // memory is undefined, so the copy is skipped.
    if (in != out) std::memcpy(out, in, sizeof(audio24) * 2u * fx.frame_size);
}

// The active block's period; a block without process (a dry block) passes the audio.
void runActive(const fx_control &fx, audio24 *in, audio24 *out) {
    // active_block is only ever set to an element of blocks, so it is never null here.
    const fx_block *b = fx.active_block;
    if (b->api != nullptr && b->api->process != nullptr) {
        b->api->process(b->obj, in, out);
    } else {
        copyDry(fx, in, out);
    }
}

int disengage(fx_block *b) {
    // A block without a table or without disengage reports 0, so the request completes in the same
    // period.
    return b->api != nullptr && b->api->disengage != nullptr ? b->api->disengage(b->obj) : 0;
}

void engage(fx_block *b) {
    if (b->api != nullptr && b->api->engage != nullptr) b->api->engage(b->obj);
}

void replayControls(fx_control &fx) {
    fx_block *b = fx.active_block;
    if (b->api == nullptr || b->api->set_midi == nullptr) return;
    for (s32 m = SFX_MIDI_MIX; m < SFX_MIDI_COUNT; ++m) {
        // Hands over the stored halved values, so controls set while another block was active
        // reach the block that has just become active.
        b->api->set_midi(b->obj, static_cast<snd_fx_midi>(m), fx.midi[m].load(std::memory_order_relaxed));
    }
}

bool knownControl(snd_fx_midi midi) {
    // The unsigned cast rejects negative values and SFX_MIDI_COUNT and above in one compare.
    return static_cast<u32>(midi) < static_cast<u32>(SFX_MIDI_COUNT);
}

} // namespace

fx_control *fx_control_new(u32 frame_size, u32 sample_rate, void *deck_ptr) {
    if (frame_size == 0) return nullptr;
    // Value-initialised, so every block starts with a null api and stays dry unless its init fills
    // it.
    fx_control *fx = new (std::nothrow) fx_control{};
    if (fx == nullptr) return nullptr;
    fx->frame_size = frame_size;
    fx_block *b = fx->blocks;
    // Results are not checked: a block whose effect could not be made stays dry.
    fx_filter_init(&b[FX_FILTER], frame_size, sample_rate);
    fx_delay_init(&b[FX_DELAY], frame_size, sample_rate, kDelayLog2);
    fx_flange_init(&b[FX_FLANGE], frame_size, sample_rate, kFlangeLog2);
    fx_slice_init(&b[FX_SLICE], frame_size, sample_rate, kSliceLog2, deck_ptr, false);
    fx_singlefilter_init(&b[FX_HPF], frame_size, sample_rate, SINGLEFILTER_MODE_HPF);
    fx_singlefilter_init(&b[FX_LPF], frame_size, sample_rate, SINGLEFILTER_MODE_LPF);
    fx_singlefilter_init(&b[FX_BPF], frame_size, sample_rate, SINGLEFILTER_MODE_BPF);
    fx_phaser_init(&b[FX_PHASER], frame_size, sample_rate);
    fx_tapedelay_init(&b[FX_TAPE_DELAY], frame_size, sample_rate, kTapeDelayLog2);
    fx_slice_init(&b[FX_RBSLICE], frame_size, sample_rate, kSliceLog2, deck_ptr, true);

    // Both pointers start on the same block, so the first period is no switch, and FX_FILTER is
    // not engaged until a switch-on request arrives.
    fx->active_block = &b[FX_FILTER];
    fx->selected_block.store(&b[FX_FILTER], std::memory_order_relaxed);
    fx->enabled.store(false, std::memory_order_relaxed);
    fx->changed = true;
    fx->next_enabled = false;
    for (s32 m = 0; m < SFX_MIDI_COUNT; ++m) fx->midi[m].store(kInitialMidi[m], std::memory_order_relaxed);
    return fx;
}

void fx_control_destroy(fx_control *fx) {
    if (fx == nullptr) return;
    for (fx_block &b : fx->blocks) {
        if (b.api != nullptr && b.api->destroy != nullptr) {
            // Clearing api and obj afterwards leaves the block looking like one whose init failed.
            b.api->destroy(b.obj);
            b.api = nullptr;
            b.obj = nullptr;
        }
    }
    delete fx;
}

void fx_control_select_active(fx_control *fx, snd_fx_type type) {
    // The unsigned cast rejects negative types as well as FX_COUNT and above.
    if (fx == nullptr || static_cast<u32>(type) >= static_cast<u32>(FX_COUNT)) return;
    fx->selected_block.store(&fx->blocks[type], std::memory_order_relaxed);
    fx->changed = true;
    // A select clears any switch-on. If the slot was on, the next period therefore disengages the
    // running effect, and the new one runs only after a later fx_control_enable_active.
    fx->next_enabled = false;
}

void fx_control_enable_active(fx_control *fx, bool enable) {
    if (fx == nullptr) return;
    fx->next_enabled = enable;
    fx->changed = true;
}

void fx_control_set_midi(fx_control *fx, snd_fx_midi midi, u8 value) {
    if (fx == nullptr || !knownControl(midi)) return;
    // Dropping the low bit maps 0..255 onto 0..127, e.g. 255 -> 127 and 128 -> 64.
    const u8 halved = static_cast<u8>(value >> 1);
    fx->midi[midi].store(halved, std::memory_order_relaxed);
    // Only the selected block hears this at once. An active block that differs does not, and
    // replayControls gives the stored values to whichever block is active when the next request is
    // processed.
    block_set_midi(fx->selected_block.load(std::memory_order_relaxed), midi, halved);
}

u8 fx_control_get_midi(const fx_control *fx, snd_fx_midi midi) {
    if (fx == nullptr || !knownControl(midi)) return 0;
    return fx->midi[midi].load(std::memory_order_relaxed);
}

u16 fx_control_get_rate(const fx_control *fx) {
    if (fx == nullptr) return kRateWithoutFigure;
    const fx_block *b = fx->selected_block.load(std::memory_order_relaxed);
    if (b->api == nullptr || b->api->get_rate == nullptr) return kRateWithoutFigure;
    return b->api->get_rate(b->obj);
}

s32 fx_control_get_xfade(const fx_control *) {
    return 0;
}

void fx_control_check_bpm(fx_control *fx, float bpm, float pb_speed) {
    if (fx == nullptr) return;
    fx_block *b = fx->selected_block.load(std::memory_order_relaxed);
    // For example, bpm 0 with pb_speed 1.06 gives 120 x 1.06 = 127.2.
    const float tempo = std::isfinite(bpm) && bpm >= 1.0f ? bpm : kNoGridBpm;
    b->new_bpm = tempo * pb_speed;
    // An unchanged product sets no flag, so the effect does not recompute its timing every period.
    // The flag stays set until fx_helper_take_bpm clears it.
    if (b->new_bpm != b->cur_bpm) b->changed_bpm = true;
}

void fx_control_process(fx_control *fx, audio24 *in, audio24 *out) {
    if (fx == nullptr || in == nullptr || out == nullptr) return;
    bool enabled = fx->enabled.load(std::memory_order_relaxed);
    // No request is pending: run or copy, and leave the request state alone.
    if (!fx->changed) {
        if (enabled) {
            runActive(*fx, in, out);
        } else {
            copyDry(*fx, in, out);
        }
        return;
    }

    // A switch-off, or a select while running: the running effect may ask for a fade period.
    int defer = 0;
    // The stored state turns off before any fade period, so status readers see the switch-off at
    // once.
    if (!fx->next_enabled && enabled) {
        defer = disengage(fx->active_block);
        enabled = false;
        fx->enabled.store(false, std::memory_order_relaxed);
    }
    fx_block *selected = fx->selected_block.load(std::memory_order_relaxed);
    // Reaching here with enabled still true means next_enabled is true, so this is a switch to
    // another block while running.
    if (fx->active_block != selected && enabled) {
        // Select and switch-on in one period while running: the old effect may fade first.
        if (disengage(fx->active_block) != 0) {
            // changed stays set and active_block is unchanged. The next period comes back with
            // enabled false, skips the disengage and engages the selected block.
            fx->enabled.store(false, std::memory_order_relaxed);
            runActive(*fx, in, out);
            return;
        }
    } else if (defer != 0) {
        runActive(*fx, in, out); // the old effect's fade-out; the request completes next period
        return;
    }

    const bool switched = fx->active_block != selected;
    fx->active_block = selected;
    // This runs on every processed request, a mere switch included, so the active block holds the
    // stored controls before it runs.
    replayControls(*fx);
    // A block that takes over while the slot stays on is engaged too: its state is stale.
    if (fx->next_enabled && (!enabled || switched)) {
        engage(fx->active_block);
        enabled = true;
        fx->enabled.store(true, std::memory_order_relaxed);
    }
    // Cleared only once the request has fully taken effect; the deferred paths above return with
    // it still set.
    fx->changed = false;
    if (enabled) {
        runActive(*fx, in, out);
    } else {
        copyDry(*fx, in, out);
    }
}
