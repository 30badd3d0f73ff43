// A deck's tempo edit: the analysis follows the fixed tempo (or the analysed grid again) and
// the deck's result file is rewritten in place with it.
#include "lcd/lcd_framebuffer.h"
#include "lcd/lcd_home.h"
#include "lcd/lcd_wave_screen.h"
#include "lcd/lcd_wave_screen_view.h"
#include "sys/verbose.h"

#include <cstdio>

namespace {

constexpr int kFreeTempo = 1;

// The result file of the song the deck's object holds: the screen's own record when it was
// set up for that song, else the home screen's.
const char *resultPath(int deck, u32 song) {
    const lcd_wave_deck_view &d = lcd_wave_view_state().deck[deck];
    const DbAnalysisRec *rec =
        d.song_id == song && d.analysis_rec ? d.analysis_rec : lcd_home_params().analysis_rec[deck];
    return rec ? rec->beatgrid_path : nullptr;
}

} // namespace

void lcd_wave_bpm_refresh(int deck, float bpm, int type) {
    if (deck != 0 && deck != 1) return;
    songanalysis_struct *sa = lcd_get_hw_sa(deck);
    if (!sa || sa->isOpened == 0) return;
    // The object may still hold the song the deck had before (a load while another screen
    // showed): its file must not get the new song's tempo. The library keeps the edit anyway.
    const LCD_Home_Params &hp = lcd_home_params();
    const u32 song = hp.sa_song_id[deck];
    if (song == 0 || song != hp.song_id[deck]) return;
    const char *sar = resultPath(deck, song);
    // A pane already suspended (its set-up failed) stays so.
    const bool shown = !lcd_framebuffer_overlay()->slot[deck].suspended.load(std::memory_order_acquire);
    lcd_framebuffer_suspend(deck);
    songanalysis_setFixedBPM(sa, type == kFreeTempo ? 0.0f : bpm);
    if (sar) {
        if (verbose) std::printf("LCD: Saving waveform data to %s\n", sar);
        songanalysis_filenames_struct names{};
        names.sar_path = sar;
        const songanalysis_error e = songanalysis_saveResults(sa, &names, 0, 0, 0, 0, nullptr, 0);
        if (e != SONGANALYSIS_ERROR_NOERROR && verbose)
            std::printf("LCD: SA saveResults failed %d (file %s)\n", static_cast<int>(e), sar);
    }
    if (shown) lcd_framebuffer_resume(deck);
}
