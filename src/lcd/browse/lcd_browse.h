// The browse screen's navigation: the window of the view on screen over the library, the views'
// refreshes, the moves of the selection, the page, end, home and jump keys, and the family
// windows that bring a view back where it was. Interface thread only.
#pragma once

#include "lcd/browse/lcd_browse_window.h"

// The window state (tests and the panel read it).
lcd_browse_window &lcd_browse_state();
// Replaces the library source (tests); null puts the library back.
void lcd_browse_set_source(lcd_browse_source *source);
lcd_browse_source &lcd_browse_source_in_use();

// Recompute the window of view, fetch its page, redraw, refresh the buttons and position line.
void lcd_refresh_browse(int view, bool restore);     // songs and sessions, 0..15
void lcd_refresh_playlist(int view, bool restore);   // playlists, playlist songs, queue, 16..24
void lcd_refresh_search(int view, const char *text); // 25..32
// The view in use fetched again where it stands: song and session views, or playlist,
// playlist-song and play-queue views; the others are not fetched page by page.
void lcd_refresh_current_view();

// Moves the selection (positive: up) with wrap-around.
void lcd_handle_browse_move(int rows_up);
// The page, end, home and jump keys; button is the context button flashed.
void lcd_handle_pgup(int button);
void lcd_handle_pgdn(int button);
// The page move itself, in any state (the song information screen pages the list it shows).
void lcd_browse_page_move(int button, bool down);
void lcd_handle_key_end(int button);
void lcd_handle_key_home(int button);
void lcd_handle_up_az(int button);
void lcd_handle_dn_az(int button);
// The arrows of a list: up and down move the selection.
void lcd_browse_up(int steps);
void lcd_browse_down(int steps);

// Copy slot 0 into its family slot.
void lcd_save_browse_state();
void lcd_save_sort_factor(int view);

int lcd_get_sort_factor();
long lcd_get_sort_size();
int lcd_get_browse_factor();
void lcd_set_previous_list_row(int view, int row);
// The text the current search, bad-song or playlist view was built from (null when none);
// setting it replaces (and frees) the old one.
void lcd_list_set_browse_string(const char *text);
const char *lcd_list_get_browse_string();

// Rebuilds the browse list for a view code with text as its filter (see the smart get).
void lcd_browse_list_smart_get(int code, const char *text);
// From the home or waveform screen back to the song views.
void lcd_home_to_browse();
