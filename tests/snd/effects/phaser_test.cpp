// The phaser core: creation and its LFO table, parameter limits and change bits, the all-pass
// cascade at depth 0, the wet/dry ramps of engage, disengage and mix changes, hot input.
#include "effects/phaser.h"

#include "dftest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace dftest;

// Lets the unique_ptr release a phaser through phaser_destroy, so each test's phaser is freed even
// when an ASSERT returns from the test early.
struct PhaserDeleter {
    void operator()(phaser_t *p) const { phaser_destroy(p); }
};
using Phaser = std::unique_ptr<phaser_t, PhaserDeleter>;

Phaser makePhaser() {
    return Phaser(phaser_new(kFrames, kRate));
}

// Works on a copy of the input, processed in place with the same buffer as source and destination,
// so the caller's period stays intact for comparison with the output.
Period runPhaser(phaser_t *p, const Period &in) {
    Period out = in;
    phaser_process(p, out.data(), out.data());
    return out;
}

// Unity in the 27-bit fixed point the gains and coefficients are checked in: 1 << 27 = 134217728,
// so a mix of 0.5 is kOne / 2.
constexpr s64 kOne = 1 << 27;

// What a period gives with the wet gain at wet0 + i x step for frame i.
void expectRamp(const phaser_t &p, const Period &in, const Period &out, s64 wet0, s64 step) {
    for (u32 k = 0; k < kValues; ++k) {
        // The gain steps per frame, not per sample: k / 2 gives both samples of a stereo frame the
        // same gain, so frame 3 (k = 6 and 7) uses wet0 + 3 x step.
        const s64 wet = wet0 + step * (k / 2);
        const s64 dry = kOne - wet;
        // The wet part is the phaser's own buffer after processing; each product is shifted back
        // by 27 before the sum, so the check matches bit for bit only if the effect truncates in
        // that order.
        ASSERT_EQ(out[k], static_cast<audio24>(((wet * p.buffer[k]) >> 27) + ((dry * in[k]) >> 27))) << k;
    }
}

TEST(Phaser, Creation) {
    EXPECT_EQ(phaser_new(252, kRate), nullptr);
    EXPECT_EQ(phaser_new(0, kRate), nullptr);
    EXPECT_EQ(phaser_new(-8, kRate), nullptr);
    EXPECT_EQ(phaser_new(kFrames, 0), nullptr);
    Phaser p = makePhaser();
    ASSERT_NE(p, nullptr);
    // Feedback starts at 0.5 both in the values in use (param) and in the stored ones (param_).
    EXPECT_EQ(p->param.feedback, 0.5f);
    EXPECT_EQ(p->param_.feedback, 0.5f);
    EXPECT_EQ(p->param.mix, 0.0f);
    EXPECT_EQ(p->param.modFreq, 0.0f);
    EXPECT_EQ(p->mix_state, PHASER_STATE_NORMAL);
    EXPECT_EQ(p->lfoOffset, 0u);
    EXPECT_EQ(p->changeFlag, 0u);
    EXPECT_EQ(phaser_destroy(nullptr), nullptr);
}

TEST(Phaser, LfoTableFrom50To6000Hz) {
    Phaser p = makePhaser();
    // Entries are frequencies as fractions of the Nyquist frequency: 6000 / 22050 x 2^27 ≈
    // 36521832 here, and 50 / 22050 x 2^27 ≈ 304348 at entry 768.
    EXPECT_NEAR(p->lfoTable[256], 36521832, 1); // 6000 Hz of 22050
    EXPECT_NEAR(p->lfoTable[768], 304348, 1);   // 50 Hz
    EXPECT_NEAR(p->lfoTable[0], 18413090, 1);
    // Another rate gets its own table; the first phaser's stays as it was.
    Phaser other(phaser_new(kFrames, 48000));
    ASSERT_NE(other, nullptr);
    // At 48000 Hz the Nyquist frequency is 24000, so 6000 Hz is exactly a quarter: 2^27 / 4 =
    // 33554432.
    EXPECT_NEAR(other->lfoTable[256], 33554432, 1); // 6000 Hz of 24000
    EXPECT_NEAR(p->lfoTable[256], 36521832, 1);
}

