// The WAV reader: the chunk walk with the error each kind of file gives, the end of the data
// chunk, 8-bit samples, seeks, and lengths past the range of 32-bit arithmetic.
#include "codecs/fileformat/wav.h"
#include "snd/orvcorelib/codecs/codecs_support.h"
#include "orvsys/orvconfig.h"
#include "srconv/srconv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace codectest;

namespace {

// 16-bit stereo samples numbered from `first`.
Chunks numberedSamples(int frames, int first = 0) {
    Bytes b;
    // Sample i of the interleaved run holds first + i, so frame k's left sample is first + 2k and
    // its right first + 2k + 1; with first 0, frame 100 starts with 200 and frame 999 ends with
    // 1999, values the tests below check.
    for (int i = 0; i < 2 * frames; ++i) b.le16(static_cast<u16>(first + i));
    return b.data;
}

// A PCM fmt chunk (format tag 1) for 16-bit stereo at 44100 Hz, as fmtChunk takes format,
// channels, rate and bits.
Chunks fmt16() {
    return fmtChunk(1, 2, 44100, 16);
}

// Each frame takes 4 bytes, so 10 frames make a 40-byte data chunk.
Chunks dataChunk(int frames) {
    return chunk("data", numberedSamples(frames));
}

// One file of the chunk walk: its bytes, the error opening it must give, and `what` to name it
// when an expectation fails.
struct WavCase {
    const char *what;
    std::vector<unsigned char> file;
    decoder_error expected;
};

TEST(WavChunkWalk, EachKindOfFileGivesItsError) {
    const Chunks fmt = fmt16();
    // The fmt payload without its 8-byte id and size, so the variants below can reuse its 16 bytes
    // under other declared sizes.
    const Chunks body(fmt.begin() + 8, fmt.end());
    // The 18-byte forms differ only in the trailing extension size: 0 must open, 2 must be
    // refused; the 14-byte form is only filler bytes and the 20-byte form adds four zero bytes.
    const Chunks fmtLong = Bytes().text("fmt ").le32(18).raw(body).le16(0).data;
    const Chunks fmtExtended = Bytes().text("fmt ").le32(18).raw(body).le16(2).data;
    const Chunks fmtShort = Bytes().text("fmt ").le32(14).fill(14, 1).data;
    const Chunks fmt20 = Bytes().text("fmt ").le32(20).raw(body).le32(0).data;
    // A third argument to chunk sets the size written in its header, and a second to riffFile the
    // RIFF size, so "data larger than the file" claims 1 MiB over 40 real bytes and "chunk larger
    // than the RIFF" has a LIST claiming 5000 bytes inside a 200-byte RIFF.
    const WavCase cases[] = {
        {"plain", riffFile(fmt16() + dataChunk(10)), DECODER_ERROR_NOERROR},
        {"LIST before fmt", riffFile(chunk("LIST", Chunks(30, 'x')) + fmt16() + dataChunk(10)),
         DECODER_ERROR_NOERROR},
        {"odd chunk and its pad byte", riffFile(chunk("junk", Chunks(5, 'x')) + fmt16() + dataChunk(10)),
         DECODER_ERROR_NOERROR},
        {"18-byte fmt, empty extension", riffFile(fmtLong + dataChunk(10)), DECODER_ERROR_NOERROR},
        {"data larger than the file", riffFile(fmt16() + chunk("data", numberedSamples(10), 1 << 20)),
         DECODER_ERROR_NOERROR},
        {"192000 Hz", riffFile(fmtChunk(1, 1, 192000, 16) + dataChunk(10)), DECODER_ERROR_NOERROR},
        {"8 bits", riffFile(fmtChunk(1, 1, 8000, 8) + dataChunk(10)), DECODER_ERROR_NOERROR},
        {"24 bits", riffFile(fmtChunk(1, 2, 48000, 24) + dataChunk(9)), DECODER_ERROR_NOERROR},
        {"empty file", {}, DECODER_ERROR_READERROR},
        {"short RIFF header", Bytes().text("RIFF").le32(4).data, DECODER_ERROR_READERROR},
        {"not RIFF", Bytes().text("RIFX").le32(4).text("WAVE").raw(fmt16()).data,
         DECODER_ERROR_NOTSUPPORTED_CODECS},
        {"not WAVE", Bytes().text("RIFF").le32(4).text("AVI ").raw(fmt16()).data,
         DECODER_ERROR_NOTSUPPORTED_CODECS},
        {"floating point", riffFile(fmtChunk(3, 2, 44100, 32) + dataChunk(10)),
         DECODER_ERROR_NOTSUPPORTED_CODECS},
        {"extensible format", riffFile(fmtChunk(0xFFFE, 2, 44100, 16) + dataChunk(10)),
         DECODER_ERROR_NOTSUPPORTED_CODECS},
        {"18-byte fmt with extension", riffFile(fmtExtended + dataChunk(10)), DECODER_ERROR_NOTSUPPORTED},
        {"20-byte fmt", riffFile(fmt20 + dataChunk(10)), DECODER_ERROR_NOTSUPPORTED},
        {"14-byte fmt", riffFile(fmtShort + dataChunk(10)), DECODER_ERROR_NOTSUPPORTED},
        {"32 bits", riffFile(fmtChunk(1, 2, 44100, 32) + dataChunk(10)), DECODER_ERROR_NOTSUPPORTED_BITRATE},
        {"12 bits", riffFile(fmtChunk(1, 2, 44100, 12) + dataChunk(10)), DECODER_ERROR_NOTSUPPORTED_BITRATE},
        {"3 channels", riffFile(fmtChunk(1, 3, 44100, 16) + dataChunk(10)),
         DECODER_ERROR_NOTSUPPORTED_NUMCHANS},
        {"0 channels", riffFile(fmtChunk(1, 0, 44100, 16) + dataChunk(10)),
         DECODER_ERROR_NOTSUPPORTED_NUMCHANS},
        {"rate 0", riffFile(fmtChunk(1, 2, 0, 16) + dataChunk(10)), DECODER_ERROR_NOTSUPPORTED_SAMPLERATE},
        {"rate 192001", riffFile(fmtChunk(1, 2, 192001, 16) + dataChunk(10)),
         DECODER_ERROR_NOTSUPPORTED_SAMPLERATE},
        {"chunk larger than the RIFF",
         riffFile(chunk("LIST", Chunks(8, 'x'), 5000) + fmt16() + dataChunk(10), 200), DECODER_ERROR_CORRUPT},
        {"data before fmt", riffFile(dataChunk(10) + fmt16()), DECODER_ERROR_CORRUPT},
        {"no data chunk", riffFile(fmt16() + chunk("LIST", Chunks(4, 'x'))), DECODER_ERROR_READERROR},
        {"cut inside a chunk header", riffFile(fmt16() + Chunks{'d', 'a', 't'}), DECODER_ERROR_READERROR},
        {"cut inside fmt", riffFile(Chunks(fmt.begin(), fmt.begin() + 14)), DECODER_ERROR_READERROR},
    };
    // Every case reuses the path case.wav, so each write replaces the previous file.
    orvtest::TempDir dir;
    for (const WavCase &c : cases) {
        bool held = false;
        EXPECT_EQ(tryReader(wav_Open, wav_Close, dir.file("case.wav"), c.file, &held), c.expected) << c.what;
        // tryReader reports through held, which must be set exactly for the cases that open
        // without error.
        EXPECT_EQ(held, c.expected == DECODER_ERROR_NOERROR) << c.what;
    }
    decoder_struct *d = decoder_new(44100, 1, 2048);
    // A path never written gives the open failure rather than a read error.
    EXPECT_EQ(wav_Open(d, dir.file("missing.wav").c_str()), DECODER_ERROR_OPENFILEFAILED);
    decoder_destroy(d);
}

class WavReader : public ::testing::Test {
  protected:
    // maxFrames is passed to openBytes, 2048 unless a test asks for less.
    Decoder open(const Chunks &file, u32 maxFrames = 2048) {
        return openBytes(dir, "t.wav", file, maxFrames);
    }
    orvtest::TempDir dir;
};

// Chunks before the sound (a crafted file may hold millions) are passed by reading their headers
// on: no seek each, which costs a system call.
TEST_F(WavReader, ChunksBeforeTheSoundArePassedWithoutASeekEach) {
    // The file without extra chunks gives the reference samples and the seek count the crafted
    // files are held to.
    const CountedDecode plain = decodeCountingSeeks(dir, "plain.wav", riffFile(fmt16() + dataChunk(1000)));
    ASSERT_EQ(plain.opened, DECODER_ERROR_NOERROR);
    const struct {
        const char *name;
        Chunks each;
        int count;
    } cases[] = {
        {"empty chunks", chunk("JUNK", {}), 200'000},
        {"odd chunks with their pad byte", chunk("junk", {7}), 100'000},
        {"chunks of a kilobyte", chunk("LIST", Chunks(1024, 'x')), 2'000},
    };
    for (const auto &c : cases) {
        Chunks before;
        // Reserving once keeps the copies from reallocating: 200,000 empty chunks of 8 bytes come
        // to 1.6 MB, and 2,000 kilobyte chunks to about 2 MB.
        before.reserve(c.each.size() * static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i) before.insert(before.end(), c.each.begin(), c.each.end());
        const CountedDecode got =
            decodeCountingSeeks(dir, "chunks.wav", riffFile(before + fmt16() + dataChunk(1000)));
        ASSERT_EQ(got.opened, DECODER_ERROR_NOERROR) << c.name;
        EXPECT_TRUE(got.samples == plain.samples) << c.name;
        // At most one seek more than the plain file, whatever the number of chunks, so the walk
        // cannot be seeking once per chunk.
        EXPECT_LE(got.seeks, plain.seeks + 1) << c.name;
    }
}

TEST_F(WavReader, StopsAtTheEndOfTheDataChunk) {
    // The id3 chunk after the data must never come out as samples; reads of at most 600 frames
    // split the 1000 frames as 600 then 400.
    Decoder d = open(riffFile(fmt16() + dataChunk(1000) + chunk("id3 ", Chunks(100, 0x7F))), 600);
    std::vector<audio16> out(2 * 600);
    s32 n = 600;
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_NOERROR);
    EXPECT_EQ(n, 600);
    n = 600;
    testing::internal::CaptureStdout();
    // The short read both returns the last 400 frames and reports the end of the file in the same
    // call.
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_ENDOFFILE);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 400);
    // Index 799 is the right sample of frame 999, the last frame of the data chunk.
    EXPECT_EQ(out[2 * 400 - 1], static_cast<audio16>(2 * 1000 - 1));
    // Only the device configuration prints the end-of-file notice with the counts read and asked;
    // elsewhere nothing may be printed.
    if (orv::kDeviceConfig) {
        EXPECT_NE(printed.find("EOF (probably has metadata beyond this point) 400 600\n"), std::string::npos);
    } else {
        EXPECT_EQ(printed, "");
    }
    n = 600;
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_ENDOFFILE);
    // Once at the end, further reads give no frames.
    EXPECT_EQ(n, 0);
}

