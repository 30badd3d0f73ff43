// The profile: a fixed number of points over the whole song, made from the in-memory points
// and read back from a result file's "wfprof" section, never past the caller's room.
#include "orvsys/lebytes.h"
#include "songanalysis/resultfile/songanalysis_sections.h"
#include "songanalysis/waveform/songanalysis_waveform.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Point = songanalysis_wfv_struct;
using Bytes = std::vector<unsigned char>;

// Filler for every output slot the call must leave alone; the checks expect these exact bytes past
// the count written or copied, including four spare slots beyond the span handed over.
const Point kSentinel{7, 7, 7, 7, 7, 7, 7, 7};

// Compares all eight bytes, colour and padding included, with a value-initialised point, so a
// point counts as zero only if nothing at all was written into it.
bool isZero(const Point &p) {
    static const Point zero{};
    return std::memcmp(&p, &zero, sizeof p) == 0;
}

bool isSentinel(const Point &p) {
    return std::memcmp(&p, &kSentinel, sizeof p) == 0;
}

// Each case expects the smaller of the asked size and the room: 420 asked with room 100 gives 100,
// with room 1000 gives 420, and 0 asked gives 0, while an empty song still returns 420 points, all
// of them zero.
TEST(Profile, SpreadsTheSongOverItsPoints) {
    struct Case {
        const char *name;
        size_t songPoints;
        u32 wfpSize;
        size_t capacity;
        u32 written;
        // A lower bound on non-zero points before the zero tail; averaging 1000 points into 420
        // may leave the last one zero, hence 419.
        size_t producedAtLeast;
    };
    const Case cases[] = {
        {"averaged, the last point left zero", 1000, 420, 420, 420, 419},
        {"interpolated from a short song", 100, 420, 420, 420, 410},
        {"room for fewer than asked", 1000, 420, 100, 100, 100},
        {"room for more than asked", 1000, 420, 1000, 420, 419},
        {"no points make a zero profile", 0, 420, 420, 420, 0},
        {"no profile points asked", 1000, 0, 420, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Point> song(c.songPoints, Point{40, -40, 60, 120, 0, 0, 0, 0xF0});
        // Four spare sentinel points past the span reveal any write beyond the room.
        std::vector<Point> out(c.capacity + 4, kSentinel);
        EXPECT_EQ(songanalysis_makeProfile(song, c.wfpSize, 127, std::span<Point>(out).first(c.capacity)),
                  c.written);
        size_t produced = 0;
        for (u32 i = 0; i < c.written; ++i) {
            // The first all-zero point ends the produced run; from there up to the written count
            // every point must be zero.
            if (isZero(out[i])) {
                // Zero points only after the produced ones.
                for (u32 j = i; j < c.written; ++j) ASSERT_TRUE(isZero(out[j])) << j;
                break;
            }
            ++produced;
            EXPECT_EQ(out[i].xp, 39) << i; // 40 x 127 / 128
            EXPECT_EQ(out[i].xn, -39) << i;
            EXPECT_EQ(out[i].h, 60) << i;
            EXPECT_EQ(out[i].v, 120) << i;
            EXPECT_EQ(out[i].padding, 0xF0) << i;
            // Colour bytes are zero in the input, so a non-zero sum shows the profile points were
            // coloured from hue and value.
            EXPECT_NE(out[i].r + out[i].g + out[i].b, 0) << i;
        }
        EXPECT_GE(produced, c.producedAtLeast);
        for (size_t i = c.written; i < out.size(); ++i) ASSERT_TRUE(isSentinel(out[i])) << i;
    }
}

// A result file: sections of an 8-byte name and a little-endian size, then a checksum.
struct ResultFile {
    Bytes bytes;
    // Builds a 12-byte head holding the name in the first 8 bytes, zero-filled (an 8-character
    // name gets no terminator), and claimedSize as a little-endian 32-bit value, then appends the
    // data; a claimed size unlike the data's length lets a case build a head that disagrees with
    // its data.
    void section(const char *name, const Bytes &data, u32 claimedSize) {
        Bytes head(12, 0);
        std::strncpy(reinterpret_cast<char *>(head.data()), name, 8);
        orv::putLE32(head.data() + 8, claimedSize);
        bytes.insert(bytes.end(), head.begin(), head.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    void section(const char *name, const Bytes &data) { section(name, data, static_cast<u32>(data.size())); }
};

// Each point's fields follow i, so a shifted or reordered copy fails the byte comparison; i = 150
// gives xp 50, xn -50, h 150, with fixed value, colour and padding, copied as the 8 bytes lie in
// memory.
Bytes profileBytes(u32 points) {
    Bytes b;
    for (u32 i = 0; i < points; ++i) {
        const Point p{
            static_cast<s8>(i % 100), static_cast<s8>(-(i % 100)), static_cast<u8>(i), 100, 1, 2, 3, 0xF0};
        b.insert(b.end(), reinterpret_cast<const u8 *>(&p), reinterpret_cast<const u8 *>(&p) + 8);
    }
    return b;
}

ResultFile resultWithProfile(u32 points) {
    ResultFile f;
    f.section("version", Bytes{0x00, 0x05, 0x01, 0x03});
    f.section("rawdata", Bytes(112, 0));
    f.section("gain", Bytes(16, 1));
    f.section("wfprof", profileBytes(points));
    f.section("fname", Bytes{'/', 'a', '.', 'm', 'p', '3'});
    f.bytes.insert(f.bytes.end(), {1, 2, 3, 4}); // the checksum
    return f;
}

TEST(ProfileRead, CopiesNoMoreThanTheCallersRoom) {
    orvtest::TempDir dir;
    const std::string path = dir.file("a.sar");
    orvtest::writeFileBytes(path, resultWithProfile(420).bytes);
    const Bytes expected = profileBytes(420);
    struct Case {
        u32 capacity;
        u32 copied;
    };
    // Room 10 copies 10, room 1000 copies only the 420 in the file, room 0 copies nothing;
    // readSize always reports the file's 420.
    for (const Case &c : {Case{10, 10}, Case{420, 420}, Case{1000, 420}, Case{0, 0}}) {
        SCOPED_TRACE(c.capacity);
        std::vector<Point> out(c.capacity + 4, kSentinel);
        // Preset to a value no case expects, so a call that never writes it fails.
        u32 readSize = 99;
        EXPECT_EQ(songanalysis_readWaveformProfile(out.data(), &readSize, path.c_str(), c.capacity),
                  SONGANALYSIS_ERROR_NOERROR);
        EXPECT_EQ(readSize, 420u); // what the file holds
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), 8 * c.copied), 0);
        for (size_t i = c.copied; i < out.size(); ++i) ASSERT_TRUE(isSentinel(out[i])) << i;
    }
    u32 readSize = 0;
    // A null destination still reports the size, which lets a caller size its buffer first.
    EXPECT_EQ(songanalysis_readWaveformProfile(nullptr, &readSize, path.c_str()), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(readSize, 420u);
    // The default room is the largest profile the analysis program makes.
    std::vector<Point> out(SONGANALYSIS_MAX_PROFILE_POINTS);
    EXPECT_EQ(songanalysis_readWaveformProfile(out.data(), &readSize, path.c_str()),
              SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), expected.size()), 0);
}

