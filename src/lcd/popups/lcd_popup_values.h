// What a pop-up shows and how its keys act, without a display: the pop-up text, the tempo and
// gain dials, the effect names of the rotation pop-ups, the drive rows of the drive choices.
#pragma once

#include "orvsys/orvint.h"

#include <string>
#include <string_view>
#include <vector>

struct DbList;

// The table text with the request's text in place of its "%s" (only the first; the text is
// never used as a printf format). For the update pop-up a text ending in ".update" is first cut
// to its first two "_"-separated pieces ("A_B_C.update" gives "A_B").
std::string lcd_popup_text(unsigned id, std::string_view table_text, const std::string *param);

// Tempo dial: 60.00 to 360.00 in steps of 0.01.
inline constexpr float LCD_TEMPO_MIN = 60.0f;
inline constexpr float LCD_TEMPO_MAX = 360.0f;
float lcd_tempo_dial_open(float bpm);
// Returns: the value moved by steps x 0.01, clamped.
float lcd_tempo_dial_step(float bpm, int steps);
std::string lcd_tempo_dial_text(float bpm); // "%3.2f"

// Gain dial: input gain 140 to 230, 200 = 0 dB, 0.2 dB a step; a stored value below 100 means
// 0 dB.
inline constexpr int LCD_GAIN_MIN = 140;
inline constexpr int LCD_GAIN_MAX = 230;
s16 lcd_gain_dial_open(int gain);
// Returns: the value moved by steps, clamped (a value below 100 counts as 200 first).
s16 lcd_gain_dial_step(s16 gain, int steps);
std::string lcd_gain_dial_text(s16 gain); // (gain - 200) x 2 / 10 as "%3.1f"

// Returns: the effect's name for types 0..9, else null.
const char *lcd_fx_name(int fx_type);
// Returns: the colour of an effect name: the screens' red (LCD_COLOUR_RED) when enabled, else "white".
const char *lcd_fx_colour(bool enabled);

// Pop-up keys.
enum class lcd_popup_key { None, Choose, Cancel, Up, Down };
lcd_popup_key lcd_popup_classify_key(int key);

// The option rows of a drive choice, one per attached drive, at most 10 (the list's rows).
struct lcd_drive_rows {
    std::vector<std::string> texts;
    std::vector<int> drive_ids;
};
inline constexpr int LCD_DRIVE_ROWS_MAX = 10;
inline constexpr std::size_t LCD_DRIVE_TEXT_MAX = 127; // bytes, cut on a character boundary
// list: the library's drive list (id, name, minutes free); null gives no rows. with_time:
// rows read "<name> ~<minutes> minutes free" through format (the translated "%s ~%s minutes
// free"), else the name alone.
lcd_drive_rows lcd_popup_drive_rows(const DbList *list, bool with_time, std::string_view format);

// Returns: text cut to at most max_bytes without splitting a UTF-8 sequence.
std::string lcd_cut_utf8(std::string_view text, std::size_t max_bytes);