TEST_F(WavReader, EightBitSamplesAreUnsignedAroundHalfScale) {
    const Chunks samples{0x80, 0xFF, 0x00, 0x7F, 0x81};
    Decoder d = open(riffFile(fmtChunk(1, 1, 44100, 8) + chunk("data", samples)));
    std::vector<audio16> out(8);
    s32 n = 8;
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_ENDOFFILE);
    ASSERT_EQ(n, 5);
    // Each byte b becomes (b - 128) × 256: 0x80 gives 0, 0xFF gives 127 × 256 = 32512, 0x00 gives
    // -32768, and 0x7F and 0x81 give -256 and 256.
    EXPECT_EQ(std::vector<audio16>(out.begin(), out.begin() + 5),
              (std::vector<audio16>{0, 32512, -32768, -256, 256}));
}

TEST_F(WavReader, ASeekBeyondTheDataIsRefusedAndReadingGoesOn) {
    Decoder d = open(riffFile(fmt16() + dataChunk(1000)));
    std::vector<audio16> out(2 * 100);
    s32 n = 100;
    decoder_getSample(d.get(), out.data(), &n);
    EXPECT_EQ(decoder_setSampleOffset(d.get(), 1001), DECODER_ERROR_NOERROR);
    n = 100;
    // The seek past frame 1000 is accepted by the call but refused at the next read, which still
    // delivers 100 frames from where reading stood.
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_OUTOFRANGE);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(out[0], 200);                         // frame 100 follows frame 99
    EXPECT_EQ(decoder_getSampleOffset(d.get()), 0); // lastError holds the refusal
    // A seek to the very end is allowed and ends the file at the next read.
    EXPECT_EQ(decoder_setSampleOffset(d.get(), 1000), DECODER_ERROR_NOERROR);
    n = 100;
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_ENDOFFILE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(decoder_setSampleOffset(d.get(), 500), DECODER_ERROR_NOERROR);
    n = 1;
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_NOERROR);
    // Frame 500's left sample is 2 × 500 = 1000, and reading that one frame moves the offset to
    // 501.
    EXPECT_EQ(out[0], 1000);
    EXPECT_EQ(decoder_getSampleOffset(d.get()), 501);
}

