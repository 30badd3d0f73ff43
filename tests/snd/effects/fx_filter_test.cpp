// The swept filter: knob table, LFO sweep and its phase, the one-period crossfades between
// modes (checked against reference sections), engage and disengage, hot input, verbose lines.
#include "effects/fx_control.h"
#include "effects/fx_filter.h"
#include "effects/fx_inits.h"

#include "dftest.h"
#include "fxsection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace dftest;
using fxtest::copySection;
using fxtest::filterPeriod;

int makeFilter(fx_block *b) {
    return fx_filter_init(b, kFrames, kRate);
}

struct Swept : Effect {
    Swept() : Effect(makeFilter) {}
    fx_filter_obj &o() { return obj<fx_filter_obj>(); }
    void engage() { api().engage(block().obj); }
    int disengage() { return api().disengage(block().obj); }
};

// The crossfade of one period: incoming fades in, outgoing fades out (256 frames: shifts 4, 4).
Period crossfaded(const Period &incoming, const Period &outgoing) {
    Period p{};
    for (u32 i = 0; i < kFrames; ++i) {
        for (u32 ch = 0; ch < 2; ++ch) {
            const u32 k = 2 * i + ch;
            p[k] = static_cast<audio24>(((static_cast<s64>(incoming[k] >> 4) * i) >> 4) +
                                        ((static_cast<s64>(outgoing[k] >> 4) * (kFrames - i)) >> 4));
        }
    }
    return p;
}

TEST(SweptFilter, InitialStateAndRefusals) {
    Swept e;
    ASSERT_EQ(e.initResult(), 0);
    fx_filter_obj &o = e.o();
    EXPECT_EQ(o.block, &e.block());
    EXPECT_EQ(o.fc, 4242.0f);
    EXPECT_EQ(o.lfo_amplitude, 0.0f);
    EXPECT_EQ(o.frac_beat, 1.0f);
    EXPECT_EQ(o.filter_mode, FILTER_MODE_FLAT);
    EXPECT_EQ(o.filter_mode_keep, FILTER_MODE_FLAT);
    EXPECT_EQ(e.api().get_rate(o.block->obj), 16);
    EXPECT_NE(e.api().disengage, nullptr);

    fx_block untouched{};
    EXPECT_EQ(fx_filter_init(&untouched, 100, kRate), -1); // not a whole number of 128-frame blocks
    EXPECT_EQ(fx_filter_init(&untouched, 0, kRate), -1);
    EXPECT_EQ(untouched.api, nullptr);
    EXPECT_EQ(untouched.obj, nullptr);
    EXPECT_EQ(fx_filter_init(nullptr, kFrames, kRate), -1);
}

TEST(SweptFilter, KnobTable) {
    const struct {
        u8 v;
        fx_filter_mode mode;
        float fc, q, amplitude;
    } rows[] = {
        {1, FILTER_MODE_LPF, 102.66057f, 2.0327868f, 0.4918033f},
        {30, FILTER_MODE_LPF, 2494.5176f, 2.3387978f, 0.2540984f},
        {61, FILTER_MODE_LPF, 10000.0f, 2.0f, 0.0f},
        {66, FILTER_MODE_HPF, 100.0f, 2.0f, 0.0f},
        {80, FILTER_MODE_HPF, 621.47272f, 2.1530055f, 0.1147541f},
        {126, FILTER_MODE_HPF, 9678.0703f, 2.0327868f, 0.4918033f},
    };
    for (const auto &row : rows) {
        Swept e;
        e.set(SFX_MIDI_PARAM2, row.v);
        const fx_filter_obj &o = e.o();
        const biquad &section = *(row.mode == FILTER_MODE_LPF ? o.biquadLPF2 : o.biquadHPF2);
        EXPECT_EQ(o.filter_mode, row.mode) << int(row.v);
        EXPECT_EQ(o.filter_mode_keep, row.mode) << int(row.v);
        EXPECT_FLOAT_EQ(o.fc, row.fc) << int(row.v);
        EXPECT_FLOAT_EQ(section.fc_, row.fc) << int(row.v);
        EXPECT_FLOAT_EQ(section.Q_, row.q) << int(row.v);
        EXPECT_FLOAT_EQ(o.lfo_amplitude, row.amplitude) << int(row.v);
    }
    // Flat and silent rows keep the cut-off and the sweep depth.
    for (u8 v : {0, 62, 65, 127}) {
        Swept e;
        e.set(SFX_MIDI_PARAM2, 30);
        e.set(SFX_MIDI_PARAM2, v);
        EXPECT_EQ(e.o().filter_mode, v == 0 || v == 127 ? FILTER_MODE_CUTOFF : FILTER_MODE_FLAT) << int(v);
        EXPECT_FLOAT_EQ(e.o().fc, 2494.5176f) << int(v);
        EXPECT_FLOAT_EQ(e.o().lfo_amplitude, 0.2540984f) << int(v);
    }
}

