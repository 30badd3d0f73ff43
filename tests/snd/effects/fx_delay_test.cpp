// The echo: init, delay time in beats at a tempo, repeats, MIX, tempo changes, verbose lines,
// its place in the slot (switch-off fade) and hot input.
#include "effects/fx_control.h"
#include "effects/fx_delay.h"
#include "effects/fx_inits.h"

#include "dftest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace dftest;

// 2^17 gives a 131072-frame line. At most 131064 frames of delay are used, as the tests below
// show.
constexpr u32 kDelayEchoLog2 = 17;

struct Echo : Effect {
    Echo() : Effect(fx_delay_init, kDelayEchoLog2) {}
    delayflanger &core() { return *obj<fx_delay_obj>().df; }
    // Two periods: the move of the read position is computed in the first, applied in the next.
    void settle() {
        run(Period{});
        run(Period{});
    }
};

// The initial repeats value is PARAM2 at 64, giving a regen of 0.4535433. Its negation is the
// feedback, and (1 - regen) × 0.7071 is the feedforward.
TEST(Echo, InitialState) {
    Echo e;
    ASSERT_EQ(e.initResult(), 0);
    ASSERT_NE(e.block().api, nullptr);
    const delayflanger &df = e.core();
    EXPECT_EQ(df.len, 131072u);
    EXPECT_EQ(df.target_procparam[BLEND], 0.7071f);
    EXPECT_FLOAT_EQ(df.target_procparam[FEEDBACK], -0.4535433f);
    EXPECT_FLOAT_EQ(df.target_procparam[FEEDFORWARD], (1.0f - 0.4535433f) * 0.7071f);
    EXPECT_EQ(df.atten_factor, 0.75f);
    EXPECT_EQ(e.obj<fx_delay_obj>().frac_beat, 1.0f);
    EXPECT_EQ(e.obj<fx_delay_obj>().block, &e.block());
    // No tempo yet: one beat at 1 BPM asks for 60 s, which the line limits.
    EXPECT_EQ(df.new_delay, 60.0f);
    e.settle();
    // The 60 s asked for is capped at 131064 frames, 8 short of the line length.
    EXPECT_EQ(delayFrames(e.core()), 131064);
    // The initial fraction of one beat reports 16. Throughout the table below, the rate is 16
    // times the beat fraction.
    EXPECT_EQ(e.api().get_rate(e.block().obj), 16);
}

// At 120 BPM a beat is 22050 frames. Index 0, 1/16 beat, gives 22050 / 16 = 1378.125, kept as
// 1378. Indexes 7 and 8, at 4 and 8 beats, exceed the line and cap at 131064.
TEST(Echo, DelayTimeAt120Bpm) {
    const struct {
        u8 lo, hi;
        s32 frames;
        u16 rate;
    } rows[] = {{0, 14, 1378, 1},       {15, 28, 2756, 2},      {29, 42, 5512, 4},
                {43, 56, 11025, 8},     {57, 71, 22050, 16},    {72, 85, 44100, 32},
                {86, 99, 88200, 64},    {100, 113, 131064, 128}, {114, 127, 131064, 256}};
    for (const auto &row : rows) {
        // Both ends of each band of the index table are checked, so an off-by-one in the bands
        // would show.
        for (u8 v : {row.lo, row.hi}) {
            Echo e;
            e.tempo(120.0f);
            e.set(SFX_MIDI_PARAM1, v);
            e.settle();
            EXPECT_EQ(delayFrames(e.core()), row.frames) << int(v);
            EXPECT_EQ(e.api().get_rate(e.block().obj), row.rate) << int(v);
        }
    }
}

TEST(Echo, Repeats) {
    const struct {
        u8 v;
        float regen;
    } rows[] = {{0, 0.0f}, {64, 0.4535433f}, {127, 0.9f}, {200, 0.9f}};
    for (const auto &row : rows) {
        Echo e;
        e.set(SFX_MIDI_PARAM2, row.v);
        EXPECT_FLOAT_EQ(e.core().target_procparam[FEEDBACK], -row.regen) << int(row.v);
        EXPECT_FLOAT_EQ(e.core().target_procparam[FEEDFORWARD], (1.0f - row.regen) * 0.7071f) << int(row.v);
    }
}

