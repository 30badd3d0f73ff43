// The FLAC reader's own behaviour: what it refuses at open, how requests and blocks meet in its
// ring, the end of the stream, streams of unknown length, recovery from a failed seek and from
// damaged frames, and frames larger than the stream information announces.
#include "codecs/fileformat/flac.h"
#include "snd/orvcorelib/codecs/codecs_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace codectest;

namespace {

class FlacReader : public ::testing::Test {
  protected:
    // A FLAC file of noise made from a sox WAV; returns flac's decoding as 16-bit samples.
    std::vector<audio16> make(const std::string &name, int rate, int channels, int bits, const char *seconds,
                              const std::vector<std::string> &extra = {}) {
        const std::string wav = dir.file(name + ".wav");
        sox({"-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", std::to_string(bits),
             wav, "synth", seconds, "whitenoise", "vol", "0.5"});
        flacEncode(wav, dir.file(name), extra);
        return scaledTo16(flacReference(dir.file(name), bits), bits);
    }
    // A FLAC file holding exactly the given raw samples.
    void makeRaw(const std::string &name, const std::vector<unsigned char> &raw, int bits, int channels) {
        orvtest::writeFileBytes(dir.file(name + ".raw"), raw);
        flacEncode(dir.file(name + ".raw"), dir.file(name),
                   {"--force-raw-format", "--endian=little", "--sign=signed",
                    "--channels=" + std::to_string(channels), "--bps=" + std::to_string(bits),
                    "--sample-rate=44100"});
    }
    Decoder open(const std::string &name, u32 mode = DECODER_MODE_DECODE,
                 decoder_error expected = DECODER_ERROR_NOERROR) {
        Decoder d = makeDecoder(44100, false);
        EXPECT_EQ(decoder_open(d.get(), dir.file(name).c_str(), mode, nullptr, 0, SRC_QUALITY_MID), expected)
            << name;
        return d;
    }
    orvtest::TempDir dir;
};

TEST_F(FlacReader, RefusesWhatItCannotPlay) {
    makeRaw("three.flac", std::vector<unsigned char>(3 * 2 * 100, 1), 16, 3);
    orvtest::writeFileBytes(dir.file("tagged.flac"), Bytes().text("ID3").fill(200, 0).data);
    orvtest::writeFileBytes(dir.file("empty.flac"), {});
    orvtest::writeFileBytes(dir.file("header.flac"), Bytes().text("fLaC").fill(10, 0).data);
    const struct {
        const char *name;
        decoder_error expected;
    } cases[] = {
        {"three.flac", DECODER_ERROR_NOTSUPPORTED_NUMCHANS},
        {"tagged.flac", DECODER_ERROR_NOTSUPPORTED_CODECS},
        {"empty.flac", DECODER_ERROR_NOTSUPPORTED_CODECS},
        {"missing.flac", DECODER_ERROR_OPENFILEFAILED},
        {"header.flac", DECODER_ERROR_CORRUPT},
    };
    for (const auto &c : cases) {
        Decoder d = open(c.name, DECODER_MODE_DECODE, c.expected);
        EXPECT_EQ(d->lastError, c.expected) << c.name;
        EXPECT_EQ(d->fileformatHandle, nullptr) << c.name;
    }
}

// Runs once, right after the reader's first open of the song: what a drive does to a song's
// path between the reader's check and its reading.
std::function<void()> gAfterOpen;

FILE *openThenChange(const char *name, const char *mode) {
    FILE *f = standardFileCallback.open(name, mode);
    if (f != nullptr && gAfterOpen) std::exchange(gAfterOpen, nullptr)();
    return f;
}

// The file the reader opened (confined to its drive) is the file it decodes: the song's path,
// made a link to a file off the drive or taken away once it was opened, is never opened again.
TEST_F(FlacReader, DecodesTheFileItOpenedWhateverItsPathNamesAfterwards) {
    namespace fs = std::filesystem;
    const std::vector<audio16> song = make("song.flac", 44100, 2, 16, "0.5");
    const std::vector<audio16> other = make("other.flac", 44100, 2, 16, "0.3");
    ASSERT_NE(song, other);
    const std::string onDrive = dir.file("drive.flac"), aside = dir.file("aside.flac");
    const struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"a link off the drive", [&] { fs::rename(onDrive, aside); fs::create_symlink(dir.file("other.flac"), onDrive); }},
        {"taken away", [&] { fs::rename(onDrive, aside); }},
    };
    file_callback ops = standardFileCallback;
    ops.open = openThenChange;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(onDrive);
        fs::remove(aside);
        fs::copy_file(dir.file("song.flac"), onDrive);
        Decoder d = makeDecoder(44100, false);
        decoder_setFileCallback(d.get(), &ops);
        gAfterOpen = c.change;
        ASSERT_EQ(decoder_open(d.get(), onDrive.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_MID),
                  DECODER_ERROR_NOERROR);
        EXPECT_FALSE(gAfterOpen) << "the path was not changed after the open";
        EXPECT_EQ(readFrames(d.get(), -1, 1024).samples, song);
    }
    gAfterOpen = nullptr;
}

