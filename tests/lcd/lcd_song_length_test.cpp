// One song's length as every screen shows it, on the real library and the real deck: the browse
// list, the title search's results, the song information screen and the status bar of the deck
// it is loaded on, before and after its analysis. The songs last 20.4997 s of tone (904037
// frames), where a length a few ms off rounds to another second: a FLAC, an M4A and a WAV file,
// a lame MP3 without tags, one behind a tag with a wrong TLEN and a 500 KB picture, and a VBR
// one. The library scans them from a drive folder (dbctl runs the unit's scan), trackscan
// analyses them and the library takes the results over as its analysis scheduler does. The
// deck is the engine's: its decoder thread reads the library's records and reports lengths to
// its playback controller on the engine's own record (snd_deck_driver), and the status bar
// asks the engine for the deck's length (snd_get_song_position) at the load, once the pages
// are decoded, and when the analysis reaches a deck that holds the song. Runs on a private X
// server.
#include "codecs/decoder/decoder.h"
#include "db/analysis/db_analysis.h"
#include "db/browse/db_browse.h"
#include "db/connect/db_connection.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/records/db_settings.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/shell/lcd_keys.h"
#include "lcd/shell/lcd_keysyms.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_msgs.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_bar.h"
#include "lcd/window/lcd_text.h"
#include "lcd/shell/lcd_transitions.h"
#include "lcd/window/lcd_window.h"
#include "lcd/shell/lcd_wrapper.h"
#include "lcd_rig.h"
#include "neighbours/neighbours.h"
#include "runtool.h"
#include "snd_deck_driver.h"
#include "snd/engine/snd_units.h"
#include "songanalysis/songanalysis.h"
#include "sys/dispatch/dispatch.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace k = lcdkey;

struct Song {
    const char *title; // as listed: the file name, or the tagged MP3's title
    const char *file;
    bool steady;       // its length is known before the analysis (not a VBR stream's estimate)
};

constexpr Song kSongs[] = {
    {"Length FLAC", "Length FLAC.flac", true},
    {"Length M4A", "Length M4A.m4a", true},
    {"Length WAV", "Length WAV.wav", true},
    {"Length MP3", "Length MP3.mp3", true},
    {"Length MP3 Tagged", "tagged.mp3", true},
    {"Length MP3 VBR", "Length MP3 VBR.mp3", false},
};

// One ID3v2.3 frame: id, size (32 bits, big-endian), no flags, body.
void addFrame(std::vector<char> *tag, const char *id, const std::vector<char> &body) {
    tag->insert(tag->end(), id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8) tag->push_back(static_cast<char>(body.size() >> shift));
    tag->insert(tag->end(), {0, 0});
    tag->insert(tag->end(), body.begin(), body.end());
}

// A text frame's body: encoding 0 (Latin-1), then the text.
std::vector<char> latin1(const std::string &text) {
    std::vector<char> body(1 + text.size(), 0);
    std::copy(text.begin(), text.end(), body.begin() + 1);
    return body;
}

// Writes out: an ID3v2.3 tag (title, a TLEN of 99 s, the picture) in front of the MP3 frames
// of in. Returns: whether it worked.
bool tagMp3(const std::string &in, const std::string &picture, const std::string &out) {
    std::ifstream pic(picture, std::ios::binary), mp3(in, std::ios::binary);
    const std::vector<char> png{std::istreambuf_iterator<char>(pic), {}};
    const std::vector<char> frames{std::istreambuf_iterator<char>(mp3), {}};
    if (png.empty() || frames.empty()) return false;
    std::vector<char> body;
    addFrame(&body, "TIT2", latin1("Length MP3 Tagged"));
    addFrame(&body, "TLEN", latin1("99000"));
    std::vector<char> apic{0};
    for (const char c : std::string("image/png")) apic.push_back(c);
    apic.insert(apic.end(), {0, 3, 0});
    apic.insert(apic.end(), png.begin(), png.end());
    addFrame(&body, "APIC", apic);
    std::vector<char> tag{'I', 'D', '3', 3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<char>((body.size() >> shift) & 0x7F));
    std::ofstream file(out, std::ios::binary);
    file.write(tag.data(), static_cast<std::streamsize>(tag.size()));
    file.write(body.data(), static_cast<std::streamsize>(body.size()));
    file.write(frames.data(), static_cast<std::streamsize>(frames.size()));
    return static_cast<bool>(file);
}

