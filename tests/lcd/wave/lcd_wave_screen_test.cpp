// The waveform screen on a real display (a private X server) over the fake library and engine,
// with the decks' results made by trackscan from a generated 120 BPM click track: layout,
// buttons, the set-up's loads and position bars, the refresh, and tempo edits rewriting the
// right result file.
#include "lcd/deck_screen_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace deckrig;

class WaveScreen : public DeckScreenTest {
  protected:
    // Runs the main loop until the overlay's mode is `mode` (the X server's exposures may come
    // late on a loaded machine); false after 10 s.
    static bool waitForMode(int mode) {
        for (int i = 0; i < 1000 && lcd_framebuffer_overlay()->mode.load() != mode; ++i) {
            settle();
            g_usleep(10000);
        }
        return lcd_framebuffer_overlay()->mode.load() == mode;
    }
};

TEST_F(WaveScreen, LayoutLabelsAndOverlay) {
    Probe probe({mLEDChange});
    lcd_framebuffer_mode(0);
    lcd_to_waveform(0);
    settle();
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_WAVEFORM);
    EXPECT_EQ(probe.drain(), (std::vector<std::string>{"mLEDChange 7 {value=1 key=7}"}));
    GtkWidget *picture = lcd_wave_picture();
    ASSERT_NE(picture, nullptr);
    int x = -1, y = -1;
    ASSERT_TRUE(gtk_widget_translate_coordinates(picture, window, 0, 0, &x, &y));
    GtkAllocation a;
    gtk_widget_get_allocation(picture, &a);
    EXPECT_EQ((std::vector<int>{x, y, a.width, a.height}), (std::vector<int>{30, 108, 420, 120}));
    EXPECT_EQ(buttonTexts(), (std::vector<std::string>{"HotCues", "Zoom", "Edit BPM", "Next A", "Keylock",
                                                       "Snap", "Edit BPM", "Next B"}));
    for (int b = 0; b < 8; ++b) EXPECT_EQ(lit(b), b == 1) << "button " << b;
    // The area was exposed: the overlay is on; leaving the screen switches it off.
    EXPECT_TRUE(waitForMode(1));
    EXPECT_TRUE(gtk_widget_get_visible(picture));
    lcd_to_browse(0);
    settle();
    EXPECT_EQ(lcd_framebuffer_overlay()->mode.load(), 0);
    EXPECT_FALSE(gtk_widget_is_drawable(picture));
}

TEST_F(WaveScreen, ZoomSnapNextAndHotCues) {
    Probe probe({mSettingConfirmUserSnap, mLoadNext});
    lcd_to_waveform(0);
    settle();
    press(1);
    EXPECT_EQ(lcd_wave_screen_get_zoom(), 4);
    EXPECT_FALSE(lit(1));
    press(1);
    EXPECT_EQ(lcd_wave_screen_get_zoom(), 2);
    EXPECT_TRUE(lit(1));
    press(5);
    EXPECT_TRUE(lit(5));
    press(3);
    press(7);
    press(5);
    EXPECT_FALSE(lit(5));
    EXPECT_EQ(probe.drain(),
              (std::vector<std::string>{"mSettingConfirmUserSnap 0 {value=1}", "mLoadNext 0", "mLoadNext 1",
                                        "mSettingConfirmUserSnap 0 {value=0}"}));
    press(0);
    EXPECT_TRUE(lcd_in_substate(LCD_SUB_HOT_CUE));
    EXPECT_EQ(buttonTexts(), (std::vector<std::string>{"HotCues", "1", "2", "3", "Delete", "1", "2", "3"}));
    EXPECT_TRUE(lit(0));
    press(1); // does nothing in hot-cue mode
    EXPECT_EQ(lcd_wave_screen_get_zoom(), 2);
    press(0);
    EXPECT_FALSE(lcd_in_substate(LCD_SUB_HOT_CUE));
    EXPECT_EQ(buttonTexts()[1], "Zoom");
}

TEST_F(WaveScreen, SetUpLoadsBothDecksAndFillsTheBars) {
    lcd_to_waveform(0); // no settling: the refresh would take the deck's length again
    for (int deck = 0; deck < 2; ++deck) {
        songanalysis_struct *sa = lcd_get_hw_sa(deck);
        ASSERT_NE(sa, nullptr) << deck;
        EXPECT_NE(sa->isOpened, 0u) << deck;
        EXPECT_EQ(lcd_home_params().sa_song_id[deck], deck == 0 ? kSongA : kSongB);
        const lcd_wave_deck_probe p = lcd_wave_probe(deck);
        EXPECT_EQ(p.wave_file_size, fs::file_size(wfv(deck == 0 ? kSongA : kSongB)));
        EXPECT_EQ(p.bar_upper, lcd_wave_bar_end(p.wave_file_size, 20000));
        EXPECT_EQ(p.song_length, std::max<s32>(20000, lcd_wave_bar_end(p.wave_file_size, 20000)));
        EXPECT_FALSE(lcd_framebuffer_overlay()->slot[deck].suspended.load()) << deck;
    }
    EXPECT_STREQ(lcd_wave_probe(0).start_text, "00:05");
    EXPECT_STREQ(lcd_wave_probe(1).start_text, "00:01");
}

