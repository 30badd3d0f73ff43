// The screen state the interface navigates by (menu state, sub-state bits, jump-to and last deck
// screen) and the table of key handlers each screen installs when it comes up. Written only by
// the interface thread; the menu state, the sub-states and the play mode are atomics because the
// controls' and the player's threads read them through the call-ins (relaxed: each is one value
// read on its own).
#pragma once

#include "orvsys/orvint.h"

// Sub-state bits.
enum LCD_Sub_State : u16 {
    LCD_SUB_SEARCH = 1,
    LCD_SUB_PLAYLIST_MOVE = 2,
    LCD_SUB_POPUP = 4,
    LCD_SUB_TEXT_ENTRY = 8,
    LCD_SUB_SETTINGS = 32,
    LCD_SUB_BAD_LIST = 128,
    LCD_SUB_VIDEO_LIST = 256,
    LCD_SUB_HOT_CUE = 1024,
};

// Menu states: which main view shows.
enum LCD_Menu_State : int {
    LCD_MENU_BROWSE = 0,
    LCD_MENU_SONG_INFO = 1,
    LCD_MENU_HOME = 2,
    LCD_MENU_WAVEFORM = 3,
};

enum LCD_Screen_Type : int { LCD_SCREEN_TYPE_NONE = 0, LCD_SCREEN_TYPE_DEFINED = 1 };

using lcd_key_handler = void (*)(int param);

void lcd_add_substate(unsigned bits);
// Removing LCD_SUB_SETTINGS while it is set also runs the settings screen's leaver (below).
void lcd_remove_substate(unsigned bits);
// Returns: true when any of bits is set.
bool lcd_in_substate(unsigned bits);

// What leaving settings does beside clearing the bit, whoever leaves: the settings screen puts
// its list away, so that the browse list can take the panel again. One leaver; null for none.
// Interface thread only.
void lcd_state_set_settings_leaver(void (*leaver)());

// Returns: the menu state (LCD_Menu_State).
int lcd_screen_state();
// Interface thread only: the view switch records the state it shows; the listeners hear of
// each change.
void lcd_state_set_menu(int state);
// A screen that must put its view away (or switch the overlay off) when another state takes
// over. Registering the same function twice keeps one entry; up to 4 listeners. Interface
// thread only.
using lcd_menu_listener = void (*)(int from, int to);
void lcd_state_add_menu_listener(lcd_menu_listener fn);

int lcd_get_screen_def();
void lcd_state_set_screen_def(int type);

void lcd_set_jumpto(int value);
int lcd_get_jumpto();
// The deck screen used last: home (true) or waveform (false).
bool lcd_state_home_not_wave();
void lcd_state_set_home_not_wave(bool home);

// The home screen's play mode (0 manual, 1 automatic mixing).
void lcd_state_set_play_mode(int mode);
int lcd_state_play_mode();
// Returns: whether panel pads act as hot cues: false while a pop-up, search entry or settings is
// active or when neither deck screen shows; else whether hot-cue mode is set.
bool lcd_state_hot_cue();

// Replace the handlers given; a null argument keeps the installed one.
void lcd_set_arrow_key_handlers(lcd_key_handler up, lcd_key_handler down, lcd_key_handler left,
                                lcd_key_handler right);
void lcd_set_left_ctext_handlers(lcd_key_handler b1, lcd_key_handler b2, lcd_key_handler b3,
                                 lcd_key_handler b4);
void lcd_set_right_ctext_handlers(lcd_key_handler b5, lcd_key_handler b6, lcd_key_handler b7,
                                  lcd_key_handler b8);
void lcd_set_fixed_btn_handlers(lcd_key_handler browse, lcd_key_handler rbox, lcd_key_handler home,
                                lcd_key_handler wave, lcd_key_handler settings);
// Character handler of the text and search entries.
void lcd_set_char_handler(lcd_key_handler handler);

// The installed handlers, by role. Each may be null (the key then does nothing).
enum lcd_handler_role : int {
    LCD_H_UP,
    LCD_H_DOWN,
    LCD_H_LEFT,
    LCD_H_RIGHT,
    LCD_H_BTN1, // ..LCD_H_BTN8 follow
    LCD_H_BTN8 = LCD_H_BTN1 + 7,
    LCD_H_BROWSE,
    LCD_H_RBOX,
    LCD_H_HOME,
    LCD_H_WAVE,
    LCD_H_SETTINGS,
    LCD_H_CHAR,
    LCD_H_COUNT
};
lcd_key_handler lcd_state_handler(lcd_handler_role role);

// Back to start-up: browse state, no sub-states, no handlers but the wheel's character handler, type none, jump-to 0, home as
// the last deck screen, play mode 0.
void lcd_state_reset();

// The interface's start values, at its thread's start: the screen state above, the pump's
// (input blocked, no children, no songs on the status bar) and empty browse windows.
void lcd_initialize_params();