TEST(SweptFilter, RateFigure) {
    const struct {
        u8 v;
        u16 rate;
    } rows[] = {{0, 1}, {14, 1}, {15, 2}, {56, 8}, {64, 16}, {113, 128}, {127, 256}};
    for (const auto &row : rows) {
        Swept e;
        e.set(SFX_MIDI_PARAM1, row.v);
        EXPECT_EQ(e.api().get_rate(e.block().obj), row.rate) << int(row.v);
    }
}

TEST(SweptFilter, LowPassAtTheTopIsUnsweptAfterOneCrossfade) {
    Swept e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM2, 61);
    e.engage();
    auto ref = fxtest::newSection(BIQUAD_TYPE_LPF2);
    biquad_setParam(ref.get(), BIQUAD_PARAM_FC, 10000.0f);
    biquad_setParam(ref.get(), BIQUAD_PARAM_Q, 2.0f);
    std::mt19937 rng(1);
    const Period first = noise(rng, 1 << 22);
    EXPECT_EQ(e.run(first), crossfaded(filterPeriod(ref.get(), first), first)) << "dry into the low-pass";
    for (int p = 0; p < 100; ++p) {
        const Period in = noise(rng, 1 << 22);
        ASSERT_EQ(e.run(in), filterPeriod(ref.get(), in)) << p;
        ASSERT_EQ(e.o().biquadLPF2->fc, 10000.0f) << p;
    }
}

TEST(SweptFilter, SweepAroundTheKnobsCutOff) {
    Swept e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM2, 1); // 102.7 Hz, depth 0.4918
    e.engage();
    std::mt19937 rng(2);
    float lo = 1e9f, hi = 0.0f;
    for (int p = 0; p < 200; ++p) { // over two LFO cycles of one beat
        e.run(noise(rng, 1 << 20));
        lo = std::min(lo, e.o().biquadLPF2->fc);
        hi = std::max(hi, e.o().biquadLPF2->fc);
    }
    EXPECT_NEAR(lo, 102.66057f * (1.0f - 0.4918033f), 0.3f);
    EXPECT_NEAR(hi, 102.66057f * (1.0f + 0.4918033f), 0.3f);
}

TEST(SweptFilter, LfoStepAndStop) {
    // No tempo sweeps at 1 BPM: two 128-frame steps per period.
    Swept slow;
    slow.set(SFX_MIDI_PARAM2, 30);
    slow.run(Period{});
    const double w = 2.0 * std::numbers::pi / 60.0 * 128.0 / kRate;
    EXPECT_NEAR(slow.o().lfo_cur, 2.0 * w, 1e-6);

    // 16 beats stops the LFO: the phase returns to 0 and the cut-off to the knob's.
    Swept e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM2, 30);
    for (int p = 0; p < 30; ++p) e.run(Period{});
    ASSERT_NE(e.o().lfo_cur, 0.0f);
    e.set(SFX_MIDI_PARAM1, 114); // 16 x 0.0023 rad per block: back from anywhere within 86 blocks
    for (int p = 0; p < 45; ++p) e.run(Period{});
    EXPECT_EQ(e.o().lfo_cur, 0.0f);
    EXPECT_EQ(e.o().biquadLPF2->fc, e.o().fc);
}

TEST(SweptFilter, LfoPhaseStaysInRangeWhateverTheStep) {
    for (float bpm : {120.0f, 1.0e6f, 3.0e38f, std::numeric_limits<float>::infinity()}) {
        Swept e;
        e.tempo(bpm);
        e.set(SFX_MIDI_PARAM1, 0);
        e.set(SFX_MIDI_PARAM2, 30);
        for (int p = 0; p < 50; ++p) {
            e.run(Period{});
            ASSERT_TRUE(e.o().lfo_cur >= -std::numbers::pi_v<float> && e.o().lfo_cur <= std::numbers::pi_v<float>)
                << bpm << " " << e.o().lfo_cur;
        }
    }
    // A phase that is no longer a number starts again at 0 and sweeps on.
    Swept e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM2, 30);
    e.o().lfo_cur = std::numeric_limits<float>::quiet_NaN();
    e.run(Period{});
    EXPECT_TRUE(std::isfinite(e.o().lfo_cur));
    EXPECT_GT(e.o().lfo_cur, 0.0f);
    EXPECT_GT(e.o().biquadLPF2->fc, 2000.0f);
}

