// The song information screen on a real display (a private X server), opened from a browse list
// of three songs over a fake library: what it shows, the messages its keys send, its moves.
#include "db/browse/db_browse.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/home/lcd_info_screen.h"
#include "lcd/shell/lcd_keys.h"
#include "lcd/shell/lcd_keysyms.h"
#include "lcd/shell/lcd_msgs.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/window/lcd_window.h"
#include "lcd/lcd_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace lcdrig;
namespace k = lcdkey;

// A title view of the songs given, written into the library's page as the library would.
class Songs : public lcd_browse_source {
  public:
    // Holds the song ids in list order; fetch maps list row i, counted from 1, to ids_[i - 1].
    explicit Songs(std::vector<u32> ids) : ids_(std::move(ids)) {}
    u32 count(int, const std::string &) override { return static_cast<u32>(ids_.size()); }
    // Writes up to limit rows starting at row first, counted from 1, and stops after the last id.
    // Each row is six NUL-terminated fields: id, "Song <id>", "Artist", "128.0", "3", "200000".
    // For example, first=1 and limit=3 over {6, 7, 8} give rows 6, 7 and 8 and return 3.
    s64 fetch(int, u32 limit, u32 first, const std::string &) override {
        std::string page;
        s64 rows = 0;
        for (u32 i = first; i < first + limit && i <= ids_.size(); ++i, ++rows) {
            const std::string id = std::to_string(ids_[i - 1]);
            for (const std::string &field : {id, "Song " + id, std::string("Artist"), std::string("128.0"),
                                              std::string("3"), std::string("200000")})
                page.append(field).push_back('\0');
        }
        // The rows go into db_lcd_browse_page, the buffer the browse code reads a page from, and
        // the return value tells it how many rows are there.
        std::memcpy(db_lcd_browse_page, page.data(), page.size());
        return rows;
    }
    // Reports no rows for a whole-list fetch.
    s64 fetch_whole(int, const std::string &) override { return 0; }
    // Finds no position for any song, so the caller gets no position back.
    bool song_position(int, u32, u32 *) override { return false; }

  private:
    std::vector<u32> ids_;
};

// Drives the real info screen on a display. The list rows come from Songs, but the pane reads each
// song's record from the fake library by id. That is why the pane shows "Ma Ch\xc3\xa9rie" rather
// than "Song 6".
class InfoScreen : public InterfaceTest {
  protected:
    // gtk_init_check fails without a display; the page buffer is set up only when GTK is usable,
    // and every test then skips.
    static void SetUpTestSuite() {
        display = gtk_init_check(nullptr, nullptr);
        if (display) db_browse_page_init();
    }
    // The library holds three records. Song 6 is full and sits on drive 3, named "Stick". Song 7
    // has bpm_type 1 and no tempo or drive. Song 8 cannot be read. The interface queue is opened
    // and its announcement pumped before any key is sent. The source is set before the window is
    // built so that lcd_to_browse(0) fills the list with the three rows.
    void SetUp() override {
        if (!display) GTEST_SKIP() << "no display";
        InterfaceTest::SetUp();
        fake_library_forget_songs();
        fake_song cherie;
        cherie.id = 6;
        cherie.title = "Ma Ch\xc3\xa9rie";
        cherie.bpm = 128.0f;
        cherie.bpm_type = 3;
        cherie.bitrate = 320000;
        cherie.year = 1999;
        cherie.device = 3;
        fake_library_set_song(cherie);
        fake_song none;
        none.id = 7;
        none.title = "No Tempo";
        none.bpm_type = 1;
        fake_library_set_song(none);
        fake_song gone;
        gone.id = 8;
        gone.missing = true;
        fake_library_set_song(gone);
        fake_library_set_drives({{3, "Stick"}});
        queue = q_create("@lcd_in_q", Q_TYPE_FAST, 256);
        const auto ids = lcd_msgs();
        q_register(queue, ids.data(), static_cast<int>(ids.size()));
        msg init{};
        msg_stuff_sysex(&init, mModuleInit, MODULE_LCD);
        put(init);
        lcd_browse_set_source(&songs);
        window = lcd_set_up_window();
        GtkWidget *wrapper = lcd_screen_wrapper_new();
        gtk_container_add(GTK_CONTAINER(window), wrapper);
        gtk_widget_show_all(window);
        lcd_to_browse(0);
        settle();
    }
    // The window is destroyed and its events run before the source is detached. The last pump lets
    // the interface free its heap texts before its queue is unregistered and destroyed.
    void TearDown() override {
        if (!display) return;
        gtk_widget_destroy(window);
        settle();
        lcd_browse_set_source(nullptr);
        lcd_pump_tick(queue);
        const auto ids = lcd_msgs();
        q_unregister(queue, ids.data(), static_cast<int>(ids.size()));
        q_destroy(queue);
        fake_library_forget_songs();
        fake_library_set_drives({});
        InterfaceTest::TearDown();
    }
    // Runs every pending GTK event, so redraws and visibility changes are done before the checks
    // read the widgets.
    static void settle() {
        while (gtk_events_pending()) gtk_main_iteration();
    }
    // Queues the message, then handles it at once with one pump tick in the test's thread.
    void put(const msg &m) {
        q_put(queue, &m, Q_PRIORITY, 0);
        lcd_pump_tick(queue);
    }
    // Feeds the key through the same handler the key signals use, so the screen's own key bindings
    // apply.
    void key(int value) {
        lcd_handle_keypress_by_signals(value, 0);
        settle();
    }
    static std::string text(GtkWidget *label) { return gtk_label_get_text(GTK_LABEL(label)); }
    // Reads the "colour" data the screen sets on a label; a label without it reads as "plain".
    static std::string colour(GtkWidget *label) {
        const auto *c = static_cast<const char *>(g_object_get_data(G_OBJECT(label), "colour"));
        return c ? c : "plain";
    }
    LCDMainPanel *panel() { return lcd_main_panel_if_made(); }

