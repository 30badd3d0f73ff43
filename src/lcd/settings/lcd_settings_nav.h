// The settings screen's view-number machine: what each arrow key does on each view, with the
// up/down hold-off, the drive pages' cursor and the remembered drive, and the clock and
// brightness steps. Pure: the caller carries out the returned action and redraws.
#pragma once

#include "lcd/settings/lcd_settings_menu.h"

#include <array>
#include <span>

inline constexpr int LCD_SETTINGS_HOLD_OFF = 3; // status-bar updates after an accepted up/down key

struct lcd_settings_state {
    lcd_settings_cursor cursor;
    int flow_control = 0;
    // The drive ids of the last drive list, in list order; -1 past the fill.
    std::array<int, LCD_SETTINGS_DRIVES_READ> local_dev_id{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int action_dev = -1; // the drive whose actions are shown
};

enum class lcd_settings_act {
    Ignored,        // held off: no redraw
    Redraw,         // the view or cursor may have changed
    SendChange,     // msg with value, then redraw
    FactoryPopup,   // the restore-defaults pop-up
    VideoList,      // leave settings for the video list
    ControllerMode, // hand the unit over to controller mode
    ClockUp,        // the clock field under edit goes up / down
    ClockDown,
    ClockNext, // the next clock field; after the year the clock is set
    ClockSet,  // set the clock now and return to the entry
    BrighterStep,
    DarkerStep,
    BrightnessStore, // store the slider's value and return to the entry
    NameEntry,       // open the text entry for the DJ name
    Eject,           // dev: the drive to eject; then redraw at category 0
    GeneratePopup,   // dev: the playlist generator's pop-up
    EraseDbPopup,
    EraseAllPopup,
    BadList, // dev: leave settings for the drive's unplayable songs
};

struct lcd_settings_outcome {
    lcd_settings_act act = lcd_settings_act::Redraw;
    int msg = LCD_SETTINGS_NO_MSG;
    int value = 0;
    int dev = -1;
};

// What the keys read of the library at the moment of the key.
struct lcd_settings_env {
    std::span<const int> drive_ids; // the drive list as the library has it now
    bool active_drive = false;      // a drive other than the demo content is attached
    u32 stored_midi_channel = 0;    // as read; anything above 15 counts as 0
    u32 (*setting)(u32 code) = nullptr; // the stored settings; an edit page opens on its value
};

// Notes the drive ids a drive page listed (at most LCD_SETTINGS_DRIVES_READ; -1 past them).
void lcd_settings_note_drives(lcd_settings_state &s, std::span<const int> ids);

lcd_settings_outcome lcd_settings_key_up(lcd_settings_state &s, const lcd_settings_env &env);
lcd_settings_outcome lcd_settings_key_down(lcd_settings_state &s, const lcd_settings_env &env);
lcd_settings_outcome lcd_settings_key_left(lcd_settings_state &s, const lcd_settings_env &env);
lcd_settings_outcome lcd_settings_key_right(lcd_settings_state &s, const lcd_settings_env &env);

// The status bar's tick: the hold-off runs down by one.
void lcd_settings_tick(lcd_settings_state &s);

// Clock fields in editing order.
enum lcd_clock_field { LCD_CLOCK_HOUR, LCD_CLOCK_MIN, LCD_CLOCK_SEC, LCD_CLOCK_MONTH, LCD_CLOCK_DAY, LCD_CLOCK_YEAR };
// Returns: the field's smallest and largest value when stepped; the day's from month.
int lcd_clock_min(int field);
int lcd_clock_max(int field, int month);
// Returns: value stepped once, wrapping at the bounds; up: towards larger values. A value
// outside the bounds only moves back towards them.
int lcd_clock_step(int field, int value, int month, bool up);
// Returns: the "date -s" argument "YYYY-MM-DD hh:mm:ss".
std::string lcd_clock_text(int h, int m, int s, int y, int mo, int d);

// Returns: the brightness after one step: brighter by 5 below 255, darker by 5 above 20.
int lcd_brightness_step(int value, bool brighter);
// Returns: the value the slider shows after it is nudged right and left: 250 at most.
int lcd_brightness_shown(int stored);
