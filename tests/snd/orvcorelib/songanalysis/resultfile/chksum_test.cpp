// CRC-32 of memory and files: the published check values, file sealing and checking.
#include "songanalysis/resultfile/chksum.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Deleter for File: the stream is closed when the pointer leaves scope, and fclose is skipped for
// the null that a failed fopen gives.
struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Bit-at-a-time reference of the same CRC.
u32 referenceCrc(const std::vector<u8> &data) {
    // This is the common reflected CRC-32: start from all ones, use polynomial 0xEDB88320, and
    // invert at the end. Empty input therefore gives ~0xFFFFFFFF = 0.
    u32 crc = 0xFFFFFFFFu;
    for (u8 byte : data) {
        crc ^= byte;
        // Each bit is processed on its own: shift right, and XOR in the polynomial when the bit
        // shifted out was 1.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// The file is written whole and then reopened. The default "rb" is read-only; "rb+" also allows
// writeCRC32 to add its four bytes.
File writeFile(const std::string &path, const std::vector<u8> &bytes, const char *reopenMode = "rb") {
    orvtest::writeFileBytes(path, bytes);
    return File(std::fopen(path.c_str(), reopenMode));
}

TEST(Crc32, PublishedValues) {
    const u8 zeroes[4] = {};
    // Four zero bytes give 0x2144DF1C, and this same value recurs below wherever the CRC covers
    // only four zeroes.
    EXPECT_EQ(chksum_crc32(zeroes, 4), 0x2144DF1Cu);
    EXPECT_EQ(chksum_crc32(reinterpret_cast<const u8 *>("abc"), 3), 0x352441C2u);
    EXPECT_EQ(chksum_crc32(reinterpret_cast<const u8 *>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(chksum_crc32(nullptr, 0), 0u);
}

TEST(Crc32, MatchesTheBitwiseReferenceAtEveryLength) {
    // A fixed seed makes the random data, and so any failing length, repeatable.
    std::mt19937 rng(7);
    std::vector<u8> data(70000);
    for (auto &b : data) b = static_cast<u8>(rng());
    // Lengths about the point where a block is folded in three thirds side by side, and
    // thirds that are not whole multiples of eight bytes.
    for (size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 767u, 768u, 769u, 775u, 1000u, 1001u, 32767u, 32768u, 32769u,
                       70000u}) {
        // Each slice copies the first len bytes, so every CRC is taken over a buffer exactly len
        // long.
        std::vector<u8> slice(data.begin(), data.begin() + static_cast<long>(len));
        EXPECT_EQ(chksum_crc32(slice.data(), static_cast<u32>(len)), referenceCrc(slice)) << len;
    }
}

TEST(Crc32, FileFlags) {
    orvtest::TempDir dir;
    struct Case {
        std::vector<u8> bytes;
        // append4Zeroes adds four zero bytes after the data. zeroLast4Bytes leaves out the last
        // four bytes and counts four zeroes in their place. With both set, the four zeroes are
        // counted only once.
        int append4Zeroes, zeroLast4Bytes;
        u32 expected;
    };
    const std::vector<u8> abc{'a', 'b', 'c'};
    const std::vector<u8> abcd{'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    const Case cases[] = {
        {{}, 0, 0, 0u},          // empty file
        {{}, 1, 0, 0x2144DF1Cu}, // empty file, then four zeroes
        {abc, 0, 0, 0x352441C2u},
        {abc, 0, 1, 0x2144DF1Cu}, // shorter than 4: no file data, only the zeroes
        {abc, 1, 0, referenceCrc({'a', 'b', 'c', 0, 0, 0, 0})},
        {abcd, 0, 1, referenceCrc({'a', 'b', 'c', 0, 0, 0, 0})}, // last four left out
        {abcd, 1, 1, referenceCrc({'a', 'b', 'c', 0, 0, 0, 0})}, // still only four zeroes
    };
    int i = 0;
    // i is post-incremented when naming the file, so the message uses i - 1 to name the current
    // case.
    for (const auto &c : cases) {
        File f = writeFile(dir.file("f" + std::to_string(i++)), c.bytes);
        ASSERT_TRUE(f);
        EXPECT_EQ(calcCRC32(f.get(), c.append4Zeroes, c.zeroLast4Bytes), c.expected) << "case " << i - 1;
    }
}

TEST(Crc32, LargeFileAcrossReadBlocks) {
    orvtest::TempDir dir;
    std::vector<u8> data(100003);
    // The byte pattern mixes i * 31 with i >> 9 so the data does not repeat with a short period.
    // The odd length of 100003 leaves a short last read under any even read size.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 31 + (i >> 9));
    File f = writeFile(dir.file("big"), data);
    EXPECT_EQ(calcCRC32(f.get(), 0, 0), referenceCrc(data));
}

TEST(Crc32, SealedFileChecksGoodAndEveryChangedByteFails) {
    orvtest::TempDir dir;
    const std::string path = dir.file("sealed");
    const std::vector<u8> content{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    {
        File f = writeFile(path, content, "rb+");
        // The returned seal is the CRC of the content followed by four zeroes, as if the seal
        // bytes were still zero; the file grows by those four bytes.
        const u32 crc = writeCRC32(f.get());
        std::vector<u8> withZeroes = content;
        withZeroes.insert(withZeroes.end(), 4, 0);
        EXPECT_EQ(crc, referenceCrc(withZeroes));
    }
    const auto sealed = orvtest::readFileBytes(path);
    ASSERT_EQ(sealed.size(), content.size() + 4);
    {
        File f(std::fopen(path.c_str(), "rb"));
        // A sealed file checks good against its own last four bytes.
        EXPECT_EQ(checkSelfCRC32(f.get()), 1);
        EXPECT_EQ(checkCRC32(f.get(), 1, calcCRC32(f.get(), 0, 1)), 1);
        // A wrong expected value makes checkCRC32 return 0.
        EXPECT_EQ(checkCRC32(f.get(), 0, 0x12345678u), 0);
    }
    // Each byte is flipped by 0x40 in turn, the seal bytes included, and every such change must
    // fail the check.
    for (size_t i = 0; i < sealed.size(); ++i) { // the appended value included
        auto damaged = sealed;
        damaged[i] ^= 0x40;
        File f = writeFile(dir.file("damaged"), damaged);
        EXPECT_EQ(checkSelfCRC32(f.get()), 0) << "byte " << i;
    }
}

TEST(Crc32, UnusableFiles) {
    orvtest::TempDir dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    File pipeRead(fdopen(fds[0], "rb"));
    // Closing the write end leaves an empty pipe that cannot seek. calcCRC32 then returns
    // 0xFFFFFFFF, the value it also returns for a null stream and for a failed write.
    close(fds[1]);
    EXPECT_EQ(calcCRC32(pipeRead.get(), 0, 0), 0xFFFFFFFFu); // cannot seek
    EXPECT_EQ(checkSelfCRC32(pipeRead.get()), 0);

    File readOnly = writeFile(dir.file("ro"), {1, 2, 3}, "rb");
    EXPECT_EQ(writeCRC32(readOnly.get()), 0xFFFFFFFFu); // cannot write
    EXPECT_EQ(calcCRC32(nullptr, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(checkSelfCRC32(nullptr), 0);

    File tiny = writeFile(dir.file("tiny"), {1, 2}, "rb");
    // Two bytes are fewer than the four a seal needs, so the check returns 0.
    EXPECT_EQ(checkSelfCRC32(tiny.get()), 0);
}

} // namespace
