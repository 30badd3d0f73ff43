// The deck gain stage: knob and dB laws, ReplayGain, and the ramped period.
#include "gain/gain_control.h"

#include "support/alloccount.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <memory>

namespace {

constexpr u32 kFrames = 256;
// Each frame holds two values, so a period of 256 frames is 512 values.
constexpr u32 kValues = 2 * kFrames;

struct GainDeleter {
    void operator()(gain_control *gc) const { gain_control_destroy(gc); }
};

// Each Stage owns a gain_control made with 8 and wired to its own 16-bit input and wider output
// arrays. run() processes one period.
struct Stage {
    std::unique_ptr<gain_control, GainDeleter> gc{gain_control_new(8)};
    std::array<audio16, kValues> in{};
    std::array<audio24, kValues> out{};

    Stage() { gain_control_setPtrs(gc.get(), in.data(), out.data()); }
    void run() { gain_control_process(gc.get()); }
};

// Gain is fixed point, with 0x1000000 as unity. Knob 128 gives unity, 64 gives 0x418000, and
// anything at 63 or below floors at 0x400000, a quarter.
TEST(GainLaw, Knob) {
    const struct {
        s32 v;
        u32 gain;
    } rows[] = {{64, 0x418000}, {63, 0x400000}, {0, 0x400000}, {128, 0x1000000}, {-5, 0x400000}};
    Stage s;
    for (const auto &r : rows) {
        gain_control_setGain(s.gc.get(), r.v);
        EXPECT_EQ(s.gc->gain, r.gain) << r.v;
    }
    gain_control_setGain(s.gc.get(), 255);
    EXPECT_NEAR(s.gc->gain / 16777216.0, 1.9999, 0.0001); // about +6 dB
    // The two halves meet smoothly at unity.
    gain_control_setGain(s.gc.get(), 127);
    const u32 below = s.gc->gain;
    gain_control_setGain(s.gc.get(), 129);
    EXPECT_NEAR((s.gc->gain - 0x1000000) / double(0x1000000 - below), 1.0, 0.02);
    // Far outside the knob's range the formula saturates instead of wrapping.
    gain_control_setGain(s.gc.get(), -100000);
    // Far outside the knob's range, -100000 saturates to 0xFFFFFFFF and +100000 lands on the
    // 0x400000 floor.
    EXPECT_EQ(s.gc->gain, 0xFFFFFFFFu);
    gain_control_setGain(s.gc.get(), 100000);
    EXPECT_EQ(s.gc->gain, 0x400000u);
}

// The argument is in tenths of a dB. -600 gives 0x4189, which is 2^24 × 10^-3; -1000 and below
// mute; +120 gives 66791299, which is 2^24 × 10^0.6, and higher values clamp to it.
TEST(GainLaw, Decibels) {
    const struct {
        s32 tenths;
        u32 gain;
    } rows[] = {{-600, 0x4189}, {-1000, 0}, {INT_MIN, 0}, {0, 0x1000000}, {-60, 8408526}, {120, 66791299},
                {121, 66791299}, {INT_MAX, 66791299}};
    Stage s;
    for (const auto &r : rows) {
        gain_control_setGain_dB(s.gc.get(), r.tenths);
        EXPECT_EQ(s.gc->gain, r.gain) << r.tenths;
    }
    gain_control_setGain_dB(s.gc.get(), -999);
    EXPECT_EQ(s.gc->gain, 169u); // 10^-4.995 x 2^24, not yet mute
}

// The factor is the second argument over the first, limited so that the peak times the factor
// stays within 32767. For example, 32767 / 20000 = 1.63835, whereas 4000 → 1000 gives 0.25. Any
// zero or negative argument gives 1.0.
TEST(ReplayGain, Factor) {
    Stage s;
    gain_control *gc = s.gc.get();
    gain_control_set_ReplayGain(gc, 1000, 2000, 20000); // 2.0 would put the peak at 40000
    EXPECT_FLOAT_EQ(gc->autogain, 1.63835f);
    gain_control_set_ReplayGain(gc, 1000, 2000, 10000);
    EXPECT_FLOAT_EQ(gc->autogain, 2.0f);
    gain_control_set_ReplayGain(gc, 4000, 1000, 30000);
    EXPECT_FLOAT_EQ(gc->autogain, 0.25f);
    for (auto bad : {std::array<s32, 3>{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {-5, 10, 10}, {10, -5, 10}, {10, 10, -1}}) {
        gain_control_set_ReplayGain(gc, bad[0], bad[1], bad[2]);
        EXPECT_EQ(gc->autogain, 1.0f);
    }
    // A damaged record cannot ask for more than 16.
    gain_control_set_ReplayGain(gc, 1, INT_MAX, 1);
    EXPECT_EQ(gc->autogain, 16.0f);
}

TEST(Process, UnityIsExact) {
    Stage s;
    for (u32 i = 0; i < kValues; ++i) s.in[i] = static_cast<audio16>(static_cast<s32>(i * 131) - 32768);
    s.in[0] = -32768;
    s.in[1] = 32767;
    s.run();
    // At unity each output is exactly the input times 256, including at both 16-bit ends.
    for (u32 i = 0; i < kValues; ++i) ASSERT_EQ(s.out[i], s.in[i] * 256) << i;
}

TEST(Process, ChangeRampsOverOnePeriod) {
    Stage s;
    s.in.fill(16384);
    s.gc->gain = 0x800000; // unity to 0.5
    s.run();
    // The ramp steps by (0x800000 − 0x1000000) / 256 = −32768 per frame. Frame 0 already has one
    // step applied, giving (16744448 × 16384) >> 16 = 4186112, and both values of a frame use the
    // same gain.
    const s64 step = (0x800000 - 0x1000000) / 256;
    EXPECT_EQ(s.out[0], ((0x1000000 + step) * 16384) >> 16);
    EXPECT_EQ(s.out[1], s.out[0]);
    EXPECT_EQ(s.out[kValues - 1], (s64{0x800000} * 16384) >> 16);
    for (u32 f = 1; f < kFrames; ++f) ASSERT_LT(s.out[2 * f], s.out[2 * f - 2]);
    EXPECT_EQ(s.gc->gain_prev, 0x800000u);
    s.run();
    // Once gain_prev reaches the target, the next period is flat at 2097152.
    EXPECT_EQ(s.out[0], (s64{0x800000} * 16384) >> 16);
}

TEST(Process, ReplayGainAppliesEveryPeriod) {
    Stage s;
    s.in.fill(1000);
    gain_control_set_ReplayGain(s.gc.get(), 1000, 2000, 1000);
    s.run();
    EXPECT_EQ(s.out[0], 1000 * 256); // not enabled
    gain_control_enable_ReplayGain(s.gc.get(), true);
    s.run();
    // Enabling applies the factor of 2 at once, with no ramp, because it is multiplied in
    // separately and gain_prev stays at unity.
    EXPECT_EQ(s.out[0], 2000 * 256);
    s.run();
    EXPECT_EQ(s.out[kValues - 1], 2000 * 256);
    EXPECT_EQ(s.gc->gain_prev, 0x1000000u); // the factor is not kept in the gain
}

TEST(Process, LargestGainStaysWithin32Bits) {
    Stage s;
    gain_control_setGain(s.gc.get(), -100000); // saturates to 0xFFFFFFFF
    gain_control_set_ReplayGain(s.gc.get(), 1, 1000000, 1);
    gain_control_enable_ReplayGain(s.gc.get(), true);
    for (u32 i = 0; i < kValues; ++i) s.in[i] = i % 2 ? -32768 : 32767;
    s.run(); // ramp from unity x 16 (saturated) up
    s.run();
    // Gain times factor saturates at 0xFFFFFFFF. The positive value is therefore 0xFFFFFFFF ×
    // 32767 >> 16, and −32768 saturates to INT_MIN.
    EXPECT_EQ(s.out[0], (s64{0xFFFFFFFF} * 32767) >> 16);
    EXPECT_EQ(s.out[1], INT_MIN);
}

TEST(Process, RefusalsAndNulls) {
    // gain_control_new refuses 17. Defaults are unity gain, a factor of 1.0 and ReplayGain off,
    // and every call below accepts null without effect.
    EXPECT_EQ(gain_control_new(17), nullptr);
    EXPECT_EQ(gain_control_destroy(nullptr), nullptr);
    gain_control *gc = gain_control_new(4);
    ASSERT_NE(gc, nullptr);
    EXPECT_EQ(gc->gain, 0x1000000u);
    EXPECT_EQ(gc->autogain, 1.0f);
    EXPECT_FALSE(gc->replay_gain_enabled);
    gain_control_process(gc); // no buffers yet: nothing
    gain_control_process(nullptr);
    gain_control_setGain(nullptr, 1);
    gain_control_setGain_dB(nullptr, 1);
    gain_control_set_ReplayGain(nullptr, 1, 1, 1);
    gain_control_enable_ReplayGain(nullptr, true);
    gain_control_setPtrs(nullptr, nullptr, nullptr);
    gain_control_destroy(gc);
}

TEST(Process, NoAllocationOnTheRealTimeThread) {
    Stage s;
    gain_control_enable_ReplayGain(s.gc.get(), true);
    orvtest::AllocCounter counter;
    // Ten thousand periods with setters interleaved must make no allocation that AllocCounter
    // counts.
    for (int p = 0; p < 10000; ++p) {
        if (p % 5 == 0) gain_control_setGain(s.gc.get(), p % 256);
        if (p % 7 == 0) gain_control_setGain_dB(s.gc.get(), p % 300 - 150);
        if (p % 11 == 0) gain_control_set_ReplayGain(s.gc.get(), 1000 + p, 2000, 12000);
        s.run();
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
