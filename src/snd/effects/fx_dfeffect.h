// What the echo and the flanger share: an object {block, df, frac_beat} over one delay line
// core, made, reset, faded, released and rated the same way. Each effect keeps its own object
// type, controls and process; these fill the rest of its operation table.
#pragma once

#include "effects/delayflanger.h"
#include "effects/fx_block.h"

#include <new>

namespace fx_df {

inline constexpr u8 kInitialControl = 64;
inline constexpr u8 kMaxControl = 127;

// get_rate: 16 x frac_beat; 16 without an object.
template <typename Obj>
u16 getRate(void *obj) {
    const auto *o = static_cast<const Obj *>(obj);
    return o != nullptr ? fx_helper_rate(o->frac_beat) : 16;
}

// engage: the core stays dry until its line holds what the taps read, then glides in.
template <typename Obj>
void engage(void *obj) {
    if (obj != nullptr) delayflanger_reset(static_cast<Obj *>(obj)->df);
}

// disengage: the slot's extra period fades the wet part out.
template <typename Obj>
int disengage(void *obj) {
    if (obj == nullptr) return 0;
    delayflanger_fade(static_cast<Obj *>(obj)->df);
    return 1;
}

template <typename Obj>
void destroy(void *obj) {
    auto *o = static_cast<Obj *>(obj);
    if (o == nullptr) return;
    delayflanger_destroy(o->df);
    delete o;
}

// Makes the object and its core (a line of 2^log2maxdelay frames), lets start() set the core's
// starting targets, fills the block with api and the object, and applies the initial controls
// MIX, PARAM1 and PARAM2 = 64 through the block.
// Returns 0, or -1 without a block or when memory runs out (nothing is kept and the block is
// left untouched). Allocates: not for the real-time thread.
template <typename Obj>
int init(fx_block *block, u32 frameSize, u32 sampleRate, u32 log2maxdelay, const fx_block_api &api,
         void (*start)(delayflanger *df)) {
    if (block == nullptr) return -1;
    auto *o = new (std::nothrow) Obj{block, nullptr, 0.0f};
    if (o == nullptr) return -1;
    o->df = delayflanger_new(frameSize, sampleRate, log2maxdelay);
    if (o->df == nullptr) {
        delete o;
        return -1;
    }
    start(o->df);
    block->api = &api;
    block->obj = o;
    block_set_midi(block, SFX_MIDI_MIX, kInitialControl);
    block_set_midi(block, SFX_MIDI_PARAM1, kInitialControl);
    block_set_midi(block, SFX_MIDI_PARAM2, kInitialControl);
    return 0;
}

} // namespace fx_df
