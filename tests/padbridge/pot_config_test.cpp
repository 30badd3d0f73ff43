// The control configuration and preset readers.
#include "padb_test_core.h"

#include "padbridge/pot_config.h"

#include <gtest/gtest.h>

namespace {

using padbtest::Core;
using padbtest::fixtureDir;

// The cc_in and cc_out one entry of one table should hold.
struct Cc {
    int table, index, cc_in, cc_out;
};

// Both fields are compared, and a failure names the line and the entry.
void expectCc(Core &core, const Cc &c, const std::string &what) {
    EXPECT_EQ(core.pot(c.table, c.index).cc_in, c.cc_in) << what << " table " << c.table << " entry " << c.index;
    EXPECT_EQ(core.pot(c.table, c.index).cc_out, c.cc_out) << what << " table " << c.table << " entry " << c.index;
}

// Each line goes into a fresh core and is compared with a reference that only had
// pot_check_relative_outputs applied, so both cores start from the same mended defaults.
TEST(PotConfig, LinesAgainstBothTables) {
    struct Case {
        const char *line;
        std::vector<Cc> after;  // entries compared (all others keep their defaults)
    };
    // In these cases indexes 0-20 reach only table 0, and 21-71 reach table 0 plus table 1 at
    // index-21 with the two ccs swapped. Indexes 72-92 reach only table 1, while 93 and -1 reach
    // nothing. Ccs must lie in 0-127. A cf_cc of -1 keeps the default cc_in: entry 30 gives 30-20
    // = 10. The name may be missing, but a seventh field may not. Unreadable or overflowing
    // numbers, '#', and leading blanks or tabs reject the whole line.
    const Case cases[] = {
        {"-1 5 6 0 0 0 2 minus", {}},
        {"0 40 41 0 0 0 2 fader", {{0, 0, 40, 41}}},
        {"20 40 41 0 0 0 2 last_control", {{0, 20, 40, 41}}},
        {"21 40 41 2 0 0 2 first_button", {{0, 21, 40, 41}, {1, 0, 41, 40}}},
        {"71 40 41 2 0 0 2 last_button", {{0, 71, 40, 41}, {1, 50, 41, 40}}},
        {"72 40 41 2 0 0 2 table1_only", {{1, 51, 41, 40}}},
        {"92 40 41 2 0 0 2 last_of_table1", {{1, 71, 41, 40}}},
        {"93 40 41 2 0 0 2 beyond", {}},
        {"30 200 41 2 0 0 2 cf_cc_200", {}},
        {"30 40 200 2 0 0 2 app_cc_200", {}},
        {"30 40 -2 2 0 0 2 app_cc_negative", {}},
        {"30 -2 41 2 0 0 2 cf_cc_minus_2", {}},
        {"30 -1 41 2 0 0 2 cf_cc_not_given", {{0, 30, 10, 41}, {1, 9, 41, 10}}},
        {"30 127 0 2 0 0 2 edges", {{0, 30, 127, 0}, {1, 9, 0, 127}}},
        {"30 40 41 2 0 0 2", {{0, 30, 40, 41}, {1, 9, 41, 40}}},
        {"30 40 41 2 0 0", {}},
        {"30 40 x 2 0 0 2 unreadable", {}},
        {"30 40 41 2 0 0 nine", {}},
        {"30 40 41 2 0", {}},
        {"30 40 99999999999 2 0 0 2 overflow", {}},
        {"# 30 40 41 2 0 0 2 comment", {}},
        {" 30 40 41 2 0 0 2 blank_first", {}},
        {"\t30 40 41 2 0 0 2 tab_first", {}},
    };
    for (const Case &c : cases) {
        Core core;
        Core reference;
        pot_apply_config(*core, c.line);
        pot_check_relative_outputs(*reference);
        // Every entry of both tables is checked, so a line that also changes some entry it does
        // not list fails here.
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < PADB_POTS; ++i) {
                Cc expected{t, i, reference.pot(t, i).cc_in, reference.pot(t, i).cc_out};
                for (const Cc &a : c.after)
                    if (a.table == t && a.index == i) expected = a;
                expectCc(core, expected, c.line);
            }
    }
}

// The fourth to seventh fields set ctl_type, vv_out_msg_type, add_data and tick_sent_min, which
// keeps only the low eight bits: 300 becomes 44. A typed line centres vv in both tables. The -1
// line keeps the default type, value and tick of 2 despite its 300.
TEST(PotConfig, MessageType) {
    Core core;
    pot_apply_config(*core, "30 40 41 3 1 37 300 typed\n31 -1 42 3 1 37 300 untyped\n");
    const t_pot_internal &e = core.pot(0, 30);
    EXPECT_EQ(e.ctl_type, 3);
    EXPECT_EQ(e.vv_out_msg_type, 1);
    EXPECT_EQ(e.add_data, 37);
    EXPECT_EQ(e.tick_sent_min, 300 & 0xFF);
    EXPECT_EQ(e.vv, POT_CENTRE);
    EXPECT_EQ(core.pot(1, 9).vv, POT_CENTRE);
    EXPECT_EQ(core.pot(1, 9).ctl_type, 3);
    const t_pot_internal &u = core.pot(0, 31);
    EXPECT_EQ(u.ctl_type, 0) << "cf_cc -1 leaves the type alone";
    EXPECT_EQ(u.vv, POT_NO_VALUE);
    EXPECT_EQ(u.tick_sent_min, 2);
}

