// Song covers in a frame of the interface, on a private X server with the staged theme: the frame
// gets its image at once and the cover, read and decoded off the interface thread, fills it with
// its own pixels once the main loop runs; a song whose picture is no JPEG or PNG (an SVG under
// the MIME text of a PNG, in an ID3 tag or an MP4 cover) shows the theme's picture for no cover;
// a frame filled again before its cover came shows only the last song's.
#include "db/cnt/cnt_picture.h"
#include "lcd/window/lcd_album_art.h"
#include "lcd/window/lcd_cover_loader.h"
#include "lcd/window/lcd_window.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool display = false;

std::string fixture(const char *name) {
    const char *dir = std::getenv("CNT_TAGGED_DIR");
    return std::string(dir != nullptr ? dir : "") + "/" + name;
}

// The frame's picture: 102x102, as the home screen's, 100x100 inside its border.
constexpr int kFrame = 102;
constexpr int kPicture = 100;

class Cover : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCES, 1);
        display = gtk_init_check(nullptr, nullptr);
        if (display) lcd_load_theme();
    }
    void SetUp() override {
        if (!display) GTEST_SKIP() << "no display";
        ASSERT_NE(std::getenv("CNT_TAGGED_DIR"), nullptr) << "the fixtures come from make_tagged.sh";
        frame_ = gtk_frame_new(nullptr);
        g_object_ref_sink(frame_);
    }
    void TearDown() override {
        if (frame_ != nullptr) {
            gtk_widget_destroy(frame_);
            g_object_unref(frame_);
        }
        settle();
    }

    // Runs the main loop until every cover asked for has been delivered (30 s at most: a guard
    // against a hang, not a timing check).
    static void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!lcd_cover_idle() || gtk_events_pending()) {
            if (std::chrono::steady_clock::now() > deadline) break;
            if (!gtk_main_iteration_do(FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void show(const std::string &path) {
        DbSongRec song{};
        song.filepath = const_cast<char *>(path.c_str());
        lcd_set_album_art_image(frame_, &song, kFrame, kFrame);
    }

    GdkPixbuf *shown() const {
        GtkWidget *image = gtk_bin_get_child(GTK_BIN(frame_));
        return image != nullptr && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_PIXBUF
                   ? gtk_image_get_pixbuf(GTK_IMAGE(image))
                   : nullptr;
    }

    static GdkPixbuf *placeholder() {
        const std::string path = lcd_theme_path() + "/gtk-2.0/unknown_art.jpg";
        return cnt_picture_decode_file(path.c_str(), kPicture, kPicture, false, nullptr, nullptr);
    }

    static bool samePixels(GdkPixbuf *a, GdkPixbuf *b) {
        if (a == nullptr || b == nullptr) return false;
        const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a), n = gdk_pixbuf_get_n_channels(a);
        if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b) || n != gdk_pixbuf_get_n_channels(b))
            return false;
        for (int y = 0; y < h; ++y)
            if (std::memcmp(gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a),
                            gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b),
                            static_cast<std::size_t>(w * n)) != 0)
                return false;
        return true;
    }

    GtkWidget *frame_ = nullptr;
};

TEST_F(Cover, AJpegCoverFillsTheFrameWithItsPixelsOnceDecoded) {
    show(fixture("jpegcover.mp3"));
    // The image stands in the frame at once; its picture comes from the loader.
    ASSERT_NE(gtk_bin_get_child(GTK_BIN(frame_)), nullptr);
    EXPECT_EQ(shown(), nullptr);
    settle();
    GdkPixbuf *picture = shown();
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(picture), kPicture);
    ASSERT_EQ(gdk_pixbuf_get_height(picture), kPicture);
    struct Spot {
        int x, y, r, g, b;
    };
    const guchar *pixels = gdk_pixbuf_get_pixels(picture);
    for (const Spot &s : {Spot{20, 20, 255, 0, 0}, Spot{80, 20, 0, 255, 0}, Spot{20, 80, 0, 0, 255},
                          Spot{80, 80, 255, 255, 255}}) {
        const guchar *p = pixels + s.y * gdk_pixbuf_get_rowstride(picture) + s.x * gdk_pixbuf_get_n_channels(picture);
        EXPECT_NEAR(p[0], s.r, 40) << s.x << "," << s.y;
        EXPECT_NEAR(p[1], s.g, 40) << s.x << "," << s.y;
        EXPECT_NEAR(p[2], s.b, 40) << s.x << "," << s.y;
    }
}

TEST_F(Cover, PicturesThatAreNoJpegOrPngShowTheThemesPicture) {
    GdkPixbuf *none = placeholder();
    ASSERT_NE(none, nullptr);
    // The SVG that decodes at once first: a decoder that took it fails here, before the deep one.
    for (const char *song : {"svgcover1.mp3", "svgcover5.mp3", "svgcover5.m4a", "riffinfo.wav", "picture.flac"}) {
        SCOPED_TRACE(song);
        show(fixture(song));
        settle();
        ASSERT_TRUE(samePixels(shown(), none));
    }
    g_object_unref(none);
}

TEST_F(Cover, AFrameFilledAgainShowsOnlyTheLastSongsCover) {
    GdkPixbuf *none = placeholder();
    show(fixture("jpegcover.mp3"));
    show(fixture("svgcover5.mp3"));
    settle();
    EXPECT_TRUE(samePixels(shown(), none));
    show(fixture("svgcover5.mp3"));
    show(fixture("jpegcover.mp3"));
    settle();
    EXPECT_FALSE(samePixels(shown(), none));
    EXPECT_NE(shown(), nullptr);
    // A frame that goes before its cover comes: nothing is delivered to it.
    show(fixture("jpegcover.mp3"));
    gtk_widget_destroy(frame_);
    g_object_unref(frame_);
    frame_ = nullptr;
    settle();
    EXPECT_TRUE(lcd_cover_idle());
    g_object_unref(none);
}

TEST_F(Cover, TheLoaderStopsAndStartsAgain) {
    show(fixture("jpegcover.mp3"));
    lcd_cover_stop();
    EXPECT_TRUE(lcd_cover_idle());
    show(fixture("jpegcover.mp3"));
    settle();
    EXPECT_NE(shown(), nullptr);
    lcd_cover_stop();
}

} // namespace
