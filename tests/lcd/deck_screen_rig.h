// The deck screens (home and waveform) on a real display, a private X server, over the fake
// library and engine: the window and the interface's queue, three songs with their own copies
// of result and waveform files that trackscan made from a generated 120 BPM click track, and
// deck A at 5 s, deck B at 1 s of 20 s, both paused.
#pragma once

#include "lcd/browse/lcd_browse.h"
#include "lcd/overlay/lcd_framebuffer.h"
#include "lcd/home/lcd_home.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_msgs.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/window/lcd_window.h"
#include "lcd/shell/lcd_wrapper.h"
#include "lcd_rig.h"
#include "ply/ply.h"
#include "ply/ply_data.h"
#include "runtool.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace deckrig {

using namespace lcdrig;
namespace fs = std::filesystem;

inline constexpr u32 kSongA = 11, kSongB = 12, kOther = 13;

// The click track's analysis as trackscan leaves it: result and waveform file.
struct Scanned {
    std::string sar, wfv;
};

// 20 s of clicks every 0.5 s, as MP3 (trackscan's input), analysed into dir/root.
inline Scanned scanClickTrack(const orvtest::TempDir &dir, std::string *why) {
    const std::string wav = dir.file("click.wav"), mp3 = dir.file("click.mp3"), root = dir.file("root");
    fs::create_directories(root);
    if (orvtest::runTool({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "0.03", "sine", "1000", "pad",
                          "0", "0.47", "repeat", "39"}) != 0 ||
        orvtest::runTool({"lame", "--quiet", "-b", "128", wav, mp3}) != 0) {
        *why = "sox or lame missing or failing";
        return {};
    }
    if (orvtest::runTool({ORV_TRACKSCAN, mp3, root, "0123456789abcdef0123456789abcdef"}) != 0) {
        *why = "trackscan failed";
        return {};
    }
    Scanned s;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".sar") s.sar = entry.path().string();
        if (entry.path().extension() == ".wfv") s.wfv = entry.path().string();
    }
    if (s.sar.empty() || s.wfv.empty()) *why = "trackscan left no result or waveform file";
    return s;
}

// A fresh object loaded from a result file, handed to look (which may be null) while loaded.
// Returns: its fixed tempo (0 when none), or -2 when it does not load.
template <typename Look>
float loadStored(const std::string &sar, Look look) {
    songanalysis_struct *sa =
        songanalysis_new(SONGANALYSIS_QUALITY_CUSTOM, SONGANALYSIS_MODE_ONLINE, 1, 22, 512);
    if (!sa) return -2.0f;
    float bpm = -2.0f;
    if (songanalysis_openAndLoadResults(sa, sar.c_str(), nullptr) == SONGANALYSIS_ERROR_NOERROR) {
        bpm = songanalysis_getFixedBPM(sa);
        look(sa);
        songanalysis_close(sa);
    }
    songanalysis_destroy(sa);
    return bpm;
}

inline float storedFixedTempo(const std::string &sar) {
    return loadStored(sar, [](songanalysis_struct *) {});
}

class DeckScreenTest : public InterfaceTest {
  protected:
    static void SetUpTestSuite() {
        display = gtk_init_check(nullptr, nullptr);
        fixtures = new orvtest::TempDir();
        scanned = scanClickTrack(*fixtures, &scanWhy);
    }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
    }

    void SetUp() override {
        if (!display) GTEST_SKIP() << "no display";
        ASSERT_TRUE(scanWhy.empty()) << scanWhy;
        InterfaceTest::SetUp();
        lcd_wave_reset();
        lcd_home_reset();
        // Each song its own copy of the files, so that a rewrite of one shows.
        for (u32 song : {kSongA, kSongB, kOther}) {
            const std::string stem = files.file("song" + std::to_string(song));
            fs::copy_file(scanned.sar, stem + ".sar");
            fs::copy_file(scanned.wfv, stem + ".wfv");
            fake_library_set_analysis(song, stem + ".sar", stem + ".wfv");
            fake_song s;
            s.id = song;
            s.analysed = true;
            fake_library_set_song(s);
        }
        fake_sound_set_position(DECK_A, 0, 5000, 20000);
        fake_sound_set_position(DECK_B, 0, 1000, 20000);
        ply_set_state(DECK_A, LdPaused);
        ply_set_state(DECK_B, LdPaused);
        queue = openInterfaceQueue();
        window = lcd_set_up_window();
        wrapper = lcd_screen_wrapper_new();
        gtk_container_add(GTK_CONTAINER(window), wrapper);
        gtk_widget_show_all(window);
        setSongs(kSongA, kSongB);
    }
    void TearDown() override {
        if (!display || !window) return;
        lcd_to_browse(0);
        gtk_widget_destroy(window);
        settle();
        closeInterfaceQueue(queue);
        lcd_home_reset();
        lcd_wave_reset();
        ply_set_state(DECK_A, Empty);
        ply_set_state(DECK_B, Empty);
        fake_library_forget_songs();
        fake_library_forget_analyses();
        fake_sound_reset();
        InterfaceTest::TearDown();
    }

    static void settle() {
        while (gtk_events_pending()) gtk_main_iteration();
    }
    void put(const msg &m) {
        q_put(queue, &m, Q_PRIORITY, 0);
        lcd_pump_tick(queue);
    }
    static void setSongs(u32 a, u32 b) {
        lcd_home_params().song_id[0] = a;
        lcd_home_params().song_id[1] = b;
    }
    std::string sar(u32 song) const { return files.file("song" + std::to_string(song) + ".sar"); }
    std::string wfv(u32 song) const { return files.file("song" + std::to_string(song) + ".wfv"); }
    void press(int button) {
        lcd_key_handler fn = lcd_state_handler(static_cast<lcd_handler_role>(LCD_H_BTN1 + button));
        ASSERT_NE(fn, nullptr);
        fn(button);
        settle();
    }
    std::vector<std::string> buttonTexts() const {
        auto *w = LCD_SCREEN_WRAPPER(wrapper);
        std::vector<std::string> texts;
        for (char *t : w->button_text) texts.emplace_back(t ? t : "");
        return texts;
    }
    bool lit(int button) const {
        return gtk_widget_get_state(LCD_SCREEN_WRAPPER(wrapper)->side_btns[button]) == GTK_STATE_ACTIVE;
    }
    void bpmEdited(int deck, float bpm, int type) {
        msg m{};
        msg_stuff_bpm(&m, mBPMEdited, static_cast<u16>(deck), bpm, type);
        put(m);
    }
    void loadConfirm(int deck, u32 song) {
        msg m{};
        msg_stuff_track(&m, mLoadConfirm, static_cast<u16>(deck), song, 0);
        put(m);
    }

    static inline bool display = false;
    static inline orvtest::TempDir *fixtures = nullptr;
    static inline Scanned scanned;
    static inline std::string scanWhy;
    orvtest::TempDir files;
    msgq *queue = nullptr;
    GtkWidget *window = nullptr, *wrapper = nullptr;
};

} // namespace deckrig