TEST(Phaser, ParameterLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row gives a value, what param_ must hold afterwards and the return code: 1 when
    // accepted, -1 when clamped to the nearest limit or, for NaN, left at the default.
    const struct {
        phaser_param_index index;
        float value, stored;
        s32 result;
    } rows[] = {
        {PHASER_PARAM_MIX, 0.5f, 0.5f, 1},         {PHASER_PARAM_MIX, 1.5f, 1.0f, -1},
        {PHASER_PARAM_MIX, -0.1f, 0.0f, -1},       {PHASER_PARAM_MIX, nan, 0.0f, -1},
        {PHASER_PARAM_MOD_FREQ, 20.0f, 20.0f, 1},  {PHASER_PARAM_MOD_FREQ, 25.0f, 20.0f, -1},
        {PHASER_PARAM_MOD_FREQ, nan, 0.0f, -1},    {PHASER_PARAM_MOD_DEPTH, 1.0f, 1.0f, 1},
        {PHASER_PARAM_MOD_DEPTH, 2.0f, 1.0f, -1},  {PHASER_PARAM_FEEDBACK, 0.0f, 0.0f, 1},
        {PHASER_PARAM_FEEDBACK, 0.25f, 0.25f, 1},
    };
    for (const auto &row : rows) {
        Phaser p = makePhaser();
        EXPECT_EQ(phaser_setParam(p.get(), row.index, row.value), row.result) << row.index << " " << row.value;
        // Indexing these by row.index relies on the parameter indices being 0 to 3 in this order.
        const float stored[] = {p->param_.mix, p->param_.modFreq, p->param_.modDepth, p->param_.feedback};
        const float inUse[] = {p->param.mix, p->param.modFreq, p->param.modDepth, p->param.feedback};
        EXPECT_EQ(stored[row.index], row.stored) << row.index << " " << row.value;
        // A change bit is set only when the stored value differs from the one in use: feedback 0.0
        // against the default 0.5 sets bit 3, while NaN on mix leaves 0.0 against 0.0 and sets
        // none.
        EXPECT_EQ(p->changeFlag, row.stored != inUse[row.index] ? 1u << row.index : 0u)
            << row.index << " " << row.value;
    }
    Phaser p = makePhaser();
    // Unknown indices return 0, unlike the -1 of a null phaser, and set no change bit.
    EXPECT_EQ(phaser_setParam(p.get(), PHASER_PARAM_COUNT, 0.5f), 0);
    EXPECT_EQ(phaser_setParam(p.get(), static_cast<phaser_param_index>(-1), 0.5f), 0);
    EXPECT_EQ(p->changeFlag, 0u);
    EXPECT_EQ(phaser_setParam(nullptr, PHASER_PARAM_MIX, 0.5f), -1);
    phaser_set_state(p.get(), static_cast<phaser_state>(3));
    EXPECT_EQ(p->mix_state, PHASER_STATE_NORMAL);
}

TEST(Phaser, DepthZeroIsAUnitCoefficientWithWetDcGainOfTwo) {
    Phaser p = makePhaser();
    phaser_setParam(p.get(), PHASER_PARAM_MIX, 1.0f);
    phaser_setParam(p.get(), PHASER_PARAM_MOD_FREQ, 2.0f);
    Period in{};
    in.fill(1 << 20);
    for (int n = 0; n < 4; ++n) runPhaser(p.get(), in);
    for (coef_t a : p->ap4.a) EXPECT_EQ(a, kOne);
    // Four stages of -1 make +1; the feedback of 0.5 then doubles a constant.
    const Period out = runPhaser(p.get(), in);
    for (audio24 s : out) ASSERT_NEAR(s, 2 << 20, 2);
}

TEST(Phaser, EngageAndDisengageRampTheWetPart) {
    Phaser p = makePhaser();
    phaser_setParam(p.get(), PHASER_PARAM_MIX, 1.0f);
    phaser_setParam(p.get(), PHASER_PARAM_MOD_DEPTH, 0.7f);
    phaser_setParam(p.get(), PHASER_PARAM_MOD_FREQ, 2.0f);
    // A silent period applies the pending mix, depth and rate changes, so the engage ramp below is
    // the only one in play.
    runPhaser(p.get(), Period{});
    std::mt19937 rng(1);
    phaser_set_state(p.get(), PHASER_STATE_ENGAGE);
    Period in = noise(rng, 1 << 22);
    Period out = runPhaser(p.get(), in);
    // Engage raises the wet gain from 0 by kOne / kFrames a frame and returns the state to NORMAL
    // after the period.
    expectRamp(*p, in, out, 0, kOne / kFrames);
    EXPECT_EQ(p->mix_state, PHASER_STATE_NORMAL);
    in = noise(rng, 1 << 22);
    out = runPhaser(p.get(), in);
    expectRamp(*p, in, out, kOne, 0);
    phaser_set_state(p.get(), PHASER_STATE_DISENGAGE);
    in = noise(rng, 1 << 22);
    out = runPhaser(p.get(), in);
    // Disengage lowers the wet gain from full by the same step.
    expectRamp(*p, in, out, kOne, -kOne / kFrames);
}