// Makes the songs in music. Returns: an empty text, or what failed.
std::string makeSongs(const std::string &music, const std::string &scratch) {
    const std::string tone = scratch + "/tone.wav";
    if (orvtest::runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "20.4997", "sine",
                          "440", "vol", "0.5"}) != 0)
        return "sox";
    if (orvtest::runTool({"flac", "-s", "-f", "-o", music + "/Length FLAC.flac", tone}) != 0) return "flac";
    if (orvtest::runTool({"ffmpeg", "-loglevel", "error", "-y", "-i", tone, "-c:a", "aac", "-b:a", "128k",
                          music + "/Length M4A.m4a"}) != 0)
        return "ffmpeg";
    fs::copy_file(tone, music + "/Length WAV.wav");
    const std::string plain = scratch + "/plain.mp3";
    if (orvtest::runTool({"lame", "--quiet", tone, plain}) != 0 ||
        orvtest::runTool({"lame", "--quiet", "-V", "2", tone, music + "/Length MP3 VBR.mp3"}) != 0)
        return "lame";
    fs::copy_file(plain, music + "/Length MP3.mp3");
    // A picture of noise, which no compression makes small.
    const std::string picture = scratch + "/picture.png";
    if (orvtest::runTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=480x360",
                          "-vf", "noise=alls=100:allf=t+u", "-frames:v", "1", picture}) != 0)
        return "ffmpeg picture";
    if (!tagMp3(plain, picture, music + "/tagged.mp3")) return "tag";
    return "";
}

// The song's length when it is decoded to its end, at 44100 Hz, in ms: what every place should
// show once the length is known.
s32 decodedLength(const std::string &path) {
    decoder_struct *d = decoder_new(SND_SAMPLE_RATE, 1, 2048);
    if (!d) return -1;
    s64 frames = -1;
    if (decoder_open(d, path.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_MID) == 0) {
        std::vector<audio16> block(2 * 2048);
        for (frames = 0;;) {
            s32 n = 2048;
            const int err = decoder_getSample(d, block.data(), &n);
            frames += n > 0 ? n : 0;
            if (err != 0) break;
        }
        decoder_close(d);
    }
    decoder_destroy(d);
    return frames < 0 ? -1 : static_cast<s32>(snd_msecs_from_samples(static_cast<u32>(frames)));
}

std::string timeText(s32 ms) {
    char text[16] = {};
    lcd_get_time_string(ms, 0, text, false);
    return text;
}

void settle() {
    while (gtk_events_pending()) gtk_main_iteration();
}

std::string layoutText(GtkWidget *label) {
    return label ? pango_layout_get_text(gtk_label_get_layout(GTK_LABEL(label))) : "";
}

// Place to the text shown there, per song title.
using Texts = std::map<std::string, std::map<std::string, std::string>>;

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
        // The decks read the songs from the library.
        snddrv::songs_clear();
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

    // The title list's column of the tempo.
    static constexpr int kTempoColumn = 2;

    // The title list from its top, down to the song's row, and its information screen.
    // Returns: the row, or -1 when the list does not hold the song.
    static int openInfo(const std::string &title) {
        lcd_to_browse(0);
        lcd_refresh_browse(DB_SORT_TITLE, false);
        settle();
        for (int r = 0; r < lcd_main_panel_rows(); ++r) {
            if (cell(r, 0) == title) {
                key(k::Right);
                return r;
            }
            key(k::Down);
        }
        return -1;
    }

    // The library's screens: "list", "info" and "search" of each song.
    void screens(Texts *out, const char *phase) {
        lcd_to_browse(0);
        lcd_refresh_browse(DB_SORT_TITLE, false);
        settle();
        for (const auto &[title, time] : rows(3)) (*out)[title][std::string(phase) + " list"] = time;
        // The song information screen of each row of the title list, in turn.
        for (int r = 0; r < lcd_main_panel_rows(); ++r) {
            const std::string title = cell(r, 0);
            key(k::Right);
            const std::string text = layoutText(lcd_main_panel_if_made()->playtime);
            (*out)[title][std::string(phase) + " info"] = text.substr(text.find('\t') + 1);
            key(k::Left);
            key(k::Down);
        }
        lcd_refresh_search(DB_SEARCH_TITLE, "length");
        settle();
        for (const auto &[title, time] : rows(3)) (*out)[title][std::string(phase) + " search"] = time;
    }

    // The status bar's time of deck A with the song loaded, standing at its start: the length
    // the engine's snapshot holds after the driver's last period.
    std::string statusText(u32 id) {
        msg load{};
        msg_stuff_track(&load, mLoadConfirm, DECK_A, id, 0);
        put(load);
        lcd_status_bar_callback(nullptr);
        settle();
        return layoutText(lcd_get_screen_widget()->time_A);
    }

    // Loads the song on the deck: its status at the load, and once the pages around its
    // start are decoded (the reader's estimate follows what it decodes).
    void loadOnDeck(snddrv::Driver &drv, u32 id, const std::string &title, Texts *out, const char *phase) {
        ASSERT_EQ(drv.load(id), 0) << title;
        (*out)[title][std::string(phase) + " deck at load"] = statusText(id);
        drv.lockstep = true;
        for (int i = 0; i < 400; ++i) drv.period();
        drv.lockstep = false;
        (*out)[title][std::string(phase) + " deck decoded"] = statusText(id);
    }

    static inline bool display = false;
    static inline orvtest::TempDir *work = nullptr;
    static inline std::string app, drive, setup;
    msgq *queue = nullptr;
    GtkWidget *window = nullptr;
};