TEST_F(FlacReader, ScalesEveryWidthTo16Bits) {
    makeRaw("eight.flac", {18, 0x80, 0x7F, 0xFF}, 8, 1);
    makeRaw("wide.flac", {0x56, 0x34, 0x12, 0xFF, 0xFF, 0x80}, 24, 1);
    Decoder d = open("eight.flac");
    EXPECT_EQ(readFrames(d.get(), -1, 16).samples, (std::vector<audio16>{4608, -32768, 32512, -256}));
    d = open("wide.flac");
    EXPECT_EQ(readFrames(d.get(), -1, 16).samples, (std::vector<audio16>{0x1234, -32513}));
}

TEST_F(FlacReader, DescribesTheStream) {
    make("d.flac", 44100, 2, 16, "1");
    Decoder d = open("d.flac");
    EXPECT_EQ(d->codecType, CODEC_TYPE_FLAC);
    EXPECT_EQ(d->seekStatus, DECODER_SEEK_NATIVELY_SEEKABLE);
    EXPECT_EQ(d->audioFrameSize, 36864);
    EXPECT_EQ(d->durationInSamplesExact, 44100u);
    EXPECT_EQ(d->durationInMsExact, 1000u);
    const double bytes = static_cast<double>(orvtest::readFileBytes(dir.file("d.flac")).size());
    EXPECT_NEAR(d->bitRate, bytes * 8, 1.0);
}

TEST_F(FlacReader, ABlockServesTwoRequestsAndTheLastOnesEndCleanly) {
    make("b.flac", 44100, 2, 16, "0.22", {"--blocksize=4096"}); // 9702 frames: two blocks and 1510
    Decoder d = open("b.flac");
    std::vector<audio16> out(2 * 2048);
    s32 position = -1;
    const struct {
        decoder_error result;
        s32 frames;
        s32 lastBlock; // the first sample of the last block decoded
    } calls[] = {{DECODER_ERROR_NOERROR, 2048, 0},    {DECODER_ERROR_NOERROR, 2048, 0},
                 {DECODER_ERROR_NOERROR, 2048, 4096}, {DECODER_ERROR_NOERROR, 2048, 4096},
                 {DECODER_ERROR_NOERROR, 1510, 8192}, {DECODER_ERROR_ENDOFFILE, 0, 8192}};
    for (const auto &call : calls) {
        s32 n = 2048;
        EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), call.result);
        EXPECT_EQ(n, call.frames);
        flac_GetSampleOffset(d.get(), &position);
        EXPECT_EQ(position, call.lastBlock);
    }
}

