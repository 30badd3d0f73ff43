// Cover pictures: decoded at the size asked for, told by their bytes (only JPEG and PNG), and
// refused when too large in bytes or pixels.
#include "db/cnt/cnt_cover.h"
#include "db/cnt/cnt_picture.h"
#include "db/cnt/cnt_song_new.h"

#include "db_test_support.h"
#include "support/rtguard.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string coverFixture(const char *name) {
    const char *dir = std::getenv("CNT_TAGGED_DIR");
    return std::string(dir != nullptr ? dir : "") + "/" + name;
}

// Returns: "WxH" of the song's cover, or "none".
std::string coverOf(const std::string &path, int width, int height, bool keep_aspect) {
    DbSongRec *song = cnt_new_song_rec(1, 0, path.c_str(), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GdkPixbuf *picture = cnt_get_album_art(song, width, height, keep_aspect, nullptr);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    db_free_song_rec(song);
    if (picture == nullptr) return "none";
    const std::string size =
        std::to_string(gdk_pixbuf_get_width(picture)) + "x" + std::to_string(gdk_pixbuf_get_height(picture));
    g_object_unref(picture);
    return size;
}

TEST(CntCovers, ByFormatAndSize) {
    ASSERT_NE(std::getenv("CNT_TAGGED_DIR"), nullptr) << "the fixtures come from make_tagged.sh";
    orvtest::TempDir dir;
    std::filesystem::copy_file(coverFixture("cover.m4a"), dir.file("shouting.AAC"));
    const struct {
        std::string path;
        bool keep_aspect;
        const char *size;
    } cases[] = {
        {coverFixture("cover.m4a"), false, "32x32"},   {coverFixture("cover.m4a"), true, "32x24"},
        {dir.file("shouting.AAC"), false, "32x32"},    {coverFixture("v23.mp3"), true, "32x24"},
        {coverFixture("picture.flac"), false, "none"}, {coverFixture("untagged.mp3"), false, "none"},
        {coverFixture("corrupt.mp3"), false, "none"},  {coverFixture("bigpicture.mp3"), false, "none"},
        {coverFixture("hugepng.mp3"), false, "none"},  {coverFixture("riffinfo.wav"), false, "none"},
        {coverFixture("missing.m4a"), false, "none"},
    };
    for (const auto &c : cases) EXPECT_EQ(coverOf(c.path, 32, 32, c.keep_aspect), c.size) << c.path;
    EXPECT_EQ(cnt_get_album_art(nullptr, 32, 32, false, nullptr), nullptr);
}

// The 5 MB picture and the PNG declaring 30000x30000 are refused without the heap ever holding
// 64 MB more than before (decoding the PNG would take 3.6 GB).
TEST(CntCovers, RefusedPicturesStayWithin64MBOfHeap) {
    ASSERT_NE(rtguard_heap_peak_bytes, nullptr) << "link rtguard";
    for (const char *file : {"bigpicture.mp3", "hugepng.mp3"}) {
        const std::string path = coverFixture(file);
        rtguard_heap_peak_reset();
        const long long before = rtguard_heap_bytes();
        EXPECT_EQ(coverOf(path, 32, 32, false), "none") << file;
        const long long held = rtguard_heap_peak_bytes() - before;
        EXPECT_LT(held, 64LL << 20) << file;
        EXPECT_GT(held, 0) << file << ": the reader's allocations pass the count";
    }
}

TEST(CntPicture, RefusesBeforeDecoding) {
    const std::vector<unsigned char> huge = orvtest::readFileBytes(coverFixture("huge.png"));
    ASSERT_FALSE(huge.empty());
    GError *error = nullptr;
    EXPECT_EQ(cnt_picture_decode(huge.data(), huge.size(), 32, 32, true, nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find("larger than 4096x4096"), std::string::npos) << error->message;
    g_clear_error(&error);

    const std::vector<unsigned char> png = orvtest::readFileBytes(coverFixture("cover.png"));
    std::vector<unsigned char> padded = png;
    padded.resize(CNT_MAX_PICTURE_BYTES + 1);
    EXPECT_EQ(cnt_picture_decode(padded.data(), padded.size(), 8, 8, false, nullptr, nullptr), nullptr);
    const unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(cnt_picture_decode(junk, sizeof junk, 8, 8, false, nullptr, &error), nullptr);
    EXPECT_NE(error, nullptr);
    g_clear_error(&error);

    GCancellable *cancelled = g_cancellable_new();
    g_cancellable_cancel(cancelled);
    EXPECT_EQ(cnt_picture_decode(png.data(), png.size(), 8, 8, false, cancelled, nullptr), nullptr);
    g_object_unref(cancelled);

    GdkPixbuf *own = cnt_picture_decode(png.data(), png.size(), 0, 0, true, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(own), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(own), 48);
    g_object_unref(own);
}

// Returns: whether a vector picture loader has been mapped into this process.
bool vectorLoaderLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("pixbufloader-svg") != std::string::npos || text.str().find("librsvg") != std::string::npos;
}

// Returns: "WxH" of what the bytes decode to at 32x32, or "none".
std::string sizeOf(GdkPixbuf *picture) {
    if (picture == nullptr) return "none";
    const std::string size =
        std::to_string(gdk_pixbuf_get_width(picture)) + "x" + std::to_string(gdk_pixbuf_get_height(picture));
    g_object_unref(picture);
    return size;
}

std::string decodedBytes(const std::string &fixture) {
    const std::vector<unsigned char> bytes = orvtest::readFileBytes(coverFixture(fixture.c_str()));
    if (bytes.empty()) return "no fixture";
    return sizeOf(cnt_picture_decode(bytes.data(), bytes.size(), 32, 32, false, nullptr, nullptr));
}

std::string decodedFile(const std::string &fixture) {
    return sizeOf(cnt_picture_decode_file(coverFixture(fixture.c_str()).c_str(), 32, 32, false, nullptr, nullptr));
}

std::string decodedSong(const std::string &fixture) {
    return coverOf(coverFixture(fixture.c_str()), 32, 32, false);
}

// A picture is what its bytes say, whatever a MIME text or a file name claims: an SVG (here of
// nested blurred rectangles that would keep a vector renderer busy for minutes at depth 5) is
// refused from a tag, an MP4 cover or a file, and no vector loader is ever loaded; a picture that
// declares more pixels than the bounds is refused before its pixels are decoded (the heap never
// holds what they would take), and a large one within them is decoded scaled.
TEST(CntCovers, OnlyJpegAndPngByTheirBytesWithinBounds) {
    ASSERT_NE(std::getenv("CNT_TAGGED_DIR"), nullptr) << "the fixtures come from make_tagged.sh";
    ASSERT_NE(rtguard_heap_peak_bytes, nullptr) << "link rtguard";
    ASSERT_FALSE(vectorLoaderLoaded());
    // An SVG that decodes at once comes first: a decoder that took it stops the test here,
    // before the deep one could hold it for minutes.
    ASSERT_EQ(decodedBytes("svgcover1.jpg"), "none");
    ASSERT_EQ(decodedSong("svgcover1.mp3"), "none");
    struct Case {
        const char *fixture;
        std::string (*decode)(const std::string &);
        const char *size;
        long long heap_below; // the most the heap may grow while it decodes
    };
    constexpr long long kMB = 1LL << 20;
    const Case cases[] = {
        {"svgcover5.jpg", decodedBytes, "none", 1 * kMB},
        {"svgcover5.jpg", decodedFile, "none", 1 * kMB},
        {"svgcover5.mp3", decodedSong, "none", 1 * kMB},
        {"svgcover5.m4a", decodedSong, "none", 4 * kMB},
        // 4096 x 4096, 8192 x 16 and 65000 x 65000 declared in a few bytes.
        {"pngbomb.png", decodedBytes, "none", 4 * kMB},
        {"pngwide.png", decodedBytes, "none", 4 * kMB},
        {"jpegbomb.jpg", decodedBytes, "none", 4 * kMB},
        {"jpeghuge.jpg", decodedBytes, "none", 4 * kMB},
        // 2048 x 2048: within the bounds, decoded and scaled.
        {"pngbig.png", decodedBytes, "32x32", 32 * kMB},
    };
    for (const Case &c : cases) {
        rtguard_heap_peak_reset();
        const long long before = rtguard_heap_bytes();
        const std::string size = c.decode(c.fixture);
        EXPECT_EQ(size, c.size) << c.fixture;
        EXPECT_LT(rtguard_heap_peak_bytes() - before, c.heap_below) << c.fixture;
    }
    EXPECT_FALSE(vectorLoaderLoaded());
}

// Real covers decode with their pixels: four coloured quarters, from PNG and JPEG bytes, from a
// JPEG in an ID3 tag whose MIME text says PNG, and from a cover file.
TEST(CntCovers, JpegAndPngCoversShowTheirPixels) {
    ASSERT_NE(std::getenv("CNT_TAGGED_DIR"), nullptr) << "the fixtures come from make_tagged.sh";
    struct Case {
        const char *what;
        int tolerance; // JPEG is lossy
        GdkPixbuf *(*decode)();
    };
    const Case cases[] = {
        {"PNG bytes", 0, [] {
             const std::vector<unsigned char> b = orvtest::readFileBytes(coverFixture("quadrants.png"));
             return cnt_picture_decode(b.data(), b.size(), 8, 8, false, nullptr, nullptr);
         }},
        {"JPEG bytes", 40, [] {
             const std::vector<unsigned char> b = orvtest::readFileBytes(coverFixture("quadrants.jpg"));
             return cnt_picture_decode(b.data(), b.size(), 8, 8, false, nullptr, nullptr);
         }},
        {"JPEG in a tag marked PNG", 40, [] {
             DbSongRec *song = cnt_new_song_rec(1, 0, coverFixture("jpegcover.mp3").c_str(), 0);
             GdkPixbuf *p = cnt_get_album_art(song, 8, 8, false, nullptr);
             db_free_song_rec(song);
             return p;
         }},
        {"PNG file", 0,
         [] { return cnt_picture_decode_file(coverFixture("quadrants.png").c_str(), 8, 8, false, nullptr, nullptr); }},
    };
    struct Spot {
        int x, y;
        int r, g, b;
    };
    const Spot spots[] = {{1, 1, 255, 0, 0}, {6, 1, 0, 255, 0}, {1, 6, 0, 0, 255}, {6, 6, 255, 255, 255}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        GdkPixbuf *picture = c.decode();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(gdk_pixbuf_get_width(picture), 8);
        ASSERT_EQ(gdk_pixbuf_get_height(picture), 8);
        const guchar *pixels = gdk_pixbuf_get_pixels(picture);
        const int stride = gdk_pixbuf_get_rowstride(picture);
        const int channels = gdk_pixbuf_get_n_channels(picture);
        for (const Spot &s : spots) {
            const guchar *p = pixels + s.y * stride + s.x * channels;
            EXPECT_NEAR(p[0], s.r, c.tolerance) << s.x << "," << s.y;
            EXPECT_NEAR(p[1], s.g, c.tolerance) << s.x << "," << s.y;
            EXPECT_NEAR(p[2], s.b, c.tolerance) << s.x << "," << s.y;
        }
        g_object_unref(picture);
    }
}

// Scans counted as the decoder finds them: marker segments skipped by their lengths (bytes of a
// start of scan inside one are no scan), coded bytes passed over with their 0xFF 0x00 pairs and
// restarts, fill bytes before a marker taken, nothing after the end of the picture.
TEST(CntPicture, JpegScansAreCountedAsTheDecoderMeetsThem) {
    using Bytes = std::vector<unsigned char>;
    const Bytes soi{0xFF, 0xD8}, eoi{0xFF, 0xD9};
    const Bytes app{0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xDA, 0xFF, 0xDA};
    const Bytes scan{0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char *name;
        Bytes data;
        unsigned limit;
        unsigned want;
    } cases[] = {
        {"two scans", join({soi, app, scan, scan, eoi}), 32, 2},
        {"a scan in a segment's bytes", join({soi, app, eoi}), 32, 0},
        {"fill bytes", join({soi, Bytes{0xFF, 0xFF}, scan, eoi}), 32, 1},
        {"after the end", join({soi, scan, eoi, scan, scan}), 32, 1},
        {"no end", join({soi, scan, scan, scan}), 32, 3},
        {"counting stops past the limit", join({soi, scan, scan, scan, scan, eoi}), 2, 3},
        {"a cut length", join({soi, Bytes{0xFF, 0xDA, 0x00}}), 32, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(cnt_jpeg_scans(c.data.data(), c.data.size(), c.limit), c.want) << c.name;
}

// A JPEG cover's decoding work is bounded, not only its bytes and pixels: each scan of a
// progressive picture is decoded over the whole picture again, so a 4096x2048 picture whose last
// scan of 21 bytes is repeated holds a core for minutes (4,000 scans) or most of an hour (185,000,
// 3.9 MB). Such covers are refused before anything is decoded, from an ID3 tag and an MP4 cover,
// as dbctl cover reads them; one at the bound of scans shows.
TEST(CntCovers, JpegsOfMoreScansThanCoversUseAreRefusedUndecoded) {
    ASSERT_NE(std::getenv("CNT_TAGGED_DIR"), nullptr) << "the fixtures come from make_tagged.sh";
    const std::vector<unsigned char> plain = orvtest::readFileBytes(coverFixture("progressive.jpg"));
    EXPECT_EQ(cnt_jpeg_scans(plain.data(), plain.size(), CNT_MAX_JPEG_SCANS), 6u);
    const std::vector<unsigned char> many = orvtest::readFileBytes(coverFixture("scans4000.jpg"));
    EXPECT_EQ(cnt_jpeg_scans(many.data(), many.size(), 100000), 4000u);
    GError *error = nullptr;
    EXPECT_EQ(cnt_picture_decode(many.data(), many.size(), 32, 32, false, nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find("scans"), std::string::npos) << error->message;
    g_clear_error(&error);

    orvtest::TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    for (const char *file : {"scans4000.mp3", "scans185000.mp3", "scans4000.m4a"}) {
        EXPECT_EQ(dbtest::runDbctl({"cover", coverFixture(file), "98", "98", dir.file("none.png")}).status, 1)
            << file;
        EXPECT_FALSE(std::filesystem::exists(dir.file("none.png"))) << file;
    }
    // A guard against a decode that runs on, not a timing: refused, they end at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(dbtest::runDbctl({"cover", coverFixture("scans32.mp3"), "98", "98", dir.file("shown.png")}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("shown.png")));
}

TEST(CntCovers, DbctlWritesThePng) {
    orvtest::TempDir dir;
    const std::string out = dir.file("cover.png");
    EXPECT_EQ(dbtest::runDbctl({"cover", coverFixture("cover.m4a"), "32", "32", out}).status, 0);
    GdkPixbuf *written = gdk_pixbuf_new_from_file(out.c_str(), nullptr);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(written), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(written), 32);
    g_object_unref(written);
    for (const char *file : {"bigpicture.mp3", "hugepng.mp3", "picture.flac"}) {
        EXPECT_EQ(dbtest::runDbctl({"cover", coverFixture(file), "32", "32", dir.file("none.png")}).status, 1)
            << file;
        EXPECT_FALSE(std::filesystem::exists(dir.file("none.png"))) << file;
    }
    const dbtest::ToolRun tags = dbtest::runDbctl({"tags", coverFixture("v23.mp3")});
    EXPECT_EQ(tags.status, 0);
    EXPECT_NE(tags.out.find("title=Caf\xc3\xa9 Title\n"), std::string::npos) << tags.out;
    EXPECT_NE(tags.out.find("genre=House\n"), std::string::npos) << tags.out;
    EXPECT_EQ(dbtest::runDbctl({"tags", coverFixture("corrupt.mp3")}).status, 1);
}

} // namespace
