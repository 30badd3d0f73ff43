// The flanger: init, sweep period in beats, depth, MIX, tempo, verbose lines, the validity
// wait after an engage and hot input.
#include "effects/fx_flange.h"
#include "effects/fx_inits.h"

#include "dftest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace dftest;

// The delay line's length as a power of two: 2^10 gives the 1024 frames that InitialState reads
// back from df.len.
constexpr u32 kFlangerLog2 = 10;

// core() follows the effect object's df pointer to the delayflanger that does the work, and
// fracBeat() reads the sweep period in beats that PARAM1 sets.
struct Flanger : Effect {
    Flanger() : Effect(fx_flange_init, kFlangerLog2) {}
    delayflanger &core() { return *obj<fx_flange_obj>().df; }
    float fracBeat() { return obj<fx_flange_obj>().frac_beat; }
};

// Defaults before any control or tempo. With no tempo the flanger runs as if at 1 BPM, so one
// sweep per beat is 1/60 Hz.
TEST(Flanger, InitialState) {
    Flanger f;
    ASSERT_EQ(f.initResult(), 0);
    const delayflanger &df = f.core();
    EXPECT_EQ(df.len, 1024u);
    EXPECT_EQ(df.mod_depth, 1.0f);
    EXPECT_NEAR(df.new_delay, 0.003016f, 0.000001f);
    EXPECT_NEAR(df.target_procparam[FEEDBACK], 0.2772f, 0.0001f);
    EXPECT_NEAR(df.mod_depth_fb, 0.378f, 0.0001f);
    EXPECT_EQ(df.target_procparam[FEEDFORWARD], 0.7071f);
    EXPECT_EQ(df.target_procparam[BLEND], 0.7071f);
    EXPECT_EQ(df.atten_factor, 0.0f);
    EXPECT_EQ(f.fracBeat(), 1.0f);
    // No tempo yet: 1 BPM, one sweep per beat.
    EXPECT_FLOAT_EQ(df.mod_value, 1.0f / 60.0f);
    EXPECT_EQ(f.api().get_rate(f.block().obj), 16);
}

// Each row reads the delay only after two silent periods have been processed. PARAM2 runs the base
// delay from 44 frames at 0 to 220 at 127. The wet gain stays at 0.7071 until the top row lowers
// it, and FEEDFORWARD and BLEND always match.
TEST(Flanger, Depth) {
    const struct {
        u8 v;
        s32 frames;
        float feedback, depthFb, wet;
    } rows[] = {
        {0, 44, 0.0f, 0.0f, 0.7071f},
        {64, 132, 0.27717f, 0.37795f, 0.7071f},
        {127, 220, 0.55f, 0.75f, 0.67082f},
    };
    for (const auto &row : rows) {
        Flanger f;
        f.tempo(120.0f);
        f.set(SFX_MIDI_PARAM2, row.v);
        f.run(Period{});
        f.run(Period{});
        EXPECT_EQ(delayFrames(f.core()), row.frames) << int(row.v);
        EXPECT_NEAR(f.core().target_procparam[FEEDBACK], row.feedback, 0.00001f) << int(row.v);
        EXPECT_NEAR(f.core().mod_depth_fb, row.depthFb, 0.00001f) << int(row.v);
        EXPECT_NEAR(f.core().target_procparam[FEEDFORWARD], row.wet, 0.00001f) << int(row.v);
        EXPECT_EQ(f.core().target_procparam[FEEDFORWARD], f.core().target_procparam[BLEND]);
    }
}

