// Time strings and label texts.
#include "lcd/window/lcd_text.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// One formatting case: a time in milliseconds, a track length, whether the time is shown as what
// remains of that length, and the text expected back.
struct TimeCase {
    s32 ms;
    s32 length;
    bool descending;
    const char *text;
};

TEST(TimeString, Formats) {
    // Traced: 3725000 ms is 1 h 2 min 5 s, so "1:02:05"; 59499 ms gives "00:59" and 59500 ms gives
    // "01:00", so half a second rounds up; descending 10000 of 75000 leaves 65000 ms, "01:05"; a
    // position past the length, or a negative one, gives "--:--".
    const TimeCase cases[] = {
        {3725000, 0, false, "1:02:05"},       {65000, 0, false, "01:05"},
        {0, 0, false, "00:00"},               {59499, 0, false, "00:59"},          {59500, 0, false, "01:00"},
        {3600000, 0, false, "1:00:00"},       {10000, 75000, true, "01:05"},
        {80000, 75000, true, "--:--"},        {-1, 0, false, "--:--"},
        {36000000 * 10, 0, false, "100:00:0"}, // hours beyond 99 are cut to 9 bytes
    };
    for (const TimeCase &c : cases) {
        // A fresh zeroed buffer for each case, so no text from an earlier case can remain.
        std::array<char, 16> buff{};
        lcd_get_time_string(c.ms, c.length, buff, c.descending);
        EXPECT_STREQ(buff.data(), c.text) << c.ms << " of " << c.length;
    }
}

TEST(TimeString, StaysInsideASmallBuffer) {
    // With room for only three characters and the terminator, "1:02:05" is expected to come back
    // cut to "1:0".
    std::array<char, 4> buff{};
    lcd_get_time_string(3725000, 0, buff, false);
    EXPECT_STREQ(buff.data(), "1:0");
}

TEST(LabelText, IsACleanCopy) {
    // The control byte 0x19 becomes an apostrophe, and a byte that is not UTF-8 (0xff) or a lead
    // byte with nothing after it (the final 0xc3) becomes U+FFFD, encoded as EF BF BD. Valid UTF-8
    // such as "é" is kept, and null gives an empty string.
    char title[] = "It\x19s \xff ok";
    EXPECT_EQ(lcd_label_text(title), "It's \xef\xbf\xbd ok");
    EXPECT_EQ(title[2], '\x19') << "the caller's text is left as it was";
    EXPECT_EQ(lcd_label_text(nullptr), "");
    EXPECT_EQ(lcd_label_text("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(lcd_label_text("cut \xc3"), "cut \xef\xbf\xbd");
}

} // namespace
