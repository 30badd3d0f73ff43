// Relative (platter) entries: steps of the zoom divisor, the carried remainder, large moves,
// coming to rest, and the paired platter entries.
#include "padb_test_core.h"

#include "padbridge/pot_config.h"

#include <gtest/gtest.h>

namespace {

using padbtest::Bytes;
using padbtest::Core;

// Platters 12/13 (cc 12, 13) and their second motion 14/15 (cc 31, 32), zoom 4 (add_data 0x20).
constexpr const char *kPlatters = "12 12 12 0 1 32 2 jog_a\n"
                                  "13 13 13 0 1 32 2 jog_b\n"
                                  "14 14 31 0 1 32 2 scratch_a\n"
                                  "15 15 32 0 1 32 2 scratch_b\n";

// A relative report: 0x40 means no movement and delta must stay within -64 to 63 to fit seven
// bits.
Bytes move(uint8_t number, int delta) {
    return {0xB0, number, static_cast<uint8_t>(0x40 + delta)};
}

// One stage of a sequence: an optional panel input, the number of sending passes, and every byte
// they must write.
struct Step {
    Bytes input;
    int passes;
    Bytes sent;
};

// Each sequence starts from a fresh core with the platter configuration, so no remainder is
// carried between sequences.
void run(const char *name, const std::vector<Step> &steps) {
    Core core;
    pot_apply_config(*core, kPlatters);
    int n = 0;
    for (const Step &s : steps) {
        if (!s.input.empty()) core.feed(0, s.input);
        EXPECT_EQ(core.passes0(s.passes), s.sent) << name << ", step " << n;
        ++n;
    }
}

// At zoom 4, +10 makes two steps (0x42) and carries 2. Adding +2 makes 4, one step (0x41).
TEST(PotRelative, Sequences) {
    run("+10 sends 0x42 and carries 2; +2 then makes a whole step",
        {{move(14, 10), 2, {0xB0, 0x1F, 0x42}}, {move(14, 2), 2, {0xB0, 0x1F, 0x41}}});
    // -9 makes -2 steps (0x3E) and carries -1; -1 plus -3 is -4, one step back (0x3F).
    run("backward", {{move(14, -9), 2, {0xB0, 0x1F, 0x3E}}, {move(14, -3), 2, {0xB0, 0x1F, 0x3F}}});
    // 3 is under a step, so four passes send nothing; +1 makes 4 and sends 0x41.
    run("less than a step waits", {{move(14, 3), 4, {}}, {move(14, 1), 1, {0xB0, 0x1F, 0x41}}});
    // Four reports of +63 and one of +48 make 300, which is 75 steps; the step is capped at 63,
    // giving 0x7F.
    run("+300 sends 127", {{Bytes{0xB0, 0x0E, 0x7F, 0xB0, 0x0E, 0x7F, 0xB0, 0x0E, 0x7F, 0xB0, 0x0E, 0x7F,
                                  0xB0, 0x0E, 0x70},
                            2,
                            {0xB0, 0x1F, 0x7F}}});
    // The mirror case: -300 is capped at -63, sent as 0x01.
    run("-300 sends 1", {{Bytes{0xB0, 0x0E, 0x01, 0xB0, 0x0E, 0x01, 0xB0, 0x0E, 0x01, 0xB0, 0x0E, 0x01,
                                0xB0, 0x0E, 0x10},
                          2,
                          {0xB0, 0x1F, 0x01}}});
    // A rest report after movement sends one centred value, then six idle passes stay quiet.
    run("entry 14 coming to rest sends one 0x40",
        {{move(14, 10), 2, {0xB0, 0x1F, 0x42}}, {move(14, 0), 2, {0xB0, 0x1F, 0x40}}, {{}, 6, {}}});
    // Rest without any movement before it sends nothing.
    run("at rest without a move: nothing", {{move(14, 0), 4, {}}});
    run("entry 12 resting stops entry 14, no 0x40 of its own",
        {{move(14, 10), 2, {0xB0, 0x1F, 0x42}},
         {move(12, 10), 2, {0xB0, 0x1F, 0x43}},  // 14 follows 12 (2 carried + 10); 12's step is dropped
         {move(12, 0), 2, {0xB0, 0x1F, 0x40}},
         {{}, 6, {}}});
    // Entry 12 on its own sends its steps on cc 12; at rest it sends no centred value.
    run("entry 12 alone", {{move(12, 8), 2, {0xB0, 0x0C, 0x42}}, {move(12, 0), 4, {}}});
}

// After +10 the counter holds the centre plus the carried 2, and vv_sent stays at the centre. A
// rest report raises a bit above the count (0xC002), and the passes clear both that bit and the
// motion flag.
TEST(PotRelative, RecentreLeavesSentAtTheBase) {
    Core core;
    pot_apply_config(*core, kPlatters);
    core.feed(0, move(14, 10));
    core.passes0(2);
    EXPECT_EQ(core.pot(0, 14).vv, 0x4002);
    EXPECT_EQ(core.pot(0, 14).vv_sent, 0x4000);
    EXPECT_NE(core.pot(0, 14).pot_status & POT_IN_MOTION, 0u);
    core.feed(0, move(14, 0));
    EXPECT_EQ(core.pot(0, 14).vv, 0xC002);
    core.passes0(2);
    EXPECT_EQ(core.pot(0, 14).vv & POT_REST_BIT, 0);
    EXPECT_EQ(core.pot(0, 14).pot_status & POT_IN_MOTION, 0u);
}

// On channel 2 both first reports come out as the single step 0x01, on out ccs 7 and 8, whether
// the value is high (127) or low (2).
TEST(PotRelative, FirstReportIsCappedLikeALargeMove) {
    Core core(2);
    // A fader (absolute input) with a relative output: after a reset its last value is "none".
    pot_apply_config(*core, "0 0 7 0 1 0 2 fader\n1 1 8 0 1 0 2 fader\n");
    pot_reset_vv(*core, 0);
    core.feed(0, {0xB1, 0x00, 0x7F, 0xB0, 0x01, 0x02});
    const Bytes sent = core.passes0(2);
    EXPECT_EQ(sent, (Bytes{0xB2, 0x07, 0x01, 0xB2, 0x08, 0x01}));
}

// Without a sent value, centre+9 sends two steps and keeps the remainder 1; centre+3 is less than
// one step of 4.
TEST(PotRelative, FirstReportNearTheCentre) {
    Core core;
    pot_apply_config(*core, kPlatters);
    t_pot_internal &e = core.pot(0, 14);
    e.vv_sent = POT_NO_VALUE;
    e.vv = 0x4000 + 9;
    EXPECT_EQ(core.passes0(2), (Bytes{0xB0, 0x1F, 0x42}));
    EXPECT_EQ(e.vv, 0x4001);
    e.vv_sent = POT_NO_VALUE;
    e.vv = 0x4000 + 3;
    EXPECT_EQ(core.passes0(4), Bytes{}) << "less than a step";
}

// 2000 times +63 is 126000, which runs past 0xFFFF. The pass still writes one controller message
// with a valid seven-bit data byte, and further passes carry on.
TEST(PotRelative, CountersWrapInSixteenBits) {
    Core core;
    pot_apply_config(*core, "14 14 31 0 1 0 2 scratch_a\n");
    // 2000 reads of +63 without a pass run the counter through 0xFFFF.
    for (int i = 0; i < 2000; ++i) core.feed(0, move(14, 63));
    const Bytes sent = core.passes0(2);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_LT(sent[2], 0x80);
    for (int i = 0; i < 10; ++i) core.passes0(1);
}

// Entry 14's absolute output is turned into a relative one with its zoom nibble cleared, and the
// warning lists the relative inputs so mended. At zoom 1 on channel 1, +5 goes out as 0x45.
TEST(PotRelative, AbsoluteOutputOfARelativeInputIsMended) {
    Core core(1);
    pot_apply_config(*core, "14 14 31 0 0 48 2 scratch_a\n12 12 12 0 1 32 2 jog_a\n");
    EXPECT_EQ(core.sink.printed,
              "warning: relative inputs 13 14 15 18 had an absolute output; they send relative steps at zoom 1\n");
    EXPECT_EQ(core.pot(0, 14).vv_out_msg_type, 1);
    EXPECT_EQ(core.pot(0, 14).add_data >> 4, 0);
    EXPECT_EQ(core.pot(0, 12).add_data, 32) << "a configured relative output is kept";
    core.feed(0, move(14, 5));
    EXPECT_EQ(core.passes0(2), (Bytes{0xB1, 0x1F, 0x45}));
}

// Without mending, three reports of +63 give 0x4000 + 189 = 0x40BD. The absolute output sends its
// low seven bits, 0x3D.
TEST(PotRelative, UnmendedAbsoluteOutputStillSendsSevenBits) {
    Core core;  // the default table, no configuration read
    for (int i = 0; i < 3; ++i) core.feed(0, {0xB0, 0x40, 0x7F});  // entry 18 at 0x40BD
    EXPECT_EQ(core.passes0(2), (Bytes{0xB0, 0x12, 0x3D}));
}

} // namespace