TEST_F(FlacReader, AStreamOfUnknownLengthStillPlaysAndSeeks) {
    const std::vector<audio16> reference = make("u.flac", 44100, 2, 16, "1");
    std::vector<unsigned char> bytes = orvtest::readFileBytes(dir.file("u.flac"));
    // The 36-bit total in the stream information: the low nibble of byte 21 and bytes 22 to 25.
    bytes[21] &= 0xF0;
    std::fill(bytes.begin() + 22, bytes.begin() + 26, 0);
    orvtest::writeFileBytes(dir.file("u.flac"), bytes);
    Decoder d = open("u.flac");
    EXPECT_EQ(d->durationInSamples, 0u);
    EXPECT_EQ(d->durationInMsExact, 0u);
    EXPECT_EQ(d->bitRate, 0);
    EXPECT_EQ(readFrames(d.get(), -1, 2048).samples, reference);
    ASSERT_EQ(decoder_setSampleOffset(d.get(), 30000), DECODER_ERROR_NOERROR);
    const Decoded slice = readFrames(d.get(), 500, 500);
    EXPECT_TRUE(std::equal(slice.samples.begin(), slice.samples.end(), reference.begin() + 2 * 30000));
}

TEST_F(FlacReader, AFailedSeekReportsItAndTheNextSeekRecovers) {
    const std::vector<audio16> reference = make("t.flac", 44100, 2, 16, "4");
    std::vector<unsigned char> bytes = orvtest::readFileBytes(dir.file("t.flac"));
    bytes.resize(bytes.size() / 2);
    orvtest::writeFileBytes(dir.file("t.flac"), bytes);
    Decoder d = open("t.flac");
    // The stream information still promises four seconds; the second half is gone.
    ASSERT_EQ(decoder_setSampleOffset(d.get(), 44100 * 3), DECODER_ERROR_NOERROR);
    s32 n = 100;
    std::vector<audio16> out(200);
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_OUTOFRANGE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(d->lastError, DECODER_ERROR_OUTOFRANGE);
    // Where libFLAC stopped is unknown: the error is reported once, then the stream ends.
    n = 100;
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_ERROR);
    const ReadToEnd rest = readToEnd(d.get(), 100, 3);
    EXPECT_TRUE(rest.ended);
    EXPECT_EQ(rest.calls, 1);
    EXPECT_TRUE(rest.samples.empty());
    ASSERT_EQ(decoder_setSampleOffset(d.get(), 1000), DECODER_ERROR_NOERROR);
    const Decoded slice = readFrames(d.get(), 3000, 1000);
    EXPECT_EQ(slice.last, DECODER_ERROR_NOERROR);
    EXPECT_EQ(d->lastError, DECODER_ERROR_NOERROR);
    EXPECT_TRUE(std::equal(slice.samples.begin(), slice.samples.end(), reference.begin() + 2 * 1000));
}

TEST_F(FlacReader, ADamagedFrameIsReportedAndReadingGoesOnAtTheNextFrame) {
    const std::vector<audio16> reference = make("x.flac", 44100, 2, 16, "2");
    std::vector<unsigned char> bytes = orvtest::readFileBytes(dir.file("x.flac"));
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] ^= 0x5A;
    orvtest::writeFileBytes(dir.file("x.flac"), bytes);
    Decoder d = open("x.flac");
    // The call that meets the damage delivers exactly the audio before it.
    const Decoded before = readFrames(d.get(), -1, 2048);
    EXPECT_EQ(before.last, DECODER_ERROR_ERROR);
    EXPECT_GT(before.samples.size(), reference.size() / 4);
    EXPECT_LT(before.samples.size(), reference.size());
    EXPECT_TRUE(std::equal(before.samples.begin(), before.samples.end(), reference.begin()));
    // Reading on resumes after the damage and reaches the end. libFLAC hands over a frame that
    // fails its check as silence of its length, so the audio keeps its place: only the damaged
    // frames (4096 samples each here) differ from the reference.
    const ReadToEnd after = readToEnd(d.get(), 2048, 100);
    ASSERT_TRUE(after.ended);
    ASSERT_EQ(before.samples.size() + after.samples.size(), reference.size());
    const auto rest = reference.begin() + static_cast<long>(before.samples.size());
    const auto firstDiff = std::mismatch(after.samples.begin(), after.samples.end(), rest).first;
    const auto lastDiff = std::mismatch(after.samples.rbegin(), after.samples.rend(),
                                        reference.rbegin()).first.base();
    ASSERT_LT(firstDiff, lastDiff);
    EXPECT_LE(lastDiff - firstDiff, 2 * 2 * 4096);
    EXPECT_TRUE(std::all_of(firstDiff, lastDiff, [](audio16 v) { return v == 0; }));
    // A seek reads the stream afresh.
    ASSERT_EQ(decoder_setSampleOffset(d.get(), 0), DECODER_ERROR_NOERROR);
    const Decoded again = readFrames(d.get(), 4096, 2048);
    EXPECT_EQ(again.last, DECODER_ERROR_NOERROR);
    EXPECT_TRUE(std::equal(again.samples.begin(), again.samples.end(), reference.begin()));
}

