// Soft labels: the text format, the colour escapes, drawing, notes from the computer and the
// three label files.
#include "padb_test_core.h"

#include "padbridge/soft_label.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using padbtest::Bytes;
using padbtest::Core;
using padbtest::fixtureDir;

// Byte copy of a string, for comparing text with recorded writes.
Bytes bytesOf(const std::string &s) {
    return {s.begin(), s.end()};
}

// Texts become nine upper-case characters, padded with blanks, with '_' and NUL turned into
// blanks. Exactly "NA" becomes all blanks, but mixed case does not. Longer texts are cut to nine,
// and bytes above 0x7F pass through, counting one each. Filling with 'x' first proves that every
// byte, the terminator included, is written.
TEST(SoftLabel, Format) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        const char *shown;
    };
    const Case cases[] = {
        {"play_mode", "PLAY MODE"}, {"abc", "ABC      "},     {"NA", "         "},
        {"Na", "NA       "},        {"nA", "NA       "},     {"twelve_chars", "TWELVE CH"},
        {"", "         "},          {"A1-b2.c", "A1-B2.C  "}, {"a\0b"sv, "A B      "},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9    "},
    };
    for (const Case &c : cases) {
        char out[PADB_WORD];
        std::memset(out, 'x', sizeof out);
        sl_format_text(c.text, out);
        EXPECT_STREQ(out, c.shown) << c.text;
    }
}

// Octal escapes take up to three digits after a 0 or a digit, and \777, which is 511, keeps its
// low eight bits as 0xFF. \x takes one or two hex digits and stays literal without any. Unknown
// escapes and a trailing backslash stay literal, and \c ends the output.
TEST(SoftLabel, EchoEscapes) {
    struct Case {
        const char *code;
        Bytes bytes;
    };
    const Case cases[] = {
        {"\\033[1;31m", {0x1B, 0x5B, 0x31, 0x3B, 0x33, 0x31, 0x6D}},
        {"\\0033[0m", {0x1B, '[', '0', 'm'}},
        {"\\e[m", {0x1B, '[', 'm'}},
        {"\\x1b\\x5B", {0x1B, 0x5B}},
        {"\\x7", {0x07}},
        {"\\xg", {'\\', 'x', 'g'}},
        {"\\\\\\a\\b\\f\\n\\r\\t\\v", {'\\', 7, 8, 12, 10, 13, 9, 11}},
        {"\\0", {0}},
        {"\\08", {0, '8'}},
        {"\\777", {0xFF}},
        {"\\8\\q", {'\\', '8', '\\', 'q'}},
        {"red\\cblue", {'r', 'e', 'd'}},
        {"end\\", {'e', 'n', 'd', '\\'}},
        {"", {}},
    };
    for (const Case &c : cases) {
        std::string out;
        sl_echo_escapes(c.code, out);
        EXPECT_EQ(bytesOf(out), c.bytes) << c.code;
    }
}

