// The control table: panel and computer messages, the sending pass and its pacing.
#include "padb_test_core.h"

#include "padbridge/pot_config.h"

#include <gtest/gtest.h>

namespace {

using padbtest::Bytes;
using padbtest::Core;

// Table 0 maps indexes 0-20 to the same cc, 21-64 to index-20 and 65-71 to index-1. Table 1 maps
// 0-43 to index+1, 44-49 to index+20, and gives 0 from 50 on. Relative inputs start centred; every
// other entry starts with no value.
TEST(PotDefaults, TableNumbers) {
    Core core;
    struct Case {
        int table, index, cc_in, cc_out;
    };
    const Case cases[] = {{0, 0, 0, 0},   {0, 20, 20, 20}, {0, 21, 1, 1},    {0, 64, 44, 44}, {0, 65, 64, 64},
                          {0, 71, 70, 70}, {1, 0, 1, 1},   {1, 43, 44, 44},  {1, 44, 64, 64}, {1, 49, 69, 69},
                          {1, 50, 0, 0},   {1, 71, 0, 0}};
    for (const Case &c : cases) {
        const t_pot_internal &e = core.pot(c.table, c.index);
        EXPECT_EQ(e.cc_in, c.cc_in) << c.table << "/" << c.index;
        EXPECT_EQ(e.cc_out, c.cc_out) << c.table << "/" << c.index;
        EXPECT_EQ(e.tick_sent_min, 2);
    }
    for (int i = 0; i < PADB_POTS; ++i) {
        EXPECT_EQ(core.pot(0, i).vv_in_msg_type, pot_is_relative_input(i) ? 1 : 0) << i;
        EXPECT_EQ(core.pot(0, i).vv, pot_is_relative_input(i) ? POT_CENTRE : POT_NO_VALUE) << i;
    }
}

// One panel input, the core's channel and how many passes must yield exactly sent.
struct PanelCase {
    const char *name;
    int channel;
    Bytes input;
    int passes;
    Bytes sent;
};

class PanelToComputer : public ::testing::TestWithParam<PanelCase> {};

// Outputs are mended first, as at start, before the panel bytes are parsed and the passes run.
TEST_P(PanelToComputer, Sends) {
    const PanelCase &c = GetParam();
    Core core(c.channel);
    pot_check_relative_outputs(*core);
    core.feed(PADB_PANEL, c.input);
    EXPECT_EQ(core.passes0(c.passes), c.sent);
}

// Any note-on velocity goes out as 127 on the core's channel, while note-off keeps its velocity. A
// press and release read together send only the release. Panel controller 64 leaves as cc 18 and
// controller 20 is ignored. On status 0xB0 the fader value is halved (0x7F gives 63), while 0xB1
// 0x7F gives 127. The ends 0 and 127 go out in the first pass; other values need two.
INSTANTIATE_TEST_SUITE_P(
    Pot, PanelToComputer,
    ::testing::Values(
        PanelCase{"note_on_any_velocity_as_127", 5, {0x90, 0x05, 0x01}, 1, {0x95, 0x05, 0x7F}},
        PanelCase{"note_off_keeps_velocity", 5, {0x80, 0x05, 0x22}, 1, {0x85, 0x05, 0x22}},
        PanelCase{"press_and_release_in_one_read", 0, {0x90, 0x05, 0x7F, 0x80, 0x05, 0x00}, 1, {0x80, 0x05, 0x00}},
        PanelCase{"notes_64_to_70", 2, {0x90, 0x46, 0x7F}, 1, {0x92, 0x46, 0x7F}},
        PanelCase{"note_45_unmapped", 0, {0x90, 0x2D, 0x7F}, 2, {}},
        PanelCase{"controller_64_is_18", 1, {0xB0, 0x40, 0x41}, 2, {0xB1, 0x12, 0x41}},
        PanelCase{"controller_20_ignored", 0, {0xB0, 0x14, 0x20}, 2, {}},
        PanelCase{"fader_b1_7f_is_127", 0, {0xB1, 0x00, 0x7F}, 1, {0xB0, 0x00, 0x7F}},
        PanelCase{"fader_b0_7f_is_63", 0, {0xB0, 0x00, 0x7F}, 2, {0xB0, 0x00, 0x3F}},
        PanelCase{"fader_mid_waits_two_passes", 0, {0xB0, 0x00, 0x40}, 1, {}},
        PanelCase{"fader_end_0_at_once", 0, {0xB0, 0x00, 0x00}, 1, {0xB0, 0x00, 0x00}}),
    [](const auto &param) { return std::string(param.param.name); });

// On channel 3, 0x06 halves to 3 and goes out after two passes. 0 goes out in the next pass, and
// 0x64 halves to 50 and waits two passes.
TEST(Pot, FaderPacing) {
    Core core(3);
    core.feed(0, {0xB0, 0x01, 0x06});  // 3
    EXPECT_EQ(core.passes0(2), (Bytes{0xB3, 0x01, 0x03}));
    core.feed(0, {0xB0, 0x01, 0x00});  // 0 goes out in the very next pass
    EXPECT_EQ(core.passes0(1), (Bytes{0xB3, 0x01, 0x00}));
    core.feed(0, {0xB0, 0x01, 0x64});  // 50 waits for two passes
    EXPECT_EQ(core.passes0(1), Bytes{});
    EXPECT_EQ(core.passes0(1), (Bytes{0xB3, 0x01, 0x32}));
    EXPECT_EQ(core.passes0(5), Bytes{}) << "an unchanged value is not sent again";
}

// With tick_sent_min 9, 127 still goes out at once, but 0x20, halved to 16, needs nine passes.
TEST(Pot, EndsGoOutAtOnceOnlyForAbsoluteInputs) {
    Core core;
    pot_apply_config(*core, "0 0 0 0 0 0 9 fader\n");
    core.feed(0, {0xB1, 0x00, 0x7F});
    EXPECT_EQ(core.passes0(1), (Bytes{0xB0, 0x00, 0x7F})) << "127 ignores tick_sent_min 9";
    core.feed(0, {0xB0, 0x00, 0x20});
    EXPECT_EQ(core.passes0(8), Bytes{});
    EXPECT_EQ(core.passes0(1), (Bytes{0xB0, 0x00, 0x10}));
}

// On channel 5, a computer note on an LED entry is written to the panel as a note-on on channel 0,
// and a repeated value is suppressed. A note-off on an entry with add_data darkens it with
// velocity 0. Without add_data the note-off's velocity is sent instead.
TEST(Pot, ComputerLedNotes) {
    Core core(5);
    pot_apply_config(*core, "56 36 36 2 0 0 2 play_a\n54 34 34 3 0 1 2 scratch_a\n23 3 3 0 0 0 2 ctl\n");
    struct Step {
        const char *name;
        Bytes input;
        Bytes panel;  // one message, or none
    };
    const Step steps[] = {
        {"note-on lights", {0x95, 0x24, 0x01}, {0x90, 0x24, 0x01}},
        {"same value again is not sent", {0x95, 0x24, 0x01}, {}},
        {"note-off with add_data darkens", {0x85, 0x22, 0x40}, {0x90, 0x22, 0x00}},
        {"note-off without add_data keeps its value", {0x85, 0x24, 0x40}, {0x90, 0x24, 0x40}},
        {"unknown note", {0x95, 0x7E, 0x01}, {}},
        {"other channel", {0x94, 0x24, 0x02}, {}},
    };
    for (const Step &s : steps) {
        core.sink.panel.clear();
        core.feed(1, s.input);
        pot_check_all(*core, PADB_COMPUTER);
        if (s.panel.empty())
            EXPECT_TRUE(core.sink.panel.empty()) << s.name;
        else
            EXPECT_EQ(core.sink.panel, std::vector<Bytes>{s.panel}) << s.name;
    }
}

// The reset entry (computer note 0x64) makes the next check send LEDs even when unchanged. The
// sends follow table order, so entry 56 comes first and then entry 81's own note 0x44.
TEST(Pot, LedResetSendsUnchangedLedsAgain) {
    Core core;
    pot_apply_config(*core, "56 36 36 2 0 0 2 play_a\n81 68 100 2 0 0 2 led_reset\n");
    core.feed(1, {0x90, 0x24, 0x01});
    pot_check_all(*core, 1);
    core.sink.panel.clear();
    core.feed(1, {0x90, 0x24, 0x01});
    pot_check_all(*core, 1);
    EXPECT_TRUE(core.sink.panel.empty());
    core.feed(1, {0x90, 0x64, 0x01});  // the reset entry, then the LED again
    core.feed(1, {0x90, 0x24, 0x01});
    pot_check_all(*core, 1);
    EXPECT_EQ(core.sink.panel, (std::vector<Bytes>{{0x90, 0x24, 0x01}, {0x90, 0x44, 0x01}}));
}

// Default entry 4 takes computer note 5, but is no LED entry. It is paced like a controller and
// sent as cc 5 only on the second check.
TEST(Pot, ControllerEntryReachedByNoteIsPacedController) {
    Core core(1);
    core.feed(1, {0x91, 0x05, 0x33});  // default entry 4: not an LED entry
    pot_check_all(*core, 1);
    EXPECT_TRUE(core.sink.panel.empty());
    pot_check_all(*core, 1);
    EXPECT_EQ(core.sink.panel, (std::vector<Bytes>{{0xB0, 0x05, 0x33}}));
}

// On channel 5, meter values arrive on ccs 20 and 21 and are written to the panel on ccs 48 and
// 49. 0 gives 48, 90 gives 53 and 127 gives 55, while cc 22 has no meter.
TEST(Pot, Meters) {
    struct Case {
        uint8_t number, value;
        Bytes panel;
    };
    const Case cases[] = {{20, 127, {0xB0, 0x30, 55}}, {20, 0, {0xB0, 0x30, 48}}, {21, 90, {0xB0, 0x31, 53}},
                          {22, 90, {}}};
    for (const Case &c : cases) {
        Core core(5);
        pot_apply_config(*core, "82 48 20 0 0 0 2 meter_a\n83 49 21 0 0 0 2 meter_b\n");
        core.feed(1, {0xB5, c.number, c.value});
        core.loop(2);
        if (c.panel.empty())
            EXPECT_TRUE(core.sink.panel.empty()) << int(c.number);
        else
            EXPECT_EQ(core.sink.panel, std::vector<Bytes>{c.panel}) << int(c.number);
    }
}

TEST(Pot, ButtonWithoutAStatusByteSendsNothing) {
    Core core;
    // data_type 1 on an LED entry centres its value; that is no note to send.
    pot_apply_config(*core, "56 36 36 2 1 0 2 play_a\n");
    // Three full loops must write nothing to either side.
    core.loop(3);
    EXPECT_TRUE(core.sink.panel.empty());
    EXPECT_TRUE(core.sink.computer.empty());
}

// Power-off happens on the release that follows a press on note 0x60, and only once. It also
// writes note 0x00 with velocity 0x5A to the panel.
TEST(Pot, PowerButton) {
    Core core;
    core.feed(0, {0x80, 0x60, 0x00});
    EXPECT_EQ(core.sink.powerOffs, 0) << "a release without a press does nothing";
    core.feed(0, {0x90, 0x60, 0x7F});
    EXPECT_EQ(core.sink.powerOffs, 0);
    core.feed(0, {0x80, 0x60, 0x00});
    EXPECT_EQ(core.sink.powerOffs, 1);
    EXPECT_EQ(core.sink.panel, (std::vector<Bytes>{{0x90, 0x00, 0x5A}}));
    EXPECT_EQ(core.passes0(3), Bytes{}) << "the button reaches no other use";
}

// At level 3 with verbose set, a note-off whose press was seen logs "ok" in lowercase hex. One
// without a press logs a miss.
TEST(Pot, NotePairingDebugLines) {
    Core core;
    core->msglevel = 3;
    core->verbose = 1;
    core.feed(0, {0x90, 0x2B, 0x7F, 0x80, 0x2B, 0x00, 0x80, 0x2C, 0x00});
    EXPECT_EQ(core.sink.debugged, "2B note-on\n<2b ok>\n <<<<<< 2c miss note-off >>>>>>> \n");
}

} // namespace
