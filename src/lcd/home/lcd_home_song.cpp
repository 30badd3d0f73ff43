// The home screen's decks: setting a deck's song (analysis slot, overview profile, cover), hot
// cues, beat alignment and the overviews' full-redraw countdown.
#include "db/records/db_song_read.h"
#include "lcd/overlay/lcd_framebuffer.h"
#include "lcd/home/lcd_home.h"
#include "lcd/home/lcd_home_view.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/shell/lcd_wrapper.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cstdio>

namespace {

bool mainDeck(int deck) {
    return deck == 0 || deck == 1;
}

// The placeholder is drawn as it is made: it stands for no song's loudness.
void showPlaceholder(lcd_home_deck_view &d) {
    d.overview.points = lcd_home_placeholder(d.profile.data());
    d.overview.peak = 0;
}

// Reads the song's profile for the overview, at most as many points as the deck holds; the
// placeholder when the result file cannot be read or holds no profile.
void readProfile(int deck, const char *sar) {
    lcd_home_deck_view &d = lcd_home_view_state().deck[deck];
    u32 count = 0;
    const songanalysis_error e =
        songanalysis_readWaveformProfile(d.profile.data(), &count, sar, static_cast<u32>(d.profile.size()));
    if (e != SONGANALYSIS_ERROR_NOERROR || count == 0) {
        if (verbose)
            std::printf("Deck %c failed to read waveform Profile from %s\n", deck == 0 ? 'A' : 'B',
                        sar ? sar : "");
        showPlaceholder(d);
        return;
    }
    d.overview.points = static_cast<s32>(std::min<u32>(count, static_cast<u32>(d.profile.size())));
    d.overview.peak = lcd_home_profile_peak(d.profile.data(), d.overview.points);
    d.overview.refresh = 1;
}

void resetCountdowns() {
    for (lcd_home_deck_view &d : lcd_home_view_state().deck) {
        d.overview.first = LCD_HOME_FIRST_PASSES;
        d.overview.red = false;
    }
}

void lightHotCues() {
    if (lcd_in_substate(LCD_SUB_HOT_CUE) &&
        (lcd_screen_state() == LCD_MENU_HOME || lcd_screen_state() == LCD_MENU_WAVEFORM))
        lcd_home_refresh_hot_cue_buttons();
}

} // namespace

void lcd_home_set_song(int deck) {
    if (!mainDeck(deck)) return;
    LCD_Home_Params &hp = lcd_home_params();
    lcd_home_deck_view &d = lcd_home_view_state().deck[deck];
    lcd_framebuffer_suspend(deck);
    resetCountdowns();
    lcd_home_close_sa(deck);
    db_free_analysis_rec(hp.analysis_rec[deck]);
    hp.analysis_rec[deck] = nullptr;
    hp.rec_song_id[deck] = 0;
    const u32 song = hp.song_id[deck];
    DbSongRec *rec = song ? db_get_ddb_song_rec(song) : nullptr;
    if (song) {
        hp.analysis_rec[deck] = db_get_analysis_rec(song);
        hp.rec_song_id[deck] = song;
        if (const DbAnalysisRec *ar = hp.analysis_rec[deck]) {
            const bool loaded = lcd_home_load_sa(deck, song, *ar);
            readProfile(deck, ar->beatgrid_path);
            // A deck whose object does not hold the song stays suspended until one does.
            if (loaded) lcd_framebuffer_resume(deck);
        } else {
            showPlaceholder(d);
        }
    }
    d.song = rec ? song : 0;
    d.analysed = rec && rec->is_analysed;
    lcd_home_clear_picture(deck);
    lcd_home_show_art(deck, rec);
    if (rec) db_free_song_rec(rec);
    if (lcd_screen_state() == LCD_MENU_HOME) {
        lcd_refresh_deck_info(0);
        lcd_refresh_deck_info(1);
    }
}

void lcd_song_changed(unsigned deck, unsigned song_id) {
    if (deck > 1) return;
    lcd_home_params().song_id[deck] = song_id;
    lcd_home_clear_cursors(static_cast<int>(deck));
    if (lcd_screen_state() != LCD_MENU_HOME) return;
    lcd_home_set_song(static_cast<int>(deck));
    lcd_reset_side_buttons();
}

void lcd_home_update_cursors(int deck, int tnum, u32 pos) {
    if (!mainDeck(deck) || tnum < 0 || tnum > 2) return;
    lcd_home_view &v = lcd_home_view_state();
    v.deck[deck].cursor_pos[static_cast<std::size_t>(tnum)] = pos;
    if (!lcd_in_substate(LCD_SUB_HOT_CUE)) return;
    if (pos == LCD_NO_POSITION) v.hot_cue_delete = 0;
    lightHotCues();
}

void lcd_home_clear_cursors(int deck) {
    if (!mainDeck(deck)) return;
    lcd_home_view_state().deck[deck].cursor_pos.fill(LCD_NO_POSITION);
    lightHotCues();
}

void lcd_home_align_beats(int deck, u32 cue_in_ms) {
    lcd_home_edit_sa(deck, [cue_in_ms](songanalysis_struct *sa) { songanalysis_alignBeats(sa, cue_in_ms); });
}

void lcd_set_home_pwave_first() {
    resetCountdowns();
}

bool lcd_get_home_pwave_first(int deck) {
    if (!mainDeck(deck)) return false;
    return lcd_home_countdown(lcd_home_view_state().deck[deck].overview);
}
