/*
 * Keeps the character-wheel entry in one caller-owned lcd_text_entry: the entered text as
 * 0-terminated code points, and the wheel position as an index into valid_chars within a clamped
 * range. Each operation changes the text or the position and then calls lcd_wheel_format, so
 * search_text_formatted_char follows the last change. Lengths come from lcd_unistrlen, which stops
 * counting at 20 code points, while accept and typed keys stop adding at 9.
 */
#include "lcd/window/lcd_wheel.h"

#include "lcd/shell/lcd_keysyms.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cstdio>

namespace {

// Any character outside the alphabet, and any code point from 0x80 up, maps to the last position,
// "A".
int positionOf(u32 c) {
    const std::size_t at = c < 0x80 ? valid_chars.find(static_cast<char>(c)) : std::string_view::npos;
    return at == std::string_view::npos ? LCD_WHEEL_LAST : static_cast<int>(at);
}

bool inAlphabet(u32 c) {
    return c < 0x80 && valid_chars.find(static_cast<char>(c)) != std::string_view::npos;
}

// Drops c without a trace when 20 code points are already counted; the next slot is zeroed so the
// text stays terminated.
void append(lcd_text_entry &e, u32 c) {
    const int len = lcd_unistrlen(e.search_entered_text.data());
    if (len >= LCD_WHEEL_MAX_TEXT) return;
    e.search_entered_text[len] = c;
    e.search_entered_text[len + 1] = 0;
}

// Clamped to the state's range, so with the range 0..47 a request for 50 lands on 47.
void setWheel(lcd_text_entry &e, int position) {
    e.search_hl_char_index = std::clamp(position, e.search_min_char_index, e.search_max_char_index);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

// Scans at most 20 entries although the array holds 41, so longer text counts as 20.
int lcd_unistrlen(const u32 *text) {
    int len = 0;
    while (len < LCD_WHEEL_MAX_TEXT && text[len] != 0) ++len;
    if (verbose) {
        std::printf("    Last string >> ");
        for (int i = 0; i < len; ++i) std::printf("%u ", text[i]);
        std::printf(" <<  Length %d\n", len);
    }
    return len;
}

void lcd_wheel_start(lcd_text_entry &e, bool reopen) {
    e.search_hl_char_index = LCD_WHEEL_LAST;
    e.search_min_char_index = 0;
    e.search_max_char_index = LCD_WHEEL_LAST;
    e.search_mode = TE_MODE_SEARCH;
    e.search_entered_text.fill(0);
    // Example: a previous search "CAT" is copied in whole, then the delete takes the "T" back,
    // leaving "CA" with the wheel on "T".
    if (reopen) {
        const std::size_t n = std::min<std::size_t>(LCD_WHEEL_MAX_TEXT, e.old_search_string.size());
        for (std::size_t i = 0; i < n && e.old_search_string[i] != '\0'; ++i)
            e.search_entered_text[i] = static_cast<unsigned char>(e.old_search_string[i]);
        if (e.old_search_string[0] != '\0') lcd_wheel_delete(e);
    }
    lcd_wheel_format(e);
}

void lcd_wheel_up(lcd_text_entry &e) {
    // Up raises the index: from the space (0) it goes to "(" (1), and from "A" (47) it wraps back
    // to the space.
    e.search_hl_char_index = e.search_hl_char_index >= e.search_max_char_index ? e.search_min_char_index
                                                                               : e.search_hl_char_index + 1;
    lcd_wheel_format(e);
}

void lcd_wheel_down(lcd_text_entry &e) {
    e.search_hl_char_index = e.search_hl_char_index <= e.search_min_char_index ? e.search_max_char_index
                                                                               : e.search_hl_char_index - 1;
    lcd_wheel_format(e);
}

void lcd_wheel_accept(lcd_text_entry &e) {
    // Appends only below 9 entered characters, so at most 9 are accepted; the wheel then returns
    // to "A".
    if (lcd_unistrlen(e.search_entered_text.data()) < LCD_WHEEL_MAX_ACCEPT) {
        append(e, static_cast<unsigned char>(lcd_wheel_char(e)));
        setWheel(e, LCD_WHEEL_LAST);
    }
    lcd_wheel_format(e);
}

void lcd_wheel_delete(lcd_text_entry &e) {
    const int len = lcd_unistrlen(e.search_entered_text.data());
    if (len > 0) {
        const u32 last = e.search_entered_text[len - 1];
        e.search_entered_text[len - 1] = 0;
        // The removed character goes back onto the wheel: deleting from "AB" leaves "A" with the
        // wheel on "B" (46).
        setWheel(e, positionOf(last));
    }
    lcd_wheel_format(e);
}

bool lcd_wheel_key(lcd_text_entry &e, int keyval) {
    using namespace lcdkey;
    if (keyval == BackSpace || keyval == Left || keyval == KP_Left) {
        lcd_wheel_delete(e);
        return true;
    }
    if (keyval == Delete) {
        // Moves the wheel to position 0, the space, held within the clamped range.
        setWheel(e, 0);
        lcd_wheel_format(e);
        return true;
    }
    if (keyval < -128 || keyval > 255) return false;
    // Negative values are the high half of a byte: never letters, never in the alphabet.
    u32 c = static_cast<u32>(keyval < 0 ? keyval + 256 : keyval);
    // Lower-case letters are raised first, so "b" (98) becomes "B" (66) before the alphabet check.
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (!inAlphabet(c)) return false;
    // With 9 characters already entered, the typed one is appended and at once deleted back onto
    // the wheel, so the text stays at 9 and the wheel shows it; otherwise the wheel goes to the
    // space.
    const bool full = lcd_unistrlen(e.search_entered_text.data()) >= LCD_WHEEL_MAX_ACCEPT;
    append(e, c);
    setWheel(e, 0);
    if (full) lcd_wheel_delete(e);
    lcd_wheel_format(e);
    return true;
}

char lcd_wheel_char(const lcd_text_entry &e) {
    const int at = std::clamp<int>(e.search_hl_char_index, 0, LCD_WHEEL_LAST);
    return valid_chars[static_cast<std::size_t>(at)];
}

void lcd_wheel_format(lcd_text_entry &e) {
    std::string text;
    const int len = lcd_unistrlen(e.search_entered_text.data());
    for (int i = 0; i < len; ++i) {
        const u32 c = e.search_entered_text[i];
        // Non-ASCII code points show as "?".
        text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    text += lcd_wheel_char(e);
    // Trimming both ends means a wheel on the space adds nothing: "AB" with the wheel on the space
    // formats as "AB".
    const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) text.clear();
    else text = text.substr(first);
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    // At most 40 characters are kept so the terminator always fits.
    const std::size_t n = std::min(text.size(), e.search_text_formatted_char.size() - 1);
    std::copy_n(text.begin(), n, e.search_text_formatted_char.begin());
    e.search_text_formatted_char[n] = '\0';
}

std::string lcd_wheel_shown_text(const lcd_text_entry &e) {
    std::string text;
    for (int i = 0; i < LCD_WHEEL_SHOWN && e.search_entered_text[i] != 0; ++i) {
        const u32 c = e.search_entered_text[i];
        text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return text;
}

void lcd_wheel_set_old_search(lcd_text_entry &e, std::string_view text) {
    e.old_search_string.fill('\0');
    // The array is zero-filled and at most 19 bytes copied, so the stored search stays
    // 0-terminated; a 25-byte text keeps its first 19.
    const std::size_t n = std::min(text.size(), e.old_search_string.size() - 1);
    std::copy_n(text.begin(), n, e.old_search_string.begin());
}