// The stream information announces blocks smaller than its frames hold: the frames are played
// whole all the same and every read makes progress. Sizes the format does not allow leave
// libFLAC unable to place the frames, so such a stream refuses seeks (and keeps its place).
TEST_F(FlacReader, FramesLargerThanTheStreamAnnouncesPlayWhole) {
    const struct {
        const char *name;
        int rate, channels;
        const char *seconds;
        int blockSize;
        u16 announced; // written as the smallest and the largest block
        s32 outputRate;
        u32 request;
        bool seeks;
    } cases[] = {
        {"one.flac", 11025, 1, "0.07", 192, 1, 11025, 77, false},
        {"sixteen.flac", 44100, 2, "0.5", 8192, 16, 44100, 2048, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<audio16> reference =
            make(c.name, c.rate, c.channels, 16, c.seconds,
                 {"--lax", "--blocksize=" + std::to_string(c.blockSize), "--no-padding", "--no-seektable"});
        std::vector<unsigned char> bytes = orvtest::readFileBytes(dir.file(c.name));
        // The block sizes of the stream information: bytes 8 to 11, big-endian.
        for (size_t at : {size_t{8}, size_t{10}}) {
            bytes[at] = static_cast<unsigned char>(c.announced >> 8);
            bytes[at + 1] = static_cast<unsigned char>(c.announced & 0xFF);
        }
        orvtest::writeFileBytes(dir.file(c.name), bytes);
        const int bound = static_cast<int>(reference.size() / c.channels / c.request) + 3;
        Decoder d = makeDecoder(c.outputRate, false, c.request);
        ASSERT_EQ(
            decoder_open(d.get(), dir.file(c.name).c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_MID),
            DECODER_ERROR_NOERROR);
        const ReadToEnd all = readToEnd(d.get(), static_cast<s32>(c.request), bound);
        ASSERT_TRUE(all.ended);
        EXPECT_TRUE(all.errors.empty());
        EXPECT_EQ(all.samples, reference);

        // A seek after the first read: refused, or carried out where libFLAC places it.
        Decoder s = makeDecoder(c.outputRate, false, c.request);
        ASSERT_EQ(
            decoder_open(s.get(), dir.file(c.name).c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_MID),
            DECODER_ERROR_NOERROR);
        ReadToEnd played = readToEnd(s.get(), static_cast<s32>(c.request), 1);
        ASSERT_EQ(decoder_setSampleOffset(s.get(), c.blockSize), DECODER_ERROR_NOERROR);
        const ReadToEnd rest = readToEnd(s.get(), static_cast<s32>(c.request), bound);
        EXPECT_TRUE(rest.ended);
        if (c.seeks) continue;
        EXPECT_EQ(rest.errors, std::vector<decoder_error>{DECODER_ERROR_OUTOFRANGE});
        played.samples.insert(played.samples.end(), rest.samples.begin(), rest.samples.end());
        EXPECT_EQ(played.samples, reference);
    }
}

// The file's metadata blocks with its seek tables replaced by tables of the given numbers of
// placeholder points (held, never used to seek), after the stream information.
std::vector<unsigned char> withSeekTables(const std::vector<unsigned char> &flac,
                                          const std::vector<u32> &tables) {
    std::vector<unsigned char> out(flac.begin(), flac.begin() + 4);
    std::vector<std::vector<unsigned char>> blocks;
    size_t at = 4;
    for (bool last = false; !last;) {
        last = (flac[at] & 0x80) != 0;
        const size_t length = (size_t{flac[at + 1]} << 16) | (size_t{flac[at + 2]} << 8) | flac[at + 3];
        if ((flac[at] & 0x7F) != 3)
            blocks.emplace_back(flac.begin() + static_cast<long>(at),
                                flac.begin() + static_cast<long>(at + 4 + length));
        at += 4 + length;
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        const u32 length = 18 * tables[i];
        Bytes b;
        b.raw({3, static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 8),
               static_cast<unsigned char>(length)});
        for (u32 p = 0; p < tables[i]; ++p) b.fill(8, 0xFF).fill(10, 0);
        blocks.insert(blocks.begin() + 1 + static_cast<long>(i), b.data);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        blocks[i][0] =
            static_cast<unsigned char>((blocks[i][0] & 0x7F) | (i + 1 == blocks.size() ? 0x80 : 0));
        out.insert(out.end(), blocks[i].begin(), blocks[i].end());
    }
    out.insert(out.end(), flac.begin() + static_cast<long>(at), flac.end());
    return out;
}

