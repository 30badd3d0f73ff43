// The WAV writer (headers patched at close, refused names and formats, float input, the size
// limit, blocks larger than the buffer, reopening) and the file conversion.
#include "codecs/decoder/decoder_convert.h"
#include "codecs/encoder/encoder.h"
#include "snd/orvcorelib/codecs/codecs_support.h"
#include "support/faultfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

using namespace codectest;

namespace {

// Ownership wrapper: encoder_destroy runs on reset or scope exit, and the reopening test relies on
// destruction completing a file that is still open.
struct EncoderDeleter {
    void operator()(encoder_struct *e) const { encoder_destroy(e); }
};
using Encoder = std::unique_ptr<encoder_struct, EncoderDeleter>;

// Assembles a little-endian 32-bit word from four bytes starting at offset at, so the caller must
// make sure at + 3 is inside b; for example, bytes 0x10 0x27 0x00 0x00 give 10000.
u32 le32At(const std::vector<unsigned char> &b, size_t at) {
    return u32{b[at]} | (u32{b[at + 1]} << 8) | (u32{b[at + 2]} << 16) | (u32{b[at + 3]} << 24);
}

// Samples counting up by one from the value from, so any dropped, repeated or reordered sample
// shows up in a comparison.
std::vector<audio16> ramp(size_t count, int from = 0) {
    std::vector<audio16> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<audio16>(from + static_cast<int>(i));
    return v;
}

class WavWriter : public ::testing::Test {
  protected:
    orvtest::TempDir dir;
};

// Right after open, only the 44-byte header is on disk, and its RIFF size (offset 4) and data size
// (offset 40) are still 0; close has to patch both.
TEST_F(WavWriter, ASecondOfStereoGetsItsHeaderPatchedAtClose) {
    Encoder e(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 512));
    const std::string path = dir.file("rec.wav");
    ASSERT_EQ(encoder_open(e.get(), path.c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2),
              ENCODER_ERROR_NOERROR);
    std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(le32At(bytes, 4), 0u);
    EXPECT_EQ(le32At(bytes, 40), 0u);
    std::vector<audio16> all;
    // 44100 frames go in as 172 blocks of 256 frames plus a last block of 68 (44100 - 172 * 256).
    // Each block's ramp starts at block * 512 samples, so the file is one continuous ramp.
    for (int block = 0; block * 256 < 44100; ++block) {
        const u32 frames = std::min(256, 44100 - block * 256);
        const std::vector<audio16> samples = ramp(2 * frames, block * 512);
        ASSERT_EQ(encoder_addSamples(e.get(), samples.data(), frames), ENCODER_ERROR_NOERROR);
        all.insert(all.end(), samples.begin(), samples.end());
    }
    encoder_close(e.get());
    bytes = orvtest::readFileBytes(path);
    // A 16-bit stereo frame takes 4 bytes, so the file is 44 + 176400 = 176444 bytes.
    ASSERT_EQ(bytes.size(), 44u + 44100 * 4);
    const std::vector<unsigned char> header(bytes.begin(), bytes.begin() + 36);
    // The canonical PCM header: the RIFF size is the file size minus 8 (176436), format 1, 2
    // channels, byte rate 44100 * 4 = 176400, block align 4, 16 bits.
    const std::vector<unsigned char> expected = Bytes()
                                                    .text("RIFF")
                                                    .le32(static_cast<u32>(bytes.size() - 8))
                                                    .text("WAVE")
                                                    .text("fmt ")
                                                    .le32(16)
                                                    .le16(1)
                                                    .le16(2)
                                                    .le32(44100)
                                                    .le32(44100 * 4)
                                                    .le16(4)
                                                    .le16(16)
                                                    .data;
    EXPECT_EQ(header, expected);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(le32At(bytes, 40), 44100u * 4);
    EXPECT_EQ(wavSamples(path), all);
    // Once closed, the writer refuses further samples.
    EXPECT_EQ(encoder_addSamples(e.get(), all.data(), 1), ENCODER_ERROR_ERROR);
}