TEST(SweptFilter, EndsOfTheKnobFadeToSilence) {
    for (u8 v : {0, 127}) {
        Swept e;
        e.set(SFX_MIDI_PARAM2, v);
        e.engage();
        std::mt19937 rng(v);
        const Period first = noise(rng, 1 << 22);
        EXPECT_EQ(e.run(first), crossfaded(Period{}, first)) << int(v);
        for (int p = 0; p < 5; ++p) ASSERT_EQ(e.run(noise(rng, 1 << 22)), Period{}) << int(v);
    }
}

TEST(SweptFilter, FlatCentreIsBitExactAfterAnEngage) {
    for (u8 v = 62; v <= 65; ++v) {
        Swept e;
        e.tempo(120.0f);
        e.set(SFX_MIDI_PARAM2, 30);
        e.set(SFX_MIDI_PARAM2, v);
        e.engage();
        std::mt19937 rng(v);
        for (int p = 0; p < 5; ++p) {
            const Period in = noise(rng, 1 << 23);
            ASSERT_EQ(e.run(in), in) << int(v) << " " << p;
        }
    }
}

TEST(SweptFilter, LowPassIntoHighPassInOnePeriod) {
    Swept e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM1, 127); // no sweep: both sections sit at the knob's cut-off
    e.set(SFX_MIDI_PARAM2, 50);
    e.engage();
    std::mt19937 rng(3);
    for (int p = 0; p < 4; ++p) e.run(noise(rng, 1 << 22));
    e.set(SFX_MIDI_PARAM2, 80);
    // The outgoing low-pass keeps its own cut-off through the crossfade.
    auto lpf = copySection(*e.o().biquadLPF2);
    auto hpf = copySection(*e.o().biquadHPF2);
    const Period in = noise(rng, 1 << 22);
    EXPECT_EQ(e.run(in), crossfaded(filterPeriod(hpf.get(), in), filterPeriod(lpf.get(), in)));
    EXPECT_EQ(e.o().prev_mode, FILTER_MODE_HPF);
    const Period next = noise(rng, 1 << 22);
    EXPECT_EQ(e.run(next), filterPeriod(hpf.get(), next));
}

TEST(SweptFilter, AFastTwistAcrossTheCentreDoesNotClick) {
    // The knob crosses the flat centre within a period or a few, on noise with the LFO
    // sweeping: the periods of the twist stay near the level the filter gives the noise before
    // and after it (an outgoing section tuned to the new side's cut-off peaked at 12 to 27
    // times the input).
    const std::vector<u8> twists[] = {
        {61, 66}, {66, 61}, {126, 1}, {1, 126}, {55, 66}, {61, 62, 63, 64, 65, 66},
        {66, 65, 64, 63, 62, 61}, {50, 64, 80}, {61, 63, 66}, {126, 64, 1},
    };
    constexpr s32 kAmplitude = 1 << 22;
    for (const std::vector<u8> &steps : twists) {
        std::string name;
        for (u8 v : steps) name += std::to_string(v) + " ";
        SCOPED_TRACE(name);
        Swept e;
        e.tempo(120.0f);
        e.set(SFX_MIDI_PARAM2, steps.front());
        e.engage();
        std::mt19937 rng(steps.front() * 131u + steps.back());
        const auto peakOf = [&](const Period &p) {
            s64 peak = 0;
            for (audio24 v : p) peak = std::max(peak, std::abs(s64{v}));
            return peak;
        };
        s64 steady = kAmplitude;
        for (int p = 0; p < 40; ++p) {
            const s64 peak = peakOf(e.run(noise(rng, kAmplitude)));
            if (p >= 10) steady = std::max(steady, peak);
        }
        s64 twist = 0;
        for (std::size_t i = 1; i <= steps.size(); ++i) {
            if (i < steps.size()) e.set(SFX_MIDI_PARAM2, steps[i]);
            twist = std::max(twist, peakOf(e.run(noise(rng, kAmplitude))));
        }
        for (int p = 0; p < 40; ++p) steady = std::max(steady, peakOf(e.run(noise(rng, kAmplitude))));
        EXPECT_LE(twist, steady * 5 / 4) << "steady peak " << steady;
    }
}

TEST(SweptFilter, ASectionStartsCleanWhenItsKindIsEntered) {
    // A section left full of loud noise, then the flat centre while silence comes in: when the
    // knob turns back to the section's side, silence stays silence.
    for (const u8 side : {30, 100}) {
        SCOPED_TRACE(int(side));
        Swept e;
        e.tempo(120.0f);
        e.set(SFX_MIDI_PARAM2, side);
        e.engage();
        std::mt19937 rng(side);
        for (int p = 0; p < 20; ++p) e.run(noise(rng, 1 << 23));
        e.set(SFX_MIDI_PARAM2, 64);
        e.run(noise(rng, 1 << 23));
        for (int p = 0; p < 4; ++p) ASSERT_EQ(e.run(Period{}), Period{}) << p;
        e.set(SFX_MIDI_PARAM2, static_cast<u8>(side + 5));
        for (int p = 0; p < 4; ++p) EXPECT_EQ(e.run(Period{}), Period{}) << p;
    }
}

