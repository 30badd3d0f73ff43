// The whole interface on a private X server in the test's own thread: the theme of the staged
// resources, the window with the screen wrapper and the pop-up system, the browse list over a
// small fake library, and what the screen draws read back as pixels.
#pragma once

#include "db/browse/db_browse.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/shell/lcd_keys.h"
#include "lcd/shell/lcd_keysyms.h"
#include "lcd/window/lcd_window.h"
#include "lcd_rig.h"
#include "platform/appdirs.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lcdrig {

// Songs of the song views, the sessions view and the searches, written into the library's page as
// the library writes them, and one drive in the drive list; the play queue is empty. Counts the
// pages fetched.
class FakeSongs : public lcd_browse_source {
  public:
    struct Song {
        u32 id;
        std::string title;
        std::string bpm; // as the library formats it, "9999.0" for none
        int type;
    };
    std::vector<Song> songs;
    std::vector<Song> sessions;
    int fetches = 0;

    u32 count(int view, const std::string &) override {
        if (view == DB_SORT_SESSIONS || view == DB_SORT_SESSIONS_DESC) return static_cast<u32>(sessions.size());
        return view <= DB_SORT_SESSIONS_DESC ? static_cast<u32>(songs.size()) : 0;
    }
    s64 fetch(int view, u32 limit, u32 first, const std::string &) override {
        ++fetches;
        const bool session = view == DB_SORT_SESSIONS || view == DB_SORT_SESSIONS_DESC;
        const std::vector<Song> &rows = session ? sessions : songs;
        std::string page;
        s64 n = 0;
        for (u32 i = first; i < first + limit && i <= rows.size(); ++i, ++n) {
            const Song &s = rows[i - 1];
            const std::vector<std::string> fields =
                session ? std::vector<std::string>{std::to_string(s.id), s.title, "Stick", "200000"}
                        : std::vector<std::string>{std::to_string(s.id), s.title, "Artist", s.bpm,
                                                   std::to_string(s.type), "200000"};
            for (const std::string &field : fields) page.append(field).push_back('\0');
        }
        std::memcpy(db_lcd_browse_page, page.data(), page.size());
        return n;
    }
    // The drive list holds the one drive; a search finds every song; the other lists are empty.
    s64 fetch_whole(int view, const std::string &) override {
        if (view == DB_SORT_DEVICE_LIST) {
            static constexpr char kDrive[] = "3\0Stick\0" "50";
            std::memcpy(db_lcd_browse_page, kDrive, sizeof kDrive);
            return 1;
        }
        if (view < DB_SEARCH_TITLE || view > DB_SEARCH_TAG) return 0;
        std::string page;
        for (const Song &s : songs)
            for (const std::string &field :
                 {std::to_string(s.id), s.title, std::string("Title"), std::string("Tag"), s.bpm,
                  std::to_string(s.type), std::string("200000")})
                page.append(field).push_back('\0');
        std::memcpy(db_lcd_browse_page, page.data(), page.size());
        return static_cast<s64>(songs.size());
    }
    bool song_position(int view, u32 song_id, u32 *pos) override {
        if (view > DB_SORT_COMMENTS_DESC) return false;
        for (std::size_t i = 0; i < songs.size(); ++i)
            if (songs[i].id == song_id) {
                *pos = static_cast<u32>(i + 1);
                return true;
            }
        return false;
    }
};

class ScreenTest : public InterfaceTest {
  protected:
    static void SetUpTestSuite() {
        setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCES, 0);
        display = gtk_init_check(nullptr, nullptr);
        if (!display) return;
        db_browse_page_init();
        lcd_bind_text_domain((platform_resource_dir() + "/locale/").c_str());
        lcd_set_language(0);
        lcd_load_theme();
    }
    void SetUp() override {
        if (!display) GTEST_SKIP() << "no display";
        InterfaceTest::SetUp();
        lcd_state_reset(); // the screens install their own handlers
        fake_library_forget_songs();
        fake_library_set_drives({{3, "Stick"}});
        fake_library_take_deleted_sessions();
        queue = openInterfaceQueue();
        lcd_browse_set_source(&library);
        window = lcd_set_up_window();
        GtkWidget *wrapper = lcd_screen_wrapper_new();
        lcd_start_popup_system(&wrapper);
        gtk_container_add(GTK_CONTAINER(window), wrapper);
        gtk_widget_show_all(window);
        lcd_to_browse(0);
        settle();
    }
    void TearDown() override {
        if (!display) return;
        lcd_destroy_popup_system();
        gtk_widget_destroy(window);
        settle();
        lcd_browse_set_source(nullptr);
        closeInterfaceQueue(queue);
        lcd_settings_set_current(0);
        fake_library_forget_songs();
        fake_library_set_drives({});
        InterfaceTest::TearDown();
    }

    static void settle() {
        while (gtk_events_pending()) gtk_main_iteration();
        gdk_window_process_all_updates();
        while (gtk_events_pending()) gtk_main_iteration();
    }
    void key(int value, int steps = 0) {
        lcd_handle_keypress_by_signals(value, steps);
        // The settings screen takes the next up or down key three status-bar updates later.
        for (int i = 0; i < 3; ++i) lcd_decr_flow_control_delay();
        settle();
    }
    void put(const msg &m) {
        q_put(queue, &m, Q_PRIORITY, 0);
        lcd_pump_tick(queue);
        settle();
    }
    void putSysex(u16 name, u16 id) {
        msg m{};
        msg_stuff_sysex(&m, name, id);
        put(m);
    }
    LCDMainPanel *panel() { return lcd_main_panel_if_made(); }
    static std::string label(int button) {
        const char *text = lcd_get_screen_widget()->button_text[button];
        return text ? text : "";
    }
    // The widget that has the window's keyboard focus.
    GtkWidget *focus() { return gtk_window_get_focus(GTK_WINDOW(window)); }
    // Whether w and every widget above it are shown.
    static bool shown(GtkWidget *w) { return w && gtk_widget_is_drawable(w); }

    // The pixels the screen shows inside widget w (its allocation), read back from the X server.
    GdkPixbuf *grab(GtkWidget *w) {
        settle();
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(w, window, 0, 0, &x, &y)) return nullptr;
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        return gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(window), nullptr, x, y, 0, 0, a.width,
                                            a.height);
    }
    // Returns: how many pixels of w lie within tolerance (each channel, 0..255) of colour.
    int pixelsNear(GtkWidget *w, const GdkColor &colour, int tolerance) {
        GdkPixbuf *pb = grab(w);
        if (!pb) return -1;
        const int rs = gdk_pixbuf_get_rowstride(pb), ch = gdk_pixbuf_get_n_channels(pb);
        const guchar *px = gdk_pixbuf_get_pixels(pb);
        const int want[3] = {colour.red >> 8, colour.green >> 8, colour.blue >> 8};
        int n = 0;
        for (int y = 0; y < gdk_pixbuf_get_height(pb); ++y)
            for (int x = 0; x < gdk_pixbuf_get_width(pb); ++x) {
                const guchar *p = px + y * rs + x * ch;
                bool near = true;
                for (int c = 0; c < 3; ++c) near = near && std::abs(p[c] - want[c]) <= tolerance;
                n += near ? 1 : 0;
            }
        g_object_unref(pb);
        return n;
    }
    static GdkColor named(const char *name) {
        GdkColor c{};
        gdk_color_parse(name, &c);
        return c;
    }

    static inline bool display = false;
    FakeSongs library;
    msgq *queue = nullptr;
    GtkWidget *window = nullptr;
};

} // namespace lcdrig