// Each case has exactly one fault. The name must end in a lower-case ".wav", so an upper-case
// suffix, no suffix or a suffix after ".wav" is refused. Only an INT16 file format is accepted,
// and a channel count or rate of 0 is refused.
TEST_F(WavWriter, RefusedRequestsCreateNoFile) {
    const struct {
        const char *name;
        sample_format fileFormat;
        u32 rate, channels;
        encoder_error expected;
    } cases[] = {
        {"a.WAV", ENCODER_SAMPLE_FORMAT_INT16, 44100, 2, ENCODER_ERROR_NOTSUPPORTED_FILEFORMAT},
        {"a", ENCODER_SAMPLE_FORMAT_INT16, 44100, 2, ENCODER_ERROR_NOTSUPPORTED_FILEFORMAT},
        {"a.wav.tmp", ENCODER_SAMPLE_FORMAT_INT16, 44100, 2, ENCODER_ERROR_NOTSUPPORTED_FILEFORMAT},
        {"a.wav", ENCODER_SAMPLE_FORMAT_FLOAT32, 44100, 2, ENCODER_ERROR_NOTSUPPORTED_BITRATE},
        {"a.wav", ENCODER_SAMPLE_FORMAT_INT16, 44100, 0, ENCODER_ERROR_NOTSUPPORTED_NUMCHANS},
        {"a.wav", ENCODER_SAMPLE_FORMAT_INT16, 0, 2, ENCODER_ERROR_NOTSUPPORTED_SAMPLERATE},
    };
    for (const auto &c : cases) {
        Encoder e(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 512));
        EXPECT_EQ(encoder_open(e.get(), dir.file(c.name).c_str(), c.rate, c.fileFormat, c.channels),
                  c.expected)
            << c.name;
        // The returned code is also kept in lastError. No file appears, and the writer stays
        // unopened, so it refuses samples.
        EXPECT_EQ(e->lastError, c.expected) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.file(c.name))) << c.name;
        const audio16 samples[4] = {};
        EXPECT_EQ(encoder_addSamples(e.get(), samples, 1), ENCODER_ERROR_ERROR) << c.name;
    }
    // A path through a folder that does not exist fails at the file open, not in the argument
    // checks.
    Encoder e(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 512));
    EXPECT_EQ(
        encoder_open(e.get(), dir.file("no/such/folder.wav").c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2),
        ENCODER_ERROR_OPENFILEFAILED);
    // A refused request is no obstacle to the next good one.
    EXPECT_EQ(encoder_open(e.get(), dir.file("ok.wav").c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2),
              ENCODER_ERROR_NOERROR);
    // encoder_new refuses an input format value it does not know by returning null.
    EXPECT_EQ(encoder_new(static_cast<sample_format>(3), 16), nullptr);
}

// Inputs are scaled by 32768 and truncated toward zero, then clamped to the 16-bit range. For
// example, 0.5 gives 16384; -0.99999 gives -32767.67, which truncates to -32767; 1.0 gives 32768,
// which saturates to 32767; -1.0 gives -32768 exactly; and 0.25 + 1e-9 stays at 8192.
TEST_F(WavWriter, FloatSamplesAreScaledTruncatedAndSaturated) {
    const struct {
        double in;
        audio16 out;
    } cases[] = {{0.5, 16384},   {-1.0, -32768}, {1.0, 32767},       {1.5, 32767},
                 {-3.0, -32768}, {0.0, 0},       {0.99999, 32767},   {-0.99999, -32767},
                 {1e-6, 0},      {-1e-6, 0},     {0.25 + 1e-9, 8192}};
    // Both float widths must give the same samples. The 12 inputs fit in the 64-sample buffer, so
    // they reach the file at close.
    for (sample_format format : {ENCODER_SAMPLE_FORMAT_FLOAT32, ENCODER_SAMPLE_FORMAT_FLOAT64}) {
        Encoder e(encoder_new(format, 64));
        const std::string path = dir.file("f.wav");
        ASSERT_EQ(encoder_open(e.get(), path.c_str(), 8000, ENCODER_SAMPLE_FORMAT_INT16, 1),
                  ENCODER_ERROR_NOERROR);
        std::vector<float> floats;
        std::vector<double> doubles;
        std::vector<audio16> expected;
        for (const auto &c : cases) {
            floats.push_back(static_cast<float>(c.in));
            doubles.push_back(c.in);
            expected.push_back(c.out);
        }
        // NaN is written as silence.
        floats.push_back(std::numeric_limits<float>::quiet_NaN());
        doubles.push_back(std::numeric_limits<double>::quiet_NaN());
        expected.push_back(0);
        // addSamples takes an untyped pointer that it reads according to the input format given to
        // encoder_new, so the pointer must match that format.
        const void *in = format == ENCODER_SAMPLE_FORMAT_FLOAT32 ? static_cast<const void *>(floats.data())
                                                                 : static_cast<const void *>(doubles.data());
        ASSERT_EQ(encoder_addSamples(e.get(), in, static_cast<u32>(expected.size())), ENCODER_ERROR_NOERROR);
        encoder_close(e.get());
        EXPECT_EQ(wavSamples(path), expected) << format;
    }
}