TEST(Echo, TempoChangeMovesTheDelayWithOneFadedPeriod) {
    Echo e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM1, 0);
    std::mt19937 rng(12);
    // Forty periods let the read position and the blend reach their targets. The blend settles at
    // 0.7071 after rounding to 1/32768 steps.
    for (int p = 0; p < 40; ++p) e.run(noise(rng, 1 << 23));
    ASSERT_EQ(delayFrames(e.core()), 1378);
    ASSERT_EQ(e.core().procparam[BLEND], static_cast<float>(q15(0.7071f)) / 32768.0f);
    e.tempo(60.0f);
    // During the period that takes the new tempo, feedforward is zero and the blend is 1, so the
    // output is fully dry while the read position jumps.
    e.run(noise(rng, 1 << 23));
    EXPECT_EQ(e.block().cur_bpm, 60.0f);
    EXPECT_EQ(e.core().procparam[FEEDFORWARD], 0.0f); // faded out
    EXPECT_EQ(e.core().procparam[BLEND], 1.0f);
    e.run(noise(rng, 1 << 23));
    // At 60 BPM, 1/16 beat is 44100 / 16 = 2756.25, kept as 2756.
    EXPECT_EQ(delayFrames(e.core()), 2756);
    EXPECT_GT(e.core().procparam[FEEDFORWARD], 0.0f); // gliding back
    // The same tempo again moves nothing.
    e.tempo(60.0f);
    e.run(noise(rng, 1 << 23));
    // Setting the same tempo again must request no move of the read position.
    EXPECT_EQ(e.core().changed_delay, 0);
}

TEST(Echo, VerboseLines) {
    // Verbose output is switched on before the echo is made, so the two lines that init prints are
    // captured.
    VerboseLines lines;
    Echo e;
    EXPECT_EQ(lines.take(), (std::vector<std::string>{
                                "FX delay delay = 60.000000 (1.000000 of 1.000000 bpm)\n",
                                "FX delay regen = 0.453543 (ffwd = 0.386400, FF-BL*FB = 0.707100)\n",
                            }));
    e.tempo(120.0f);
    e.run(Period{});
    EXPECT_EQ(lines.take(),
              (std::vector<std::string>{"FX delay BPM change bpm 120.000000 delay 0.500000 (frac 1.000000)\n"}));
    e.set(SFX_MIDI_PARAM1, 64);
    e.set(SFX_MIDI_PARAM2, 0);
    // MIX prints no line: only the delay and regen changes appear below.
    e.set(SFX_MIDI_MIX, 3);
    EXPECT_EQ(lines.take(), (std::vector<std::string>{
                                "FX delay delay = 0.500000 (1.000000 of 120.000000 bpm)\n",
                                "FX delay regen = 0.000000 (ffwd = 0.707100, FF-BL*FB = 0.707100)\n",
                            }));
    // With verbose output off, neither a control change nor a tempo change may print anything. The
    // destructor turns it off once more.
    fx_log_set_verbose(false);
    e.set(SFX_MIDI_PARAM1, 10);
    e.tempo(100.0f);
    e.run(Period{});
    EXPECT_TRUE(lines.take().empty());
}

// The echo in a slot, as the engine runs it.
TEST(Echo, SwitchOffFadesForOnePeriodThenPassesTheInput) {
    SlotPtr fx = makeSlot();
    ASSERT_NE(fx, nullptr);
    fx_control_select_active(fx.get(), FX_DELAY);
    fx_control_enable_active(fx.get(), true);
    fx_control_set_midi(fx.get(), SFX_MIDI_PARAM1, 0);
    std::mt19937 rng(13);
    // Fifty periods at 1/16 beat fill the 1378-frame echo, so the switch-off has audio to fade.
    for (int p = 0; p < 50; ++p) slotPeriod(fx.get(), noise(rng, 1 << 23));
    fx_control_enable_active(fx.get(), false);
    const Period fading = noise(rng, 1 << 23);
    // The one period after switch-off still differs from its input: this is the fade period the
    // echo asks for.
    EXPECT_NE(slotPeriod(fx.get(), fading), fading);
    for (int p = 0; p < 5; ++p) {
        const Period in = noise(rng, 1 << 23);
        ASSERT_EQ(slotPeriod(fx.get(), in), in) << p;
    }
    // Switched on again: dry while fewer than 1378 frames are written since (6 periods).
    fx_control_enable_active(fx.get(), true);
    int dry = 0;
    // The loop stops at 20 periods, so the test cannot hang if the output never turns wet.
    while (dry < 20) {
        const Period in = noise(rng, 1 << 23);
        if (slotPeriod(fx.get(), in) != in) break;
        ++dry;
    }
    EXPECT_EQ(dry, 6);
    // A 1/16-beat echo reports a rate of 16 × 1/16 = 1.
    EXPECT_EQ(fx_control_get_rate(fx.get()), 1);
}

} // namespace
