#include "lcd/window/lcd_album_art.h"

#include "db/cnt/cnt_cover.h"
#include "db/cnt/cnt_picture.h"
#include "lcd/window/lcd_cover_loader.h"
#include "lcd/window/lcd_window.h"

namespace {

// The theme's picture for a song without a cover.
GdkPixbuf *placeholder(int width, int height) {
    const std::string path = lcd_theme_path() + "/gtk-2.0/unknown_art.jpg";
    return cnt_picture_decode_file(path.c_str(), width, height, false, nullptr, nullptr);
}

void show(GtkWidget *image, GdkPixbuf *cover, int width, int height) {
    GdkPixbuf *own = cover != nullptr ? nullptr : placeholder(width, height);
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), cover != nullptr ? cover : own);
    // The frame's border was drawn around the empty image: the whole frame is drawn again.
    if (GtkWidget *frame = gtk_widget_get_parent(image)) gtk_widget_queue_draw(frame);
    if (own != nullptr) g_object_unref(own); // the image holds its own reference
}

} // namespace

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
    // The frame holds its image at once, at the picture's size, so that the cover fills it in
    // place when it has been decoded, without moving anything around it.
    GtkWidget *image = gtk_image_new();
    gtk_widget_set_size_request(image, pw, ph);
    gtk_misc_set_alignment(GTK_MISC(image), 0.0f, 0.5f);
    gtk_misc_set_padding(GTK_MISC(image), 0, 0);
    gtk_container_add(GTK_CONTAINER(frame), image);
    gtk_widget_set_size_request(frame, w, h);
    gtk_container_set_border_width(GTK_CONTAINER(frame), 0);
    gtk_widget_show(image);
    // Only the formats that carry a cover go to the cover loader.
    if (song != nullptr && cnt_format_has_cover(song->filepath))
        lcd_cover_load(image, song->filepath, pw, ph, show);
    else
        show(image, nullptr, pw, ph);
}
