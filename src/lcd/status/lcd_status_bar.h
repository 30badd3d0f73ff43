// The status bar on top of every screen: deck A on the left, deck B on the right (title,
// artist, time, play-state icon, tempo deviation with its pitch arrow, tempo, effect), and
// between them the automatic-mix and scanning icons. Built once with the screen wrapper;
// refreshed every 50 ms (lcd_status_refresh). Each icon holder records the theme path it shows
// as its "theme-path" data. Interface thread only.
#pragma once

#include "lcd/status/lcd_status_refresh.h"
#include "lcd/shell/lcd_wrapper.h"

#include <string>
#include <vector>

// Builds the bar into vbox and keeps its widgets in sw; starts the refresh state.
void lcd_status_bar_init(GtkWidget *vbox, LCDScreenWrapper *sw);
// Builds the grid into bin (the bar's menu item).
void lcd_status_bar_draw(GtkWidget *bin, LCDScreenWrapper *sw);

// Play-state icon of deck A (0) or B (other) from an LED state; pitch arrow likewise.
void lcd_status_bar_update_play_state(int deck, int state);
void lcd_status_bar_update_deviation(int deck, int state);
// The pump's marks on a load (redraw the title) or unload (clear the deck).
void lcd_status_bar_mark_deck(int deck, bool update_deck, bool update_empty);
// Writes the captions again after a language change (the values follow at the next refresh).
void lcd_status_bar_relabel();
void lcd_status_bar_set_play_icon(int deck, const char *theme_file);
// The scanning / analysis / busy icon.
void lcd_status_icon(const char *theme_file);
// The automatic-mix icon for a play mode.
void lcd_status_bar_play_mode(int mode);

// The 50 ms timeout: emits "update_title" on the current wrapper. Returns: TRUE.
gboolean lcd_status_bar_callback(gpointer data);
// "update_title" handler: one refresh.
void lcd_status_bar_update(GtkWidget *widget, gpointer data);
// Stores the time direction (true: remaining). Returns: TRUE.
gboolean lcd_status_bar_time_desc(bool data);
// Re-reads the time direction setting and redraws both times at once.
void lcd_status_bar_update_time();
// Back to the start-up refresh state (no wrapper needed).
void lcd_status_bar_reset();

enum lcd_sb_icon : int { LCD_SB_PLAY_A, LCD_SB_PLAY_B, LCD_SB_DEV_A, LCD_SB_DEV_B, LCD_SB_AUTODJ, LCD_SB_SCANNING };
// Returns: the theme path the icon shows (kept also without a wrapper).
const char *lcd_status_bar_icon(lcd_sb_icon icon);
// Returns: whether the deck's title is to be redrawn / the deck cleared at the next refresh.
bool lcd_status_bar_update_deck(int deck);
bool lcd_status_bar_update_empty(int deck);
// Returns: the deck's speed changed since the waveform screen last asked; clears the mark.
bool lcd_status_bar_take_pitch_wave(int deck);
// Returns: one line per label, "A title=<text> <colour>", deck A then B, for scripts and tests.
std::vector<std::string> lcd_status_bar_dump();
// One refresh of the bar's own state written through sink, whose refresh_now is to come back
// here (tests and tools without a display).
void lcd_status_bar_refresh_into(lcd_status_sink &sink);
// The time-only redraw written through sink (tests).
void lcd_status_bar_update_time_into(lcd_status_sink &sink);