    // Shared by every test of the suite; it stays false when no display could be opened.
    static inline bool display = false;
    // Same order as the library records: the cursor starts on 6, then Down gives 7, then 8.
    Songs songs{{6, 7, 8}};
    msgq *queue = nullptr;
    GtkWidget *window = nullptr;
};

TEST_F(InfoScreen, ShowsTheSongUnderTheCursor) {
    ASSERT_EQ(lcd_main_panel_rows(), 3);
    key(k::Right);
    ASSERT_EQ(lcd_screen_state(), LCD_MENU_SONG_INFO);
    LCDMainPanel *p = panel();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->info_box, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(p->info_box));
    EXPECT_FALSE(gtk_widget_get_visible(p->treeview_top));
    EXPECT_EQ(text(p->title), "Title:\tMa Ch\xc3\xa9rie");
    EXPECT_EQ(text(p->bpm), "BPM:\t\t128.0");
    EXPECT_EQ(colour(p->bpm), "white");
    EXPECT_EQ(text(p->bitrate), "Bitrate:\t320 kbps");
    EXPECT_EQ(text(p->track_number), "Track #:\t");
    EXPECT_EQ(text(p->year), "Released:\t1999");
    EXPECT_EQ(text(p->device), "Device:\tStick");
    // Down: the next row, whose two tempos are 9999.
    key(k::Down);
    EXPECT_EQ(text(p->title), "Title:\tNo Tempo");
    EXPECT_EQ(text(p->bpm), "BPM:\t\t-N/A-");
    EXPECT_EQ(colour(p->bpm), "#ff6b6b");
    // Song 7 sets no device, so drive 0 has no name and the label ends after its tab.
    EXPECT_EQ(text(p->device), "Device:\t") << "drive 0 has no drive record";
    // A row whose song record cannot be read leaves the pane as it was.
    key(k::Down);
    // Row 3 is song 8, whose record cannot be read, so nothing is overwritten.
    EXPECT_EQ(text(p->title), "Title:\tNo Tempo");
    // Left: back to the list.
    key(k::Left);
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_BROWSE);
    EXPECT_FALSE(gtk_widget_get_visible(p->info_box));
    EXPECT_TRUE(gtk_widget_get_visible(p->treeview_top));
}

TEST_F(InfoScreen, FillsFromTheSongWhenItsDriveIsGone) {
    key(k::Down);
    key(k::Right);
    LCDMainPanel *p = panel();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text(p->title), "Title:\tNo Tempo");
    // The pane already shows song 7. Moving up reads song 6 again while drive 3 is no longer
    // listed, so its device label comes out empty.
    fake_library_set_drives({}); // the stick was pulled
    key(k::Up);
    EXPECT_EQ(text(p->title), "Title:\tMa Ch\xc3\xa9rie");
    EXPECT_EQ(text(p->device), "Device:\t");
}

TEST_F(InfoScreen, LoadAndPreviewKeys) {
    Probe probe({mLoadReq, mUnloadReq});
    key(k::Right);
    key(k::F(18)); // Load A
    key(k::F(22)); // Load B
    key(k::F(20)); // Preview
    // F18, F22 and F20 send loads to 0, 1 and 6, and each names song 6 with rbox_id 0.
    EXPECT_EQ(probe.drain(),
              (std::vector<std::string>{"mLoadReq 0 {track_id=6 rbox_id=0}", "mLoadReq 1 {track_id=6 rbox_id=0}",
                                        "mLoadReq 6 {track_id=6 rbox_id=0}"}));
    // The preview plays (its LED): the same key stops it.
    msg led{};
    // An LED-on status for 6 marks the preview as playing; side button 6 (index 5) turns active,
    // and F20 now unloads.
    msg_stuff_status(&led, mLEDChange, 6, 1, 1);
    put(led);
    EXPECT_EQ(lcd_get_screen_widget()->side_btns[5]->state, GTK_STATE_ACTIVE);
    // The unload names the song as the load did (the trace shows no body for it: read it raw).
    msgq *raw = q_create("@lcd_raw", Q_TYPE_FAST, 8);
    // A second queue also registered for mUnloadReq receives its own copy, so the body the probe's
    // trace omits can be read here.
    const u16 unload = mUnloadReq;
    q_register(raw, &unload, 1);
    key(k::F(20));
    EXPECT_EQ(probe.drain(), (std::vector<std::string>{"mUnloadReq 6"}));
    msg got{};
    // q_get returns a negative value when nothing is waiting, so this checks that an unload
    // arrived.
    ASSERT_GE(q_get(raw, &got, nullptr, 0), 0);
    EXPECT_EQ(got.sysex.body.track.track_id, 6u);
    EXPECT_EQ(got.sysex.body.track.rbox_id, 0u);
    q_unregister(raw, &unload, 1);
    q_destroy(raw);
    // Without a playing preview the memory goes: the key starts it again.
    msg off{};
    // An LED-off status clears the playing state, so the same key loads again.
    msg_stuff_status(&off, mLEDChange, 6, 1, 0);
    put(off);
    key(k::F(20));
    EXPECT_EQ(probe.drain(), (std::vector<std::string>{"mLoadReq 6 {track_id=6 rbox_id=0}"}));
}

} // namespace
