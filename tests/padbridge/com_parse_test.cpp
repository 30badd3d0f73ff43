// The receive rings and the parser: what reaches the control table, what is forwarded, and
// how damaged or oversized input is handled.
#include "padb_test_core.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using padbtest::Bytes;
using padbtest::Core;

// buf_id 0 is the panel's ring and 1 the computer's; channel is the computer channel the core
// listens on; table, index and vv name the one entry expected to change and its new value.
struct ParseCase {
    const char *name;
    int buf_id;
    int channel;
    Bytes input;
    int table;  // entry expected to change, -1: none
    int index;
    uint16_t vv;
    int leftInRing;  // data bytes after a dropped status wait for more before they go
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ReachesTheTable) {
    const ParseCase &c = GetParam();
    Core core(c.channel);
    core.feed(c.buf_id, c.input);
    // Bytes the parser could not yet use stay in the ring, so the count left there is checked as
    // well as the table.
    EXPECT_EQ(core->rings[c.buf_id].com_rx_len, c.leftInRing);
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < PADB_POTS; ++i) {
            const bool expected = t == c.table && i == c.index;
            // The reset centres entries 12-15 and 18 of either table.
            const uint16_t resetValue = pot_is_relative_input(i) ? POT_CENTRE : POT_NO_VALUE;
            EXPECT_EQ(core.pot(t, i).vv, expected ? c.vv : resetValue) << "table " << t << " entry " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Parser, ParseTable,
    ::testing::Values(
        ParseCase{"computer_note_on_its_channel", 1, 5, {0x95, 0x10, 0x7F}, 1, 15, 0x907F, 0},
        ParseCase{"computer_note_other_channel", 1, 4, {0x95, 0x10, 0x7F}, -1, 0, 0, 2},
        ParseCase{"panel_note_channel_1_dropped", 0, 0, {0x91, 0x10, 0x7F}, -1, 0, 0, 2},
        ParseCase{"panel_controller_channel_3", 0, 0, {0xB3, 0x10, 0x40}, 0, 16, 0x60, 0},
        ParseCase{"status_then_status", 0, 0, {0x90, 0x90, 0x10, 0x7F}, 0, 36, 0x907F, 0},
        ParseCase{"second_data_byte_is_status", 0, 0, {0x90, 0x05, 0x90, 0x06, 0x01}, 0, 26, 0x907F, 0},
        ParseCase{"two_bytes_wait", 0, 0, {0x90, 0x05}, -1, 0, 0, 2},
        ParseCase{"running_status_dropped", 0, 0, {0x90, 0x05, 0x7F, 0x06, 0x7F, 0x01}, 0, 25, 0x907F, 2},
        ParseCase{"stray_f0_then_note", 0, 0, {0xF0, 0x90, 0x05, 0x7F}, 0, 25, 0x907F, 0},
        ParseCase{"stray_f0_from_computer", 1, 2, {0xF0, 0x92, 0x05, 0x7F}, 1, 4, 0x907F, 0},
        ParseCase{"program_change_dropped", 0, 0, {0xC0, 0x05, 0x7F}, -1, 0, 0, 2},
        ParseCase{"computer_controller_kind_b0_only", 1, 0, {0xB0, 0x00, 0x7F}, 1, 61, 55, 0},
        ParseCase{"real_time_outside_sysex_dropped", 0, 0, {0xF8, 0x90, 0x05, 0x7F}, 0, 25, 0x907F, 0}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ComRing, ReadTakesOnlyTheRoomLeft) {
    // The ring holds 256 bytes. An unfinished SysEx keeps its 10 bytes, leaving 246 free, so a put
    // of 300 takes exactly 246 and a put into the full ring takes none.
    Core core;
    Bytes open(10, 0x01);
    open[0] = 0xF0;
    EXPECT_EQ(core.feed(0, open), 10u);  // an unfinished SysEx stays
    EXPECT_EQ(com_rx_room(*core, 0), 246);
    EXPECT_EQ(com_rx_put(*core, Bytes(300, 0x01), 0), 246u);
    EXPECT_EQ(core->rings[0].com_rx_len, 256);
    EXPECT_EQ(com_rx_put(*core, Bytes(3, 0x01), 0), 0u);
}

TEST(ComRing, PanelSysexWrappingTheRingEndIsForwardedIntact) {
    Core core;
    // 250 data bytes that the parser drops (the last two wait) move the write position to 250.
    core.feed(0, Bytes(250, 0x05));
    ASSERT_EQ(core->rings[0].com_rx_buf_w, 250);
    ASSERT_EQ(core->rings[0].com_rx_len, 2);
    const Bytes reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x01, 0x5A, 0x2C,
                         0x01, 0x11, 0x22, 0x01, 0x02, 0x03, 0x04, 0xF7};
    core.feed(0, reply);
    midi_flush(*core);
    EXPECT_EQ(core.sink.computerStream(), reply);
}

TEST(ComRing, PanelSysexInTwoReadsIsForwardedOnceWhole) {
    Core core;
    // The first part has no F7, so nothing is forwarded until the second read completes the
    // message, which then goes out as one.
    core.feed(0, {0xF0, 0x00, 0x01, 0x5A});
    midi_flush(*core);
    EXPECT_TRUE(core.sink.computer.empty());
    core.feed(0, {0x7F, 0xF7});
    midi_flush(*core);
    EXPECT_EQ(core.sink.computerStream(), (Bytes{0xF0, 0x00, 0x01, 0x5A, 0x7F, 0xF7}));
}