// With a 16-sample buffer (8 stereo frames), the blocks of 3, 4, 8 and 1 frames are buffered or
// fill the buffer, while 5000 and 9000 exceed it. The file must still hold every block in the
// order given.
TEST_F(WavWriter, BlocksLargerThanTheBufferGoStraightThroughInOrder) {
    for (sample_format format : {ENCODER_SAMPLE_FORMAT_INT16, ENCODER_SAMPLE_FORMAT_FLOAT32}) {
        Encoder e(encoder_new(format, 16));
        const std::string path = dir.file("big.wav");
        ASSERT_EQ(encoder_open(e.get(), path.c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2),
                  ENCODER_ERROR_NOERROR);
        std::vector<audio16> expected;
        for (u32 frames : {3u, 5000u, 4u, 8u, 9000u, 1u}) {
            // Each block's ramp starts where the previous one ended. The largest value is 2 *
            // 14016 - 1 = 28031, still inside the 16-bit range.
            const std::vector<audio16> samples = ramp(2 * frames, static_cast<int>(expected.size()));
            expected.insert(expected.end(), samples.begin(), samples.end());
            std::vector<float> floats(samples.size());
            // Dividing by 32768 lets the float path's scaling and truncation reproduce the same
            // integers exactly.
            for (size_t i = 0; i < samples.size(); ++i) floats[i] = samples[i] / 32768.0f;
            const void *in = format == ENCODER_SAMPLE_FORMAT_INT16 ? static_cast<const void *>(samples.data())
                                                                   : static_cast<const void *>(floats.data());
            ASSERT_EQ(encoder_addSamples(e.get(), in, frames), ENCODER_ERROR_NOERROR);
        }
        encoder_close(e.get());
        EXPECT_EQ(wavSamples(path), expected) << format;
    }
}

TEST_F(WavWriter, TheSizeLimitStopsTheFileAtItsValue) {
    Encoder e(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 512));
    const std::string path = dir.file("long.wav");
    ASSERT_EQ(encoder_open(e.get(), path.c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2),
              ENCODER_ERROR_NOERROR);
    const std::vector<audio16> block = ramp(512);
    // 100 stereo frames (400 bytes) stay in the 512-sample buffer; nothing of them is on disk yet.
    ASSERT_EQ(encoder_addSamples(e.get(), block.data(), 100), ENCODER_ERROR_NOERROR);
    // Pretend the file already holds all but 1000 bytes of the largest size.
    const u64 written = e->fileSize;
    e->fileSize = kEncoderMaxFileSize - 1000;
    // 100 frames buffered (400 bytes) and 150 more (600 bytes) reach the limit exactly.
    EXPECT_EQ(encoder_addSamples(e.get(), block.data(), 150), ENCODER_ERROR_NOERROR);
    // One more frame would pass the limit, so the whole block is refused with its own error code.
    EXPECT_EQ(encoder_addSamples(e.get(), block.data(), 1), ENCODER_ERROR_FILE_EXCEED_MAX_SIZE);
    // The refusal wrote what was buffered and nothing of the refused block.
    EXPECT_EQ(e->bufferOffset, 0u);
    EXPECT_EQ(e->fileSize, kEncoderMaxFileSize);
    encoder_close(e.get());
    // The disk file gains exactly the 400 buffered and 600 added bytes; patching the header at
    // close adds nothing.
    EXPECT_EQ(std::filesystem::file_size(path), written + 1000);
    EXPECT_EQ(kEncoderMaxFileSize, 0x70000000u);
}