// The frequency is bpm / 60 / frac. For example, 120 / 60 / 0.5 gives 4 Hz, and 120 / 60 / 16
// gives 0.125 Hz. A tempo of 0 or 0.5 BPM falls back to the 1 BPM sweep. The rate figure is 16
// times frac.
TEST(Flanger, SweepPeriod) {
    const struct {
        u8 v;
        float bpm, frac, hz;
        u16 rate;
    } rows[] = {
        {0, 120.0f, 0.5f, 4.0f, 8},     {56, 120.0f, 0.5f, 4.0f, 8},      {57, 120.0f, 1.0f, 2.0f, 16},
        {71, 120.0f, 1.0f, 2.0f, 16},   {72, 120.0f, 2.0f, 1.0f, 32},     {114, 120.0f, 16.0f, 0.125f, 256},
        {127, 120.0f, 16.0f, 0.125f, 256}, {64, 0.0f, 1.0f, 1.0f / 60.0f, 16}, {64, 0.5f, 1.0f, 1.0f / 60.0f, 16},
    };
    for (const auto &row : rows) {
        Flanger f;
        f.tempo(row.bpm);
        f.set(SFX_MIDI_PARAM1, row.v);
        EXPECT_EQ(f.fracBeat(), row.frac) << int(row.v);
        EXPECT_FLOAT_EQ(f.core().mod_value, row.hz) << int(row.v) << " " << row.bpm;
        EXPECT_EQ(f.api().get_rate(f.block().obj), row.rate) << int(row.v);
    }
}

// The new tempo reaches mod_value at the next run, so 90 / 60 gives 1.5 Hz. A tempo change alone
// leaves changed_delay at 0.
TEST(Flanger, TempoChangeIsHeardAtOnce) {
    Flanger f;
    f.tempo(120.0f);
    f.run(Period{});
    EXPECT_FLOAT_EQ(f.core().mod_value, 2.0f);
    f.run(Period{});
    f.tempo(90.0f);
    f.run(Period{});
    EXPECT_FLOAT_EQ(f.core().mod_value, 1.5f);
    EXPECT_EQ(f.core().changed_delay, 0);
}

// Two periods cover 512 frames, which is more than the 440 frames back that the taps read.
TEST(Flanger, EngageWaitsForTheBaseDelayTwiceOver) {
    // PARAM2 127: 220 frames swept over its whole length: the taps read up to 440 frames back.
    Flanger f;
    f.tempo(120.0f);
    f.set(SFX_MIDI_PARAM2, 127);
    std::mt19937 rng(22);
    for (int p = 0; p < 20; ++p) f.run(noise(rng, 1 << 23));
    f.api().engage(f.block().obj);
    int dry = 0;
    // Counts the periods after the engage whose output is still the plain input, stopping at the
    // first wet one or at 10.
    while (dry < 10) {
        const Period in = noise(rng, 1 << 23);
        if (f.run(in) != in) break;
        ++dry;
    }
    EXPECT_EQ(dry, 2);
    EXPECT_EQ(f.api().disengage(f.block().obj), 1);
    EXPECT_EQ(f.core().changed_delay, 2);
}

// Construction prints two lines. A tempo change is logged by the run that follows it, not by
// tempo(). Each knob set then prints its own line with the new figures.
TEST(Flanger, VerboseLines) {
    VerboseLines lines;
    Flanger f;
    const std::vector<std::string> init = lines.take();
    ASSERT_EQ(init.size(), 2u);
    EXPECT_EQ(init[0], "FX flange speed = 0.01667 Hz ( 1.0 of 1.00 bpm) bars: 0.250.  \n");
    EXPECT_EQ(init[1], "FX flange depth (delay) = 3.016 ms, FB = 0.277 LFO depth 0.3780, FF,BL=0.707\n");
    f.tempo(120.0f);
    f.run(Period{});
    EXPECT_EQ(lines.take(), (std::vector<std::string>{"FX flange BPM change bpm 120.00 speed 2.000000 (frac 1.000)\n"}));
    f.set(SFX_MIDI_PARAM1, 64);
    f.set(SFX_MIDI_PARAM2, 127);
    EXPECT_EQ(lines.take(), (std::vector<std::string>{
                                "FX flange speed = 2.00000 Hz ( 1.0 of 120.00 bpm) bars: 0.250.  \n",
                                "FX flange depth (delay) = 5.000 ms, FB = 0.550 LFO depth 0.7500, FF,BL=0.671\n",
                            }));
}

} // namespace
