// The home screen's own state, shared by its files (pane, songs and refresh, buttons). Interface
// thread only.
#pragma once

#include "lcd/home/lcd_home.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/overlay/lcd_overlay_types.h"

#include <gtk/gtk.h>

#include <array>

struct lcd_home_deck_view {
    lcd_home_overview_state overview;
    std::array<songanalysis_wfv_struct, LCD_HOME_PROFILE_POINTS> profile{};
    u32 song = 0;          // the song set, with a song record
    bool analysed = false; // the record's analysed mark
    int beat_light = -2;   // lights shown (lcd_home_beat_light); -2 before the first refresh
    std::array<u32, 3> cursor_pos{LCD_NO_POSITION, LCD_NO_POSITION, LCD_NO_POSITION};
    // Widgets, reset when the panel they live in goes.
    GtkWidget *image = nullptr, *art = nullptr;
    std::array<GtkWidget *, 4> lights{}; // 0 the downbeat, 1..3 the other beats
};

struct lcd_home_view {
    lcd_home_deck_view deck[2];
    int hot_cue_delete = 0;
    guint refresh_timer = 0;
    LCDMainPanel *panel = nullptr;
    GtkWidget *box = nullptr; // the 1 x 1 table packed into the panel
    GtkWidget *hometable = nullptr;
};

lcd_home_view &lcd_home_view_state();

// Shows the pane in place of the panel's other views (menu state 2).
void lcd_home_show_view();
// Clears the deck's picture to black and shows it.
void lcd_home_clear_picture(int deck);
// Shows the deck's changed picture.
void lcd_home_picture_changed(int deck);
// The lights of a deck: light -1 all off, else that one alone on.
void lcd_home_show_beat_light(int deck, int light);
// The deck's cover: the song's (102 x 102), or none.
void lcd_home_show_art(int deck, const DbSongRec *song);
// How often results were loaded into the deck's object.
u32 lcd_home_sa_loads(int deck);
