// Shared constants, conversions and ramp parameters of the turntable model.
#include "turntable_test_support.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using orvtest::kOne;
using orvtest::Platter;

// With a 256-sample frame at 44100 Hz the frame time in Q12.20 is 0.0058050 * 1048576 = 6086.9,
// which truncates to 6086; the gain values are checked against the table exactly as they stand.
TEST(TurntableInit, DeckFrameTimeGivesTheTabledConstants) {
    turntable_init(256.0f / 44100.0f);
    EXPECT_EQ(ttconst.ts, 6086);
    EXPECT_EQ(ttconst.fs, 180633600); // 172.265625
    EXPECT_EQ(ttconst.pid.p, 0x153D70C);
    EXPECT_EQ(ttconst.pid.i, 0x855556);
    EXPECT_EQ(ttconst.pid.d, 0x26666);
    EXPECT_EQ(ttconst.finger_pos_gain, 0xB2824);
    EXPECT_EQ(ttconst.finger_vel_gain, 0x45B3058);
    EXPECT_EQ(ttconst.motor_filter.b[0], 10683);
    EXPECT_EQ(ttconst.motor_filter.b[1], 10683);
    EXPECT_EQ(ttconst.motor_filter.a[0], -792165);
}

// The constants are shared by every turntable and read without a lock: once one exists, they
// are fixed. The same frame time again is fine; another one asserts, or without assertions
// changes nothing.
TEST(TurntableInit, ConstantsAreFixedWhileATurntableExists) {
    // The live Platter is what fixes the constants, and the copy taken first lets the byte
    // comparisons show that nothing moved.
    Platter p;
    const turntable_constants before = ttconst;
    turntable_init(orvtest::kDeckFrameTime);
    EXPECT_EQ(std::memcmp(&before, &ttconst, sizeof before), 0);
    // In a debug build this call dies with that message; in a build without assertions it returns,
    // and the next comparison checks that it left the constants alone.
    EXPECT_DEBUG_DEATH(turntable_init(512.0f / 44100.0f), "under a live turntable");
    EXPECT_EQ(std::memcmp(&before, &ttconst, sizeof before), 0);
}

TEST(TurntableInit, GainRowFollowsTheFrameTime) {
    struct Case {
        float frameTime;
        frac_t ts, p, i, d, fingerPos, fingerVel;
    };
    // The 128- and 192-sample frames share one gain row, 384 shares the 256-sample row of the
    // first test, and 512 has its own, so the row follows ranges of frame time while ts scales
    // with it directly.
    const Case cases[] = {
        {128.0f / 44100.0f, 3043, 0x318F5C4, 0x8D5556, 0x4CCCC, 0x74120, 0x2ED38F0},
        {192.0f / 44100.0f, 4565, 0x318F5C4, 0x8D5556, 0x4CCCC, 0x74120, 0x2ED38F0},
        {384.0f / 44100.0f, 9130, 0x153D70C, 0x855556, 0x26666, 0xB2824, 0x45B3058},
        {512.0f / 44100.0f, 12173, 0x153D70C, 0x7D5556, 0x60000, 0xBCE07, 0x2905604},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frameTime);
        turntable_init(c.frameTime);
        EXPECT_EQ(ttconst.ts, c.ts);
        // fs is the reciprocal of the frame time in Q12.20, truncated, so it is recomputed here
        // instead of tabled.
        EXPECT_EQ(ttconst.fs, static_cast<frac_t>(1.0f / c.frameTime * 1048576.0));
        EXPECT_EQ(ttconst.pid.p, c.p);
        EXPECT_EQ(ttconst.pid.i, c.i);
        EXPECT_EQ(ttconst.pid.d, c.d);
        EXPECT_EQ(ttconst.finger_pos_gain, c.fingerPos);
        EXPECT_EQ(ttconst.finger_vel_gain, c.fingerVel);
    }
    // ttconst is process-wide, so the deck frame time is set again for the tests that follow.
    turntable_init(orvtest::kDeckFrameTime);
}