TEST(ProfileRead, FilesWithoutAUsableProfile) {
    orvtest::TempDir dir;
    const std::string path = dir.file("b.sar");
    struct Case {
        const char *name;
        ResultFile file;
        songanalysis_error error;
        u32 readSize;
    };
    ResultFile none;
    none.section("version", Bytes{0, 5, 1, 3});
    none.section("gain", Bytes(16, 0));
    ResultFile cut = resultWithProfile(50);
    // The file ends with the profile's 400 bytes, the fname head (12) and data (6), and the
    // checksum (4); removing 122 bytes drops all of the latter plus 100 profile bytes, leaving 300
    // bytes, that is 37 whole points, which the reader still reports alongside a file error.
    cut.bytes.erase(cut.bytes.end() - (6 + 12 + 4 + 100), cut.bytes.end()); // inside the profile
    ResultFile hugeFirst;
    // The first head claims far more than the file holds, so the walk stops there and the profile
    // behind it is never reached.
    hugeFirst.section("version", Bytes{0, 5, 1, 3}, 0xFFFFFFF0u);
    hugeFirst.section("wfprof", profileBytes(3));
    ResultFile endsEarly;
    endsEarly.section("version", Bytes{0, 5, 1, 3});
    endsEarly.section("stop", Bytes{}); // a head of size 0 ends the walk
    endsEarly.section("wfprof", profileBytes(3));
    // Only the truncated profile is an error; a missing or unreachable profile is success with
    // size 0.
    const Case cases[] = {
        {"no profile section", none, SONGANALYSIS_ERROR_NOERROR, 0},
        {"profile cut short", cut, SONGANALYSIS_ERROR_FILEERROR, 50 - 13},
        {"a section larger than the file", hugeFirst, SONGANALYSIS_ERROR_NOERROR, 0},
        {"a head of size 0 before the profile", endsEarly, SONGANALYSIS_ERROR_NOERROR, 0},
        {"empty file", ResultFile{}, SONGANALYSIS_ERROR_NOERROR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        orvtest::writeFileBytes(path, c.file.bytes);
        std::vector<Point> out(100);
        u32 readSize = 77;
        EXPECT_EQ(songanalysis_readWaveformProfile(out.data(), &readSize, path.c_str(), 100), c.error);
        EXPECT_EQ(readSize, c.readSize);
    }
    // A missing file and a null readSize are both file errors.
    u32 readSize = 0;
    EXPECT_EQ(songanalysis_readWaveformProfile(nullptr, &readSize, dir.file("missing.sar").c_str()),
              SONGANALYSIS_ERROR_FILEERROR);
    EXPECT_EQ(songanalysis_readWaveformProfile(nullptr, nullptr, path.c_str()), SONGANALYSIS_ERROR_FILEERROR);
}

// readSectionData reads count items of the given size, or skips them when the destination is null,
// and returns how many whole items it took; the file holds the bytes 1 to 10.
TEST(ProfileRead, SectionDataIsReadOrSkipped) {
    orvtest::TempDir dir;
    const std::string path = dir.file("c.bin");
    orvtest::writeFileBytes(path, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readSectionData(f, 2, 2, nullptr), 2u); // skips 4 bytes
    u8 got[4] = {};
    EXPECT_EQ(readSectionData(f, 2, 2, got), 2u);
    EXPECT_EQ(got[0], 5);
    EXPECT_EQ(got[3], 8);
    EXPECT_EQ(readSectionData(f, 4, 1, got), 2u); // two bytes were left
    // At the end of the file even a count and size whose product overflows 32 bits take nothing.
    EXPECT_EQ(readSectionData(f, 0xFFFFFFFF, 0xFFFFFFFF, nullptr), 0u);
    std::rewind(f);
    const songanalysis_section_head head = songanalysis_readSectionHead(f);
    EXPECT_EQ(head.size, 0u); // a head needs 12 bytes, the file has 10: it ends the walk
    std::fclose(f);
    EXPECT_EQ(readSectionData(nullptr, 1, 1, got), 0u);
}

} // namespace