TEST(Phaser, MixChangeRampsInEqualSteps) {
    Phaser p = makePhaser();
    phaser_setParam(p.get(), PHASER_PARAM_MIX, 0.5f);
    runPhaser(p.get(), Period{});
    phaser_setParam(p.get(), PHASER_PARAM_MIX, 1.0f);
    std::mt19937 rng(2);
    const Period in = noise(rng, 1 << 22);
    const Period out = runPhaser(p.get(), in);
    expectRamp(*p, in, out, kOne / 2, (kOne / 2) / kFrames); // 2^26 / N a frame
    // After one period the new mix is in use and its change bit is cleared, so the next period is
    // flat.
    EXPECT_EQ(p->param.mix, 1.0f);
    EXPECT_EQ(p->changeFlag, 0u);
}

TEST(Phaser, LfoStepAndDepthRamp) {
    Phaser p = makePhaser();
    phaser_setParam(p.get(), PHASER_PARAM_MOD_FREQ, 2.0f);
    phaser_setParam(p.get(), PHASER_PARAM_MOD_DEPTH, 1.0f);
    runPhaser(p.get(), Period{});
    EXPECT_EQ(p->lfoStep, 376); // trunc(2^20 x 2 / 44100) x 8
    // The LFO phase advances by lfoStep once every 8 frames.
    EXPECT_EQ(p->lfoOffset, 376u * (kFrames / 8));
    // The depth rose from 0 over the period: the last block's coefficient used 31/32 of it.
    const s64 l = p->lfoTable[((376u * 31) >> 10) & 0x3FF];
    const s64 depth = (kOne / 32) * 31;
    EXPECT_EQ(p->ap4.a[0], static_cast<coef_t>(kOne - ((depth * l) >> 27)));
    // The phase wraps in 32 bits.
    p->lfoOffset = 0xFFFFFF00u;
    runPhaser(p.get(), Period{});
    // 0xFFFFFF00 + 376 x kFrames / 8 exceeds 32 bits; the expected value is computed in u32 and
    // wraps the same way.
    EXPECT_EQ(p->lfoOffset, 0xFFFFFF00u + 376u * (kFrames / 8));
}

TEST(Phaser, HotInput) {
    std::mt19937 rng(3);
    // The effect's feedback of 0.5: a deck's hottest samples pass without a wrap.
    Phaser p = makePhaser();
    phaser_setParam(p.get(), PHASER_PARAM_MIX, 1.0f);
    phaser_setParam(p.get(), PHASER_PARAM_MOD_DEPTH, 1.0f);
    phaser_setParam(p.get(), PHASER_PARAM_MOD_FREQ, 8.0f);
    s64 peak = 0;
    // Four hundred periods let the feedback loop build up before the peak is read.
    for (int n = 0; n < 400; ++n) {
        for (audio24 s : runPhaser(p.get(), hot(rng))) peak = std::max<s64>(peak, std::abs(static_cast<s64>(s)));
    }
    EXPECT_GE(peak, s64{1} << 25);
    EXPECT_LT(peak, s64{1} << 28);
    // Full feedback builds up without bound: the stages saturate instead of wrapping (the
    // sanitizers would stop an overflow).
    phaser_setParam(p.get(), PHASER_PARAM_FEEDBACK, 1.0f);
    Period in{};
    in.fill(1 << 25);
    Period out{};
    // With feedback 1.0 and a constant input of 2^25, the output after 400 periods must pass 2^28.
    for (int n = 0; n < 400; ++n) out = runPhaser(p.get(), in);
    EXPECT_GT(out[0], 1 << 28);
}

} // namespace
