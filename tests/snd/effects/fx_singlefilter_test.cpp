// The single filters: controls by mode, the wet/dry glide against a reference section, the
// mute at the ends of the knob, MIX 0 and 127, refusals, the slot's immediate switch-off.
#include "effects/fx_control.h"
#include "effects/fx_inits.h"
#include "effects/fx_singlefilter.h"

#include "dftest.h"
#include "fxsection.h"
#include "support/alloccount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace dftest;
using fxtest::copySection;
using fxtest::filterPeriod;

// Effect takes an EffectMake, so each mode gets its own instantiation of make with the mode fixed.
// Any mode other than HPF or LPF builds a band-pass.
struct Single : Effect {
    template <fx_singlefilter_mode Mode>
    static int make(fx_block *b) {
        return fx_singlefilter_init(b, kFrames, kRate, Mode);
    }
    static Effect::EffectMake pick(fx_singlefilter_mode mode) {
        switch (mode) {
        case SINGLEFILTER_MODE_HPF:
            return make<SINGLEFILTER_MODE_HPF>;
        case SINGLEFILTER_MODE_LPF:
            return make<SINGLEFILTER_MODE_LPF>;
        default:
            return make<SINGLEFILTER_MODE_BPF>;
        }
    }
    explicit Single(fx_singlefilter_mode mode) : Effect(pick(mode)) {}
    fx_singlefilter_obj &o() { return obj<fx_singlefilter_obj>(); }
};

// Its order matches the types[] table in InitialState, which relies on the index.
constexpr fx_singlefilter_mode kModes[] = {SINGLEFILTER_MODE_HPF, SINGLEFILTER_MODE_LPF, SINGLEFILTER_MODE_BPF};

// What a period gives with the gains at wet and dry for its whole length (Q22).
Period mixed(const Period &filtered, const Period &dry, s64 wet, s64 dryGain) {
    Period p{};
    // In Q22, 4194304 is unity. Each product is shifted on its own before the sum, so each term
    // truncates separately. For example, 1000 at a gain of 2^21 gives 500.
    for (u32 k = 0; k < kValues; ++k) p[k] = static_cast<audio24>(((filtered[k] * wet) >> 22) + ((dry[k] * dryGain) >> 22));
    return p;
}

// The default cut-off, 3824.2087 Hz, is the one PARAM2 64 gives in Controls. These effects report
// neither a beat fraction nor a rate, and they have no disengage.
TEST(SingleFilter, InitialState) {
    const biquad_type types[] = {BIQUAD_TYPE_HPF2R, BIQUAD_TYPE_LPF2R, BIQUAD_TYPE_BPF};
    for (int m = 0; m < 3; ++m) {
        Single e(kModes[m]);
        ASSERT_EQ(e.initResult(), 0) << m;
        const fx_singlefilter_obj &o = e.o();
        EXPECT_EQ(o.filter->type, types[m]);
        EXPECT_EQ(o.mix, 1.0f);
        EXPECT_FLOAT_EQ(o.fc, 3824.2087f);
        EXPECT_EQ(o.wet_cur, 0); // the first period fades in from silence
        EXPECT_EQ(o.dry_cur, 0);
        EXPECT_EQ(o.frac_beat, 0.0f);
        EXPECT_EQ(e.api().get_rate(e.block().obj), 0);
        EXPECT_EQ(e.api().disengage, nullptr);
    }
}

