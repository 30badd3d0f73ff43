// The waveform screen's set-up for the decks' songs and its 50 ms refresh of times and bars.
#include "db/records/db_song_read.h"
#include "lcd/window/lcd_window.h"
#include "lcd/overlay/lcd_framebuffer.h"
#include "lcd/home/lcd_home.h"
#include "lcd/window/lcd_label.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/window/lcd_text.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/wave/lcd_wave_screen_view.h"
#include "lcd/shell/lcd_wrapper.h"
#include "ply/ply.h"
#include "snd/msgs/snd_query.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr int kRefreshMs = 50;
constexpr u16 kAllDecks = DECK_INVALID;
constexpr int kDeckScreenKey = 7; // mLEDChange key of the deck screens' panel light

void setText(GtkWidget *label, const char *text) {
    if (label) lcd_set_label_text(label, text);
}

void setTime(GtkWidget *label, s32 ms, s32 length, bool descending) {
    char text[16];
    lcd_get_time_string(ms, length, text, descending);
    setText(label, text);
}

void setBar(lcd_wave_deck_view &d, double upper, double value) {
    d.bar_upper = upper;
    d.bar_value = value;
    if (!d.sb_adj) return;
    gtk_adjustment_set_lower(d.sb_adj, 0);
    gtk_adjustment_set_upper(d.sb_adj, upper);
    gtk_adjustment_set_value(d.sb_adj, value);
}

u32 fileSize(const char *path) {
    return static_cast<u32>(std::min<u64>(lcd_get_file_size(path), std::numeric_limits<u32>::max()));
}

// The times beside the bar for the song just set up. A song without a waveform shows them
// too: the refresh writes them only when the position's second changes, and a song standing
// at the second the one before stood at would keep that song's times.
void showTimes(lcd_wave_deck_view &d, s32 position) {
    setTime(d.start_label, position, d.song_length, lcd_wave_view_state().time_desc);
    setTime(d.end_label, d.song_length - position, 0, false);
    d.song_position_old = position / 1000;
}

int askPosition(int deck, s32 *position, s32 *length) {
    const int rc = snd_get_song_position(static_cast<DeckCode>(deck), position, length);
    if (rc != 0 && verbose) std::printf("**** Warning ***: lcd_wave failed to get initial song position\n");
    return rc;
}

// Loads the song's results into the deck's analysis object unless it holds them already (the
// home screen has just loaded them). The pane is suspended from the close to a failed load; the
// caller resumes it after a success. Returns false when the object holds no results.
bool loadAnalysis(int deck, u32 song, const DbAnalysisRec &rec) {
    songanalysis_struct *sa = lcd_get_hw_sa(deck);
    if (sa && sa->isOpened != 0 && lcd_home_params().sa_song_id[deck] == song) return true;
    lcd_framebuffer_suspend(deck);
    if (lcd_home_load_sa(deck, song, rec)) return true;
    if (verbose) std::printf("\nLCD_WAVE *** song analysis failed to load results ****\n");
    return false;
}

void setUpDeck(int deck) {
    lcd_wave_deck_view &d = lcd_wave_view_state().deck[deck];
    const u32 song = lcd_home_params().song_id[deck];
    d.song_id = song;
    // The record of the song set up before goes, whatever comes now.
    db_free_analysis_rec(d.analysis_rec);
    d.analysis_rec = nullptr;
    d.analysed = false;
    d.wave_file_size = 0;
    DbSongRec *rec = song ? db_get_ddb_song_rec(song) : nullptr;
    if (!rec) {
        if (verbose) std::printf("\nLCD_WAVE *** no song id ****\n");
        return;
    }
    d.analysed = rec->is_analysed;
    db_free_song_rec(rec);
    s32 position = 0, length = 0;
    askPosition(deck, &position, &length);
    d.song_length = length;
    setBar(d, length, position);
    showTimes(d, position);
    d.analysis_rec = db_get_analysis_rec(song);
    if (!d.analysis_rec) {
        if (verbose) std::printf("\nLCD_WAVE *** no waveform ****\n");
        return;
    }
    if (!loadAnalysis(deck, song, *d.analysis_rec)) return;
    d.wave_file_size = fileSize(d.analysis_rec->wave_file_path);
    const s32 upper = lcd_wave_bar_end(d.wave_file_size, length);
    askPosition(deck, &position, &length);
    d.song_length = std::max(length, upper);
    setBar(d, upper, position);
    showTimes(d, position);
    lcd_framebuffer_resume(deck);
}

