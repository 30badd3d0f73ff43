// Screens and widgets of the interface that are not built yet, under their final names. Each
// only notes its call (name and argument) so that the dispatcher and the pump can be checked
// against what they asked for; the real screens replace them.
#pragma once

#include <string>
#include <vector>

// Browse lists: their styles back after a pop-up closes.
void lcd_fix_style();
// Home screen: its waveform's first pass redone that many times (after a pop-up closes).
void lcd_set_home_pwave_first(int times);
// Browse navigation.
void lcd_handle_pgup(int param);
void lcd_handle_pgdn(int param);
void lcd_handle_key_home(int param);
void lcd_handle_key_end(int param);
// Home screen and search.
void lcd_home_toggle_play_mode(int param);
void lcd_toggle_search(int param);
void lcd_set_home_screen();
// Browse list: remembers the sort code of the view showing.
void lcd_save_sort_factor();
// Status bar.
void lcd_status_bar_update_deviation(int deck, int value);
void lcd_status_bar_update_play_state(int deck, int value);
// Browse list size (rows of the list showing).
long lcd_get_sort_size();

// The calls noted since the last clear, as "name arg,arg".
std::vector<std::string> lcd_standin_calls();
void lcd_standin_clear();
void lcd_standin_set_sort_size(long rows);

// Screen transitions and lists.
void lcd_to_browse(int param);
void lcd_to_home(int param);
void lcd_to_waveform(int param);
void lcd_to_settings(int param);
void lcd_settings_to_home(int param);
void lcd_settings_set_current(int page);
int lcd_settings_get_current();
void lcd_browse_list_smart_get(int code, const char *text);
void lcd_resort_search(int code);
// The text the current search, bad-song or playlist view was built from (null when none);
// setting it replaces (and frees) the old one.
void lcd_list_set_browse_string(const char *text);
const char *lcd_list_get_browse_string();
// Settings screen: the MIDI channel of controller mode.
void lcd_set_midi_channel(int channel);
// Settings screen: the up/down keys' hold-off, run down by one at each status-bar update.
void lcd_decr_flow_control_delay();
void lcd_set_previous_list_row(int code, int row);
int lcd_get_sort_factor();
// Starts the playlist generator for a drive. Returns: its pid, or 0 or below when none started.
int lcd_settings_generate_playlist(unsigned dev_id);
// Home screen and status bar of one deck.
void lcd_song_changed(unsigned deck, unsigned song_id);
void lcd_status_bar_set_play_icon(int deck, const char *theme_file);
void lcd_status_bar_mark_deck(int deck, bool update_deck, bool update_empty);
void lcd_status_icon(const char *theme_file);

void lcd_standin_set_sort_factor(int code);
void lcd_standin_set_generator_pid(int pid);