// Reading carries on past CR LF endings, an empty line, an unreadable line and index 93. It also
// takes a last line without an end. At msglevel 30 each accepted line is logged without its CR.
TEST(PotConfig, ReadingGoesOnAfterBadLinesAndCrLf) {
    Core core;
    core->msglevel = 30;
    pot_apply_config(*core, "0 40 41 0 0 0 2 a\r\n\r\nbad line\r\n93 1 1 0 0 0 2 z\n1 42 43 0 0 0 2 b");
    expectCc(core, {0, 0, 40, 41}, "first");
    expectCc(core, {0, 1, 42, 43}, "last, without a line end");
    EXPECT_NE(core.sink.debugged.find("read 0 40 41 0 0 0 2 a\n"), std::string::npos);
    EXPECT_NE(core.sink.debugged.find("read 1 42 43 0 0 0 2 b\n"), std::string::npos);
}

// The reader opens quiloset.midictl.cfg in the given folder. It returns 0 and prints "read config
// exit" on success, and -1 with the full path when the file cannot be opened.
TEST(PotConfig, FileAndMissingFile) {
    Core core;
    EXPECT_EQ(pot_read_config(*core, fixtureDir("default")), 0);
    EXPECT_EQ(core.sink.printed, "read config exit\n");
    expectCc(core, {0, 14, 14, 31}, "scratch_a");
    expectCc(core, {1, 61, 20, 48}, "meter_a");
    Core missing;
    EXPECT_EQ(pot_read_config(*missing, fixtureDir("none")), -1);
    EXPECT_EQ(missing.sink.printed, "error in open " + fixtureDir("none") + "/quiloset.midictl.cfg\n");
}

// Names match without regard to case and as a prefix, with the first line winning, so "play" finds
// play_a. '.' is no wildcard, and '#' lines and lines with a leading blank are never searched.
// Only seven digits of the index are read, 12345678 giving 1234567. A bare "9" line answers to the
// name "9".
TEST(PotPreset, FindIndex) {
    const std::string config = "# play_a is deck A play\n"
                               "56 36 36 2 0 0 2 play_a\n"
                               " 99 1 1 0 0 0 2 play_b_blank_led\n"
                               "55 35 35 2 0 0 2 play_b\n"
                               "12345678 1 1 0 0 0 2 long_idx\n"
                               "x1 1 1 0 0 0 2 not_a_number\n"
                               "9\n";
    struct Case {
        const char *name;
        std::optional<int> idx;
    };
    const Case cases[] = {
        {"play_a", 56},         {"PLAY_A", 56},          {"Play_B", 55},      {"play", 56},
        {"pl.y_a", std::nullopt}, {"deck", std::nullopt}, {"long_idx", 1234567}, {"not_a_number", std::nullopt},
        {"9", 9},              {"missing", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(pot_find_preset_index(config, c.name), c.idx) << c.name;
}

// Each "name value" line looks the name up in config and sets cc_out of table 0 and cc_in of the
// mirrored table 1 entry (56 becomes 35). Out-of-range or negative indexes, unknown names, a
// missing value and 128 are skipped. The earlier jog_b 100 therefore stays.
TEST(PotPreset, Apply) {
    Core core;
    const std::string config = "56 36 36 2 0 0 2 play_a\n13 13 13 0 1 0 2 jog_b\n95 1 1 0 0 0 2 beyond\n"
                               "-3 1 1 0 0 0 2 negative\n";
    pot_apply_preset(*core, "# comment\nPLAY_A 90\njog_b 100\nbeyond 5\nnegative 5\nunknown 7\njog_b 128\njog_b\n",
                     config);
    expectCc(core, {0, 56, 36, 90}, "play_a table 0");
    expectCc(core, {1, 35, 90, 36}, "play_a table 1");
    expectCc(core, {0, 13, 13, 100}, "jog_b (128 refused)");
}

// The preset file is quiloset.midictl.cfg plus the id plus ".txt.ok" in the folder. An empty id,
// "x" and a missing file "7" leave the table alone. Id 1 applies its lines and logs each update at
// msglevel 10.
TEST(PotPreset, Files) {
    Core core;
    core->msglevel = 10;
    pot_read_preset(*core, fixtureDir("default"), "");
    pot_read_preset(*core, fixtureDir("default"), "x");
    pot_read_preset(*core, fixtureDir("default"), "7");
    EXPECT_NE(core.sink.debugged.find("no preset file " + fixtureDir("default") + "/quiloset.midictl.cfg7.txt.ok \n"),
              std::string::npos);
    expectCc(core, {0, 56, 36, 36}, "unchanged");
    pot_read_preset(*core, fixtureDir("default"), "1");
    EXPECT_NE(core.sink.debugged.find("update 56 90 \n"), std::string::npos);
    EXPECT_EQ(core.pot(0, 56).cc_out, 90);
    EXPECT_EQ(core.pot(1, 35).cc_in, 90);
    EXPECT_EQ(core.pot(0, 13).cc_out, 100);
}

} // namespace
