#include "gallery.h"

#include "lcd/popups/lcd_popup.h"
#include "lcd/popups/lcd_popup_pane.h"
#include "lcd/popups/lcd_popup_table.h"
#include "neighbours/neighbours.h"
#include "ply/ply.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>
#include <string_view>

namespace {

constexpr int kSettleMs = 3000;

// Runs what is pending until the X server has nothing more to send: the flush can bring back
// exposes of what was just drawn or mapped, and a window read before they are handled shows the
// background where they fall (a busy machine delays them past a fixed wait).
void settle() {
    for (int round = 0; round < 50; ++round) {
        while (gtk_events_pending()) gtk_main_iteration();
        gdk_window_process_all_updates();
        gdk_flush();
        if (!gtk_events_pending()) return;
    }
}

// Waits (up to a generous limit) until the widget's window is on the screen and drawn.
bool onScreen(GtkWidget *widget) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    while (std::chrono::steady_clock::now() < limit) {
        settle();
        GdkWindow *w = gtk_widget_get_window(widget);
        if (w && gdk_window_is_viewable(w)) {
            for (int i = 0; i < 5; ++i) {
                g_usleep(20000);
                settle();
            }
            return true;
        }
        g_usleep(10000);
    }
    return false;
}

bool savePixbuf(GdkPixbuf *pixbuf, const char *file) {
    if (!pixbuf) return false;
    GError *error = nullptr;
    const bool ok = gdk_pixbuf_save(pixbuf, file, "png", &error, nullptr);
    if (error) {
        std::fprintf(stderr, "lcd_script: %s: %s\n", file, error->message);
        g_error_free(error);
    }
    g_object_unref(pixbuf);
    return ok;
}

#ifndef ORV_LCD_SCRIPT_LIBRARY
// A text for the pop-ups whose text takes the request's.
const char *sampleText(unsigned id) {
    switch (id) {
    case POPUP_ID_SAMPLE_TYPE: return "Trigger";
    case POPUP_ID_PLAY_ERROR: return "The song could not be played.";
    case POPUP_ID_LOAD_ERROR: return "The song could not be loaded.";
    case POPUP_ID_PLAYLIST_SAVED: return "/mnt/sda1/Playlists/Mix.m3u";
    case POPUP_ID_UPDATE_FILE_DETECTED: return "Quilo4_3.1.5_build.update";
    case POPUP_ID_FS_ERROR: return "sdb1";
    default: break;
    }
    const LCD_Popup *row = lcd_popup_row(id);
    return row && std::string_view(row->msg).find("%s") != std::string_view::npos ? "USB Drive" : nullptr;
}
#endif

} // namespace

bool lcd_script_wait_drawn(GtkWidget *widget) {
    return onScreen(widget);
}

bool lcd_script_save_window(GtkWidget *window, const char *file) {
    if (!onScreen(window)) return false;
    GdkWindow *w = gtk_widget_get_window(window);
    int x = 0, y = 0;
    gdk_window_get_origin(w, &x, &y);
    const int width = window->allocation.width;
    const int height = window->allocation.height;
    // From the root window, so that a pop-up over the screen is in the picture.
    return savePixbuf(gdk_pixbuf_get_from_drawable(nullptr, gdk_get_default_root_window(), nullptr, x, y, 0, 0,
                                                   width, height),
                      file);
}

#ifndef ORV_LCD_SCRIPT_LIBRARY // the gallery's sample drives are the library fakes'
int lcd_script_popup_gallery(const char *dir, const std::function<void()> &pump) {
    // The folder and its parents, as mkdir -p.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "lcd_script: cannot make %s: %s\n", dir, error.message().c_str());
        return POPUP_ID_COUNT;
    }
    // The pointer off the pop-ups: a row under it would show its hover look.
    gdk_display_warp_pointer(gdk_display_get_default(), gdk_screen_get_default(), 0, 0);
    fake_library_set_drives({{1, "USB Drive"}, {2, "SD Card"}, {3, "Portable Player"}});
    fake_library_set_drive_minutes(95);
    fake_controls_set_bpm(DECK_A, 128.0f);
    fake_controls_set_bpm(DECK_B, 174.5f);
    ply_set_gain(DECK_A, 210);
    ply_set_gain(DECK_B, 150);
    int failed = 0;
    for (unsigned id = 0; id < POPUP_ID_COUNT; ++id) {
        lcd_popup_reset();
        pump();
        lcd_popup_request(id, 0, sampleText(id));
        LCDPopupPane *pane = lcd_get_popup_pane();
        const LCD_Popup &row = popup_array[id];
        char file[4096];
        std::snprintf(file, sizeof file, "%s/popup_%02u.png", dir, id);
        GtkWidget *widget = pane ? GTK_WIDGET(pane) : nullptr;
        bool saved = false;
        if (widget && onScreen(widget)) {
            const GtkAllocation a = widget->allocation;
            saved = savePixbuf(gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(widget), nullptr, a.x, a.y,
                                                            0, 0, row.width, row.height),
                               file);
        }
        if (!saved) {
            std::fprintf(stderr, "lcd_script: pop-up %u not saved\n", id);
            ++failed;
        }
    }
    lcd_popup_reset();
    pump();
    fake_library_set_drives({});
    return failed;
}
#endif
