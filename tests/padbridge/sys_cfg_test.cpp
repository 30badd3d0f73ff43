/*
 * Tests for reading configuration text: the value for a key from key=value text, checking a MIDI
 * channel string, and reading from a folder that does not exist. Each case table is run in a loop,
 * and the failing input is streamed into the message.
 */
#include "padbridge/sys_cfg.h"

#include <gtest/gtest.h>

namespace {

// One lookup: the text searched, the key, the length limit passed to sys_cfg_value, and the value
// expected back.
struct ValueCase {
    const char *text;
    const char *key;
    size_t max_chars;
    const char *want;
};

// A key matches regardless of case and blanks around it, '#' lines and prefixed keys don't match,
// and the first of duplicates wins. A missing key gives "". Text after a second '=' is dropped.
// SYS_CFG_SHORT cuts the name to 14 characters and SYS_CFG_LONG to 30. Quotes and semicolons come
// back unchanged.
constexpr ValueCase kValueCases[] = {
    {"midi_channel=3\n", "midi_channel", SYS_CFG_SHORT, "3"},
    {"MIDI_Channel=4\r\n", "midi_channel", SYS_CFG_SHORT, "4"},
    {"  midi_channel \t=7\n", "midi_channel", SYS_CFG_SHORT, "7"},
    {"#midi_channel=9\nmidi_channel=2\n", "midi_channel", SYS_CFG_SHORT, "2"},
    {"old_midi_channel=9\nmidi_channel=2\n", "midi_channel", SYS_CFG_SHORT, "2"},
    {"midi_channel=2\nmidi_channel=8\n", "midi_channel", SYS_CFG_SHORT, "2"},
    {"product_name=a=b\n", "product_name", SYS_CFG_SHORT, "a"},
    {"product_name=Quilo Four Controller Edition\n", "product_name", SYS_CFG_SHORT, "Quilo Four Con"},
    {"product_name=Quilo Four Controller Edition Long\n", "product_name", SYS_CFG_LONG,
     "Quilo Four Controller Edition "},
    {"vendor_id=0x1234", "vendor_id", SYS_CFG_SHORT, "0x1234"},
    {"vendor_id\n", "vendor_id", SYS_CFG_SHORT, ""},
    {"vendor_id=\n", "vendor_id", SYS_CFG_SHORT, ""},
    {"", "vendor_id", SYS_CFG_SHORT, ""},
    {"manufacturer=Say \"hi\"; rm -rf /\n", "manufacturer", SYS_CFG_LONG, "Say \"hi\"; rm -rf /"},
};

TEST(SysCfg, ValueOfTheFirstMatchingLine) {
    for (const ValueCase &c : kValueCases)
        EXPECT_EQ(sys_cfg_value(c.text, c.key, c.max_chars), c.want) << c.text;
}

TEST(SysCfg, ChannelValues) {
    struct Case {
        const char *value;
        int want;
    };
    // Empty and "0" give 0, and up to 15 is accepted with blanks around it. Out of range,
    // negative, non-numeric, overflowing or trailing-garbage text gives -1.
    constexpr Case kCases[] = {{"", 0}, {"0", 0}, {"15", 15}, {" 3 ", 3}, {"16", -1},
                               {"-5", -1}, {"x", -1}, {"99999999999", -1}, {"3a", -1}};
    for (const Case &c : kCases) EXPECT_EQ(sys_cfg_channel(c.value), c.want) << c.value;
}

TEST(SysCfg, MissingFileGivesEmptyValues) {
    // A folder with no file yields an empty value, not an error.
    EXPECT_EQ(sys_cfg_read("/nonexistent-folder", "midi_channel", SYS_CFG_SHORT), "");
}

} // namespace
