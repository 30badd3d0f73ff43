/*
 * Works out what a pop-up shows and how its keys act, without touching the display. The table text
 * gets the request's text in place of its first "%s". The tempo and gain dial values are clamped
 * on each step and formatted for their label. Effect numbers map to names, raw key codes map to
 * pop-up actions, and the library's drive list becomes parallel option texts and drive ids. The
 * functions share only the constants and the helpers at the top of the file.
 */
#include "lcd/popups/lcd_popup_values.h"
#include "lcd/window/lcd_colours.h"

#include "db/browse/db_list.h"
#include "lcd/shell/lcd_keysyms.h"
#include "sys/msg/popupids.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

// Compared against the end of the text, so "x.update.bak" is left whole.
constexpr std::string_view kUpdateSuffix = ".update";

// "A_B_C.update" names the update by its first two pieces.
std::string updateName(const std::string &text) {
    // A text shorter than the suffix, or not ending in it, is returned unchanged, as is one with
    // fewer than two "_": "A.update" and "A_B.update" stay as they are.
    if (text.size() < kUpdateSuffix.size() || text.compare(text.size() - kUpdateSuffix.size(), std::string::npos,
                                                            kUpdateSuffix) != 0)
        return text;
    const std::size_t first = text.find('_');
    if (first == std::string::npos) return text;
    const std::size_t second = text.find('_', first + 1);
    // "A_B_C.update": first is 1, second is 3, so substr(0, 3) gives "A_B".
    return second == std::string::npos ? text : text.substr(0, second);
}

// The format's "%s" in turn take the arguments; a "%s" inside an argument stays as it is.
std::string substitute(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    // Stops at whichever runs out first, the arguments or the "%s" markers. Unused arguments are
    // dropped, and "%s" markers past the last argument stay as literal text in the result.
    while (arg != args.end()) {
        const std::size_t at = format.find("%s");
        if (at == std::string_view::npos) break;
        out += format.substr(0, at);
        out += *arg++;
        // Skips the marker itself. The search then resumes in what is left of the format, never in
        // an argument already copied, so an argument's own "%s" is left alone.
        format.remove_prefix(at + 2);
    }
    out += format;
    return out;
}

std::string formatted(const char *format, double value) {
    // 32 bytes hold any dial text here: the widest, "360.00" or "-12.0", is far shorter. snprintf
    // truncates rather than overruns.
    std::array<char, 32> buff{};
    std::snprintf(buff.data(), buff.size(), format, value);
    return buff.data();
}

constexpr std::array<const char *, 10> kFxNames = {
    "Combo Filter",     "Delay",           "Flange",           "Slice",  "High Pass Filter",
    "Low Pass Filter",  "Band Pass Filter", "Phaser",          "Tape Delay", "Rebuffer Slice"};

constexpr int kUnsetGainBelow = 100;
constexpr int kZeroDbGain = 200;

} // namespace

std::string lcd_popup_text(unsigned id, std::string_view table_text, const std::string *param) {
    if (!param) return std::string(table_text);
    // Any id but the update pop-up takes the text as given. Only the first "%s" is filled, since
    // one argument is passed.
    if (id != POPUP_ID_UPDATE_FILE_DETECTED) return substitute(table_text, {*param});
    // Every catalogue runs the update's name straight into the next word ("%shas"): the name
    // brings its own space, unless a catalogue already leaves one.
    std::string arg = updateName(*param);
    const std::size_t at = table_text.find("%s");
    // Counted as spaced when there is no marker, when the marker ends the text, or when a space
    // follows it. "%shas" gets "A_B " while "%s has" gets "A_B".
    const bool spaced = at == std::string_view::npos || at + 2 >= table_text.size() || table_text[at + 2] == ' ';
    if (!spaced) arg += ' ';
    return substitute(table_text, {arg});
}

float lcd_tempo_dial_open(float bpm) {
    return std::clamp(bpm, LCD_TEMPO_MIN, LCD_TEMPO_MAX);
}

float lcd_tempo_dial_step(float bpm, int steps) {
    // Example: 120.00 moved by 3 steps gives 120.03. A step below 60 or above 360 stops at the
    // bound.
    return std::clamp(bpm + 0.01f * static_cast<float>(steps), LCD_TEMPO_MIN, LCD_TEMPO_MAX);
}

std::string lcd_tempo_dial_text(float bpm) {
    return formatted("%3.2f", bpm);
}

s16 lcd_gain_dial_open(int gain) {
    // Examples: a stored 50 opens at 200 (0 dB), 250 opens at 230 and 180 stays 180.
    return static_cast<s16>(gain < kUnsetGainBelow ? kZeroDbGain : std::clamp(gain, LCD_GAIN_MIN, LCD_GAIN_MAX));
}

s16 lcd_gain_dial_step(s16 gain, int steps) {
    // Widened to long so a large steps count cannot overflow before the clamp.
    const long from = gain < kUnsetGainBelow ? kZeroDbGain : gain;
    return static_cast<s16>(std::clamp<long>(from + steps, LCD_GAIN_MIN, LCD_GAIN_MAX));
}

std::string lcd_gain_dial_text(s16 gain) {
    // Examples: 215 gives (15 x 2) / 10 = "3.0", and 140 gives "-12.0".
    return formatted("%3.1f", static_cast<double>(static_cast<float>(gain - kZeroDbGain) * 2.0f / 10.0f));
}

const char *lcd_fx_name(int fx_type) {
    // Negative or too-large types give null, never an out-of-range read.
    return fx_type >= 0 && fx_type < static_cast<int>(kFxNames.size()) ? kFxNames[fx_type] : nullptr;
}

const char *lcd_fx_colour(bool enabled) {
    return enabled ? LCD_COLOUR_RED : "white";
}

lcd_popup_key lcd_popup_classify_key(int key) {
    using namespace lcdkey;
    switch (key) {
    // A key code of 0 counts as choosing, as do the Enter and right keys.
    case 0: case Right: case KP_Enter: case KP_Right: return lcd_popup_key::Choose;
    case Escape: case Left: case KP_Left: case Alt_R: return lcd_popup_key::Cancel;
    case Up: case Print: case KP_Up: return lcd_popup_key::Up;
    case Down: case KP_Down: case Super_R: return lcd_popup_key::Down;
    default: return lcd_popup_key::None;
    }
}

std::string lcd_cut_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    // Back off continuation bytes so that the cut falls before a sequence's lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

lcd_drive_rows lcd_popup_drive_rows(const DbList *list, bool with_time, std::string_view format) {
    lcd_drive_rows rows;
    if (!list) return rows;
    // Caps the rows at 10. The list's rows are numbered from 1 and its columns are 1 id, 2 name, 3
    // minutes free.
    const int count = std::min(list->rows, LCD_DRIVE_ROWS_MAX);
    for (int r = 1; r <= count; ++r) {
        const char *id = db_list_result(list, r, 1);
        const char *name = db_list_result(list, r, 2);
        const char *minutes = db_list_result(list, r, 3);
        std::string text = name ? name : "";
        // The name fills the format's first "%s" and the minutes its second. A missing minutes
        // field reads "0".
        if (with_time) text = substitute(format, {text, minutes ? minutes : "0"});
        rows.texts.push_back(lcd_cut_utf8(text, LCD_DRIVE_TEXT_MAX));
        // texts and drive_ids grow together, so row r of one matches row r of the other. A missing
        // id is -1, and a non-numeric id parses to 0.
        rows.drive_ids.push_back(id ? static_cast<int>(std::strtol(id, nullptr, 10)) : -1);
    }
    return rows;
}
