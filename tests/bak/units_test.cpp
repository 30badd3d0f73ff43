// The scheduler's pure parts: the posted record read field by field, and the MD5 tool's output.
#include "bak/bak_hash.h"
#include "bak/bak_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Writes v little-endian into four bytes starting at at, low byte first, so 0xFFFFFFFF fills all
// four with 0xFF. The caller must leave room: operator[] does no bounds check, so at + 4 must not
// exceed r.size().
void put32(std::vector<unsigned char> &r, std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

TEST(PostedRecord, FieldsComeFromTheirOffsets) {
    // The 0xA5 filler makes any field read from a wrong offset come back as a nonzero junk
    // pattern, not a quiet zero.
    std::vector<unsigned char> bytes(112, 0xA5); // fields not read hold junk
    const float bpm = 127.5f;
    u32 bits = 0;
    // The float is copied bit for bit into a u32, so 127.5 reaches the record as its raw IEEE bits
    // and must come back exactly equal.
    std::memcpy(&bits, &bpm, 4);
    put32(bytes, 4, 1);
    put32(bytes, 40, 200000);
    put32(bytes, 56, bits);
    // All ones at offset 68 must read back as audioStart -1, so that field is taken as signed.
    put32(bytes, 68, 0xFFFFFFFF);
    put32(bytes, 72, 199000);
    put32(bytes, 80, 700);
    put32(bytes, 84, 32767);
    put32(bytes, 88, static_cast<u32>(-8));
    put32(bytes, 92, static_cast<u32>(-9));
    put32(bytes, 96, 320);
    put32(bytes, 100, 198765);
    // r starts zeroed; the zero checks at the end show that the parser never copied the 0xA5 bytes
    // into those fields.
    songanalysis_struct r{};
    ASSERT_TRUE(bak_parse_record(bytes, &r));
    EXPECT_EQ(r.quality, SONGANALYSIS_QUALITY_MID);
    EXPECT_EQ(r.maxLengthInMs, 200000u);
    EXPECT_EQ(r.beatsPerMinute, 127.5f);
    EXPECT_EQ(r.audioStart, -1);
    EXPECT_EQ(r.audioEnd, 199000);
    EXPECT_EQ(r.gainStruct.refGain, 700u);
    EXPECT_EQ(r.gainStruct.peakValue, 32767u);
    EXPECT_EQ(static_cast<s32>(r.gainStruct.radioGain), -8);
    EXPECT_EQ(static_cast<s32>(r.gainStruct.audiophileGain), -9);
    EXPECT_EQ(r.bitRate, 320);
    EXPECT_EQ(r.durationInMs, 198765);
    // Nothing of the sender's private slot or of the fields not read is taken.
    EXPECT_EQ(r.private_, 0u);
    EXPECT_EQ(r.isOpened, 0u);
    EXPECT_EQ(r.songFeatures, 0u);
}

// One byte short, one byte over, empty and a large buffer are all refused: only a buffer of
// exactly 112 bytes is a record.
TEST(PostedRecord, OnlyWholeRecordsAreRead) {
    songanalysis_struct r{};
    for (std::size_t size : {0u, 4u, 111u, 113u, 8192u}) {
        std::vector<unsigned char> bytes(size, 1);
        EXPECT_FALSE(bak_parse_record(bytes, &r)) << size;
    }
}

TEST(Md5Output, OnlyThirtyTwoLowerCaseHexDigitsAreAHash) {
    struct Case {
        std::string output;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"d41d8cd98f00b204e9800998ecf8427e  -\n", true},
        {"d41d8cd98f00b204e9800998ecf8427e", true},
        {"d41d8cd98f00b204e9800998ecf8427", false},        // short
        {"", false},                                       // nothing
        {"D41D8CD98F00B204E9800998ECF8427E  -\n", false},  // not the tool's own form
        {"\\41d8cd98f00b204e9800998ecf8427e  -\n", false}, // an escaped name's mark
        {"md5sum: -: Input/output error\n", false},
    };
    for (const Case &c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Closing the write end gives the reader end-of-file after the text instead of leaving it
        // blocked.
        ASSERT_EQ(write(fds[1], c.output.data(), c.output.size()), static_cast<ssize_t>(c.output.size()));
        close(fds[1]);
        char hash[40];
        // Prefilling with 'x' shows what the reader writes: on success it must write 32 digits and
        // a terminator, and on failure a terminator at hash[0], so the string is empty.
        std::memset(hash, 'x', sizeof hash);
        EXPECT_EQ(bak_read_hash(fds[0], hash), c.ok) << c.output;
        close(fds[0]);
        EXPECT_EQ(std::string(hash), c.ok ? c.output.substr(0, 32) : "") << c.output;
    }
}

} // namespace