TEST_F(WavReader, ADataChunkLargerThanTheFileEndsWithTheFile) {
    Decoder d = open(riffFile(fmt16() + chunk("data", numberedSamples(10), 1 << 20)));
    // The length comes from the 10 frames the file holds, not the 262,144 frames the header
    // claims.
    EXPECT_EQ(d->durationInSamplesExact, 10u);
    const Decoded all = readFrames(d.get(), -1, 64);
    EXPECT_EQ(all.samples.size(), 20u);
    EXPECT_EQ(all.last, DECODER_ERROR_ENDOFFILE);
}

TEST_F(WavReader, LongFilesKeepTheirLengthAndPositions) {
    // Ten minutes of 48 kHz stereo: frames x 1000 passes 32 bits. The file is sparse.
    const u32 frames = 48000u * 600;
    const Chunks head =
        riffFile(fmtChunk(1, 2, 48000, 16) + Bytes().text("data").le32(frames * 4).data, 36 + frames * 4);
    orvtest::writeFileBytes(dir.file("long.wav"), head);
    // Extending with truncate gives the file its full length without writing 115 MB of samples.
    ASSERT_EQ(truncate(dir.file("long.wav").c_str(), static_cast<off_t>(head.size()) + off_t{frames} * 4), 0);
    Decoder d = makeDecoder(44100, true, 2048);
    ASSERT_EQ(
        decoder_open(d.get(), dir.file("long.wav").c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_LOW),
        DECODER_ERROR_NOERROR);
    EXPECT_EQ(d->durationInSamplesExact, frames);
    // 28,800,000 frames at 48 frames per millisecond make 600,000 ms.
    EXPECT_EQ(d->durationInMsExact, 600000u);
    EXPECT_EQ(d->durationInMs, 600000u);
    // A seek near the end, at the output rate, lands inside the file on the converter's time
    // line (its step is 48000 / 44100 in Q12, truncated).
    const u64 step = d->srconvHandle->srconvHandle->step;
    EXPECT_EQ(decoder_setSampleOffset(d.get(), 44100LL * 599), DECODER_ERROR_NOERROR);
    // With a step of 4458 (48000 × 4096 / 44100, truncated), 26,415,900 × 4458 >> 12 gives frame
    // 28,750,508; the product needs 64 bits.
    const s64 position = static_cast<s64>((44100ull * 599 * step) >> 12);
    EXPECT_EQ(d->seekPosition, position);
    const Decoded tail = readFrames(d.get(), -1, 2048);
    EXPECT_EQ(tail.last, DECODER_ERROR_ENDOFFILE);
    // The 49,492 source frames left, scaled by 4096 / 4458, give about 45,473 output frames; 40
    // frames of slack allow for the converter's edges.
    EXPECT_NEAR(tail.samples.size() / 2.0, (frames - position) * 4096.0 / step, 40.0);
}

} // namespace
