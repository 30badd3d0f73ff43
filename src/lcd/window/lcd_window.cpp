#include "lcd/window/lcd_window.h"

#include "db/records/db_settings.h"
#include "lcd/shell/lcd_send.h"
#include "platform/appdirs.h"
#include "sys/dispatch/dispatch.h"
#include "sys/proc/verbose.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 272;
constexpr u32 kKeyWaitMs = 250;
constexpr const char *kDefaultTheme = "GrayRed480x272";

std::string themePath;

gboolean onDelete(GtkWidget *, GdkEvent *, gpointer) {
    return FALSE; // let the window close
}

void onDestroy(GtkWidget *window, gpointer) {
    lcd_exit_gtk(window);
}

// The theme's font configuration on top of the system's, for every text the interface lays
// out from now on: the font the theme names and its fall-back for scripts it has no glyphs for.
// Without the file (or when fontconfig refuses it) the system's configuration stays.
void loadFontConfig(const std::string &file) {
    if (access(file.c_str(), R_OK) != 0) return;
    FcConfig *config = FcInitLoadConfigAndFonts();
    if (!config) return;
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8 *>(file.c_str()), FcTrue)) {
        std::printf("LCD: WARNING: font configuration %s not loaded\n", file.c_str());
        FcConfigDestroy(config);
        return;
    }
    // The font map may already exist (a display opened before the theme was loaded): it takes
    // the configuration over and forgets the fonts it chose before.
    PangoFontMap *map = pango_cairo_font_map_get_default();
    if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    FcConfigSetCurrent(config);
    FcConfigDestroy(config);
}

} // namespace

GtkWidget *lcd_set_up_window() {
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_widget_set_size_request(window, kWidth, kHeight);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), nullptr);
    g_signal_connect(window, "delete_event", G_CALLBACK(onDelete), nullptr);
    g_signal_connect(window, "key_press_event", G_CALLBACK(lcd_keyboard_handler), nullptr);
    return window;
}

void lcd_exit_gtk(GtkWidget *) {
    if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean lcd_keyboard_handler(GtkWidget *, GdkEventKey *event) {
    msg m{};
    msg_stuff_keypress(&m, mKeypressCmd, static_cast<int>(event->keyval), 0);
    q_put(nullptr, &m, Q_PRIORITY, kKeyWaitMs);
    return FALSE;
}

std::string lcd_theme_folder(const char *name) {
    const bool usable = name && *name && !std::strchr(name, '/') && std::strcmp(name, "..") != 0 &&
                        std::strcmp(name, ".") != 0;
    return platform_resource_dir() + "/themes/" + (usable ? name : kDefaultTheme);
}

void lcd_load_theme() {
    char *name = db_get_theme_path();
    themePath = lcd_theme_folder(name);
    std::free(name);
    const std::string rc = themePath + "/gtk-2.0/gtkrc";
    if (verbose) std::printf("LCD: Loading GTK Theme - %s\n", rc.c_str());
    loadFontConfig(themePath + "/gtk-2.0/fonts.conf");
    gtk_rc_parse(rc.c_str());
}

const std::string &lcd_theme_path() {
    return themePath;
}

GtkWidget *lcd_get_theme_image(const char *rel_path) {
    return gtk_image_new_from_file((themePath + rel_path).c_str());
}

GtkWidget *lcd_empty_theme_image_bin() {
    return gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
}

void lcd_set_theme_image(GtkWidget *holder, const char *rel_path) {
    if (!holder) return;
    if (GtkWidget *old = gtk_bin_get_child(GTK_BIN(holder))) gtk_widget_destroy(old);
    gtk_container_add(GTK_CONTAINER(holder), lcd_get_theme_image(rel_path));
    g_object_set_data_full(G_OBJECT(holder), "theme-path", g_strdup(rel_path), g_free);
    lcd_gtk_widget_show(holder);
}

void lcd_set_pixmap_image(GtkWidget *holder, GdkPixbuf *pixbuf) {
    if (!holder) return;
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(holder));
    if (child && GTK_IS_IMAGE(child)) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(child), pixbuf);
    } else {
        // A holder takes one child: whatever else it held gives way to the picture.
        if (child) gtk_widget_destroy(child);
        gtk_container_add(GTK_CONTAINER(holder), gtk_image_new_from_pixbuf(pixbuf));
    }
    lcd_gtk_widget_show(holder);
}

void lcd_gtk_widget_show(gpointer widget) {
    if (widget && GTK_IS_WIDGET(widget)) gtk_widget_show_all(GTK_WIDGET(widget));
}

void lcd_gtk_widget_hide(gpointer widget) {
    if (widget && GTK_IS_WIDGET(widget)) gtk_widget_hide_all(GTK_WIDGET(widget));
}

u64 lcd_get_file_size(const char *path) {
    struct stat st {};
    if (!path || lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return static_cast<u64>(st.st_size);
}
