// The deck screens against the program's renderer: the renderer reads the decks' analysis
// objects and the zoom through the screens, the screens reload those objects on every set-up
// (run under ThreadSanitizer too).
#include "lcd/overlay/lcd_framebuffer.h"
#include "lcd/home/lcd_home.h"
#include "lcd/shell/lcd_msgs.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/overlay/lcd_sa_analysis.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/lcd_rig.h"
#include "orvsys/rtcount.h"
#include "platform/platform.h"
#include "ply/ply.h"
#include "ply/ply_data.h"
#include "snd/orvcorelib/songanalysis/record/analysis_support.h"
#include "snd/msgs/snd_query.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace lcdrig;

constexpr u32 kSongs[] = {21, 22, 23};

// What deckhost's renderer reads, from the screens and the (fake) engine.
class ScreenSource final : public lcd_deck_source {
  public:
    int song_position(int deck, s32 *position, s32 *length) override {
        return snd_get_song_position(static_cast<DeckCode>(deck), position, length);
    }
    float speed(int) override { return 1.0f; }
    u32 trigger_position(int, int) override { return LCD_NO_POSITION; }
    void loop(int, u32 *state, s32 *start, s32 *end) override {
        *state = 0;
        *start = *end = -1;
    }
    lcd_deck_analysis *analysis(int deck) override {
        analyses_[deck].set(lcd_get_hw_sa(deck));
        return analyses_[deck].get() ? &analyses_[deck] : nullptr;
    }
    int zoom() override { return lcd_wave_screen_get_zoom(); }

  private:
    lcd_sa_analysis analyses_[2];
};

