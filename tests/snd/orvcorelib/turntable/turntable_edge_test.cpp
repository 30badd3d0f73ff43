// Worked examples and edge cases of the turntable step: output rounding, finger angle seam,
// slip reversals, negative targets, saturation warnings and hostile inputs.
#include "turntable_test_support.h"

#include <climits>
#include <string>
#include <vector>

namespace {

using orvtest::kOne;
using orvtest::kStepsPerSecond;
using orvtest::Platter;

// Pi in Q12.20, truncated; the finger angle wraps at plus or minus this value.
constexpr frac_t kPi = 3294198;

// Splits captured output at newlines: a trailing newline adds no empty last entry, text without
// one keeps its last piece, and empty text gives no lines.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

TEST(TurntableOutput, SpeedRoundingToMinusOneIsWrittenAsZero) {
    Platter p;
    // A release time of one step puts the whole weight on the finger's tracked speed at once.
    turntable_set_parameter(p.tt, TT_PARAM_RELEASE_TIME, 6086);
    turntable_event_start(p.tt);
    const frac_t m1 = kOne;
    // The tracker sees a move of -1, then +1 against its prediction: its speed goes 0, -70, -1.
    const frac_t angles[] = {m1, m1 - 1, m1 - 1};
    const frac_t speeds[] = {0, -70, -1};
    const frac_t outputs[] = {0, -21, 0}; // -1 * 0.286765 floors to -1, written as 0
    // Each step feeds one finger angle and then checks both the written output and the speed the
    // tracker kept; at -70 the output floors to -21, since -70 * 0.286765 = -20.07.
    for (int i = 0; i < 3; ++i) {
        p.touch(angles[i]);
        EXPECT_EQ(p.step(), outputs[i]) << "step " << i;
        EXPECT_EQ(p.tt->state.prev_finger_speed, speeds[i]) << "step " << i;
    }
}

TEST(TurntableFinger, AngleSeamIsASmallForwardMove) {
    Platter p;
    // Starting just below +pi makes the next touch, just above -pi, a short forward move across
    // the seam instead of almost a full turn backward.
    p.touch(kPi - 198);
    p.step();
    p.touch(-kPi + 198);
    p.step();
    // Residual -6588000 wraps to +397: speed frac_mul(397, 69.6993), position past +pi wraps.
    EXPECT_EQ(p.tt->state.prev_finger_speed, 27670);
    EXPECT_EQ(p.tt->state.prev_finger_pos, kPi - 198 + 276 - 6588397);
}

TEST(TurntableClutch, ReversedSlipCountsAsMatchingVelocities) {
    struct Case {
        frac_t recordSpeed; // finger and platter stand still, so the slip is -recordSpeed
        s8 previousDir;
        bool locks;
    };
    // A slip whose sign is opposite to the one recorded on the previous step counts as matching
    // and locks; a slip in the same direction as before does not, and zero slip locks only when
    // the previous direction was also zero.
    const Case cases[] = {
        {1000, 1, true}, {-1000, -1, true}, {1000, -1, false}, {-1000, 1, false}, {0, 0, true}, {0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.recordSpeed << " after " << int{c.previousDir});
        {
            // The finger clutch comes first: a still touch at angle zero against a record that is
            // already turning.
            Platter finger;
            turntable_set_parameter(finger.tt, TT_PARAM_RELEASE_TIME, kOne);
            finger.tt->state.record_speed = c.recordSpeed;
            finger.tt->state.dir_finger_slip = c.previousDir;
            finger.touch(0);
            finger.step();
            EXPECT_EQ(finger.tt->state.finger_locked, c.locks);
            // Afterwards the stored direction is the sign of the slip, which is the opposite of
            // the sign of the record speed.
            EXPECT_EQ(finger.tt->state.dir_finger_slip, c.recordSpeed > 0 ? -1 : (c.recordSpeed < 0 ? 1 : 0));
        }
        {
            // The platter clutch comes next: the motor is never started, so the platter stands
            // still and the same rule must hold for dir_motor_slip.
            Platter platter;
            turntable_set_parameter(platter.tt, TT_PARAM_RELEASE_TIME, kOne);
            platter.tt->state.record_speed = c.recordSpeed;
            platter.tt->state.dir_motor_slip = c.previousDir;
            platter.step();
            EXPECT_EQ(platter.tt->state.platter_locked, c.locks);
        }
    }
}

TEST(TurntableGate, NegativeTargetKeepsTheGateUntilATouch) {
    Platter p;
    // With a negative target speed, the written output holds at one value for three seconds after
    // start, and the gate stays on.
    p.target = -kOne;
    turntable_event_start(p.tt);
    for (int i = 0; i < 3 * kStepsPerSecond; ++i) ASSERT_EQ(p.step(), -1048574) << "step " << i;
    EXPECT_TRUE(p.tt->gate.enabled);
    // Only a finger touch turns the gate off.
    p.touch(0);
    p.step();
    EXPECT_FALSE(p.tt->gate.enabled);
}

TEST(TurntableWarnings, AtMostOneLinePerTurntablePerSecondWithACount) {
    Platter p;
    p.target = 1000 * kOne; // 3487 rad/s: beyond the model's range
    turntable_event_start(p.tt);
    testing::internal::CaptureStdout();
    // Every step spent in saturation is counted, but the step itself prints nothing.
    p.run(3 * kStepsPerSecond);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // the real-time step never prints
    EXPECT_GE(p.tt->warnings.total, static_cast<u32>(3 * kStepsPerSecond));
    testing::internal::CaptureStdout();
    // Reporting prints one line per second of warnings, so three seconds give three lines.
    EXPECT_EQ(turntable_report_warnings(p.tt), 3u);
    const std::vector<std::string> printed = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(printed.size(), 3u);
    // The first record is printed with its values and no count.
    EXPECT_EQ(printed[0], "WARNING: TT near saturation: 1000.000000 * 3.487167 = 2047.999999 (max 2048)");
    for (size_t i = 1; i < printed.size(); ++i) {
        const size_t at = printed[i].find(" [");
        ASSERT_NE(at, std::string::npos) << printed[i];
        EXPECT_EQ(printed[i].compare(0, 29, "WARNING: TT near saturation: "), 0);
        // Each later line carries how many warnings of its second were folded away, which is at
        // least one second of steps minus the one printed.
        const unsigned leftOut = std::stoul(printed[i].substr(at + 2));
        EXPECT_GE(leftOut, static_cast<unsigned>(kStepsPerSecond - 1));
        EXPECT_EQ(printed[i].substr(printed[i].size() - 15), " more left out]");
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(turntable_report_warnings(p.tt), 0u); // each record is printed once
    EXPECT_EQ(turntable_report_warnings(nullptr), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TurntableWarnings, EachTurntableHasItsOwnLimitAndNormalPlayIsSilent) {
    Platter quiet;
    turntable_event_start(quiet.tt);
    // a and b saturate for only ten steps each, well inside one second, so each gives exactly one
    // line; quiet plays a normal target for two seconds and gives none.
    Platter a, b;
    a.target = b.target = 1000 * kOne;
    turntable_event_start(a.tt);
    turntable_event_start(b.tt);
    for (int i = 0; i < 2 * kStepsPerSecond; ++i) {
        quiet.step();
        if (i < 10) {
            a.step();
            b.step();
        }
    }
    testing::internal::CaptureStdout();
    const u32 printed = turntable_report_warnings(quiet.tt) + turntable_report_warnings(a.tt) +
                        turntable_report_warnings(b.tt);
    EXPECT_EQ(lines(testing::internal::GetCapturedStdout()).size(), 2u);
    EXPECT_EQ(printed, 2u);
    EXPECT_EQ(quiet.tt->warnings.total, 0u);
}

// Unreported records fill the turntable's ring; what does not fit is counted as left out and
// reported with the next record that fits.
TEST(TurntableWarnings, AFullRingFoldsFurtherWarningsIntoTheNextLine) {
    Platter p;
    p.target = 1000 * kOne;
    turntable_event_start(p.tt);
    // This runs more seconds of saturation than the ring has slots, so the last three seconds do
    // not fit.
    const int seconds = static_cast<int>(TT_WARNING_SLOTS) + 3;
    p.run(seconds * kStepsPerSecond);
    testing::internal::CaptureStdout();
    // The first report empties the ring, one line per slot.
    EXPECT_EQ(turntable_report_warnings(p.tt), TT_WARNING_SLOTS);
    testing::internal::GetCapturedStdout();
    // One more second of saturation gives one new record, and that record carries the count of
    // everything left out while the ring was full.
    p.run(kStepsPerSecond);
    testing::internal::CaptureStdout();
    EXPECT_EQ(turntable_report_warnings(p.tt), 1u);
    const std::vector<std::string> printed = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(printed.size(), 1u);
    const size_t at = printed[0].find(" [");
    ASSERT_NE(at, std::string::npos) << printed[0];
    // At least the three seconds of steps that did not fit are counted as left out.
    EXPECT_GE(std::stoul(printed[0].substr(at + 2)), static_cast<unsigned long>(3 * kStepsPerSecond));
}

TEST(TurntableHostileInputs, ExtremeInputsSaturateAndTheModelRecovers) {
    struct Case {
        frac_t target, radius, angle, force;
        frac_t releaseTime;
    };
    // Each row pairs extreme target, radius, angle and force values with a release time ranging
    // from zero through one unit to a full second.
    const Case cases[] = {
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0}, {INT_MIN, INT_MIN, INT_MIN, INT_MAX, kOne},
        {INT_MAX, INT_MIN, INT_MIN, INT_MAX, 1}, {INT_MIN, INT_MAX, INT_MAX, 1, kOne / 10},
        {-2048 * kOne + 1, kOne, 0, INT_MAX, 1}, {0, INT_MAX, INT_MIN, INT_MAX, kOne},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " " << c.radius << " " << c.angle << " " << c.force);
        Platter p;
        // The one-unit ramp times and the saturation make the model print, so stdout is captured
        // for the whole run and discarded.
        testing::internal::CaptureStdout();
        turntable_set_parameter(p.tt, TT_PARAM_STARTUP_TIME, 1);
        turntable_set_parameter(p.tt, TT_PARAM_RAMP_TIME, 1);
        turntable_set_parameter(p.tt, TT_PARAM_RELEASE_TIME, c.releaseTime);
        turntable_event_start(p.tt);
        p.target = c.target;
        p.radius = c.radius;
        for (int i = 0; i < kStepsPerSecond; ++i) {
            // The finger taps and jumps across its whole range.
            p.force = (i / 7) % 2 ? c.force : 0;
            // On every third step the angle swaps to minus half the extreme, so the finger jumps
            // across its range.
            p.angle = (i % 3) ? c.angle : -c.angle / 2;
            p.step();
            // Every fifty steps the motor speed is also forced straight to the extreme target.
            if (i % 50 == 0) turntable_event_jump_speed(p.tt, c.target);
        }
        // A fast stop, ten steps, then an instant stop must leave the motor at rest whatever state
        // the extremes produced.
        turntable_event_stop_fast(p.tt);
        p.run(10);
        turntable_event_stop_instant(p.tt);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(p.tt->state.motor_speed, 0);
        // Sane inputs again: the model plays as if nothing had happened.
        p.target = kOne;
        p.force = 0;
        // Zero startup and release times, as in the zero-time parameter test; after three seconds
        // the output must be within 1% of the unit target.
        turntable_set_parameter(p.tt, TT_PARAM_STARTUP_TIME, 0);
        turntable_set_parameter(p.tt, TT_PARAM_RELEASE_TIME, 0);
        turntable_event_start(p.tt);
        const frac_t out = p.run(3 * kStepsPerSecond);
        EXPECT_NEAR(out, kOne, 0.01 * kOne);
    }
}

TEST(TurntableHostileInputs, UnboundInputsAndNullTurntablesAreIgnored) {
    turntable *tt = turntable_new();
    ASSERT_NE(tt, nullptr);
    // A fresh turntable has no inputs bound, so processing it must change nothing, and every entry
    // point ignores a null turntable.
    turntable_process(tt);
    turntable_process(nullptr);
    turntable_event_start(nullptr);
    turntable_event_jump_speed(nullptr, kOne);
    turntable_set_parameter(nullptr, TT_PARAM_RAMP_TIME, kOne);
    EXPECT_EQ(tt->state.motor_speed, 0);
    turntable_destroy(tt);
}

} // namespace