TEST(SweptFilter, AKnobJitteringOnAZoneEdgePlaysOn) {
    // The knob leaves its mode and comes back within one period: the period ends in the mode it
    // began with, so nothing crossfades, and the output is the one of a knob left alone (a
    // section started again from nothing stepped to 45 times the steady filter's largest step).
    const std::vector<u8> jitters[] = {
        {61, 62, 61}, {62, 61, 62}, {65, 66, 65}, {66, 65, 66}, {30, 100, 30}, {100, 30, 100}, {30, 64, 0, 30},
    };
    for (const std::vector<u8> &knob : jitters) {
        std::string name;
        for (u8 v : knob) name += std::to_string(v) + " ";
        SCOPED_TRACE(name);
        Swept moved, still;
        for (Swept *e : {&moved, &still}) {
            e->tempo(120.0f);
            e->set(SFX_MIDI_PARAM2, knob.front());
            e->engage();
        }
        std::mt19937 rng(knob[1]);
        for (int p = 0; p < 30; ++p) {
            if (p == 20) {
                for (u8 v : knob) moved.set(SFX_MIDI_PARAM2, v);
            }
            const Period in = noise(rng, 1 << 22);
            ASSERT_EQ(moved.run(in), still.run(in)) << p;
        }
    }
}

TEST(SweptFilter, HotInputCrossfadesWithoutWrapping) {
    Swept e;
    e.engage();
    std::mt19937 rng(4);
    Period in{};
    for (audio24 &s : in) s = (rng() & 1u) != 0 ? (1 << 28) : -(1 << 28);
    ASSERT_EQ(e.run(in), in);
    e.set(SFX_MIDI_PARAM2, 0); // flat to silence
    const Period out = e.run(in);
    for (u32 k = 0; k < kValues; ++k) {
        ASSERT_GE(out[k], std::min(0, in[k])) << k;
        ASSERT_LE(out[k], std::max(0, in[k])) << k;
    }
    EXPECT_EQ(out, crossfaded(Period{}, in));
}

TEST(SweptFilter, VerboseLines) {
    VerboseLines lines;
    Swept e;
    lines.take();
    e.set(SFX_MIDI_PARAM2, 61);
    e.set(SFX_MIDI_PARAM2, 0);
    e.set(SFX_MIDI_PARAM2, 64);
    e.set(SFX_MIDI_PARAM2, 66);
    e.set(SFX_MIDI_PARAM1, 64);
    e.set(SFX_MIDI_MIX, 3);
    EXPECT_EQ(lines.take(), (std::vector<std::string>{
                                "FX filter fc=10000.0, Q=2.000, LFO Ampl=0.0000,  mode: LPF\n",
                                "FX filter = cutoff\n",
                                "FX filter fc=10000.0, Q=0.000, LFO Ampl=0.0000,  mode: FLAT\n",
                                "FX filter fc=  100.0, Q=2.000, LFO Ampl=0.0000,  mode: HPF\n",
                                "FX filter LFO rate (frac_beat): 1.000\n",
                            }));
}

// The swept filter in a slot: its first period, the switch-off crossfade.
TEST(SweptFilter, InASlot) {
    SlotPtr fx = makeSlot();
    ASSERT_NE(fx, nullptr);
    std::mt19937 rng(5);
    const Period first = noise(rng, 1 << 22);
    EXPECT_EQ(slotPeriod(fx.get(), first), first);
    const auto &o = *static_cast<const fx_filter_obj *>(fx->blocks[FX_FILTER].obj);
    EXPECT_EQ(o.frac_beat, 1.0f);
    EXPECT_EQ(o.filter_mode, FILTER_MODE_FLAT);

    fx_control_set_midi(fx.get(), SFX_MIDI_PARAM2, 60);
    fx_control_enable_active(fx.get(), true);
    for (int p = 0; p < 10; ++p) {
        const Period in = noise(rng, 1 << 22);
        ASSERT_NE(slotPeriod(fx.get(), in), in) << p;
    }
    fx_control_enable_active(fx.get(), false);
    const Period fading = noise(rng, 1 << 22);
    EXPECT_NE(slotPeriod(fx.get(), fading), fading) << "the switch-off period crossfades to the input";
    for (int p = 0; p < 5; ++p) {
        const Period in = noise(rng, 1 << 22);
        ASSERT_EQ(slotPeriod(fx.get(), in), in) << p;
    }
    // Switched on again it returns to the low-pass it left.
    fx_control_enable_active(fx.get(), true);
    slotPeriod(fx.get(), fading);
    EXPECT_EQ(o.filter_mode, FILTER_MODE_LPF);
}

} // namespace