// libFLAC allocates a seek table's points whole, as many as its length announces (a 16 MB block:
// 932,067 points, 22 MB), and walks them on every seek; a table of more points than a seek needs
// reaches it as padding, and the file plays and seeks as without it.
TEST_F(FlacReader, SeekTablesTooLargeToHoldAreReadAsPadding) {
    const std::vector<audio16> reference = make("s.flac", 44100, 2, 16, "3");
    const std::vector<unsigned char> flac = orvtest::readFileBytes(dir.file("s.flac"));
    const struct {
        const char *name;
        std::vector<u32> tables;
        decoder_error opened;
        u32 held; // points of the table libFLAC holds
    } cases[] = {
        {"a table of 16,384 points", {16384}, DECODER_ERROR_NOERROR, 16384},
        {"a table of 100,000 points", {100000}, DECODER_ERROR_NOERROR, 0},
        {"a small table after a large one", {100000, 10}, DECODER_ERROR_NOERROR, 10},
        {"eight large tables", std::vector<u32>(8, 16385), DECODER_ERROR_NOERROR, 0},
        {"nine large tables", std::vector<u32>(9, 16385), DECODER_ERROR_CORRUPT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        orvtest::writeFileBytes(dir.file("tables.flac"), withSeekTables(flac, c.tables));
        Decoder d = open("tables.flac", DECODER_MODE_DECODE, c.opened);
        if (c.opened != DECODER_ERROR_NOERROR) continue;
        EXPECT_EQ(static_cast<const flacfileformat_t *>(d->fileformatHandle)->dcd.seek_points, c.held);
        EXPECT_EQ(readFrames(d.get(), -1, 1000).samples, reference);
        for (long target : {100000L, 5L, 70000L}) {
            ASSERT_EQ(decoder_setSampleOffset(d.get(), target), DECODER_ERROR_NOERROR);
            const Decoded slice = readFrames(d.get(), 2000, 1000);
            EXPECT_EQ(slice.samples.size(), 4000u);
            EXPECT_TRUE(
                std::equal(slice.samples.begin(), slice.samples.end(), reference.begin() + 2 * target))
                << target;
        }
    }
}

TEST_F(FlacReader, ABuildPassDeliversNothing) {
    make("s.flac", 44100, 2, 16, "0.1");
    Decoder d = open("s.flac", DECODER_MODE_BUILDSEEK);
    std::vector<audio16> out(2 * 512);
    s32 n = 512;
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_NOERROR);
    EXPECT_EQ(n, 0);
}

} // namespace
