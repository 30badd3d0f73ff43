// The settings screen: the settings list in the browse state's main pane while the settings
// sub-state is set, its arrow keys, the clock and brightness pages, the drive pages, the DJ
// name entry, controller mode and the playlist generator. Interface thread only, except
// lcd_get_midi_channel, which the supervisor reads while the program ends.
#pragma once

#include "lcd/shell/lcd_main_panel.h"
#include "lcd/settings/lcd_settings_menu.h"
#include "orvsys/orvint.h"

#include <sys/types.h>
#include <vector>

// The arrow keys of the settings screen.
void lcd_settings_browse_up(int param);
void lcd_settings_browse_down(int param);
void lcd_settings_browse_left(int param);
void lcd_settings_browse_right(int param);

// To the settings screen: leaves the move sub-state and search; closes the text entry when it
// is open (the view stays), else goes back to category 0 when settings already shows, else
// enters settings at the view last left.
void lcd_to_settings(int param);
// The ways out of settings (the view last shown stays for the next visit). Each leaves the
// settings sub-state, which puts the settings list away.
// To the song views (the browse key): the view saved for them, with their buttons.
void lcd_settings_to_browse();
// To the play queue (the play-queue key): the playlist view last left, 24 (the queue) at first.
void lcd_settings_to_rbox();
// Leaves settings (and a bad-song list opened from it) for the last deck screen.
void lcd_settings_to_home(int param);
// The video list (sub-state 256) and a drive's unplayable songs (sub-state 128, the drive id as
// the list's text), opened from the settings screen.
void lcd_settings_to_videolist();
void lcd_settings_to_badlist(int param, int dev_id);

// Builds the settings area of the panel for the current view: the list, or the clock or
// brightness page. The browse list's box gives way to it. While the text entry is open the area
// only hides (the entry keeps the list as it was).
void lcd_settings_refresh(LCDMainPanel *panel);
// The two-column settings list of the current view in a scrolled window of 422 x 198, its
// marked row (lcd_settings_marked_row) on screen and the keyboard focus on it.
void lcd_list_settings(LCDMainPanel *panel);
// Destroys the settings area (and the clock's timer) when the browse list comes back.
void lcd_settings_drop(LCDMainPanel *panel);

int lcd_settings_get_current();
// Sets the view and puts the cursor on row 0.
void lcd_settings_set_current(int view);
void lcd_set_midi_channel(int channel);
// The up/down keys' hold-off runs down by one; the status bar calls it at each update.
void lcd_decr_flow_control_delay();

// Broadcasts the change of an edit page with the option under the cursor.
void lcd_settings_set_db_value(int view);
// Hands the unit over to controller mode: the shutdown request, then the picture 1 s later.
void lcd_setting_switch_to_midi_mode();
// The text entry's "Save": the DJ name in settings, else the play queue's export.
void lcd_export_list(int button);
// Sets the system and hardware clocks (date, then hwclock, from the tool table).
void lcd_settings_set_clock(int h, int m, int s, int y, int mo, int d);

// The clock page (views 43 and 9943) and the brightness page (58 and 9958), built into the
// panel's settings area beside the list of their category.
void lcd_list_settings_date_time(LCDMainPanel *panel);
void lcd_list_settings_brightness(LCDMainPanel *panel);
// Reads the local time into the clock page's six fields.
void lcd_get_date_and_time();
// The clock page's one-second timer: while the page is not being edited, the spin buttons follow
// the time. Returns: TRUE (it keeps running).
gboolean lcd_refresh_date_and_time(gpointer data);
// The field under edit one step: up_down true steps its value down, false up, wrapping at the
// field's bounds (the day's from the month shown).
void lcd_settings_clock_adjust(bool up_down);
// left_right true: the next field, the clock set after the year; false: the clock set now.
void lcd_settings_set_next_clock_field(bool left_right);
// Sets the clocks from the six spin values; back to the Set Clock entry.
void lcd_settings_set_clock_fields();
// Returns: the current year.
int lcd_get_year();
// One brightness step: up_down true brighter by 5 below 255, false darker by 5 above 20; the
// slider, the backlight file and the library get the value, also when it did not change.
void lcd_settings_brightness_adjust(bool up_down);
// Returns: the brightness page's slider value, 15 at least (15 without the page).
u32 lcd_get_brightness();
// Starts the playlist generator (the program playlist_gen in the resource folder's tools folder)
// for a drive, handing it the drive's root opened as orv_drive_open_folder opens it, at the
// descriptor its command line names. Returns: its pid; 0 when the drive has no root folder, -1
// when the root cannot be opened or the program not started.
pid_t lcd_settings_generate_playlist(unsigned dev_id);

// Test hook: how a drive's root folder is found (a new string, freed with free; null for none).
// Null restores the library's db_alloc_dev_root.
void lcd_settings_set_root_lookup(char *(*lookup)(u32 dev_id));

// The rows of the settings list now shown (test hook); empty while a page shows instead.
std::vector<lcd_settings_row> lcd_settings_rows_shown();
// The brightness page's slider value as it stands; -1 without the page.
int lcd_settings_slider_value();
// The clock page's six spin values h, m, s, mo, d, y; empty without the page (test hook).
std::vector<int> lcd_settings_clock_values();
// The texts the clock page's six spin buttons show, in the same order (test hook).
std::vector<std::string> lcd_settings_clock_texts();
