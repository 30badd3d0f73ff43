// The character wheel: key sequences from a fresh or reopened entry and what each leaves as
// entered text, wheel character and search text.
#include "lcd/shell/lcd_keysyms.h"
#include "lcd/window/lcd_wheel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace k = lcdkey;

// One step of a sequence: a wheel operation or a keyboard key.
struct Step {
    // The key field is read only for Key steps; wheel steps leave it at 0.
    enum Kind { Up, Down, Accept, Delete, Key } kind;
    int key = 0;
};

struct WheelCase {
    const char *what;
    const char *old_search; // the last search started; null for the text entry (not reopened)
    std::vector<Step> steps;
    const char *entered;
    char wheel;
    const char *search;
};

// Applies one step to the entry.
void run(lcd_text_entry &e, const Step &s) {
    switch (s.kind) {
    case Step::Up: lcd_wheel_up(e); break;
    case Step::Down: lcd_wheel_down(e); break;
    case Step::Accept: lcd_wheel_accept(e); break;
    case Step::Delete: lcd_wheel_delete(e); break;
    case Step::Key: lcd_wheel_key(e, s.key); break;
    }
}

std::vector<Step> repeat(Step::Kind kind, int n) {
    // n copies of the same wheel step, each with key 0.
    return std::vector<Step>(static_cast<std::size_t>(n), Step{kind});
}

std::vector<Step> typed(const char *text) {
    std::vector<Step> steps;
    // Each character becomes a Key step with its own value, so letters arrive lower-case and the
    // wheel is expected to upper-case them.
    for (const char *p = text; *p; ++p) steps.push_back({Step::Key, *p});
    return steps;
}

std::vector<Step> join(std::vector<Step> a, const std::vector<Step> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The wheel order the cases trace: up from A is the space; down runs A to Z (25 steps), 0 to 9
// (steps 26 to 35), "=" at 36 and "(" at 46, and 48 steps come back to A. The search text is the
// entered text plus the wheel character, with leading spaces trimmed. At nine entered characters,
// accept appends nothing and a typed letter only lands on the wheel.
const WheelCase kCases[] = {
    {"fresh entry", "", {}, "", 'A', "A"},
    {"reopened after MIX", "MIX", {}, "MI", 'X', "MIX"},
    {"text entry ignores the last search", nullptr, {}, "", 'A', "A"},
    {"up from A is the space", "", {{Step::Up}}, "", ' ', ""},
    {"down from the space is A", "", {{Step::Up}, {Step::Down}}, "", 'A', "A"},
    {"down from A is B", "", {{Step::Down}}, "", 'B', "B"},
    {"down 25 times is Z", "", repeat(Step::Down, 25), "", 'Z', "Z"},
    {"then the digits from 0", "", repeat(Step::Down, 26), "", '0', "0"},
    {"9 after 0..9", "", repeat(Step::Down, 35), "", '9', "9"},
    {"then the equals sign", "", repeat(Step::Down, 36), "", '=', "="},
    {"the open bracket last before the space", "", repeat(Step::Down, 46), "", '(', "("},
    {"down walks round to A", "", repeat(Step::Down, 48), "", 'A', "A"},
    {"accept appends and returns to A", "", {{Step::Down}, {Step::Accept}}, "B", 'A', "BA"},
    {"delete takes the last back onto the wheel", "", {{Step::Down}, {Step::Accept}, {Step::Delete}}, "", 'B', "B"},
    {"delete on nothing keeps the wheel", "", {{Step::Down}, {Step::Delete}}, "", 'B', "B"},
    {"m types M, wheel on the space", "", typed("m"), "M", ' ', "M"},
    {"typed digits and signs", "", typed("a1-"), "A1-", ' ', "A1-"},
    {"an unknown character is ignored", "", typed("a*%"), "A", ' ', "A"},
    {"a high byte is ignored", "", {{Step::Key, 'a'}, {Step::Key, -23}, {Step::Key, 0xE9}}, "A", ' ', "A"},
    {"large key values are ignored", "", {{Step::Key, 'a'}, {Step::Key, 0x161}}, "A", ' ', "A"},
    {"Delete puts the wheel on the space", "", {{Step::Key, k::Delete}}, "", ' ', ""},
    {"BackSpace deletes", "", join(typed("ab"), {{Step::Key, k::BackSpace}}), "A", 'B', "AB"},
    {"keypad Left deletes", "", join(typed("ab"), {{Step::Key, k::KP_Left}}), "A", 'B', "AB"},
    {"with 9 entered accept adds nothing", "", join(typed("abcdefghi"), {{Step::Down}, {Step::Accept}}),
     "ABCDEFGHI", 'A', "ABCDEFGHIA"},
    {"with 9 entered a typed letter lands on the wheel", "", join(typed("abcdefghi"), typed("z")), "ABCDEFGHI", 'Z',
     "ABCDEFGHIZ"},
    {"leading spaces are trimmed from the search", "", join(typed(" "), typed("b")), " B", ' ', "B"},
    {"a long old search is bounded", "ABCDEFGHIJKLMNOPQRS", {}, "ABCDEFGHIJ", 'S', "ABCDEFGHIJKLMNOPQRS"},
};

class Wheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(Wheel, LeavesItsText) {
    const WheelCase &c = GetParam();
    lcd_text_entry e;
    // Only a reopened search gets an old search; with reopening, all but its last character is
    // entered and the last goes on the wheel, as "MIX" gives "MI" and X.
    if (c.old_search) lcd_wheel_set_old_search(e, c.old_search);
    lcd_wheel_start(e, c.old_search != nullptr);
    for (const Step &s : c.steps) run(e, s);
    EXPECT_EQ(lcd_wheel_shown_text(e), c.entered);
    EXPECT_EQ(lcd_wheel_char(e), c.wheel);
    // The formatted search is a NUL-terminated array, so it is compared as a C string.
    EXPECT_STREQ(e.search_text_formatted_char.data(), c.search);
}

// gtest names allow only letters, digits and underscores, so every other character of the
// description becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Sequences, Wheel, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WheelCase> &param) {
                             std::string name;
                             for (const char *p = param.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(WheelText, CountsAtMostTwentyAndKeyIgnoresReportNoRefresh) {
    lcd_text_entry e;
    // The buffer is filled with no terminator, and the count is expected to stop at
    // LCD_WHEEL_MAX_TEXT regardless.
    e.search_entered_text.fill('A');
    EXPECT_EQ(lcd_unistrlen(e.search_entered_text.data()), LCD_WHEEL_MAX_TEXT);
    lcd_wheel_format(e); // a full buffer still formats within its bounds
    // From the full entry, the formatted text comes to 21 characters and stays inside its array.
    EXPECT_EQ(std::string(e.search_text_formatted_char.data()).size(), 21u);
    lcd_wheel_start(e, false);
    // A key that is ignored reports false, so the caller skips the refresh; a letter reports true.
    EXPECT_FALSE(lcd_wheel_key(e, '*'));
    EXPECT_TRUE(lcd_wheel_key(e, 'q'));
    // An old search of 64 characters must be cut so the stored copy still ends in a terminator.
    lcd_wheel_set_old_search(e, std::string(64, 'Z'));
    EXPECT_EQ(e.old_search_string.back(), '\0');
}

} // namespace
