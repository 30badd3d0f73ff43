// The settings screen's lists: the eight categories with their entries and options as one table,
// and one filler that turns a view number, the cursor and the stored values into the rows of
// the two-column list. Pure: the stored values come in through lcd_settings_source.
#pragma once

#include "orvsys/orvint.h"

#include <array>
#include <span>
#include <string>
#include <vector>

inline constexpr int LCD_SETTINGS_CATEGORIES = 8;
inline constexpr int LCD_SETTINGS_EDIT = 9900;   // entry view + this = its edit page
inline constexpr int LCD_SETTINGS_DRIVES = 60;    // the drive list
inline constexpr int LCD_SETTINGS_ACTIONS = 9960; // the first drive action page
inline constexpr int LCD_SETTINGS_CLOCK = 43;
inline constexpr int LCD_SETTINGS_BRIGHTNESS = 58;
inline constexpr int LCD_SETTINGS_MIDI_CHANNEL = 70;
inline constexpr int LCD_SETTINGS_MIDI_MODE = 71;
inline constexpr int LCD_SETTINGS_ABOUT = 46;
inline constexpr int LCD_SETTINGS_ABOUT_LINES = 8; // the version line and the notice
inline constexpr int LCD_SETTINGS_DRIVES_SHOWN = 8; // drive rows a page shows
inline constexpr int LCD_SETTINGS_DRIVES_READ = 10;
inline constexpr int LCD_SETTINGS_NO_MSG = -1;

// What an entry's right column shows.
enum class lcd_settings_kind {
    Options,    // the options, the stored one marked
    Clock,      // the clock page
    Brightness, // the brightness page
    Name,       // the DJ name
    Factory,    // the factory-reset notice
    About,      // the version line and the maker notice
    MidiChannel,
    MidiMode,
};

struct lcd_settings_entry {
    int view;
    const char *text;
    lcd_settings_kind kind;
    u32 setting;                          // the stored setting; 0 for none
    int change;                           // the change message; LCD_SETTINGS_NO_MSG for none
    std::span<const char *const> options; // in stored-index order
};

struct lcd_settings_category {
    const char *text;
    std::span<const lcd_settings_entry> entries; // empty for Devices and Video Player
};

// Returns: the eight categories, in view order.
std::span<const lcd_settings_category, LCD_SETTINGS_CATEGORIES> lcd_settings_categories();
// Returns: the category of an entry view, drive page or edit page; -1 for other views.
int lcd_settings_category_of(int view);
// Returns: the entry of an entry view or of its edit page; null for any other view.
const lcd_settings_entry *lcd_settings_entry_of(int view);
// Returns: the option count of an edit page (the name page counts one row); 0 for other views.
int lcd_settings_option_count(int view);
// Returns: the change message of an edit page; LCD_SETTINGS_NO_MSG for other views.
int lcd_settings_change_msg(int view);

// The version line of About; board: the panel board's four version bytes, null when unknown.
std::string lcd_settings_about_line(const u8 *board);

// One drive of the drive pages.
struct lcd_settings_drive {
    int id;
    std::string name;
    std::string free_mb;
};

// What the filler reads; texts are translated through tr.
struct lcd_settings_source {
    u32 (*setting)(u32 code) = nullptr;
    std::string dj_name;            // as read from the library; bounded and made valid here
    bool has_board = false;
    std::array<u8, 4> board{};
    std::vector<lcd_settings_drive> drives; // the library's list, in its order
    const char *(*tr)(const char *) = nullptr;
};

struct lcd_settings_cell {
    std::string text;
    const char *fg;
    const char *bg;
};

struct lcd_settings_row {
    lcd_settings_cell left, right;
};

// The cursor state the lists depend on.
struct lcd_settings_cursor {
    int view = 0;
    int selected = 0; // the cursor row
    int prev = -1;    // the drive row whose actions are shown
    int midi_channel = 0;
};

// The two row builders, each returning the blank first row and then the list's rows (columns
// shorter than the list filled with " "). The category level: nine rows, white on black, the
// left cell of row current (the category) on "Red".
std::vector<lcd_settings_row> lcd_settings_populate_plain_table(int current, std::vector<std::string> left,
                                                                std::vector<std::string> right);
// The entry level and the edit pages: ten rows; the left cell of row current (the entry) on
// "Red", or on "DarkGrey" while editing; the right text of row value (the stored option) in
// "Red"; while editing, the right cell of row selected (the cursor; below 0 or above 10 counts
// as 0) on "Red", its text "Black" when it is also the stored option.
std::vector<lcd_settings_row> lcd_settings_populate_table(int selected, int current, int value,
                                                          std::vector<std::string> left,
                                                          std::vector<std::string> right, bool editing);

// Returns: the rows of the settings list for the view, the blank first row included; only
// the blank row for views drawn by their own page (clock, brightness) or not in the table.
std::vector<lcd_settings_row> lcd_settings_fill(const lcd_settings_cursor &cursor, const lcd_settings_source &src);

// Returns: the row of the list for the cursor (blank row 0 counted) that must stay on screen:
// the category, the entry, or while editing the option under the cursor; the drive or the
// action under the cursor on the drive pages; 0 for views without a list.
int lcd_settings_marked_row(const lcd_settings_cursor &cursor);
// Returns: the row the list scrolls to: on an options entry, the stored option (read from src)
// when it lies below the entry, so that a value low in the list is seen without editing it;
// else lcd_settings_marked_row.
int lcd_settings_shown_row(const lcd_settings_cursor &cursor, const lcd_settings_source &src);
// Returns: the stored option of the options entry of view (an entry or its edit page), or -1
// when the entry has no options or the stored value is none of them.
int lcd_settings_stored_option(int view, u32 (*setting)(u32 code));
// Returns: the row of the page's entry in the list beside the clock or brightness page.
int lcd_settings_side_marked_row(int view);

// Returns: the one-column list beside the clock or brightness page: the blank row, the
// category's entries and filler rows, the page's entry marked (greyed while editing).
std::vector<lcd_settings_cell> lcd_settings_side_rows(int view, const lcd_settings_source &src);

// Returns: "<name> (<free> MB)" with both fields cut to 20 characters, valid UTF-8.
std::string lcd_settings_drive_text(const lcd_settings_drive &drive);
// Returns: the DJ name as shown: at most 19 bytes, valid UTF-8, cut on a character boundary.
std::string lcd_settings_dj_name(const std::string &stored);
