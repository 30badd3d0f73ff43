// The decks' analysis slots: each main deck's analysis object, the song it holds and the record
// of the song the deck was set to. Every change of an object runs with the deck's pane
// suspended, so the renderer never reads one that is closing, loading or being edited.
#include "lcd/overlay/lcd_framebuffer.h"
#include "lcd/home/lcd_home.h"
#include "sys/proc/verbose.h"

#include <array>
#include <cstdio>

namespace {

LCD_Home_Params params;
// Read by the renderer only while it holds the deck's slot, written with the pane suspended.
std::array<songanalysis_struct *, 2> homeWaveSa{};
std::array<u32, 2> loads{};

bool mainDeck(int deck) {
    return deck == 0 || deck == 1;
}

bool suspended(int deck) {
    return lcd_framebuffer_overlay()->slot[deck].suspended.load(std::memory_order_acquire);
}

} // namespace

LCD_Home_Params &lcd_home_params() {
    return params;
}

songanalysis_struct *lcd_get_hw_sa(int deck) {
    return mainDeck(deck) ? homeWaveSa[static_cast<std::size_t>(deck)] : nullptr;
}

void lcd_set_hw_sa(int deck, songanalysis_struct *sa) {
    if (mainDeck(deck)) homeWaveSa[static_cast<std::size_t>(deck)] = sa;
}

void lcd_home_close_sa(int deck) {
    songanalysis_struct *sa = lcd_get_hw_sa(deck);
    if (sa != nullptr && sa->isOpened != 0) songanalysis_close(sa);
    if (mainDeck(deck)) params.sa_song_id[deck] = 0;
}

bool lcd_home_load_sa(int deck, u32 song, const DbAnalysisRec &rec) {
    if (!mainDeck(deck)) return false;
    songanalysis_struct *sa = lcd_get_hw_sa(deck);
    if (sa == nullptr) {
        sa = songanalysis_new(SONGANALYSIS_QUALITY_CUSTOM, SONGANALYSIS_MODE_ONLINE, 1, 22, 512);
        if (sa == nullptr) return false;
        lcd_set_hw_sa(deck, sa);
    } else {
        lcd_home_close_sa(deck);
    }
    ++loads[static_cast<std::size_t>(deck)];
    if (songanalysis_openAndLoadResults(sa, rec.beatgrid_path, rec.wave_file_path) !=
        SONGANALYSIS_ERROR_NOERROR)
        return false;
    params.sa_song_id[deck] = song;
    return true;
}

bool lcd_home_edit_sa(int deck, const std::function<void(songanalysis_struct *)> &edit) {
    if (!mainDeck(deck)) return false;
    songanalysis_struct *sa = lcd_get_hw_sa(deck);
    const u32 song = params.sa_song_id[deck];
    // The object may still hold the song the deck had before (a load while another screen
    // showed): its file must not get the new song's edit. The library keeps tempo edits anyway.
    if (sa == nullptr || sa->isOpened == 0 || song == 0 || song != params.song_id[deck]) return false;
    const DbAnalysisRec *rec = params.rec_song_id[deck] == song ? params.analysis_rec[deck] : nullptr;
    const char *sar = rec ? rec->beatgrid_path : nullptr;
    const bool shown = !suspended(deck);
    lcd_framebuffer_suspend(deck);
    edit(sa);
    if (sar) {
        if (verbose) std::printf("LCD: Saving waveform data to %s\n", sar);
        songanalysis_filenames_struct names{};
        names.sar_path = sar;
        const songanalysis_error e = songanalysis_saveResults(sa, &names, 0, 0, 0, 0, nullptr, 0);
        if (e != SONGANALYSIS_ERROR_NOERROR && verbose)
            std::printf("LCD: SA saveResults failed %d (file %s)\n", static_cast<int>(e), sar);
    }
    if (shown) lcd_framebuffer_resume(deck);
    return true;
}

void lcd_home_teardown() {
    for (int deck = 0; deck < 2; ++deck) {
        lcd_framebuffer_suspend(deck);
        lcd_home_close_sa(deck);
        songanalysis_destroy(lcd_get_hw_sa(deck));
        lcd_set_hw_sa(deck, nullptr);
        db_free_analysis_rec(params.analysis_rec[deck]);
        params.analysis_rec[deck] = nullptr;
        params.rec_song_id[deck] = 0;
        lcd_framebuffer_resume(deck);
    }
}

u32 lcd_home_sa_loads(int deck) {
    return mainDeck(deck) ? loads[static_cast<std::size_t>(deck)] : 0;
}
