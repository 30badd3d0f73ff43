/*
 * Formats play positions as time strings and turns raw tag texts into valid UTF-8 copies for
 * labels.
 */
#include "lcd/window/lcd_text.h"

#include <algorithm>
#include <cstdio>
#include <glib.h>

void lcd_get_time_string(s32 ms, s32 ms_length, std::span<char> buff, bool time_descending) {
    if (buff.empty()) return;
    const u32 shown = time_descending ? static_cast<u32>(ms_length) - static_cast<u32>(ms) : static_cast<u32>(ms);
    // Bit 31 set means the position, or the time left once past the track's end, is negative as an
    // s32.
    if (shown & 0x80000000u) {
        std::snprintf(buff.data(), buff.size(), "--:--");
        return;
    }
    // Example: 61500 ms gives 61 plus 1 for the 500 left over, 62 s, shown as "01:02".
    const u32 secs = shown / 1000 + (shown % 1000 >= 500 ? 1 : 0); // to the nearest second
    const u32 hours = secs / 3600;
    const u32 minutes = secs / 60 % 60;
    const u32 seconds = secs % 60;
    // The caps of 9 and 6 bytes hold "hh:mm:ss" and "mm:ss" with their terminators.
    if (hours > 0)
        std::snprintf(buff.data(), std::min<size_t>(buff.size(), 9), "%.1u:%.2u:%.2u", hours, minutes, seconds);
    else
        std::snprintf(buff.data(), std::min<size_t>(buff.size(), 6), "%.2u:%.2u", minutes, seconds);
}

std::string lcd_label_text(const char *text) {
    if (!text) return {};
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), '\x19', '\'');
    gchar *valid = g_utf8_make_valid(copy.data(), static_cast<gssize>(copy.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}
