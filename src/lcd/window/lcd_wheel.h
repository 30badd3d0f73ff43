// The character wheel of the text entries: up and down turn the wheel through a fixed alphabet,
// accept appends the wheel's character, delete takes the last character back onto the wheel,
// and keyboard characters type directly. Pure: the state is one caller-owned struct.
#pragma once

#include "orvsys/orvint.h"

#include <array>
#include <string>
#include <string_view>

// The alphabet, wheel positions 0 to 47: the space, signs, digits 9..0, letters Z..A.
inline constexpr std::string_view valid_chars = " ()_-!@#$&+=9876543210ZYXWVUTSRQPONMLKJIHGFEDCBA";
inline constexpr int LCD_WHEEL_LAST = static_cast<int>(valid_chars.size()) - 1; // "A"
inline constexpr int LCD_WHEEL_MAX_TEXT = 20;   // code points any operation counts
inline constexpr int LCD_WHEEL_MAX_ACCEPT = 9;  // entered characters beyond which accept adds nothing
inline constexpr int LCD_WHEEL_SHOWN = 10;      // entered characters the entry label shows
inline constexpr std::size_t LCD_OLD_SEARCH_BYTES = 20;

enum TextEntryMode : int { TE_MODE_SEARCH = 0, TE_MODE_NUMERIC = 1 };

struct lcd_text_entry {
    std::array<u32, 41> search_entered_text{}; // code points, 0-terminated
    s32 search_hl_char_index = LCD_WHEEL_LAST;
    s32 search_min_char_index = 0;
    s32 search_max_char_index = LCD_WHEEL_LAST;
    TextEntryMode search_mode = TE_MODE_SEARCH;
    std::array<char, 41> search_text_formatted_char{}; // entered text + wheel character, trimmed
    std::array<char, LCD_OLD_SEARCH_BYTES> old_search_string{}; // the last search started
};

// Starts the wheel on "A" with the text cleared; with reopen, the previous search comes back
// with its last character on the wheel.
void lcd_wheel_start(lcd_text_entry &e, bool reopen);
void lcd_wheel_up(lcd_text_entry &e);   // towards the space, wrapping from it to "A"
void lcd_wheel_down(lcd_text_entry &e); // A..Z, 0..9, the signs, the space, then "A" again
void lcd_wheel_accept(lcd_text_entry &e);
void lcd_wheel_delete(lcd_text_entry &e);
// A keyboard key while an entry is open. Returns: false when the key is ignored (no refresh).
bool lcd_wheel_key(lcd_text_entry &e, int keyval);
// Fills search_text_formatted_char from the entered text and the wheel.
void lcd_wheel_format(lcd_text_entry &e);

// Returns: the number of code points before the first 0, at most 20.
int lcd_unistrlen(const u32 *text);
char lcd_wheel_char(const lcd_text_entry &e);
// Returns: the first 10 entered characters as UTF-8.
std::string lcd_wheel_shown_text(const lcd_text_entry &e);
// Stores text (cut to fit) as the last search started.
void lcd_wheel_set_old_search(lcd_text_entry &e, std::string_view text);
