// The waveform screen's own state, shared by its files (widgets, set-up and refresh, buttons,
// tempo edit). Interface thread only, except zoom (read by the renderer).
#pragma once

#include "db/records/db_records.h"
#include "lcd/shell/lcd_main_panel.h"
#include "orvsys/orvint.h"

#include <gtk/gtk.h>

#include <atomic>

struct lcd_wave_deck_view {
    u32 song_id = 0;                       // the song the screen was set up for
    DbAnalysisRec *analysis_rec = nullptr; // that song's, owned here
    bool analysed = false;                 // the song record says it is analysed
    u32 wave_file_size = 0;
    s32 song_length = 0;
    double bar_upper = 100, bar_value = 0; // the position bar's, also without widgets
    GtkAdjustment *sb_adj = nullptr;
    GtkWidget *start_label = nullptr, *end_label = nullptr;
    s32 song_position_old = 0;          // last whole second shown
    s32 song_position_old_progress = 0; // last 200 ms step shown on the bar
    bool draw_empty = false;            // the labels show a song and must be reset when it goes
    bool end_of_song_hack = false;      // the remaining time still needs its last update
};

struct lcd_wave_view {
    lcd_wave_deck_view deck[2];
    std::atomic<u8> zoom{2};
    int snapped = 0;
    bool time_desc = false;
    bool update_cursors = false;
    guint redraw_timer = 0;
    // Widgets, reset when the panel they live in goes.
    LCDMainPanel *panel = nullptr;
    GtkWidget *box = nullptr; // the 1 x 1 table packed into the panel
    GtkWidget *wavetable = nullptr;
    GtkWidget *picture = nullptr;
};

lcd_wave_view &lcd_wave_view_state();

// Shows the screen's view in place of the panel's others (menu state 3).
void lcd_wave_show_view();
