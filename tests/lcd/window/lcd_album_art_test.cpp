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

TEST(AlbumArt, NoFrameNoWork) {
    lcd_set_album_art_image(nullptr, nullptr, 100, 100); // must not touch GTK
}

} // namespace