// Opening a second file finishes the first one: its buffer is written and its header patched.
TEST_F(WavWriter, OpeningAgainCompletesTheFirstFile) {
    Encoder e(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 512));
    const std::vector<audio16> samples = ramp(20);
    ASSERT_EQ(encoder_open(e.get(), dir.file("one.wav").c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2),
              ENCODER_ERROR_NOERROR);
    encoder_addSamples(e.get(), samples.data(), 10);
    ASSERT_EQ(encoder_open(e.get(), dir.file("two.wav").c_str(), 22050, ENCODER_SAMPLE_FORMAT_INT16, 1),
              ENCODER_ERROR_NOERROR);
    const std::vector<unsigned char> one = orvtest::readFileBytes(dir.file("one.wav"));
    // Ten stereo frames are 40 data bytes, so the file is 84 bytes.
    ASSERT_EQ(one.size(), 84u);
    EXPECT_EQ(le32At(one, 40), 40u);
    EXPECT_EQ(wavSamples(dir.file("one.wav")), samples);
    encoder_addSamples(e.get(), samples.data(), 3);
    e.reset(); // destroying an open writer completes its file too
    const std::vector<unsigned char> two = orvtest::readFileBytes(dir.file("two.wav"));
    // Three mono frames are 6 bytes, and offset 24 holds the second file's own rate, 22050.
    ASSERT_EQ(two.size(), 50u);
    EXPECT_EQ(le32At(two, 24), 22050u);
    EXPECT_EQ(le32At(two, 40), 6u);
}

// With three channels, the file holds only the raw little-endian samples: 9 samples make 18 bytes,
// and the first byte is the low byte of sample 100.
TEST_F(WavWriter, ThreeChannelsAreStoredWithoutHeader) {
    Encoder e(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 512));
    const std::vector<audio16> samples = ramp(9, 100);
    ASSERT_EQ(encoder_open(e.get(), dir.file("multi.wav").c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 3),
              ENCODER_ERROR_NOERROR);
    encoder_addSamples(e.get(), samples.data(), 3);
    encoder_close(e.get());
    const std::vector<unsigned char> bytes = orvtest::readFileBytes(dir.file("multi.wav"));
    ASSERT_EQ(bytes.size(), 18u);
    EXPECT_EQ(bytes[0], 100);
}

// A writer on the fault layer with the recorder's shape: 16-bit stereo through 512 samples.
class WavWriterFaults : public WavWriter {
  protected:
    // faultCue is shared state that every writer on the fault layer reads, so it is cleared before
    // and after each test to keep one test's settings out of the next.
    void SetUp() override { orvtest::faultCue.reset(); }
    void TearDown() override { orvtest::faultCue.reset(); }
    Encoder open(const std::string &path) {
        Encoder e(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 512));
        // The layer must be set between encoder_new and encoder_open so the open itself goes
        // through it.
        e->fileLayer = &orvtest::faultLayer;
        EXPECT_EQ(encoder_open(e.get(), path.c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2), ENCODER_ERROR_NOERROR);
        return e;
    }
    // Adds blocks of 256 frames of a ramp until one is refused; returns the frames accepted.
    static u32 addBlocks(encoder_struct *e, u32 blocks, std::vector<audio16> &all) {
        for (u32 b = 0; b < blocks; ++b) {
            const std::vector<audio16> samples = ramp(512, static_cast<int>(all.size()));
            if (encoder_addSamples(e, samples.data(), 256) != ENCODER_ERROR_NOERROR) return 256 * b;
            all.insert(all.end(), samples.begin(), samples.end());
        }
        return 256 * blocks;
    }
};

