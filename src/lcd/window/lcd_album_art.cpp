#include "lcd/window/lcd_album_art.h"

#include "db/cnt/cnt_cover.h"
#include "lcd/window/lcd_window.h"

std::optional<std::pair<int, int>> lcd_album_art_size(int w, int h) {
    if (w <= 2 || h <= 2) return std::nullopt;
    return std::make_pair(w - 2, h - 2);
}

void lcd_set_album_art_image(GtkWidget *frame, const DbSongRec *song, int w, int h) {
    if (!frame) return;
    if (GtkWidget *old = gtk_bin_get_child(GTK_BIN(frame))) gtk_widget_destroy(old);
    const auto size = lcd_album_art_size(w, h);
    if (!size) return;
    const auto [pw, ph] = *size;
    GdkPixbuf *pixbuf = song ? cnt_get_album_art(song, pw, ph, false, nullptr) : nullptr;
    if (!pixbuf) {
        const std::string path = lcd_theme_path() + "/gtk-2.0/unknown_art.jpg";
        pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), pw, ph, FALSE, nullptr);
    }
    GtkWidget *image = pixbuf ? gtk_image_new_from_pixbuf(pixbuf) : gtk_image_new();
    if (pixbuf) g_object_unref(pixbuf); // the image holds its own reference
    gtk_misc_set_alignment(GTK_MISC(image), 0.0f, 0.5f);
    gtk_misc_set_padding(GTK_MISC(image), 0, 0);
    gtk_container_add(GTK_CONTAINER(frame), image);
    gtk_widget_set_size_request(frame, w, h);
    gtk_container_set_border_width(GTK_CONTAINER(frame), 0);
    gtk_widget_show(image);
}
