// Fixtures of the effect tests: periods of test audio, a core, an effect block and a slot that
// release themselves, the core's current delay, and verbose lines captured.
#pragma once

#include "effects/delayflanger.h"
#include "effects/fx_control.h"
#include "effects/fx_block.h"
#include "effects/fx_log.h"

#include "support/fxlogcapture.h"

#include <array>
#include <memory>
#include <random>

namespace dftest {

constexpr u32 kFrames = 256;
constexpr u32 kRate = 44100;
constexpr u32 kValues = 2 * kFrames;
constexpr s32 kHot = 1 << 25; // a deck chain's samples reach this before the mixer's clip

using Period = std::array<audio24, kValues>;

// Uniform noise in -amplitude..amplitude.
inline Period noise(std::mt19937 &rng, s32 amplitude) {
    std::uniform_int_distribution<s32> d(-amplitude, amplitude);
    Period p{};
    for (audio24 &s : p) s = d(rng);
    return p;
}

// Every sample +-kHot, signs at random.
inline Period hot(std::mt19937 &rng) {
    Period p{};
    for (audio24 &s : p) s = (rng() & 1u) != 0 ? kHot : -kHot;
    return p;
}

// The delay between the write and the read position in whole frames.
inline s32 delayFrames(const delayflanger &df) {
    const u32 mask = df.len - 1;
    s32 d = static_cast<s32>(static_cast<u64>(df.absWrite >> 8) & mask) -
            static_cast<s32>(static_cast<u64>(df.absRead >> 8) & mask);
    return d < 0 ? d + static_cast<s32>(df.len) : d;
}

inline s32 q15(float gain) {
    return static_cast<s32>(gain * 32768.0f);
}

struct CoreDeleter {
    void operator()(delayflanger *df) const { delayflanger_destroy(df); }
};
using Core = std::unique_ptr<delayflanger, CoreDeleter>;

inline Core makeCore(u32 log2len) {
    return Core(delayflanger_new(kFrames, kRate, log2len));
}

inline Period run(delayflanger *df, const Period &in) {
    Period out{};
    delayflanger_process(df, in.data(), out.data());
    return out;
}

using EffectInit = int (*)(fx_block *, u32, u32, u32);

// One effect in a block of its own, driven as the slot drives it.
class Effect {
public:
    Effect(EffectInit init, u32 log2len) { result_ = init(&block_, kFrames, kRate, log2len); }
    // An effect whose init takes other arguments: make(block) calls it.
    using EffectMake = int (*)(fx_block *);
    explicit Effect(EffectMake make) { result_ = make(&block_); }
    ~Effect() {
        if (block_.api != nullptr && block_.api->destroy != nullptr) block_.api->destroy(block_.obj);
    }
    Effect(const Effect &) = delete;
    Effect &operator=(const Effect &) = delete;

    int initResult() const { return result_; }
    fx_block &block() { return block_; }
    const fx_block_api &api() const { return *block_.api; }
    template <typename Obj>
    Obj &obj() {
        return *static_cast<Obj *>(block_.obj);
    }

    // The slot's tempo check for a deck at bpm and normal speed.
    void tempo(float bpm) {
        block_.new_bpm = bpm;
        if (block_.new_bpm != block_.cur_bpm) block_.changed_bpm = true;
    }
    void set(snd_fx_midi midi, u8 value) { block_.api->set_midi(block_.obj, midi, value); }
    Period run(const Period &in) {
        Period out = in; // in place, as the slot runs it
        block_.api->process(block_.obj, out.data(), out.data());
        return out;
    }

private:
    fx_block block_{};
    int result_ = -1;
};

// A slot of its own, as a deck has one.
struct SlotDeleter {
    void operator()(fx_control *fx) const { fx_control_destroy(fx); }
};
using SlotPtr = std::unique_ptr<fx_control, SlotDeleter>;

inline SlotPtr makeSlot() {
    return SlotPtr(fx_control_new(kFrames, kRate, nullptr));
}

// One period of a slot in place, as the engine runs it for a deck at 120 BPM.
inline Period slotPeriod(fx_control *fx, const Period &in) {
    Period buf = in;
    fx_control_check_bpm(fx, 120.0f, 1.0f);
    fx_control_process(fx, buf.data(), buf.data());
    return buf;
}

// Turns verbose output on and keeps the lines logged while it lives.
class VerboseLines {
public:
    VerboseLines() { fx_log_set_verbose(true); }
    ~VerboseLines() { fx_log_set_verbose(false); }
    VerboseLines(const VerboseLines &) = delete;
    VerboseLines &operator=(const VerboseLines &) = delete;

    std::vector<std::string> take() { return capture_.take(); }

private:
    orvtest::FxLogCapture capture_;
};

} // namespace dftest
