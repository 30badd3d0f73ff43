// One song's length as every screen shows it, on the real library: the browse list, the title
// search's results, the song information screen and the status bar of the deck it is loaded on,
// before and after its analysis. The songs are a FLAC, an M4A and a WAV file of 20.6 s (tags and
// the decoder front end give their lengths); the library scans them from a drive folder (dbctl
// runs the unit's scan), trackscan analyses them and the library takes the results over as its
// analysis scheduler does. The deck's length is the one the deck's decoder thread computes when
// it loads the song. Runs on a private X server.
#include "codecs/decoder/decoder.h"
#include "db/analysis/db_analysis.h"
#include "db/db_browse.h"
#include "db/db_connection.h"
#include "db/db_drive_paths.h"
#include "db/db_handles.h"
#include "db/db_ids.h"
#include "db/db_settings.h"
#include "db/db_song_read.h"
#include "lcd/lcd_browse.h"
#include "lcd/lcd_keys.h"
#include "lcd/lcd_keysyms.h"
#include "lcd/lcd_main_panel.h"
#include "lcd/lcd_msgs.h"
#include "lcd/lcd_pump.h"
#include "lcd/lcd_state.h"
#include "lcd/lcd_status_bar.h"
#include "lcd/lcd_transitions.h"
#include "lcd/lcd_window.h"
#include "lcd/lcd_wrapper.h"
#include "lcd_rig.h"
#include "neighbours/neighbours.h"
#include "runtool.h"
#include "snd/snd_units.h"
#include "songanalysis/songanalysis.h"
#include "sys/dispatch.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace k = lcdkey;

// The songs have no title tags: each is listed by its file name.
constexpr const char *kTitles[] = {"Length FLAC", "Length M4A", "Length WAV"};

std::string fileOf(const std::string &title) {
    return title + (title.ends_with("FLAC") ? ".flac" : title.ends_with("M4A") ? ".m4a" : ".wav");
}

// Makes the three songs in music. Returns: an empty text, or what failed.
std::string makeSongs(const std::string &music, const std::string &scratch) {
    const std::string tone = scratch + "/tone.wav";
    if (orvtest::runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "20.6", "sine",
                          "440", "vol", "0.5"}) != 0)
        return "sox";
    if (orvtest::runTool({"flac", "-s", "-f", "-o", music + "/" + fileOf(kTitles[0]), tone}) != 0)
        return "flac";
    if (orvtest::runTool({"ffmpeg", "-loglevel", "error", "-y", "-i", tone, "-c:a", "aac", "-b:a", "128k",
                          music + "/" + fileOf(kTitles[1])}) != 0)
        return "ffmpeg";
    fs::copy_file(tone, music + "/" + fileOf(kTitles[2]));
    return "";
}

// The deck's length of a song in ms, as the deck's decoder thread computes it when it loads the
// song: the decoder front end opened for the deck (44100 Hz, two channels, the song's seek table
// when it has one), its exact length where it knows it, else its estimate, in frames at 44100 Hz.
s32 deckLength(const std::string &path, const std::string &seekTable) {
    decoder_struct *d = decoder_new(SND_SAMPLE_RATE, 1, SND_PERIOD_FRAMES);
    if (!d) return -1;
    s32 ms = -1;
    if (decoder_open(d, path.c_str(), DECODER_MODE_DECODE, seekTable.empty() ? nullptr : seekTable.c_str(), 0,
                     SRC_QUALITY_MID) == 0) {
        const u64 frames = d->durationInSamplesExact != 0 ? d->durationInSamplesExact : d->durationInSamples;
        const double at44100 = static_cast<double>(frames) * d->outputSampleRate / d->sampleRate;
        ms = static_cast<s32>(snd_msecs_from_samples(static_cast<u32>(at44100)));
        decoder_close(d);
    }
    decoder_destroy(d);
    return ms;
}

void settle() {
    while (gtk_events_pending()) gtk_main_iteration();
}

std::string layoutText(GtkWidget *label) {
    return label ? pango_layout_get_text(gtk_label_get_layout(GTK_LABEL(label))) : "";
}

