// The assertion reporter prints the first failed check of the process, with a dump, and
// nothing for later ones. It runs in a process of its own for that reason.
#include "snd/playback/pb_harness.h"

#include <gtest/gtest.h>

using namespace pbtest;

TEST(PbAssert, OnlyTheFirstFailurePrints) {
    LogCapture log;
    Deck d;
    d.load(44100);
    ASSERT_EQ(pb_assert_failures(), 0u);
    u32 blen = 0;
    pb_controller_postprocess_stitch(d.pb, 1, nullptr, &blen);
    // The second: the play position outside the shortened time line.
    d.pb->vpos = s64{0x30000} << 16;
    pb_controller_event_update_length(d.pb, 100);
    EXPECT_EQ(pb_assert_failures(), 2u);
    EXPECT_EQ(log.count("pb_control assertion failure"), 1u);
    EXPECT_EQ(log.text().rfind("pb_control assertion failure, \"bpos_stitch && blen_stitch\" (line ", 0), 0u) << log.text();
    EXPECT_TRUE(contains_pattern(log.text(), "\"bpos_stitch && blen_stitch\" (line +)\n")) << log.text();
    // The dump follows the line.
    EXPECT_NE(log.text().find("\tdecode_state: DECODE_OFF\n"), std::string::npos);
    EXPECT_EQ(log.text().find("point_in_range"), std::string::npos);
    // Execution went on after each failed check.
    EXPECT_EQ(d.pb->rsong.len, 100u);
    d.period();
}