// After 10 blocks (2560 frames), sync writes the buffer out and patches both sizes, so the file is
// complete at that moment and the fault layer counts one sync.
TEST_F(WavWriterFaults, ASyncLeavesACompleteFileThatKeepsGrowing) {
    const std::string path = dir.file("s.wav");
    Encoder e = open(path);
    std::vector<audio16> all;
    ASSERT_EQ(addBlocks(e.get(), 10, all), 2560u);
    ASSERT_EQ(encoder_sync(e.get()), ENCODER_ERROR_NOERROR);
    std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
    ASSERT_EQ(bytes.size(), 44u + 2560 * 4) << "the buffer went out too";
    EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32At(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(wavSamples(path), all);
    EXPECT_EQ(orvtest::faultCue.syncs.load(), 1);
    // Data added after a sync is appended after the data already there.
    ASSERT_EQ(addBlocks(e.get(), 3, all), 768u);
    ASSERT_EQ(encoder_sync(e.get()), ENCODER_ERROR_NOERROR);
    EXPECT_EQ(wavSamples(path), all) << "samples after a sync follow on, not over the header";
    EXPECT_EQ(encoder_close(e.get()), ENCODER_ERROR_NOERROR);
    EXPECT_EQ(wavSamples(path), all);
    // Closing an already closed writer is not an error, but syncing one is.
    EXPECT_EQ(encoder_close(e.get()), ENCODER_ERROR_NOERROR) << "a closed writer";
    EXPECT_EQ(encoder_sync(e.get()), ENCODER_ERROR_ERROR) << "nothing to sync";
}

// A block here is 256 stereo frames, which is 1024 bytes. sizeLimit allows the 44-byte header plus
// budget bytes of samples. For example, 3 * 1024 + 300 lets a third block in whole and a fourth
// only in part, so the cut keeps 3. With a failing sync, all 8 blocks are already on disk. With
// the drive pulled, only the 2 synced blocks remain, and the cut itself fails.
TEST_F(WavWriterFaults, AFailureIsReportedAndTheFileCutToItsLastWholeBlock) {
    const struct {
        const char *name;
        long long budget; // bytes of samples the file may hold, -1 for all
        int failSyncAt;
        u32 syncedBlocks;   // blocks synced before the fault
        u32 keptBlocks;     // blocks the cut file holds
        bool cutFails;      // the drive is gone: nothing more reaches it
    } cases[] = {
        {"full drive mid-block", 3 * 1024 + 300, 0, 2, 3, false},
        {"full drive at a block's end", 5 * 1024, 0, 2, 5, false},
        {"sync fails", -1, 2, 2, 8, false},
        {"pulled drive", -1, 0, 2, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        orvtest::faultCue.reset();
        const std::string path = dir.file("f.wav");
        Encoder e = open(path);
        if (c.budget >= 0) orvtest::faultCue.sizeLimit = 44 + c.budget;
        orvtest::faultCue.failSyncAt = c.failSyncAt;
        std::vector<audio16> all;
        ASSERT_EQ(addBlocks(e.get(), 2, all), 512u);
        ASSERT_EQ(encoder_sync(e.get()), ENCODER_ERROR_NOERROR);
        if (c.cutFails) orvtest::faultCue.pulled = true;
        std::vector<audio16> more;
        const u32 accepted = addBlocks(e.get(), 6, more);
        // The fault may surface either as a refused block or at the following sync; syncOk is true
        // only if neither happened.
        const bool syncOk = accepted == 6 * 256 && encoder_sync(e.get()) == ENCODER_ERROR_NOERROR;
        EXPECT_FALSE(syncOk) << "the fault reaches the caller by the next sync";
        EXPECT_EQ(e->lastError, ENCODER_ERROR_ERROR);
        const std::vector<audio16> block = ramp(512);
        EXPECT_EQ(encoder_addSamples(e.get(), block.data(), 256), ENCODER_ERROR_ERROR) << "a failed writer refuses";
        EXPECT_EQ(encoder_sync(e.get()), ENCODER_ERROR_ERROR);
        // encoder_close_at_block truncates the sample data to a multiple of 1024 bytes and
        // releases the handle even when it fails.
        EXPECT_EQ(encoder_close_at_block(e.get(), 1024), c.cutFails ? ENCODER_ERROR_ERROR : ENCODER_ERROR_NOERROR);
        EXPECT_EQ(e->fileHandle, nullptr);
        all.insert(all.end(), more.begin(), more.end());
        // Expected content: everything the test fed in, cut to keptBlocks * 512 samples.
        all.resize(std::min<size_t>(all.size(), 512 * c.keptBlocks));
        const std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
        ASSERT_EQ(bytes.size(), 44u + 1024 * c.keptBlocks);
        EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(le32At(bytes, 40), bytes.size() - 44);
        EXPECT_EQ(wavSamples(path), all);
        // A cut never removes blocks that a successful sync already secured.
        EXPECT_GE(c.keptBlocks, c.syncedBlocks);
    }
}

TEST_F(WavWriterFaults, CloseReportsAFailureOnItsWayOrBefore) {
    const std::string path = dir.file("c.wav");
    Encoder e = open(path);
    std::vector<audio16> all;
    addBlocks(e.get(), 1, all);
    orvtest::faultCue.pulled = true; // the buffered block cannot go out, nor the header
    EXPECT_EQ(encoder_close(e.get()), ENCODER_ERROR_ERROR);
    EXPECT_EQ(e->fileHandle, nullptr);
    orvtest::faultCue.reset();
    e = open(path);
    // 144 bytes is the header plus 100 bytes, less than one block, so writing the buffered block
    // fails. The limit is lifted afterwards, yet close must still report the earlier failure.
    orvtest::faultCue.sizeLimit = 144;
    addBlocks(e.get(), 4, all); // a flush fails; the writer stays failed
    orvtest::faultCue.sizeLimit = -1;
    EXPECT_EQ(encoder_close(e.get()), ENCODER_ERROR_ERROR) << "an earlier failure is not forgotten";
}

// With exclusiveCreate, an existing name makes the open fail with errno EEXIST and leaves the
// file's bytes untouched. The writer stays usable for a fresh name.
TEST_F(WavWriter, AnExclusiveWriterLeavesATakenNameAlone) {
    const std::string path = dir.file("x.wav");
    orvtest::writeFileBytes(path, {1, 2, 3});
    Encoder e(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 512));
    e->exclusiveCreate = true;
    errno = 0;
    EXPECT_EQ(encoder_open(e.get(), path.c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2), ENCODER_ERROR_OPENFILEFAILED);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(orvtest::readFileBytes(path), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(encoder_open(e.get(), dir.file("y.wav").c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2),
              ENCODER_ERROR_NOERROR);
}

// Each helper writes only when the whole value fits and otherwise leaves the pointer and count
// alone. After 4 big-endian bytes and 2 little-endian bytes (6, 5), 1 byte is left, so both later
// writes are skipped. swap16 reverses the byte pair of each of its 2 words.
TEST(ByteHelpers, StoreOnlyWhereThereIsRoom) {
    std::vector<u8> buffer(7, 0);
    u8 *p = buffer.data();
    u32 left = 7;
    pack32BE(0x01020304, &p, &left);
    pack16LE(0x0506, &p, &left);
    pack32LE(0x0708090A, &p, &left); // 1 byte left: nothing
    pack16LE(0x0B0C, &p, &left);     // nothing either
    EXPECT_EQ(buffer, (std::vector<u8>{1, 2, 3, 4, 6, 5, 0}));
    EXPECT_EQ(left, 1u);
    u8 words[4] = {1, 2, 3, 4};
    swap16(words, 2);
    EXPECT_EQ(std::vector<u8>(words, words + 4), (std::vector<u8>{2, 1, 4, 3}));
    EXPECT_EQ(TestBigEndian(), 0);
}

class Conversion : public ::testing::Test {
  protected:
    orvtest::TempDir dir;
};

// Start 500 and length 250 of a 2-second noise file give 11025 frames (250 ms at 44100). They must
// equal the source starting at frame 22050 (500 ms).
TEST_F(Conversion, WritesTheRequestedSpan) {
    const std::string in = dir.file("in.wav");
    sox({"-n", "-r", "44100", "-c", "2", "-b", "16", in, "synth", "2", "whitenoise", "vol", "0.5"});
    const std::vector<audio16> source = wavSamples(in);
    const std::string out = dir.file("out.wav");
    // Standard output is captured to check the completion message the conversion prints.
    testing::internal::CaptureStdout();
    EXPECT_EQ(decoder_convertToWaveFile(in.c_str(), out.c_str(), nullptr, 500, 250), DECODER_ERROR_NOERROR);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\nconvert done in "), std::string::npos);
    const std::vector<audio16> converted = wavSamples(out);
    ASSERT_EQ(converted.size(), 2u * 11025);
    EXPECT_TRUE(std::equal(converted.begin(), converted.end(), source.begin() + 2 * 22050));
}

// The 22050 Hz mono input is written as 44100 Hz stereo: 400 ms gives 17640 frames. A decoder with
// the same output settings, seeked 4410 frames (100 ms) in, must read exactly the same samples.
TEST_F(Conversion, MonoAtAnotherRateBecomesStereoAt44100) {
    const std::string in = dir.file("in.aiff");
    sox({"-n", "-r", "22050", "-c", "1", "-b", "16", in, "synth", "1", "sine", "440", "vol", "0.5"});
    const std::string out = dir.file("out.wav");
    testing::internal::CaptureStdout();
    EXPECT_EQ(decoder_convertToWaveFile(in.c_str(), out.c_str(), nullptr, 100, 400), DECODER_ERROR_NOERROR);
    // The captured text is discarded; capturing only keeps the message out of the test log.
    testing::internal::GetCapturedStdout();
    const std::vector<audio16> converted = wavSamples(out);
    ASSERT_EQ(converted.size(), 2u * 17640);
    // The same span read through a decoder with a seek.
    Decoder d = makeDecoder(44100, true);
    ASSERT_EQ(decoder_open(d.get(), in.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_MID),
              DECODER_ERROR_NOERROR);
    decoder_setSampleOffset(d.get(), 4410);
    EXPECT_EQ(readFrames(d.get(), 17640, 2048).samples, converted);
}

// The 0.1-second file holds 4410 frames. Starting at 50 ms (frame 2205), only the 2205 frames left
// are written, however long the span asked for.
TEST_F(Conversion, ASpanPastTheEndStopsAtTheEnd) {
    const std::string in = dir.file("short.wav");
    sox({"-n", "-r", "44100", "-c", "2", "-b", "16", in, "synth", "0.1", "sine", "440"});
    const std::string out = dir.file("out.wav");
    testing::internal::CaptureStdout();
    decoder_convertToWaveFile(in.c_str(), out.c_str(), nullptr, 50, 60000);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(wavSamples(out).size(), 2u * (4410 - 2205));
}

TEST_F(Conversion, FailuresAreReported) {
    const std::string in = dir.file("in.wav");
    sox({"-n", "-r", "44100", "-c", "2", "-b", "16", in, "synth", "0.1", "sine", "440"});
    EXPECT_EQ(
        decoder_convertToWaveFile(dir.file("none.wav").c_str(), dir.file("o.wav").c_str(), nullptr, 0, 100),
        DECODER_ERROR_OPENFILEFAILED);
    // An upper-case output suffix is refused before any file is created.
    EXPECT_EQ(decoder_convertToWaveFile(in.c_str(), dir.file("o.WAV").c_str(), nullptr, 0, 100),
              DECODER_ERROR_NOTSUPPORTED_FILEFORMAT);
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.WAV")));
    // A raw file cannot seek: nothing is written.
    orvtest::writeFileBytes(dir.file("in.raw"), std::vector<unsigned char>(4000, 0));
    // The raw input reports no error, yet no output file appears.
    EXPECT_EQ(
        decoder_convertToWaveFile(dir.file("in.raw").c_str(), dir.file("r.wav").c_str(), nullptr, 0, 100),
        DECODER_ERROR_NOERROR);
    EXPECT_FALSE(std::filesystem::exists(dir.file("r.wav")));
}

} // namespace