class SongLength : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        display = gtk_init_check(nullptr, nullptr);
        if (!display) return;
        work = new orvtest::TempDir();
        app = work->file("app");
        drive = work->file("drive");
        fs::create_directories(app);
        fs::create_directories(drive + "/Music");
        setup = makeSongs(drive + "/Music", work->path().string());
        if (!setup.empty()) return;
        setenv("DECKHOST_APP_DIR", app.c_str(), 1);
        setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCE_DIR, 1);
        if (orvtest::runTool({ORV_DBCTL, "init", app}) != 0 ||
            orvtest::runTool({ORV_DBCTL, "scan", drive}) != 0)
            setup = "dbctl";
        db_connection_registry_init();
        db_browse_page_init();
    }
    static void TearDownTestSuite() {
        delete work;
        work = nullptr;
    }

    void SetUp() override {
        if (!display) GTEST_SKIP() << "no display";
        ASSERT_EQ(setup, "") << "making the library failed";
        lcd_state_reset();
        lcd_pump_reset();
        fake_sound_reset();
        queue = lcdrig::openInterfaceQueue();
        window = lcd_set_up_window();
        GtkWidget *wrapper = lcd_screen_wrapper_new();
        gtk_container_add(GTK_CONTAINER(window), wrapper);
        gtk_widget_show_all(window);
        // The deck shows the time that remains: at the start, the song's length.
        db_save_setting(SETTING_TIME_DESC, 1);
        db_save_setting(SETTING_JUMPTO, 0);
        lcd_status_bar_update_time();
        lcd_to_browse(0);
        settle();
    }
    void TearDown() override {
        if (!display || !window) return;
        gtk_widget_destroy(window);
        settle();
        lcdrig::closeInterfaceQueue(queue);
        lcd_pump_teardown();
        fake_sound_reset();
    }
    void put(const msg &m) {
        q_put(queue, &m, Q_PRIORITY, 0);
        lcd_pump_tick(queue);
        settle();
    }
    static void key(int value) {
        lcd_handle_keypress_by_signals(value, 0);
        settle();
    }

    // A cell of the list shown (the panel hands out one buffer: copied at once).
    static std::string cell(int row, int column) { return lcd_main_panel_cell(row, column); }
    // Title to its time in the rows of the list shown, from the column that holds the time.
    static std::map<std::string, std::string> rows(int timeColumn) {
        std::map<std::string, std::string> out;
        for (int r = 0; r < lcd_main_panel_rows(); ++r) {
            const std::string title = cell(r, 0);
            out[title] = cell(r, timeColumn);
        }
        return out;
    }
    // Title to its song id: the title list's rows selected in turn from the top.
    static std::map<std::string, u32> ids() {
        std::map<std::string, u32> out;
        lcd_refresh_browse(DB_SORT_TITLE, false);
        settle();
        for (int r = 0; r < lcd_main_panel_rows(); ++r) {
            const std::string title = cell(r, 0);
            out[title] = lcd_row_get_current_row_id(DB_SORT_TITLE);
            key(k::Down);
        }
        return out;
    }

    // Every place's text of each song's length: "list", "search", "info", "deck".
    std::map<std::string, std::map<std::string, std::string>> shown(const std::map<std::string, u32> &songs,
                                                                    bool analysed) {
        std::map<std::string, std::map<std::string, std::string>> out;
        lcd_refresh_browse(DB_SORT_TITLE, false);
        settle();
        for (const auto &[title, time] : rows(3)) out[title]["list"] = time;
        // The song information screen of each row of the title list, in turn.
        for (int r = 0; r < lcd_main_panel_rows(); ++r) {
            const std::string title = cell(r, 0);
            key(k::Right);
            const std::string text = layoutText(lcd_main_panel_if_made()->playtime);
            out[title]["info"] = text.substr(text.find('\t') + 1);
            key(k::Left);
            key(k::Down);
        }
        lcd_refresh_search(DB_SEARCH_TITLE, "length");
        settle();
        for (const auto &[title, time] : rows(3)) out[title]["search"] = time;
        // Each song loaded on deck A, standing at its start.
        for (const auto &[title, id] : songs) {
            const std::string path = drive + "/Music/" + fileOf(title);
            DbAnalysisRec *rec = analysed ? db_get_analysis_rec(id) : nullptr;
            fake_sound_set_position(DECK_A, 0, 0, deckLength(path, rec ? rec->jt_path : ""));
            db_free_analysis_rec(rec);
            msg load{};
            msg_stuff_track(&load, mLoadConfirm, DECK_A, id, 0);
            put(load);
            lcd_status_bar_callback(nullptr);
            settle();
            out[title]["deck"] = layoutText(lcd_get_screen_widget()->time_A);
        }
        return out;
    }

    static inline bool display = false;
    static inline orvtest::TempDir *work = nullptr;
    static inline std::string app, drive, setup;
    msgq *queue = nullptr;
    GtkWidget *window = nullptr;
};

TEST_F(SongLength, EveryScreenShowsOneTextBeforeAndAfterTheAnalysis) {
    const std::map<std::string, u32> songs = ids();
    ASSERT_EQ(songs.size(), std::size(kTitles));
    for (const char *title : kTitles) ASSERT_NE(songs.count(title), 0u) << title;

    const auto before = shown(songs, false);
    // The analysis of each song, taken over as the scheduler takes over a song's files.
    songanalysis_struct *sa = songanalysis_new(SONGANALYSIS_QUALITY_LOW, SONGANALYSIS_MODE_ONLINE, 1, 0, 0);
    ASSERT_NE(sa, nullptr);
    int n = 0;
    for (const auto &[title, id] : songs) {
        const std::string hash = "0123456789abcdef0123456789abcd" + std::string(1, 'a' + n) + "0";
        const std::string path = drive + "/Music/" + fileOf(title);
        const DbText devRoot(db_alloc_dev_root(db_get_device_id(id)));
        ASSERT_TRUE(devRoot);
        const std::string root = devRoot.get();
        ASSERT_EQ(orvtest::runTool({ORV_TRACKSCAN, path, root, hash, "-g0", "-p4"}), 0) << title;
        ASSERT_TRUE(db_apply_analysis_files(sa, id, hash.c_str(), root.c_str())) << title;
        msg refresh{};
        msg_stuff_track(&refresh, mRefreshOnAnalyzed, 0, id, 0);
        put(refresh);
        ++n;
    }
    songanalysis_destroy(sa);
    lcd_to_browse(0);
    settle();
    const auto after = shown(songs, true);

    for (const char *title : kTitles) {
        SCOPED_TRACE(title);
        for (const auto *phase : {&before, &after}) {
            const auto &texts = phase->at(title);
            ASSERT_EQ(texts.size(), 4u);
            std::set<std::string> distinct;
            std::string all;
            for (const auto &[place, text] : texts) {
                distinct.insert(text);
                all += place + "=" + text + " ";
            }
            EXPECT_EQ(distinct.size(), 1u) << (phase == &before ? "before: " : "after: ") << all;
            EXPECT_EQ(*distinct.begin(), "00:21") << all;
        }
    }
}

} // namespace