class WaveThread : public InterfaceTest {
  protected:
    static void SetUpTestSuite() {
        dir = new orvtest::TempDir();
        std::ofstream(dir->file("fb1")).put('\0');
        std::ofstream(dir->file("fb0")).put('\0');
        setenv("DECKHOST_FB1", dir->file("fb1").c_str(), 1);
        setenv("DECKHOST_FB0", dir->file("fb0").c_str(), 1);
        setenv("DECKHOST_FAKEFB", "vsync=none", 1);
        platform_reload();
        // Three songs' results at three tempos.
        for (std::size_t i = 0; i < std::size(kSongs); ++i) {
            satest::Record sa = satest::makeRecord();
            satest::analyse(sa.get(), satest::makeDrumSong(110.0 + 10.0 * i, 12.0));
            const std::string stem = dir->file("song" + std::to_string(i));
            const std::string sar = stem + ".sar", wfv = stem + ".wfv";
            const songanalysis_filenames_struct names{nullptr, sar.c_str(), wfv.c_str(), nullptr};
            saved = saved && songanalysis_saveResults(sa.get(), &names, 5, 127, 127, 420, nullptr, 0) == 0;
            fake_library_set_analysis(kSongs[i], sar, wfv);
        }
        lcd_framebuffer_bind(&source);
        ready = lcd_framebuffer_init(30, 108, 420, 120) == 0;
    }
    static void TearDownTestSuite() {
        lcd_framebuffer_destroy();
        lcd_framebuffer_bind(nullptr);
        for (int deck = 0; deck < 2; ++deck) {
            lcd_home_close_sa(deck);
            songanalysis_destroy(lcd_get_hw_sa(deck));
            lcd_set_hw_sa(deck, nullptr);
        }
        fake_library_forget_analyses();
        unsetenv("DECKHOST_FB1");
        unsetenv("DECKHOST_FB0");
        unsetenv("DECKHOST_FAKEFB");
        platform_reload();
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(saved);
        ASSERT_TRUE(ready);
        InterfaceTest::SetUp();
        lcd_wave_reset();
        fake_sound_set_position(DECK_A, 0, 4000, 12000);
        fake_sound_set_position(DECK_B, 0, 6000, 12000);
        ply_set_state(DECK_A, LdPlaying);
        ply_set_state(DECK_B, LdPlaying);
        queue = openInterfaceQueue();
    }
    void TearDown() override {
        closeInterfaceQueue(queue);
        ply_set_state(DECK_A, Empty);
        ply_set_state(DECK_B, Empty);
        fake_sound_reset();
        lcd_wave_reset();
        InterfaceTest::TearDown();
    }
    void put(const msg &m) {
        q_put(queue, &m, Q_PRIORITY, 0);
        lcd_pump_tick(queue);
    }
    void track(u16 name, u16 deck, u32 song) {
        msg m{};
        msg_stuff_track(&m, name, deck, song, 0);
        put(m);
    }
    void refreshWave() {
        msg m{};
        msg_stuff_sysex(&m, mRefreshWave, 0);
        put(m);
    }
    static lcd_overlay &overlay() { return *lcd_framebuffer_overlay(); }
    static u32 frames() { return orv::rtcountRead(overlay().stats.frames); }
    static void waitFrames(u32 n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (frames() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    static inline orvtest::TempDir *dir = nullptr;
    static inline ScreenSource source;
    static inline bool saved = true, ready = false;
    msgq *queue = nullptr;
};

// The zoom the button sets is the renderer's from its next frame, which draws the pane anew.
TEST_F(WaveThread, ZoomReachesTheNextFrame) {
    lcd_home_params().song_id[0] = kSongs[0];
    lcd_to_waveform(0);
    ASSERT_EQ(lcd_home_params().sa_song_id[0], kSongs[0]);
    lcd_framebuffer_mode(1);
    // A new pane keeps its picture for a few frames before it follows a change.
    for (int i = 0; i < 6; ++i) lcd_overlay_frame(&overlay());
    ASSERT_FLOAT_EQ(overlay().pane[0].zoom, 2.0f);
    const u32 full = orv::rtcountRead(overlay().stats.full_redraws);
    lcd_ws_toggle_zoom(1);
    EXPECT_EQ(lcd_wave_screen_get_zoom(), 4);
    lcd_overlay_frame(&overlay());
    EXPECT_FLOAT_EQ(overlay().pane[0].zoom, 4.0f);
    EXPECT_GT(orv::rtcountRead(overlay().stats.full_redraws), full);
    lcd_ws_toggle_zoom(1);
    lcd_home_params().song_id[0] = 0;
}

// 300 wave refreshes and 100 loads and unloads while the renderer draws: every reload happens
// with the deck's pane suspended.
TEST_F(WaveThread, RefreshesLoadsAndUnloadsWhileTheRendererDraws) {
    lcd_state_set_home_not_wave(false);
    lcd_to_waveform(0);
    lcd_framebuffer_mode(1);
    lcd_framebuffer_start();
    waitFrames(2);
    for (int i = 0; i < 100; ++i) {
        const u16 deck = static_cast<u16>(i % 2);
        track(mLoadConfirm, deck, kSongs[i % 3]);
        refreshWave();
        refreshWave();
        track(mUnloadConfirm, static_cast<u16>(1 - deck), 0);
        refreshWave();
        if (i % 10 == 0) waitFrames(frames() + 1);
    }
    // The last load stays: deck B holds the 100th song's results.
    EXPECT_EQ(lcd_home_params().sa_song_id[1], kSongs[99 % 3]);
    EXPECT_EQ(lcd_home_params().song_id[0], 0u);
    lcd_framebuffer_destroy();
    EXPECT_GT(overlay().stats.frames, 10u);
    lcd_home_params().song_id[1] = 0;
}

// The same on the home screen, which reloads the objects on every load, refresh and set-up, and
// edits and saves the loaded deck's analysis in place, while the renderer draws.
TEST_F(WaveThread, HomeLoadsEditsAndUnloadsWhileTheRendererDraws) {
    if (!overlay().ready) { // a test before ended it
        ASSERT_EQ(lcd_framebuffer_init(30, 108, 420, 120), 0);
    }
    const u32 start = frames();
    lcd_state_set_home_not_wave(true);
    lcd_set_home_screen();
    lcd_framebuffer_mode(1);
    lcd_framebuffer_start();
    waitFrames(start + 2);
    for (int i = 0; i < 100; ++i) {
        const u16 deck = static_cast<u16>(i % 2);
        track(mLoadConfirm, deck, kSongs[i % 3]);
        lcd_home_refresh(nullptr);
        msg edit{};
        msg_stuff_bpm(&edit, mBPMEdited, deck, 0.0f, 1);
        put(edit);
        msg_stuff_trigger(&edit, mBeatAlign, deck, 3, 4000, 0);
        put(edit);
        refreshWave();
        track(mUnloadConfirm, static_cast<u16>(1 - deck), 0);
        lcd_home_refresh(nullptr);
        refreshWave();
        if (i % 10 == 0) waitFrames(frames() + 1);
    }
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_HOME);
    EXPECT_EQ(lcd_home_params().sa_song_id[1], kSongs[99 % 3]);
    EXPECT_EQ(lcd_home_params().song_id[0], 0u);
    lcd_framebuffer_destroy();
    EXPECT_GT(frames() - start, 10u);
    lcd_home_params().song_id[1] = 0;
}

} // namespace
