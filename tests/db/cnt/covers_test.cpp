// Cover pictures: decoded at the size asked for, and refused when too large in bytes or pixels.
#include "db/cnt/cnt_cover.h"
#include "db/cnt/cnt_picture.h"
#include "db/cnt/cnt_song_new.h"

#include "db_test_support.h"
#include "support/rtguard.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