// Colours 0 white, 1 red, 2 green; labels mode_a (row 2, column 5), mode_b (2, 60), fx_a.
struct Labels : ::testing::Test {
    // Channel 5; the default fixture gives four colours and three labels.
    Core core{5};
    void SetUp() override { ASSERT_EQ(sl_load(*core, fixtureDir("default")), 3); }
    // The expected console write: cursor to row;column, the colour, the text, then a reset.
    std::string drawing(const std::string &colour, const std::string &text, int row = 2, int column = 5) {
        return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H" + colour + text + "\x1b[0m";
    }
    // Returns only the console writes caused by this input.
    std::vector<Bytes> notes(const Bytes &input) {
        core.sink.console.clear();
        core.feed(PADB_COMPUTER, input);
        return core.sink.console;
    }
};

// x_pos holds the row (2) and y_pos the column (5), as the drawing escapes use them. The second
// label's text is "NA", which shows as blanks.
TEST_F(Labels, FilesLoaded) {
    EXPECT_EQ(core->total_color_list, 4);
    EXPECT_EQ(core->total_soft_label, 3);
    const t_soft_label &a = core->soft_label_array[0];
    EXPECT_EQ(a.cc, 100);
    EXPECT_STREQ(a.label_name, "PLAY MODE");
    EXPECT_EQ(a.on_color_idx, 2);
    EXPECT_EQ(a.off_color_idx, 1);
    EXPECT_EQ(a.x_pos, 2);
    EXPECT_EQ(a.y_pos, 5);
    EXPECT_STREQ(core->soft_label_array[1].label_name, "         ");
}

// Velocities 127, 5 and 64 draw in the on colour and 0 in the off colour. Note 99 has no label,
// and channel 4 differs from the core's 5.
TEST_F(Labels, NotesFromTheComputer) {
    const std::string red = "\x1b[31m", green = "\x1b[32m";
    struct Step {
        const char *name;
        Bytes input;
        std::vector<std::string> drawn;
    };
    const Step steps[] = {
        {"velocity 127 lights", {0x95, 100, 0x7F}, {drawing(green, "PLAY MODE")}},
        {"note-off 0 darkens", {0x85, 100, 0x00}, {drawing(red, "PLAY MODE")}},
        {"velocity 5 lights", {0x95, 100, 0x05}, {drawing(green, "PLAY MODE")}},
        {"velocity 64 re-selects in the on colour", {0x95, 100, 0x40}, {drawing(green, "PLAY MODE")}},
        {"NA label", {0x95, 101, 0x00}, {drawing(red, "         ", 2, 60)}},
        {"no label on the note", {0x95, 99, 0x7F}, {}},
        {"other channel", {0x94, 100, 0x7F}, {}},
    };
    for (const Step &s : steps) {
        std::vector<Bytes> expected;
        for (const std::string &d : s.drawn) expected.push_back(bytesOf(d));
        EXPECT_EQ(notes(s.input), expected) << s.name;
    }
    core.feed(PADB_COMPUTER, {0x95, 100, 0x45});
    EXPECT_EQ(core->soft_label_array[0].cur_label_idx, 5);
    EXPECT_EQ(core->soft_label_array[0].pre_label_idx, 0);
}

// With on colour 0, velocity 64 draws in the off colour, index 3, the fourth colour loaded.
TEST_F(Labels, OnColourZeroReselectsUnlit) {
    core->soft_label_array[2].on_color_idx = 0;  // fx_a: on white (0), off white
    core->soft_label_array[2].off_color_idx = 3;
    EXPECT_EQ(notes({0x95, 102, 0x40}), std::vector<Bytes>{bytesOf(drawing("\x1b[1;31m", "FILTER SW", 20, 5))});
}

// An unknown colour name stores -1 and draws in colour 0.
TEST_F(Labels, MissingColourFallsBackToColourZero) {
    sl_apply_texts(*core, "mode_b mixer 101 pink none\n");
    EXPECT_EQ(core->soft_label_array[1].on_color_idx, -1);
    EXPECT_EQ(notes({0x95, 101, 0x7F}), std::vector<Bytes>{bytesOf(drawing("\x1b[37m", "MIXER    ", 2, 60))});
}

// Each loaded label is drawn once, in its off colour, in label order.
TEST_F(Labels, DrawAllUnlit) {
    core.sink.console.clear();
    sl_draw_all_unlit(*core);
    ASSERT_EQ(core.sink.console.size(), 3u);
    EXPECT_EQ(core.sink.console[0], bytesOf(drawing("\x1b[31m", "PLAY MODE")));
}

// Bytes 0x01 and 0x7F draw as blanks. The literal is split so that 'b' is not read as part of the
// \x7f escape.
TEST_F(Labels, ControlBytesInATextDrawAsBlanks) {
    sl_apply_texts(*core, "mode_a a\x01\x7f" "b 100 green red\n");
    EXPECT_EQ(notes({0x95, 100, 0x00}), std::vector<Bytes>{bytesOf(drawing("\x1b[31m", "A  B     "))});
}

// Labels a and b share note 7, and only the first in the list draws.
TEST(SoftLabelFiles, SameNoteOnlyTheFirstReacts) {
    Core core;
    sl_apply_colors(*core, "0 \\033[37m white\n");
    sl_apply_positions(*core, "1 1 a\n3 3 b\n");
    sl_apply_texts(*core, "a one 7 white white\nb two 7 white white\n");
    core.feed(1, {0x90, 7, 0x7F});
    ASSERT_EQ(core.sink.console.size(), 1u);
    EXPECT_EQ(core.sink.console[0], bytesOf("\x1b[1;1H\x1b[37mONE      \x1b[0m"));
}

// A note set by hand is not enough: with no text line applied, neither a note nor
// sl_draw_all_unlit draws anything.
TEST(SoftLabelFiles, NothingHappensWithoutAnyText) {
    Core core;
    sl_apply_positions(*core, "1 1 a\n");
    core->soft_label_array[0].cc = 7;
    core.feed(1, {0x90, 7, 0x7F});
    EXPECT_TRUE(core.sink.console.empty());
    sl_draw_all_unlit(*core);
    EXPECT_TRUE(core.sink.console.empty());
}

// Refused here are colour indexes 256, -1 and x, a 32-character code and a missing name, leaving
// white and green. Positions are refused for a 32-character key or a bad column, and only 24 are
// kept. Texts are refused for a 32-character text, a bad note, a missing colour or an unknown key.
// key3 is kept, with 261 becoming 5 and 31 'a's cut to nine.
TEST(SoftLabelFiles, RefusedLinesKeepTheListsIntact) {
    Core core;
    const std::string word32(32, 'w');
    sl_apply_colors(*core, "0 \\033[37m white\n256 \\033[31m red\n-1 \\033[31m red\nx \\033[31m red\n1 " + word32 +
                               " long\n1 \\033[32m\n1 \\033[32m green\n");
    EXPECT_EQ(core->total_color_list, 2);
    EXPECT_STREQ(core->colorList[1].key_name, "green");
    std::string positions;
    for (int i = 0; i < 30; ++i) positions += std::to_string(i) + " 1 key" + std::to_string(i) + "\n";
    sl_apply_positions(*core, "1 1 " + word32 + "\n1 x bad\n" + positions);
    EXPECT_EQ(core->total_soft_label, 24);
    EXPECT_STREQ(core->soft_label_array[23].key_name, "key23");
    sl_apply_texts(*core, "key0 " + word32 + " 5 white white\nkey1 ok x white white\nkey2 ok 5 white\n"
                          "nokey ok 5 white white\nkey3 " + std::string(31, 'a') + " 261 green white\n");
    EXPECT_EQ(core->total_valid_soft_label, 1);
    EXPECT_EQ(core->soft_label_array[3].cc, 5) << "the note keeps its low eight bits";
    EXPECT_STREQ(core->soft_label_array[3].label_name, "AAAAAAAAA");
    EXPECT_EQ(core->soft_label_array[3].on_color_idx, 1);
    EXPECT_EQ(core->soft_label_array[3].off_color_idx, 0);
}

// Missing files give a count of 0 and empty lists, not an error.
TEST(SoftLabelFiles, MissingFilesLeaveEmptyLists) {
    Core core;
    EXPECT_EQ(sl_load(*core, fixtureDir("none")), 0);
    EXPECT_EQ(core->total_soft_label, 0);
    EXPECT_EQ(core->total_color_list, 0);
}

// At msglevel 30 every parse, lookup and rejection is logged, and the drawing is logged as the
// echo command with its escapes written out.
TEST(SoftLabelFiles, DebugLines) {
    Core core;
    core->msglevel = 30;
    sl_apply_colors(*core, "0 c white\n");
    sl_apply_positions(*core, "4 9 k\n");
    sl_apply_texts(*core, "k t 3 white none\nq t 3 white white\n");
    core.feed(1, {0x90, 3, 0x7F});
    const std::string &d = core.sink.debugged;
    for (const char *line : {"read 4 9 k\n", "have key k in x:4 y:9 \n", "key_name k is in 0 \n",
                             "color_name white is in 0 \n", "invalid key_name q \n", "check sl 3 127 \n",
                             "want to show 0 label with 127 \n", "cmd echo -ne \"\\033[4;9HcT        \\033[0m\" > /dev/tty0 \n"})
        EXPECT_NE(d.find(line), std::string::npos) << line;
}

} // namespace