TEST_F(SongLength, EveryScreenShowsOneTextBeforeAndAfterTheAnalysis) {
    const std::map<std::string, u32> songs = ids();
    ASSERT_EQ(songs.size(), std::size(kSongs));
    for (const Song &s : kSongs) ASSERT_NE(songs.count(s.title), 0u) << s.title;
    snddrv::Driver drv(snddrv::Driver::EngineRecord{}, DECK_A);
    ASSERT_TRUE(drv.ok());

    Texts before, after;
    screens(&before, "before:");
    for (const Song &s : kSongs) {
        loadOnDeck(drv, songs.at(s.title), s.title, &before, "before:");
        ASSERT_TRUE(drv.unload());
    }

    // The analysis of each song, taken over as the scheduler takes over a song's files, while
    // the song stands loaded on the deck; the engine hands the refresh on to the deck's decoder.
    songanalysis_struct *sa = songanalysis_new(SONGANALYSIS_QUALITY_LOW, SONGANALYSIS_MODE_ONLINE, 1, 0, 0);
    ASSERT_NE(sa, nullptr);
    int n = 0;
    for (const Song &s : kSongs) {
        const u32 id = songs.at(s.title);
        ASSERT_EQ(drv.load(id), 0) << s.title;
        drv.lockstep = true;
        for (int i = 0; i < 400; ++i) drv.period();
        const std::string hash = "0123456789abcdef0123456789abcd" + std::string(1, static_cast<char>('a' + n)) + "0";
        const DbText devRoot(db_alloc_dev_root(db_get_device_id(id)));
        ASSERT_TRUE(devRoot);
        const std::string root = devRoot.get();
        ASSERT_EQ(orvtest::runTool({ORV_TRACKSCAN, drive + "/Music/" + s.file, root, hash, "-g0", "-p4"}), 0)
            << s.title;
        // The song's information screen is open when its analysis arrives.
        const int row = openInfo(s.title);
        ASSERT_GE(row, 0) << s.title;
        ASSERT_TRUE(db_apply_analysis_files(sa, id, hash.c_str(), root.c_str())) << s.title;
        msg refresh{};
        msg_stuff_track(&refresh, mRefreshOnAnalyzed, 0, id, 0);
        put(refresh);
        // The screen and, once it is left, the list show the new tempo.
        const std::string info = layoutText(lcd_main_panel_if_made()->bpm);
        EXPECT_EQ(info.find("N/A"), std::string::npos) << s.title << ": " << info;
        key(k::Left);
        EXPECT_EQ(cell(row, 0), s.title);
        EXPECT_NE(cell(row, kTempoColumn), std::string("N/A")) << s.title;
        ASSERT_TRUE(snd_decoder_post(&drv.deck().dctx, &refresh));
        const std::size_t seen = drv.replies.size();
        const auto analysed = [&] {
            for (std::size_t i = seen; i < drv.replies.size(); ++i)
                if (msg_get_name(&drv.replies[i]) == mSongAnalysisSet) return true;
            return false;
        };
        ASSERT_TRUE(drv.run_until(analysed)) << s.title;
        drv.period();
        drv.lockstep = false;
        after[s.title]["after: deck analysed while loaded"] = statusText(id);
        ASSERT_TRUE(drv.unload());
        ++n;
    }
    songanalysis_destroy(sa);
    screens(&after, "after:");
    for (const Song &s : kSongs) {
        loadOnDeck(drv, songs.at(s.title), s.title, &after, "after:");
        ASSERT_TRUE(drv.unload());
    }

    for (const Song &s : kSongs) {
        SCOPED_TRACE(s.title);
        const std::string wanted = timeText(decodedLength(drive + "/Music/" + s.file));
        ASSERT_NE(wanted, "--:--");
        for (const Texts *phase : {&before, &after}) {
            std::set<std::string> distinct;
            std::string all;
            for (const auto &[place, text] : phase->at(s.title)) {
                // A VBR stream's length is the reader's estimate until the analysis: it follows
                // the bit rates decoded, and the library knows the first one only.
                if (!s.steady && place == "before: deck decoded") continue;
                distinct.insert(text);
                all += place + "=" + text + " ";
            }
            EXPECT_EQ(distinct.size(), 1u) << all;
            if (s.steady || phase == &after) {
                EXPECT_EQ(*distinct.begin(), wanted) << all;
            }
        }
    }
}

} // namespace
