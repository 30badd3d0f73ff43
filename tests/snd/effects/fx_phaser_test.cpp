// The phaser as a slot effect: LFO frequency from tempo and beats, the rate figure, the
// controls, engage and the one-period fade-out in a slot, verbose lines.
#include "effects/fx_control.h"
#include "effects/fx_inits.h"
#include "effects/phaser.h"

#include "dftest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace dftest;

// Fits fx_phaser_init to the one-argument maker that Effect takes, fixing the frame count and the
// rate.
int makePhaserFx(fx_block *b) {
    return fx_phaser_init(b, kFrames, kRate);
}

struct PhaserFx : Effect {
    PhaserFx() : Effect(makePhaserFx) {}
    phaser_t &p() { return obj<phaser_t>(); }
};

// The controls are read from param_ right after init, while the test below reads param only after
// a period has run. A frame count of 252 is refused and leaves the block's api unset.
TEST(PhaserFx, InitialControls) {
    PhaserFx e;
    ASSERT_EQ(e.initResult(), 0);
    EXPECT_EQ(e.p().block, &e.block());
    EXPECT_EQ(e.p().param_.mix, 1.0f);
    EXPECT_FLOAT_EQ(e.p().param_.modDepth, 64.0f / 127.0f);
    EXPECT_EQ(e.p().frac_beat, 1.0f);
    EXPECT_EQ(e.p().param_.modFreq, 1.0f); // no tempo yet: 60 BPM
    EXPECT_EQ(e.p().param_.feedback, 0.5f);
    fx_block b{};
    EXPECT_EQ(fx_phaser_init(&b, 252, kRate), -1);
    EXPECT_EQ(b.api, nullptr);
}

// The rows give bpm / 60 / frac with the tempo held within 60..240 BPM: 300 BPM gives 4 Hz as 240
// would, and 40 or 0 BPM give 1 Hz as 60 would. The rate figure is 16 times the frequency, so 2 Hz
// gives 32 and 0.125 Hz gives 2.
TEST(PhaserFx, LfoFromTempoAndBeats) {
    const struct {
        float bpm;
        u8 v;
        float hz;
        s32 step;
        u16 rate;
    } rows[] = {
        {120.0f, 64, 2.0f, 376, 32},  {120.0f, 0, 4.0f, 760, 64},   {120.0f, 56, 4.0f, 760, 64},
        {120.0f, 127, 0.125f, 16, 2}, {300.0f, 64, 4.0f, 760, 64},  {40.0f, 64, 1.0f, 184, 16},
        {0.0f, 64, 1.0f, 184, 16},    {240.0f, 0, 8.0f, 1520, 128},
    };
    for (const auto &row : rows) {
        PhaserFx e;
        e.tempo(row.bpm);
        e.set(SFX_MIDI_PARAM1, row.v);
        e.run(Period{});
        EXPECT_FLOAT_EQ(e.p().param.modFreq, row.hz) << row.bpm << " " << int(row.v);
        EXPECT_EQ(e.p().lfoStep, row.step) << row.bpm << " " << int(row.v);
        EXPECT_EQ(e.api().get_rate(e.block().obj), row.rate) << row.bpm << " " << int(row.v);
    }
    // A tempo change reaches the LFO at the next period.
    PhaserFx e;
    e.tempo(120.0f);
    e.run(Period{});
    e.tempo(90.0f);
    e.run(Period{});
    EXPECT_FLOAT_EQ(e.p().param.modFreq, 1.5f);
}

// With depth 0, every coefficient of the four-stage all-pass equals 1 << 27 after two periods.
TEST(PhaserFx, DepthZeroMakesEveryStageOne) {
    PhaserFx e;
    e.set(SFX_MIDI_PARAM2, 0);
    e.run(Period{});
    e.run(Period{});
    for (coef_t a : e.p().ap4.a) EXPECT_EQ(a, 1 << 27);
}

// Switching on fades the wet part in from zero, and switching off takes exactly one more period to
// fade it out, after which the slot passes the input unchanged.
TEST(PhaserFx, InASlotFadesInAndOut) {
    SlotPtr fx = makeSlot();
    ASSERT_NE(fx, nullptr);
    fx_control_select_active(fx.get(), FX_PHASER);
    fx_control_enable_active(fx.get(), true);
    std::mt19937 rng(1);
    Period in = noise(rng, 1 << 22);
    Period out = slotPeriod(fx.get(), in);
    EXPECT_EQ(out[0], in[0]) << "the wet part starts from nothing";
    EXPECT_NE(out, in);
    for (int p = 0; p < 5; ++p) slotPeriod(fx.get(), noise(rng, 1 << 22));
    fx_control_enable_active(fx.get(), false);
    in = noise(rng, 1 << 22);
    EXPECT_NE(slotPeriod(fx.get(), in), in) << "one more period fades the wet part out";
    for (int p = 0; p < 3; ++p) {
        in = noise(rng, 1 << 22);
        ASSERT_EQ(slotPeriod(fx.get(), in), in) << p;
    }
}

// Construction prints the frequency and depth lines. The first run with a tempo prints the
// frequency again, then the wet/dry increment and the LFO step.
TEST(PhaserFx, VerboseLines) {
    VerboseLines lines;
    PhaserFx e;
    EXPECT_EQ(lines.take(), (std::vector<std::string>{"phaser modFreq: 0.000 3\n", "phaser modDepth: 0.000\n"}));
    e.tempo(120.0f);
    e.run(Period{});
    EXPECT_EQ(lines.take(), (std::vector<std::string>{"phaser modFreq: 0.000 7\n",
                                                      "wetInc wet dry 0.0039 0.0000 1.0000\n",
                                                      "phaser lfoStep: 2.000 376\n"}));
}

} // namespace