// Each refused init returns -1 and leaves the block's api and obj unset. That holds for an
// out-of-range mode (checked with no allocation), a frame count of 200, and a null block.
TEST(SingleFilter, RefusalsAllocateNothing) {
    fx_block b{};
    {
        orvtest::AllocCounter allocations;
        EXPECT_EQ(fx_singlefilter_init(&b, kFrames, kRate, static_cast<fx_singlefilter_mode>(3)), -1);
        EXPECT_EQ(fx_singlefilter_init(&b, kFrames, kRate, static_cast<fx_singlefilter_mode>(-1)), -1);
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_EQ(b.api, nullptr);
    EXPECT_EQ(b.obj, nullptr);
    EXPECT_EQ(fx_singlefilter_init(&b, 200, kRate, SINGLEFILTER_MODE_LPF), -1);
    EXPECT_EQ(b.api, nullptr);
    EXPECT_EQ(fx_singlefilter_init(nullptr, kFrames, kRate, SINGLEFILTER_MODE_LPF), -1);
}

// PARAM2 spans 20..15000 Hz for every mode. next_cut is set only at the far end of each pass kind:
// 127 for the high-pass and 0 for the low-pass. The band-pass never sets it.
TEST(SingleFilter, Controls) {
    const struct {
        fx_singlefilter_mode mode;
        u8 v;
        float fc;
        bool cut;
    } cutoffs[] = {
        {SINGLEFILTER_MODE_HPF, 0, 20.0f, false},      {SINGLEFILTER_MODE_HPF, 64, 3824.2087f, false},
        {SINGLEFILTER_MODE_HPF, 126, 14765.022f, false}, {SINGLEFILTER_MODE_HPF, 127, 15000.0f, true},
        {SINGLEFILTER_MODE_LPF, 0, 20.0f, true},       {SINGLEFILTER_MODE_LPF, 1, 20.928762f, false},
        {SINGLEFILTER_MODE_LPF, 127, 15000.0f, false}, {SINGLEFILTER_MODE_BPF, 0, 20.0f, false},
        {SINGLEFILTER_MODE_BPF, 127, 15000.0f, false},
    };
    for (const auto &row : cutoffs) {
        Single e(row.mode);
        e.set(SFX_MIDI_PARAM2, row.v);
        EXPECT_FLOAT_EQ(e.o().fc, row.fc) << row.mode << " " << int(row.v);
        EXPECT_FLOAT_EQ(e.o().filter->fc_, row.fc) << row.mode << " " << int(row.v);
        EXPECT_EQ(e.o().next_cut, row.cut) << row.mode << " " << int(row.v);
    }
    // PARAM1: resonance -2..8 for the resonant kinds, Q 10..0 (limited to 0.1) for the band-pass.
    const struct {
        fx_singlefilter_mode mode;
        u8 v;
        float gain, q;
    } resonance[] = {
        {SINGLEFILTER_MODE_HPF, 0, -2.0f, 1.0f},       {SINGLEFILTER_MODE_HPF, 127, 8.0f, 1.0f},
        {SINGLEFILTER_MODE_LPF, 64, 3.0393701f, 1.0f}, {SINGLEFILTER_MODE_BPF, 0, 0.0f, 10.0f},
        {SINGLEFILTER_MODE_BPF, 64, 0.0f, 4.9606299f}, {SINGLEFILTER_MODE_BPF, 127, 0.0f, 0.1f},
    };
    for (const auto &row : resonance) {
        Single e(row.mode);
        e.set(SFX_MIDI_PARAM1, row.v);
        EXPECT_FLOAT_EQ(e.o().filter->gain_, row.gain) << row.mode << " " << int(row.v);
        EXPECT_FLOAT_EQ(e.o().filter->Q_, row.q) << row.mode << " " << int(row.v);
    }
    // MIX is stored as v / 127.
    Single e(SINGLEFILTER_MODE_BPF);
    e.set(SFX_MIDI_MIX, 64);
    EXPECT_FLOAT_EQ(e.o().mix, 64.0f / 127.0f);
}

// The copied section starts from the effect's own state, so it can stand in as the reference
// filter.
TEST(SingleFilter, GainsGlideOverOnePeriodThenHold) {
    for (fx_singlefilter_mode mode : kModes) {
        Single e(mode);
        auto ref = copySection(*e.o().filter);
        std::mt19937 rng(mode);
        // First period: from silence to the filtered signal alone.
        const Period first = noise(rng, 1 << 22);
        const Period f1 = filterPeriod(ref.get(), first);
        const Period out = e.run(first);
        for (u32 k = 0; k < kValues; ++k) {
            // Frame k / 2 gets a gain of (frame + 1) × 16384, so the last of the 256 frames
            // reaches 2^22, which is unity. The dry gain stays 0 at MIX 127.
            const s64 wet = 16384 * static_cast<s64>(k / 2 + 1); // 2^22 / 256 per frame
            ASSERT_EQ(out[k], static_cast<audio24>((f1[k] * wet) >> 22)) << mode << " " << k;
        }
        const Period in = noise(rng, 1 << 22);
        EXPECT_EQ(e.run(in), filterPeriod(ref.get(), in)) << "MIX 127: the filtered signal alone";
    }
}

// The first period is only there to finish the glide and to keep the reference section's state in
// step with the effect's.
TEST(SingleFilter, HalfMixIsHalfOfEach) {
    Single e(SINGLEFILTER_MODE_LPF);
    auto ref = copySection(*e.o().filter);
    std::mt19937 rng(9);
    e.set(SFX_MIDI_MIX, 64);
    Period in = noise(rng, 1 << 22);
    e.run(in);
    filterPeriod(ref.get(), in);
    in = noise(rng, 1 << 22);
    // 64 / 127 of 2^22 is about 2113664 for the wet gain. The dry gain is the remainder, computed
    // in float and then truncated, as the effect computes it.
    const s64 wet = static_cast<s64>(64.0f / 127.0f * 4194304.0f);
    const s64 dry = static_cast<s64>((1.0f - 64.0f / 127.0f) * 4194304.0f);
    EXPECT_EQ(e.run(in), mixed(filterPeriod(ref.get(), in), in, wet, dry));
}

// The dry gain starts at 0, so the first period is a glide and not yet the input. From the second
// period on, the output equals the input exactly, even at the strongest resonance.
TEST(SingleFilter, MixZeroIsBitExactOnceSettled) {
    for (fx_singlefilter_mode mode : kModes) {
        Single e(mode);
        e.set(SFX_MIDI_MIX, 0);
        e.set(SFX_MIDI_PARAM1, 127);
        std::mt19937 rng(mode + 10);
        EXPECT_NE(e.run(noise(rng, 1 << 23)), Period{}); // the dry part glides in
        for (int p = 0; p < 10; ++p) {
            const Period in = noise(rng, 1 << 23);
            ASSERT_EQ(e.run(in), in) << mode << " " << p;
        }
    }
}

// Three periods are run first so that the glide from silence is over before the knob moves.
TEST(SingleFilter, EndsOfTheKnobMute) {
    const struct {
        fx_singlefilter_mode mode;
        u8 v;
        bool mutes;
    } rows[] = {{SINGLEFILTER_MODE_HPF, 127, true}, {SINGLEFILTER_MODE_HPF, 126, false},
                {SINGLEFILTER_MODE_LPF, 0, true},   {SINGLEFILTER_MODE_LPF, 1, false},
                {SINGLEFILTER_MODE_BPF, 0, false},  {SINGLEFILTER_MODE_BPF, 127, false}};
    for (const auto &row : rows) {
        Single e(row.mode);
        std::mt19937 rng(row.v);
        for (int p = 0; p < 3; ++p) e.run(noise(rng, 1 << 22));
        e.set(SFX_MIDI_PARAM2, row.v);
        // The mute is requested in the first period after the control, glides in over the
        // second and holds from the third.
        EXPECT_NE(e.run(noise(rng, 1 << 22)), Period{});
        EXPECT_NE(e.run(noise(rng, 1 << 22)), Period{});
        for (int p = 0; p < 5; ++p) {
            EXPECT_EQ(e.run(noise(rng, 1 << 22)) == Period{}, row.mutes) << row.mode << " " << int(row.v) << " " << p;
        }
    }
}

// The outputs are only checked to stay below 2^27 in magnitude, with no wrapped sign.
TEST(SingleFilter, HotInputMixesWithoutWrapping) {
    Single e(SINGLEFILTER_MODE_BPF);
    e.set(SFX_MIDI_MIX, 64);
    e.set(SFX_MIDI_PARAM1, 127);
    std::mt19937 rng(11);
    for (int p = 0; p < 20; ++p) {
        const Period in = hot(rng);
        const Period out = e.run(in);
        for (audio24 s : out) ASSERT_LT(std::abs(static_cast<s64>(s)), s64{1} << 27) << p;
    }
}

// Construction logs the resonance and the cut-off. PARAM2 127 logs cut=1, while a MIX change logs
// nothing.
TEST(SingleFilter, VerboseLines) {
    VerboseLines lines;
    Single e(SINGLEFILTER_MODE_HPF);
    EXPECT_EQ(lines.take(), (std::vector<std::string>{
                                "FX singlefilter resonance or bandwidth: 3.039\n",
                                "FX singlefilter fc= 3824.2 cut=0\n",
                            }));
    e.set(SFX_MIDI_PARAM2, 127);
    e.set(SFX_MIDI_MIX, 5);
    EXPECT_EQ(lines.take(), (std::vector<std::string>{"FX singlefilter fc=15000.0 cut=1\n"}));
}

// Unlike the swept filter and the phaser, there is no fade-out period: the first period after
// switching off is already the plain input.
TEST(SingleFilter, SwitchOffIsDryInTheSamePeriod) {
    for (snd_fx_type type : {FX_HPF, FX_LPF, FX_BPF}) {
        SlotPtr fx = makeSlot();
        ASSERT_NE(fx, nullptr);
        ASSERT_NE(fx->blocks[type].api, nullptr);
        fx_control_select_active(fx.get(), type);
        fx_control_enable_active(fx.get(), true);
        std::mt19937 rng(type);
        for (int p = 0; p < 5; ++p) {
            const Period in = noise(rng, 1 << 22);
            ASSERT_NE(slotPeriod(fx.get(), in), in) << type;
        }
        fx_control_enable_active(fx.get(), false);
        for (int p = 0; p < 3; ++p) {
            const Period in = noise(rng, 1 << 22);
            ASSERT_EQ(slotPeriod(fx.get(), in), in) << type << " " << p;
        }
    }
}

} // namespace