// The end of the position bar follows the waveform file; a file too short for its header (or
// none) leaves the deck's length, never a wrapped length of days.
TEST_F(WaveScreen, PositionBarEndFromTheWaveformFile) {
    struct Case {
        const char *what;
        long size; // -1: no file
        s32 upper, length;
        bool loaded;
    };
    const Case cases[] = {
        {"three minutes of points", 288016, 180000, 200000, true},
        {"longer than the song", 400016, 250000, 250000, true},
        {"shorter than a header", 12, 200000, 200000, true},
        {"missing", -1, 200000, 200000, false},
    };
    fake_sound_set_position(DECK_A, 0, 61000, 200000);
    const std::vector<unsigned char> real = orvtest::readFileBytes(scanned.wfv);
    for (const Case &c : cases) {
        const std::size_t size = c.size < 0 ? 0 : static_cast<std::size_t>(c.size);
        std::vector<unsigned char> bytes(real.begin(), real.begin() + std::min(size, real.size()));
        bytes.resize(size, 0);
        fs::remove(wfv(kSongA));
        if (c.size >= 0) orvtest::writeFileBytes(wfv(kSongA), bytes);
        lcd_to_waveform(0);
        const lcd_wave_deck_probe p = lcd_wave_probe(0);
        EXPECT_EQ(p.bar_upper, c.upper) << c.what;
        EXPECT_EQ(p.song_length, c.length) << c.what;
        EXPECT_EQ(lcd_home_params().sa_song_id[0], c.loaded ? kSongA : 0u) << c.what;
        EXPECT_EQ(lcd_framebuffer_overlay()->slot[0].suspended.load(), !c.loaded) << c.what;
        // Each set-up loads again: another file for the same song comes from the next load.
        lcd_framebuffer_suspend(0);
        lcd_home_close_sa(0);
    }
}

// The home screen has just loaded the song: the set-up loads each deck once, not twice.
TEST_F(WaveScreen, NoSecondLoadOfTheSameSong) {
    lcd_to_waveform(0);
    songanalysis_struct *sa = lcd_get_hw_sa(0);
    ASSERT_NE(sa, nullptr);
    const u32 loads[2] = {lcd_home_probe(0).loads, lcd_home_probe(1).loads};
    lcd_set_waveform_screen();
    EXPECT_EQ(lcd_get_hw_sa(0), sa);
    for (int deck = 0; deck < 2; ++deck) EXPECT_EQ(lcd_home_probe(deck).loads, loads[deck] + 1) << deck;
    EXPECT_FALSE(lcd_framebuffer_overlay()->slot[0].suspended.load());
    // Another song on the deck is loaded.
    ASSERT_EQ(songanalysis_setFixedBPM(sa, 130.0f), SONGANALYSIS_ERROR_NOERROR); // in memory only
    setSongs(kOther, kSongB);
    lcd_set_waveform_screen();
    EXPECT_EQ(lcd_home_params().sa_song_id[0], kOther);
    EXPECT_FLOAT_EQ(songanalysis_getFixedBPM(sa), 0.0f);
}

TEST_F(WaveScreen, TempoEditRewritesTheDecksResultFile) {
    lcd_to_waveform(0);
    const std::vector<unsigned char> before = orvtest::readFileBytes(sar(kSongA));
    bpmEdited(0, 125.0f, 3);
    EXPECT_NE(orvtest::readFileBytes(sar(kSongA)), before);
    EXPECT_FLOAT_EQ(storedFixedTempo(sar(kSongA)), 125.0f);
    EXPECT_FLOAT_EQ(songanalysis_getFixedBPM(lcd_get_hw_sa(0)), 125.0f);
    bpmEdited(0, 125.0f, 1);
    EXPECT_FLOAT_EQ(storedFixedTempo(sar(kSongA)), 0.0f);
    // Deck B's file is its own.
    EXPECT_EQ(orvtest::readFileBytes(sar(kSongB)), orvtest::readFileBytes(scanned.sar));
}