TEST(ComRing, SysexEdges) {
    struct Case {
        const char *name;
        Bytes input;
        Bytes forwarded;
    };
    // Real-time bytes are cut out of a SysEx; a new F0 or a status byte abandons the unfinished
    // one. Every case must leave the ring empty.
    const Case cases[] = {
        {"real-time bytes inside are skipped", {0xF0, 0x7E, 0xF8, 0x00, 0xFE, 0xF7}, {0xF0, 0x7E, 0x00, 0xF7}},
        {"a second F0 ends the first", {0xF0, 0x01, 0x02, 0xF0, 0x03, 0xF7}, {0xF0, 0x03, 0xF7}},
        {"a note ends an unfinished one", {0xF0, 0x01, 0x90, 0x05, 0x7F, 0xF0, 0x04, 0xF7},
         {0xF0, 0x04, 0xF7}},
    };
    for (const Case &c : cases) {
        Core core;
        core.feed(0, c.input);
        midi_flush(*core);
        EXPECT_EQ(core.sink.computerStream(), c.forwarded) << c.name;
        EXPECT_EQ(core->rings[0].com_rx_len, 0) << c.name;
    }
}

TEST(ComRing, FullRingWithoutAnEndIsEmptied) {
    Core core;
    // A ring filled by a SysEx that never ends is emptied, so a later note is still parsed.
    Bytes open(PADB_RING_SIZE, 0x11);
    open[0] = 0xF0;
    core.feed(0, open);
    EXPECT_EQ(core->rings[0].com_rx_len, 0);
    core.feed(0, {0x90, 0x05, 0x7F});
    EXPECT_EQ(core.pot(0, 25).vv, 0x907F);
}

TEST(ComRing, SysexFillingTheWholeRingGoesOutWhole) {
    Core core;
    Bytes sysex(PADB_RING_SIZE);
    std::iota(sysex.begin(), sysex.end(), uint8_t{0});
    // Masking to 7 bits makes every byte a data byte, so only the F0 and F7 set at either end
    // frame the message, which must go out as a single message of the full ring size.
    for (uint8_t &b : sysex) b &= 0x7F;
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    core.feed(0, sysex);
    midi_flush(*core);
    EXPECT_EQ(core.sink.computerStream(), sysex);
    ASSERT_EQ(core.sink.computer.size(), 1u);
}

TEST(ComRing, IdentityRequestFromTheComputer) {
    // Core(3) listens on channel 3. An identity request for device 0 is dropped; the all-devices
    // request (0x7F) is passed to the panel and only raises the request task. The table is reset
    // when that task is taken, which clears vv and vv_sent and leaves the report task pending;
    // taking it a second time returns false.
    Core core(3);
    core.pot(0, 0).vv = 17;
    core.pot(0, 0).vv_sent = 12;
    core.feed(1, {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7});
    EXPECT_TRUE(core.sink.panel.empty()) << "another device id is dropped";
    EXPECT_EQ(core->task_mask.load(), 0u);
    core.feed(1, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
    ASSERT_EQ(core.sink.panel.size(), 1u);
    EXPECT_EQ(core.sink.panel[0], (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(core.pot(0, 0).vv, 17) << "table 0 is reset by the serial thread only";
    EXPECT_EQ(core->task_mask.load(), PADB_TASK_REQUEST);
    EXPECT_TRUE(padb_task_take_request(*core));
    EXPECT_FALSE(padb_task_take_request(*core)) << "one reset per request";
    EXPECT_EQ(core.pot(0, 0).vv, POT_NO_VALUE);
    EXPECT_EQ(core.pot(0, 0).vv_sent, POT_NO_VALUE);
    EXPECT_EQ(core->task_mask.load(), PADB_TASK_REPORT);
    EXPECT_TRUE(core.sink.computer.empty());
}

TEST(ComRing, ComputerBytesOnOtherChannelsAreDroppedOneByOne) {
    // The channel-4 note is dropped byte by byte rather than as a whole, so the 0x95 status that
    // follows still starts a note, which lands in entry 32.
    Core core(5);
    core.feed(1, {0x94, 0x20, 0x7F, 0x95, 0x21, 0x7F});
    EXPECT_EQ(core.pot(1, 31).vv, POT_NO_VALUE);
    EXPECT_EQ(core.pot(1, 32).vv, 0x907F);
}

TEST(ComRing, ReadHelpersPrintAtTrafficLevel) {
    Core core;
    // At message level 20, both read helpers and the ring put print their traffic into the sink's
    // debug text.
    core->msglevel = 20;
    const Bytes note = {0x90, 0x05, 0x7F};
    EXPECT_EQ(com_rx_from_panel(*core, note), 3u);
    EXPECT_EQ(com_rx_from_computer(*core, note), 3u);
    EXPECT_NE(core.sink.debugged.find("Got 3 with 0: 90 \n"), std::string::npos);
    EXPECT_NE(core.sink.debugged.find("receive 3 from midi \n"), std::string::npos);
    EXPECT_NE(core.sink.debugged.find("put 3 data in buffer 1 \n"), std::string::npos);
}

} // namespace