// One deck's part of the refresh; false when the position query failed (the tick ends).
bool refreshDeck(int deck) {
    lcd_wave_view &v = lcd_wave_view_state();
    lcd_wave_deck_view &d = v.deck[deck];
    const u32 song = lcd_home_params().song_id[deck];
    bool secondChanged = false;
    if (song) {
        d.draw_empty = true;
        if (song != d.song_id) lcd_set_waveform_screen();
        if (ply_get_dekstate(static_cast<DeckCode>(deck)) != Empty) {
            s32 position = 0, length = 0;
            if (snd_get_song_position(static_cast<DeckCode>(deck), &position, &length) != 0) {
                if (verbose) std::printf("\n*** Waveform: song position query failed ****\n");
                return false;
            }
            d.song_length = length;
            if (position / 200 != d.song_position_old_progress) {
                d.bar_value = position;
                if (d.sb_adj) {
                    gtk_adjustment_set_value(d.sb_adj, position);
                    gtk_adjustment_changed(d.sb_adj);
                }
                d.song_position_old_progress = position / 200;
            }
            if (position / 1000 != d.song_position_old) {
                d.song_position_old = position / 1000;
                secondChanged = true;
                d.end_of_song_hack = true;
                setTime(d.start_label, position, length, false);
                setTime(d.end_label, position, length, true);
            } else if (length - position < 1000 && d.end_of_song_hack) {
                d.end_of_song_hack = false;
                setTime(d.end_label, position, length, true);
            }
        }
    } else {
        // The same song loaded again later must set the screen up again.
        d.song_id = 0;
        if (d.draw_empty) {
            setText(d.start_label, "00:00");
            setText(d.end_label, "00:00");
            d.draw_empty = false;
            d.song_position_old = 0;
        }
    }
    if (v.update_cursors && !secondChanged) v.update_cursors = false;
    return true;
}

} // namespace

void lcd_set_waveform_screen() {
    lcd_wave_view &v = lcd_wave_view_state();
    v.time_desc = false;
    lcd_send_status(mLEDChange, kAllDecks, kDeckScreenKey, 1);
    lcd_framebuffer_suspend(0);
    lcd_framebuffer_suspend(1);
    lcd_home_set_song(0);
    lcd_home_set_song(1);
    setUpDeck(0);
    setUpDeck(1);
    lcd_set_button_handler(lcd_handle_wave_buttons);
    lcd_reset_side_buttons();
    if (v.redraw_timer == 0) v.redraw_timer = g_timeout_add(kRefreshMs, lcd_redraw_wave_screen, nullptr);
}

gboolean lcd_redraw_wave_screen(gpointer) {
    if (lcd_screen_state() != LCD_MENU_WAVEFORM) return TRUE;
    for (int deck = 0; deck < 2; ++deck)
        if (!refreshDeck(deck)) break;
    return TRUE;
}

lcd_wave_deck_probe lcd_wave_probe(int deck) {
    const lcd_wave_deck_view &d = lcd_wave_view_state().deck[deck == 1 ? 1 : 0];
    return {d.song_id,
            d.wave_file_size,
            d.song_length,
            d.bar_upper,
            d.bar_value,
            d.start_label ? gtk_label_get_text(GTK_LABEL(d.start_label)) : nullptr,
            d.end_label ? gtk_label_get_text(GTK_LABEL(d.end_label)) : nullptr};
}

void lcd_wave_reset() {
    lcd_wave_view &v = lcd_wave_view_state();
    v.zoom.store(2, std::memory_order_relaxed);
    v.snapped = 0;
    v.time_desc = false;
    v.update_cursors = false;
    for (lcd_wave_deck_view &d : v.deck) {
        db_free_analysis_rec(d.analysis_rec);
        d.analysis_rec = nullptr;
        d.song_id = 0;
        d.analysed = false;
        d.wave_file_size = 0;
        d.song_length = 0;
        d.song_position_old = d.song_position_old_progress = 0;
        d.draw_empty = d.end_of_song_hack = false;
    }
}
