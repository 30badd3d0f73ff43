// The home screen: the two main decks' overview (cover art, beat lights, a 211 x 32 overview of
// the whole song) and its side buttons. It also owns each main deck's analysis object, which the
// waveform renderer and the waveform screen borrow (lcd_get_hw_sa); every close, load, edit and
// save of it runs with the deck's overlay pane suspended. Interface thread only, except where
// noted.
#pragma once

#include "db/db_records.h"
#include "orvsys/orvint.h"
#include "songanalysis/songanalysis.h"

struct LCDMainPanel;

// The decks' songs as the interface knows them, and their analysis records (owned here while a
// song is set). Interface thread only.
struct LCD_Home_Params {
    u32 song_id[2] = {0, 0};
    DbAnalysisRec *analysis_rec[2] = {nullptr, nullptr};
    // The song whose results the deck's analysis object holds; 0 while it is closed. A tempo
    // edit or beat align is applied only when this is the deck's current song.
    u32 sa_song_id[2] = {0, 0};
    int active_deck = 0;
};
LCD_Home_Params &lcd_home_params();

// Builds the pane once.
void lcd_home_state_screen_init(LCDMainPanel *panel);
void lcd_set_home_screen();
void lcd_home_finalize(void (*handler)());
void lcd_home_set_song(int deck);
// The 100 ms refresh; always keeps its timer.
int lcd_home_refresh(void *data);
void lcd_refresh_deck_info(int deck);
void lcd_home_update_cursors(int deck, int tnum, u32 pos);
void lcd_home_clear_cursors(int deck);
void lcd_home_align_beats(int deck, u32 cue_in_ms);
// Both decks' overviews redrawn whole on the next refreshes (after a pop-up closes).
void lcd_set_home_pwave_first(int times);
void lcd_home_toggle_play_mode(int param);

// Side-button actions the waveform screen shares.
void lcd_home_set_cut_dblr_a_side(int param);
void lcd_home_set_cut_dblr_b_side(int param);
void lcd_home_toggle_keylock(int param);
void lcd_home_toggle_delete(int param);
void lcd_home_refresh_hot_cue_buttons();

// The deck's analysis object (decks 0 and 1; others give null and are ignored). The renderer
// reads it only while holding the deck's slot.
songanalysis_struct *lcd_get_hw_sa(int deck);
void lcd_set_hw_sa(int deck, songanalysis_struct *sa);
// Closes the deck's analysis object if it is open; the caller has suspended the deck's pane.
void lcd_home_close_sa(int deck);

// The deck's song changed (decks A and B): stores it, clears the deck's hot-cue lights and, when
// home shows, sets the song on the screen.
void lcd_song_changed(unsigned deck, unsigned song_id);
void lcd_to_home(int param);