// A load while another screen shows (jump-to 1) changes the deck's song but not its analysis
// object: an edit now must leave both songs' files alone.
TEST_F(WaveScreen, TempoEditForAnotherSongLeavesTheFilesAlone) {
    lcd_to_waveform(0);
    lcd_to_browse(0);
    lcd_set_jumpto(1);
    msg load{};
    msg_stuff_track(&load, mLoadConfirm, DECK_A, kOther, 0);
    put(load);
    ASSERT_EQ(lcd_home_params().song_id[0], kOther);
    ASSERT_EQ(lcd_home_params().sa_song_id[0], kSongA);
    const std::vector<unsigned char> first = orvtest::readFileBytes(sar(kSongA));
    const std::vector<unsigned char> other = orvtest::readFileBytes(sar(kOther));
    bpmEdited(0, 125.0f, 3);
    EXPECT_EQ(orvtest::readFileBytes(sar(kSongA)), first);
    EXPECT_EQ(orvtest::readFileBytes(sar(kOther)), other);
    EXPECT_FLOAT_EQ(songanalysis_getFixedBPM(lcd_get_hw_sa(0)), 0.0f);
    lcd_set_jumpto(0);
}

TEST_F(WaveScreen, RefreshTimesAndEmptyDeck) {
    lcd_to_waveform(0);
    fake_sound_set_position(DECK_A, 0, 65400, 200000);
    lcd_redraw_wave_screen(nullptr);
    EXPECT_STREQ(lcd_wave_probe(0).start_text, "01:05");
    EXPECT_STREQ(lcd_wave_probe(0).end_text, "02:15");
    EXPECT_EQ(lcd_wave_probe(0).bar_value, 65400);
    // In the last second the remaining time is set once more without a new second.
    fake_sound_set_position(DECK_A, 0, 199100, 200000);
    lcd_redraw_wave_screen(nullptr);
    EXPECT_STREQ(lcd_wave_probe(0).end_text, "00:01");
    fake_sound_set_position(DECK_A, 0, 199600, 200000);
    lcd_redraw_wave_screen(nullptr);
    EXPECT_STREQ(lcd_wave_probe(0).end_text, "00:00");
    // The song goes: both labels read 00:00.
    fake_sound_set_position(DECK_A, 0, 5000, 20000);
    lcd_redraw_wave_screen(nullptr);
    setSongs(0, kSongB);
    lcd_redraw_wave_screen(nullptr);
    EXPECT_STREQ(lcd_wave_probe(0).start_text, "00:00");
    EXPECT_STREQ(lcd_wave_probe(0).end_text, "00:00");
    // The same song back sets the screen up again.
    setSongs(kSongA, kSongB);
    lcd_redraw_wave_screen(nullptr);
    EXPECT_EQ(lcd_wave_probe(0).song_id, kSongA);
    EXPECT_STREQ(lcd_wave_probe(0).start_text, "00:05");
}

// A song without a waveform shows its own length, not the one of the song before it, also
// when both stand at the same second.
TEST_F(WaveScreen, AnUnanalysedSongShowsItsOwnLength) {
    fake_sound_set_position(DECK_A, 0, 0, 96000);
    lcd_to_waveform(0);
    lcd_redraw_wave_screen(nullptr);
    ASSERT_STREQ(lcd_wave_probe(0).end_text, "01:36");
    fake_library_forget_analyses();
    fake_song other;
    other.id = kOther;
    other.analysed = false;
    fake_library_set_song(other);
    fake_sound_set_position(DECK_A, 0, 0, 93000);
    setSongs(kOther, kSongB);
    lcd_redraw_wave_screen(nullptr);
    const lcd_wave_deck_probe p = lcd_wave_probe(0);
    EXPECT_EQ(p.song_id, kOther);
    EXPECT_EQ(p.song_length, 93000);
    EXPECT_EQ(p.wave_file_size, 0u);
    EXPECT_STREQ(p.start_text, "00:00");
    EXPECT_STREQ(p.end_text, "01:33");
}

TEST_F(WaveScreen, CursorRequests) {
    lcd_to_waveform(6); // deck B active
    ASSERT_EQ(lcd_home_params().active_deck, 1);
    lcd_redraw_wave_screen(nullptr);
    lcd_redraw_wave_screen(nullptr);
    EXPECT_FALSE(lcd_wave_update_cursors_pending());
    lcd_update_cursors(0, 1); // the other deck
    lcd_update_cursors(1, 4); // not a hot cue or the cue
    EXPECT_FALSE(lcd_wave_update_cursors_pending());
    lcd_update_cursors(1, 3);
    EXPECT_TRUE(lcd_wave_update_cursors_pending());
    lcd_redraw_wave_screen(nullptr);
    EXPECT_FALSE(lcd_wave_update_cursors_pending());
    lcd_update_cursors_forced();
    EXPECT_TRUE(lcd_wave_update_cursors_pending());
}

} // namespace
