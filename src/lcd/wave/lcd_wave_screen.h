// The waveform screen: deck A's row, the 420 x 120 area the waveform renderer draws over on the
// overlay plane, deck B's row; its zoom, snap, next and tempo-edit buttons, and the rewrite of a
// deck's result file when its tempo is edited. Interface thread only, except
// lcd_wave_screen_get_zoom (the renderer).
#pragma once

#include "lcd/shell/lcd_state.h"
#include "orvsys/orvint.h"

#include <gtk/gtk.h>

#include <array>

struct LCDMainPanel;

// Builds the screen's widgets into the panel once (again only for a new panel).
void lcd_wave_state_screen_init(LCDMainPanel *panel);
// Enters the screen: a right-hand button (param above 3) makes deck B the active deck.
void lcd_to_waveform(int param);
// Sets the screen up for the decks' current songs: (re)loads each deck's analysis object with
// the deck's pane suspended, fills the times and position bars, installs the buttons and starts
// the 50 ms refresh.
void lcd_set_waveform_screen();
void lcd_handle_wave_buttons();
// "expose_event" of the screen: an exposure that reaches into rows 108..228 of the window
// switches the overlay on. Returns 0.
gint lcd_expose_waveform(GtkWidget *widget, GdkEvent *event, gpointer data);
// The 50 ms refresh of the times and position bars; does nothing outside the screen. Returns
// TRUE (the timer stays).
gboolean lcd_redraw_wave_screen(gpointer data);

// The zoom factor, 2 or 4: the renderer draws that many of the deck's 5 ms waveform points
// (times its speed) per column. Any thread.
u8 lcd_wave_screen_get_zoom();
// Button actions (param: the button).
void lcd_ws_toggle_zoom(int param);
void lcd_ws_toggle_snap(int param);
void lcd_handle_wave_next(int param);
// Hot-cue mode on or off, and the current screen's buttons set up again.
void lcd_wave_toggle_hot_cues(int param);

// Beat snap on (1) or off (0), shared with the home screen.
int lcd_wave_snapped();
void lcd_wave_set_snapped(int snapped);

// A tempo edit of deck 0 or 1: type 1 frees the tempo (the analysed grid rules again), any
// other type fixes it at bpm; the deck's result file is rewritten in place. Applied only while
// the deck's analysis object holds the deck's current song; otherwise nothing changes.
void lcd_wave_bpm_refresh(int deck, float bpm, int type);
// Marker changes: the next refresh redraws.
void lcd_update_cursors_forced();
void lcd_update_cursors(int deck, int trigger);

// The end of a deck's position bar in ms: the waveform's length from its file size (16 bytes
// of header and checksum, 8 bytes per 5 ms point), or the deck's length when the file is
// shorter than 16 bytes (missing). Never above the largest s32.
s32 lcd_wave_bar_end(u64 wave_file_size, s32 deck_length);
// Whether an exposure of rows y .. y + height - 1 (window coordinates) reaches the waveform
// area, rows 108 to 228.
bool lcd_wave_exposes_overlay(int y, int height);

// The side buttons as they show for the screen's state.
struct lcd_wave_button_inputs {
    bool hot_cue_mode;
    int zoom;
    int snapped;
    bool song_ready[2]; // the deck has a song and it is analysed
    bool loading[2];    // a load is in flight (deck A, deck B)
};
struct lcd_wave_buttons {
    std::array<const char *, 8> labels; // untranslated; " " is blank and inactive
    std::array<bool, 8> lit;
    std::array<bool, 8> active; // the button has an action
};
lcd_wave_buttons lcd_wave_button_table(const lcd_wave_button_inputs &in);
// Installs a deck screen's side buttons (this screen's and the home screen's): the handlers of
// b's active buttons, normal ones or in hot-cue mode the hot-cue toggle and delete mode; no
// arrow keys; the fixed keys to browse, play queue, home_key on the home key, settings; the
// labels through gettext and the lights (in hot-cue mode the hot cues').
void lcd_deck_buttons_install(const lcd_wave_buttons &b, const std::array<lcd_key_handler, 8> &normal,
                              lcd_key_handler home_key);

// Test hooks: the screen's fields as the last set-up and refresh left them.
struct lcd_wave_deck_probe {
    u32 song_id;
    u32 wave_file_size;
    s32 song_length;
    double bar_upper, bar_value;
    const char *start_text, *end_text; // null without widgets
};
lcd_wave_deck_probe lcd_wave_probe(int deck);
bool lcd_wave_update_cursors_pending();
// The middle picture (null before the widgets are built).
GtkWidget *lcd_wave_picture();
// Back to start-up values: zoom 2, snap off, no cursor request, both decks' records freed.
void lcd_wave_reset();
