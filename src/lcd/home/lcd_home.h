// The home screen: the two main decks side by side (cover art, four beat lights, a 211 x 32
// overview of the whole song, refreshed every 100 ms) and its side buttons (hot-cue mode,
// automatic mixing, the tempo editor, next song, keylock, beat snap).
//
// It also owns each main deck's analysis slot: the analysis object, the song whose results it
// holds and that song's analysis record. The waveform renderer and the waveform screen borrow
// the object (lcd_get_hw_sa); the renderer reads it only while it holds the deck's overlay slot,
// which it only ever try-locks, so every close, load, edit and save of the object runs between
// lcd_framebuffer_suspend and lcd_framebuffer_resume of the deck. Interface thread only.
#pragma once

#include "db/records/db_records.h"
#include "lcd/home/lcd_home_overview.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "orvsys/orvint.h"
#include "songanalysis/songanalysis.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>

struct LCDMainPanel;

// The decks' songs as the interface knows them and their analysis slots. Interface thread only.
struct LCD_Home_Params {
    u32 song_id[2] = {0, 0};
    // The record of the song the deck was last set to (rec_song_id), owned here; null when that
    // song has no analysis.
    DbAnalysisRec *analysis_rec[2] = {nullptr, nullptr};
    u32 rec_song_id[2] = {0, 0};
    // The song whose results the deck's analysis object holds; 0 while it is closed. A tempo
    // edit or beat align is applied only when this is the deck's current song.
    u32 sa_song_id[2] = {0, 0};
    int active_deck = 0;
};
LCD_Home_Params &lcd_home_params();

// Builds the pane into the panel once (again only for a new panel).
void lcd_home_state_screen_init(LCDMainPanel *panel);
// Enters the screen: lights the home key (mLEDChange id 7 {key 7, value 1}), shows the pane
// (menu state 2), has both overviews redrawn whole and finalises with the home buttons.
void lcd_set_home_screen();
// Sets both decks' songs (B, then A), installs handler as the button handler, starts the 100 ms
// refresh unless it runs and resets the side buttons.
void lcd_home_finalize(void (*handler)());
// Sets deck 0 or 1 up for its current song (lcd_home_params().song_id): the analysis slot
// reloaded with the deck's pane suspended (resumed once the object holds the song), the
// profile read for the overview (the placeholder when the song has no analysis or its result
// file cannot be read), cover art and the song's analysed mark. Other decks are ignored.
void lcd_home_set_song(int deck);
// The 100 ms refresh: both decks while home shows. Returns TRUE (the timer stays).
int lcd_home_refresh(void *data);
// One deck's refresh: beat lights and the overview's changed columns.
void lcd_refresh_deck_info(int deck);
// A hot-cue confirmation: tnum 0..2 of deck 0 or 1 is at pos (0xFFFFFFFF cleared; a clear
// in hot-cue mode also ends delete mode); the lights follow in hot-cue mode.
void lcd_home_update_cursors(int deck, int tnum, u32 pos);
// The deck's hot cues unset (its song changed).
void lcd_home_clear_cursors(int deck);
// mBeatAlign: moves the deck's beat grid so that a beat falls on cue_in_ms and rewrites the
// deck's result file in place; only while the slot holds the deck's current song.
void lcd_home_align_beats(int deck, u32 cue_in_ms);
// Both decks' overviews redrawn whole on the next refreshes (entering, after a pop-up).
void lcd_set_home_pwave_first();
// Counts deck's full-redraw countdown down (lcd_home_countdown). Returns: whether this call
// counted down to 14 or less.
bool lcd_get_home_pwave_first(int deck);
// Button 1 and the play-mode key: manual and automatic mixing.
void lcd_home_toggle_play_mode(int param);
// The home screen's side buttons for its state; nothing while the search entry is open.
void lcd_handle_home_buttons();
// The side buttons as they show: the waveform screen's, with "AutoDJ" (lit while play_mode is
// automatic) in place of the zoom.
lcd_wave_buttons lcd_home_button_table(const lcd_wave_button_inputs &in, int play_mode);

// Side-button actions the waveform screen shares.
void lcd_home_set_cut_dblr_a_side(int param);
void lcd_home_set_cut_dblr_b_side(int param);
void lcd_home_toggle_keylock(int param);
void lcd_home_toggle_delete(int param);
// In hot-cue mode: buttons 1-3 (5-7) lit while deck A's (B's) hot cues 1-3 are set, button 4
// in delete mode.
void lcd_home_refresh_hot_cue_buttons();

// The deck's song changed (decks A and B): stores it, clears the deck's hot cues and, while
// home shows, sets the song on the screen.
void lcd_song_changed(unsigned deck, unsigned song_id);

// The deck's analysis object (decks 0 and 1; others give null and are ignored). The renderer
// reads it only while holding the deck's slot.
songanalysis_struct *lcd_get_hw_sa(int deck);
void lcd_set_hw_sa(int deck, songanalysis_struct *sa);
// Needs: the deck's pane suspended. Closes the deck's analysis object if it is open.
void lcd_home_close_sa(int deck);
// Needs: the deck's pane suspended. Loads song's results (rec's result and waveform files)
// into the deck's analysis object, made on first use and closed first when open. Returns:
// true once the object holds them; false when no object could be made (nothing is loaded) or
// the files did not load (the object stays closed).
bool lcd_home_load_sa(int deck, u32 song, const DbAnalysisRec &rec);
// An edit of deck 0 or 1's analysis saved in place: only while the slot holds the deck's
// current song, edit runs on the object with the deck's pane suspended and the song's result
// file alone is rewritten (its failure only printed, when verbose). A pane suspended before
// stays so. Returns: whether the edit ran.
bool lcd_home_edit_sa(int deck, const std::function<void(songanalysis_struct *)> &edit);
// The interface's end: each deck's object closed and released and its record freed, between
// suspend and resume.
void lcd_home_teardown();

// Test hooks.
struct lcd_home_deck_probe {
    lcd_home_overview_state overview;
    u32 song;          // the song the screen was set up for (0: none, or no song record)
    bool analysed;     // its record's analysed mark
    int beat_light;    // the lights shown: -1 none, 0 downbeat, 1..3; -2 before the first refresh
    bool lights_on[4]; // the light widgets' states (all off without widgets)
    u32 cursor_pos[3];
    u32 loads; // results loaded into the deck's object so far
};
lcd_home_deck_probe lcd_home_probe(int deck);
int lcd_home_hot_cue_delete();
// The deck's overview picture (211 x 32 RGB), made on first use.
GdkPixbuf *lcd_home_overview_pixbuf(int deck);
// Back to start-up values: the slots torn down, songs, overviews, hot cues and delete mode
// cleared. Widgets and the refresh timer stay.
void lcd_home_reset();