TEST(TurntableInit, FrameTimesOutsideQ12_20AreClamped) {
    // Zero, negative, tiny, huge, NaN and infinite frame times, none of which has a usable Q12.20
    // value or reciprocal.
    const float bad[] = {0.0f,
                         -1.0f,
                         1e-9f,
                         5000.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    for (float t : bad) {
        SCOPED_TRACE(t);
        turntable_init(t);
        // Whatever the input, ts and fs must both end strictly between zero and the largest Q12.20
        // value.
        EXPECT_GT(ttconst.ts, 0);
        EXPECT_GT(ttconst.fs, 0);
        EXPECT_LT(ttconst.ts, 0x7FFFFFFF);
        EXPECT_LT(ttconst.fs, 0x7FFFFFFF);
    }
    turntable_init(orvtest::kDeckFrameTime);
}

TEST(TurntableConversions, TruncateTowardZeroAndSaturate) {
    // kOne is one in Q12.20; 0.06 * 1048576 = 62914.56 truncates to 62914, and the negative value
    // truncates toward zero to -62914 instead of flooring to -62915.
    EXPECT_EQ(turntable_to_frac(1.0), kOne);
    EXPECT_EQ(turntable_to_frac(0.06), 62914);
    EXPECT_EQ(turntable_to_frac(-0.06), -62914);
    // Out-of-range values saturate symmetrically at plus or minus 0x7FFFFFFF, not at INT_MIN, and
    // NaN maps to zero.
    EXPECT_EQ(turntable_to_frac(1e9), 0x7FFFFFFF);
    EXPECT_EQ(turntable_to_frac(-1e9), -0x7FFFFFFF);
    EXPECT_EQ(turntable_to_frac(std::nan("")), 0);
    // 0x180000 is 1.5 * 2^20, so the reverse conversion is exact for these values.
    EXPECT_DOUBLE_EQ(turntable_to_double(0x180000), 1.5);
    EXPECT_DOUBLE_EQ(turntable_to_double(-kOne), -1.0);
}

TEST(TurntableLifecycle, NewIsZeroedAndDestroyAcceptsNull) {
    turntable *tt = turntable_new();
    ASSERT_NE(tt, nullptr);
    // A new turntable is off, has no input bound and has its motor at rest.
    EXPECT_FALSE(tt->state.power || tt->state.started || tt->state.needle_down || tt->gate.enabled);
    EXPECT_EQ(tt->in_target_speed, nullptr);
    EXPECT_EQ(tt->state.motor_speed, 0);
    // destroy returns null so a caller can clear its pointer in the same assignment, and a null
    // argument is accepted.
    EXPECT_EQ(turntable_destroy(tt), nullptr);
    EXPECT_EQ(turntable_destroy(nullptr), nullptr);
}

TEST(TurntableParameters, RampTimesGivePerStepChanges) {
    Platter p;
    // A one-second startup gives a per-step increment of ts times the full target speed; halving
    // the ramp time roughly doubles the decrement, to 42445.
    turntable_set_parameter(p.tt, TT_PARAM_STARTUP_TIME, kOne);
    EXPECT_EQ(p.tt->state.motor_target_incr, 21222); // frac_mul(6086, 3656560)
    turntable_set_parameter(p.tt, TT_PARAM_RAMP_TIME, kOne / 2);
    EXPECT_EQ(p.tt->state.motor_target_decr, 42445);
    turntable_set_parameter(p.tt, TT_PARAM_RELEASE_TIME, kOne);
    // The finger release increment is ts divided by the release time: 6086 for one second, 4 *
    // 6086 = 24344 for a quarter second.
    EXPECT_EQ(p.tt->state.finger_incr, 6086);
    turntable_set_parameter(p.tt, TT_PARAM_RELEASE_TIME, kOne / 4);
    EXPECT_EQ(p.tt->state.finger_incr, 24344);

    // finger_scale is set by hand so the zero-time cases show which parameter touches it: the
    // motor ramps leave it, while a zero release time clears it along with finger_incr.
    p.tt->state.finger_scale = kOne / 2;
    turntable_set_parameter(p.tt, TT_PARAM_STARTUP_TIME, 0);
    turntable_set_parameter(p.tt, TT_PARAM_RAMP_TIME, 0);
    EXPECT_EQ(p.tt->state.motor_target_incr, 0);
    EXPECT_EQ(p.tt->state.motor_target_decr, 0);
    EXPECT_EQ(p.tt->state.finger_scale, kOne / 2);
    turntable_set_parameter(p.tt, TT_PARAM_RELEASE_TIME, 0);
    EXPECT_EQ(p.tt->state.finger_incr, 0);
    EXPECT_EQ(p.tt->state.finger_scale, 0);
}

TEST(TurntableParameters, NegativeTimesAndUnknownParamsChangeNothing) {
    Platter p;
    turntable_set_parameter(p.tt, TT_PARAM_STARTUP_TIME, kOne);
    turntable_set_parameter(p.tt, TT_PARAM_RELEASE_TIME, kOne);
    p.tt->state.finger_scale = kOne / 3;
    turntable before;
    std::memcpy(&before, p.tt, sizeof before);
    // Negative times on all three ramps and an unknown parameter id must leave every byte of the
    // turntable as it was.
    turntable_set_parameter(p.tt, TT_PARAM_STARTUP_TIME, -1);
    turntable_set_parameter(p.tt, TT_PARAM_RAMP_TIME, -kOne);
    turntable_set_parameter(p.tt, TT_PARAM_RELEASE_TIME, -5);
    turntable_set_parameter(p.tt, static_cast<turntable_param>(7), kOne);
    EXPECT_EQ(std::memcmp(&before, p.tt, sizeof before), 0);
}

TEST(TurntableParameters, TinyTimesClampInsteadOfOverflowing) {
    Platter p;
    // Very small times make set_parameter print, so stdout is captured and discarded.
    testing::internal::CaptureStdout();
    turntable_set_parameter(p.tt, TT_PARAM_STARTUP_TIME, 1);
    turntable_set_parameter(p.tt, TT_PARAM_RELEASE_TIME, 1);
    testing::internal::GetCapturedStdout();
    // A one-unit time would give an increment beyond the Q12.20 range, so both increments clamp to
    // the largest value.
    EXPECT_EQ(p.tt->state.motor_target_incr, 0x7FFFFFFF);
    EXPECT_EQ(p.tt->state.finger_incr, 0x7FFFFFFF);
    // The clamped ramps still run: the target is reached in one step.
    turntable_event_start_fast(p.tt);
    p.step();
    EXPECT_EQ(p.tt->state.motor_target_speed, 3656560);
}

} // namespace
