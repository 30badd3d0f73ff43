// Cover-art frames: the picture fills the frame less one pixel of border each side; a frame
// too small to leave a pixel gets no picture at all.
#include "lcd/window/lcd_album_art.h"

#include <gtest/gtest.h>

namespace {

TEST(AlbumArt, PictureSizeInsideTheFrame) {
    struct Case {
        int w, h;
        std::optional<std::pair<int, int>> size;
    };
    const Case cases[] = {
        {100, 100, std::make_pair(98, 98)}, {422, 68, std::make_pair(420, 66)}, {3, 3, std::make_pair(1, 1)},
        {2, 100, std::nullopt},             {100, 2, std::nullopt},             {1, 1, std::nullopt},
        {0, 0, std::nullopt},               {-5, 40, std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(lcd_album_art_size(c.w, c.h), c.size) << c.w << "x" << c.h;
}

// GLib's messages while a call runs: a toolkit call on a missing frame complains here.
int g_messages = 0;
void countMessage(const gchar *, GLogLevelFlags, const gchar *, gpointer) {
    ++g_messages;
}

// No frame: nothing is done, so the toolkit (never started here) hears of nothing; a frame
// that is not there would get the toolkit's complaints about a missing container and image.
TEST(AlbumArt, NoFrameNoWork) {
    g_messages = 0;
    const GLogFunc before = g_log_set_default_handler(countMessage, nullptr);
    const guint gtk = g_log_set_handler("Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), countMessage, nullptr);
    const guint gobject =
        g_log_set_handler("GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), countMessage, nullptr);
    for (const int side : {100, 2, 0}) lcd_set_album_art_image(nullptr, nullptr, side, side);
    g_log_remove_handler("GLib-GObject", gobject);
    g_log_remove_handler("Gtk", gtk);
    g_log_set_default_handler(before, nullptr);
    EXPECT_EQ(g_messages, 0);
}

} // namespace
