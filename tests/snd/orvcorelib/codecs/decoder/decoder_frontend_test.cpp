// The decoder front end: creation limits, choosing the reader by extension, starting every file
// afresh, force-stereo, request sizes, seek requests and their scaling, the position, seek-table
// loading, quality requests, each decoder's file operations, failed reads and the 24000 Hz
// output.
#include "codecs/decoder/decoder.h"
#include "codecs/fileformat/fileops.h"
#include "snd/orvcorelib/codecs/codecs_support.h"
#include "orvsys/orvconfig.h"
#include "orvsys/ufopen.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>

#include <string>
#include <vector>

using namespace codectest;

namespace {

// Each test gets a fresh fixture with its own temporary folder. `sine` writes a sox-made file into
// that folder. `open` calls `decoder_open` in decode mode, passing a null pointer and zero for the
// two middle arguments and a converter quality that defaults to MID.
class FrontEnd : public ::testing::Test {
  protected:
    // A one-second sine file made by sox.
    std::string sine(const std::string &name, int rate, int channels, int bits = 16,
                     const char *seconds = "1") {
        const std::string path = dir.file(name);
        // `-n` gives sox no input, so `synth` makes a 440 Hz sine for `seconds`. Rate, channels
        // and bits set the output format, and the extension of `name` picks the container. At `vol
        // 0.5` the 16-bit peak is about 0.5 × 32768 = 16384, the level the conversion test
        // expects.
        sox({"-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", std::to_string(bits),
             path, "synth", seconds, "sine", "440", "vol", "0.5"});
        return path;
    }
    decoder_error open(decoder_struct *d, const std::string &path, src_quality q = SRC_QUALITY_MID) {
        return decoder_open(d, path.c_str(), DECODER_MODE_DECODE, nullptr, 0, q);
    }
    orvtest::TempDir dir;
};

// Only output rates of 44100, 24000, 22050 and 11025 with 1 to 2048 frames per request yield an
// object here. 48000 Hz, a rate of 0, 0 frames and 2049 frames each give nullptr.
TEST_F(FrontEnd, NewAcceptsOnlyTheOutputRatesAndFrameSizesItServes) {
    const struct {
        s32 rate;
        u32 frames;
        bool made;
    } cases[] = {{44100, 2048, true},  {24000, 256, true}, {22050, 128, true}, {11025, 1, true},
                 {48000, 2048, false}, {0, 2048, false},   {44100, 0, false},  {44100, 2049, false}};
    for (const auto &c : cases) {
        Decoder d = makeDecoder(c.rate, true, c.frames);
        EXPECT_EQ(d != nullptr, c.made) << c.rate << " " << c.frames;
        // Failed creations have no fields to check.
        if (d == nullptr) continue;
        EXPECT_EQ(d->isOpened, 0);
        // A new object starts at full decoder quality but LOW converter quality. The quality
        // passed to each open replaces the LOW value later.
        EXPECT_EQ(d->decoderQuality, DECODER_QUALITY_FULL);
        EXPECT_EQ(d->srcQuality, SRC_QUALITY_LOW);
        EXPECT_EQ(d->fileFormatType, FILEFORMAT_TYPE_UNDEFINED);
        EXPECT_EQ(d->codecType, CODEC_TYPE_UNDEFINED);
        EXPECT_EQ(d->seekStatus, DECODER_SEEK_UNKNOWN);
        EXPECT_EQ(d->srconvHandle, nullptr);
        EXPECT_EQ(d->outputSampleRate, c.rate);
        // New objects read through `ufopen` for opening and through the standard table's close.
        EXPECT_EQ(d->fileCallback.open, ufopen);
        EXPECT_EQ(d->fileCallback.close, standardFileCallback.close);
    }
    // Destroying nullptr is accepted and returns nullptr.
    EXPECT_EQ(decoder_destroy(nullptr), nullptr);
}

// Only the last extension counts, and case is ignored. So "v1.2/song" has no extension because its
// only dot is in the folder name, and "song.wav.bak" ends in ".bak". Both are undefined. The
// format is recorded even when the open fails, as for ".aif" with NOTSUPPORTED_CODECS.
TEST_F(FrontEnd, TheExtensionChoosesTheReader) {
    const std::string wav = sine("a.wav", 44100, 2);
    // The WAV is read once and then rewritten under every name in the table.
    const std::vector<unsigned char> wavBytes = orvtest::readFileBytes(wav);
    const struct {
        const char *name;
        decoder_error expected;
        fileformat_type format;
    } cases[] = {
        {"song.wav", DECODER_ERROR_NOERROR, FILEFORMAT_TYPE_WAV},
        {"SONG.WAV", DECODER_ERROR_NOERROR, FILEFORMAT_TYPE_WAV},
        {"v1.2/song.Wav", DECODER_ERROR_NOERROR, FILEFORMAT_TYPE_WAV},
        {"song.raw", DECODER_ERROR_NOERROR, FILEFORMAT_TYPE_RAW},
        {"song.PCM", DECODER_ERROR_NOERROR, FILEFORMAT_TYPE_RAW},
        {"song.aif", DECODER_ERROR_NOTSUPPORTED_CODECS, FILEFORMAT_TYPE_AIF},
        {"song.AIFF", DECODER_ERROR_NOTSUPPORTED_CODECS, FILEFORMAT_TYPE_AIF},
        {"song.flac", DECODER_ERROR_NOTSUPPORTED_CODECS, FILEFORMAT_TYPE_FLAC},
        // WAV bytes hold no MPEG or ADTS frame, and no "ftyp" at bytes 4 to 7.
        {"song.mp3", DECODER_ERROR_CORRUPT, FILEFORMAT_TYPE_MP3},
        {"song.MP3", DECODER_ERROR_CORRUPT, FILEFORMAT_TYPE_MP3},
        {"song.Mp3", DECODER_ERROR_CORRUPT, FILEFORMAT_TYPE_MP3},
        {"song.aac", DECODER_ERROR_CORRUPT, FILEFORMAT_TYPE_AAC},
        {"song.m4a", DECODER_ERROR_NOTSUPPORTED, FILEFORMAT_TYPE_MP4},
        {"song.mp4", DECODER_ERROR_NOTSUPPORTED, FILEFORMAT_TYPE_MP4},
        {"song.ogg", DECODER_ERROR_NOTSUPPORTED, FILEFORMAT_TYPE_OGG},
        {"song.mp2", DECODER_ERROR_NOTSUPPORTED_FILEFORMAT, FILEFORMAT_TYPE_UNDEFINED},
        {"song", DECODER_ERROR_NOTSUPPORTED_FILEFORMAT, FILEFORMAT_TYPE_UNDEFINED},
        {"v1.2/song", DECODER_ERROR_NOTSUPPORTED_FILEFORMAT, FILEFORMAT_TYPE_UNDEFINED},
        {"song.wav.bak", DECODER_ERROR_NOTSUPPORTED_FILEFORMAT, FILEFORMAT_TYPE_UNDEFINED},
    };
    // The "v1.2" folder must exist before the cases whose names sit inside it are written.
    std::filesystem::create_directory(dir.path() / "v1.2");
    for (const auto &c : cases) {
        // Every name holds the same WAV bytes: the name alone picks the reader.
        orvtest::writeFileBytes(dir.file(c.name), wavBytes);
        // A fresh decoder for each case keeps one failed open from affecting the next.
        Decoder d = makeDecoder(44100, true);
        EXPECT_EQ(open(d.get(), dir.file(c.name)), c.expected) << c.name;
        // Errors from choosing the reader are recorded in lastError, unlike the rate check further
        // down.
        EXPECT_EQ(d->lastError, c.expected) << c.name;
        EXPECT_EQ(d->fileFormatType, c.format) << c.name;
        EXPECT_EQ(d->isOpened, c.expected == DECODER_ERROR_NOERROR ? 1 : 0) << c.name;
    }
}

// A second open on an open decoder returns ALREADYOPENED. It neither records that error nor
// disturbs the file already open.
TEST_F(FrontEnd, AnOpenDecoderRefusesASecondOpenWithoutRecordingIt) {
    Decoder d = makeDecoder(44100, true);
    ASSERT_EQ(open(d.get(), sine("a.wav", 44100, 2)), DECODER_ERROR_NOERROR);
    EXPECT_EQ(open(d.get(), dir.file("a.wav")), DECODER_ERROR_ALREADYOPENED);
    EXPECT_EQ(d->lastError, DECODER_ERROR_NOERROR);
    EXPECT_EQ(d->isOpened, 1);
}

TEST_F(FrontEnd, EveryOpenStartsAfresh) {
    Decoder d = makeDecoder(44100, true);
    // A 96000 Hz file played at 44100 needs a converter.
    ASSERT_EQ(open(d.get(), sine("hi.wav", 96000, 2)), DECODER_ERROR_NOERROR);
    EXPECT_NE(d->srconvHandle, nullptr);
    // A pending seek and a lowered quality are left behind so the next open has to clear both.
    decoder_setSampleOffset(d.get(), 1000);
    d->decoderQuality = DECODER_QUALITY_MONO; // as a quality request would leave it
    decoder_close(d.get());
    EXPECT_EQ(d->srconvHandle, nullptr);

    // A failed open after a used object: its error, closed, and nothing of the old file.
    orvtest::writeFileBytes(dir.file("x.mp3"), {1, 2, 3});
    // Three bytes cannot hold an MPEG or ADTS frame, so the open fails with CORRUPT.
    EXPECT_EQ(open(d.get(), dir.file("x.mp3")), DECODER_ERROR_CORRUPT);
    EXPECT_EQ(d->isOpened, 0);
    // Rate, duration, quality, seek state and reader handle are all back to their start values
    // even though this open failed.
    EXPECT_EQ(d->sampleRate, 0);
    EXPECT_EQ(d->durationInSamplesExact, 0u);
    EXPECT_EQ(d->decoderQuality, DECODER_QUALITY_FULL);
    EXPECT_EQ(d->seekStatus, DECODER_SEEK_UNKNOWN);
    EXPECT_EQ(d->fileformatHandle, nullptr);

    // The next song plays from its start at full quality.
    ASSERT_EQ(open(d.get(), sine("lo.wav", 44100, 2)), DECODER_ERROR_NOERROR);
    // Same-rate playback must not inherit the first file's converter.
    EXPECT_EQ(d->srconvHandle, nullptr);
    // -1 means no seek is pending, so the offset of 1000 set before the close is gone.
    EXPECT_EQ(d->seekPosition, -1);
    EXPECT_EQ(d->srcQuality, SRC_QUALITY_MID);
    // 10 frames in one request of 10 give 20 stereo samples, which must be the file's first 20.
    const Decoded first = readFrames(d.get(), 10, 10);
    const std::vector<audio16> expected = wavSamples(dir.file("lo.wav"));
    EXPECT_EQ(first.samples, std::vector<audio16>(expected.begin(), expected.begin() + 20));
}

TEST_F(FrontEnd, MonoIsSpreadToBothChannels) {
    // A 1000-frame cap with forced stereo applies to every request in this test.
    Decoder d = makeDecoder(44100, true, 1000);
    ASSERT_EQ(open(d.get(), sine("m.wav", 22050, 1)), DECODER_ERROR_NOERROR);
    // One second of 22050 Hz mono is converted to about 44100 output frames. Asking for 40000
    // frames in requests of 1000 therefore gives 80000 samples.
    const Decoded all = readFrames(d.get(), 40000, 1000);
    EXPECT_EQ(all.shortReads, 0);
    ASSERT_EQ(all.samples.size(), 80000u);
    int loud = 0;
    for (size_t i = 0; i < all.samples.size(); i += 2) {
        ASSERT_EQ(all.samples[i], all.samples[i + 1]) << i;
        // Left samples above 8000 are counted, which is about half the sine's 16384 peak. An
        // output of equal but silent channels would fail the check below.
        loud += all.samples[i] > 8000;
    }
    EXPECT_GT(loud, 1000);
}

TEST_F(FrontEnd, NativeChannelsStayAsTheyAre) {
    // Passing false for force-stereo keeps the file's single channel.
    Decoder d = makeDecoder(44100, false, 512);
    ASSERT_EQ(open(d.get(), sine("m.wav", 44100, 1)), DECODER_ERROR_NOERROR);
    // A count of -1 reads to the end. At the same rate the output must equal the file's own
    // samples.
    const Decoded all = readFrames(d.get(), -1, 512);
    EXPECT_EQ(all.samples, wavSamples(dir.file("m.wav")));
}

TEST_F(FrontEnd, RequestsAreCutToTheLargestFrameCount) {
    Decoder d = makeDecoder(44100, true, 256);
    ASSERT_EQ(open(d.get(), sine("a.wav", 44100, 2)), DECODER_ERROR_NOERROR);
    // Filling with 0x7777 shows whether anything was written past the frames reported.
    std::vector<audio16> out(2 * 5000, 0x7777);
    s32 n = 5000;
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_NOERROR);
    // With a 256-frame limit, a request for 5000 frames comes back as 256.
    EXPECT_EQ(n, 256);
    EXPECT_EQ(out[2 * 256], 0x7777);
    // A negative count is treated as zero frames, not as an error.
    n = -3;
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_NOERROR);
    EXPECT_EQ(n, 0);
}

// A converter exists only when the file rate and output rate differ. Among these cases, 24000 Hz
// output takes only 24000 Hz files (44100 is refused), and 12000 Hz files are refused at 44100.
TEST_F(FrontEnd, ConversionCreatesAConverterOnlyWhenTheRatesDiffer) {
    const struct {
        int fileRate;
        s32 outputRate;
        decoder_error expected;
        bool converter;
    } cases[] = {
        {96000, 44100, DECODER_ERROR_NOERROR, true},
        {44100, 44100, DECODER_ERROR_NOERROR, false},
        {48000, 22050, DECODER_ERROR_NOERROR, true},
        {44100, 11025, DECODER_ERROR_NOERROR, true},
        {24000, 24000, DECODER_ERROR_NOERROR, false},
        {44100, 24000, DECODER_ERROR_NOTSUPPORTED_SAMPLERATE, false},
        {12000, 44100, DECODER_ERROR_NOTSUPPORTED_SAMPLERATE, false},
    };
    for (const auto &c : cases) {
        Decoder d = makeDecoder(c.outputRate, true);
        // Files of 0.1 s keep the table quick. Naming by rate gives each case its own file.
        const std::string path = sine("r" + std::to_string(c.fileRate) + ".wav", c.fileRate, 2, 16, "0.1");
        EXPECT_EQ(open(d.get(), path), c.expected) << c.fileRate << " to " << c.outputRate;
        EXPECT_EQ(d->srconvHandle != nullptr, c.converter) << c.fileRate << " to " << c.outputRate;
        // A refused rate leaves lastError at NOERROR.
        EXPECT_EQ(d->lastError, DECODER_ERROR_NOERROR) << "the rate check is not recorded";
        if (c.expected != DECODER_ERROR_NOERROR) {
            EXPECT_EQ(d->isOpened, 0);
            // After a refused rate the reader handle is released as well as the file being left
            // closed.
            EXPECT_EQ(d->fileformatHandle, nullptr) << "the reader is released";
        }
    }
}

// One-second mono sines are converted at three rate pairs. For 48000 to 44100, about 44100 output
// frames (±40) must come out. Skipping the first and last 1000 samples keeps the converter's edges
// out of the peak.
TEST_F(FrontEnd, ConvertedSineKeepsItsLevelAndLength) {
    for (const auto &[rate, out] :
         std::vector<std::pair<int, s32>>{{48000, 44100}, {22050, 44100}, {44100, 11025}}) {
        Decoder d = makeDecoder(out, true, 2048);
        ASSERT_EQ(open(d.get(), sine("c" + std::to_string(rate) + ".wav", rate, 1)), DECODER_ERROR_NOERROR);
        const Decoded all = readFrames(d.get(), -1, 2048);
        EXPECT_EQ(all.last, DECODER_ERROR_ENDOFFILE);
        // The sample count is divided by 2 because forced stereo gives two samples per frame.
        EXPECT_NEAR(all.samples.size() / 2.0, out, 40.0) << rate;
        int peak = 0;
        for (size_t i = 1000; i + 1000 < all.samples.size(); ++i) peak = std::max<int>(peak, all.samples[i]);
        // The peak must stay within 300 of the source's 16384.
        EXPECT_NEAR(peak, 16384, 300) << rate;
    }
}

TEST_F(FrontEnd, SeekRequestsScaleToTheFileRate) {
    Decoder d = makeDecoder(44100, true);
    // A seek before any open is refused, and the refusal is recorded.
    EXPECT_EQ(decoder_setSampleOffset(d.get(), 10), DECODER_ERROR_NOTOPENED);
    EXPECT_EQ(d->lastError, DECODER_ERROR_NOTOPENED);
    // A three-second 22050 Hz file makes an offset of one output second fall well inside it.
    ASSERT_EQ(open(d.get(), sine("h.wav", 22050, 1, 16, "3")), DECODER_ERROR_NOERROR);
    EXPECT_EQ(decoder_setSampleOffset(d.get(), 44100), DECODER_ERROR_NOERROR);
    // A target of 44100 output frames scales by 22050/44100 to file frame 22050.
    EXPECT_EQ(d->seekPosition, 22050);
    // -1 is accepted but leaves the pending position where it was.
    EXPECT_EQ(decoder_setSampleOffset(d.get(), -1), DECODER_ERROR_NOERROR);
    EXPECT_EQ(d->seekPosition, 22050);
    // 2^50 output frames lies far past the file, so the seek is refused and the earlier position
    // stays.
    EXPECT_EQ(decoder_setSampleOffset(d.get(), s64{1} << 50), DECODER_ERROR_OUTOFRANGE);
    EXPECT_EQ(d->seekPosition, 22050);
    // Setting seekStatus by hand shows that a file marked unseekable refuses later seeks.
    d->seekStatus = DECODER_SEEK_NOTSEEKABLE;
    EXPECT_EQ(decoder_setSampleOffset(d.get(), 5), DECODER_ERROR_NOTSEEKABLE);
    EXPECT_EQ(d->lastError, DECODER_ERROR_NOTSEEKABLE);
}

// Seeks with rate conversion land on the converter's time line: what follows a seek to output
// frame N is what a decode from the start delivers from frame N on, bit for bit, every request
// delivered whole.
TEST_F(FrontEnd, SeeksWithConversionMatchADecodeFromTheStart) {
    const struct {
        int fileRate;
        int channels;
        s32 outputRate;
        src_quality quality;
    } cases[] = {
        {48000, 2, 44100, SRC_QUALITY_MID}, {48000, 1, 44100, SRC_QUALITY_HIGH},
        {22050, 2, 44100, SRC_QUALITY_LOW}, {8000, 1, 44100, SRC_QUALITY_HIGH},
        {96000, 2, 11025, SRC_QUALITY_MID}, {44100, 1, 22050, SRC_QUALITY_HIGH},
        {24000, 2, 44100, SRC_QUALITY_LOW},
    };
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.fileRate) + "/" + std::to_string(c.channels) + " to " +
                                 std::to_string(c.outputRate) + " q" + std::to_string(c.quality);
        const std::string path = dir.file("s.wav");
        // A 300 to 3000 Hz sweep makes every slice differ from its neighbours. The same path is
        // rewritten for each case.
        sox({"-n", "-r", std::to_string(c.fileRate), "-c", std::to_string(c.channels), "-b", "16", path,
             "synth", "1", "sine", "300-3000", "vol", "0.6"});
        Decoder d = makeDecoder(c.outputRate, true, 1024);
        ASSERT_EQ(open(d.get(), path, c.quality), DECODER_ERROR_NOERROR) << what;
        // The full decode from the start is the reference each later slice is compared with.
        const std::vector<audio16> linear = readFrames(d.get(), -1, 1000).samples;
        // outputRate - 900 still leaves room for an 800-frame slice. For 44100 that is 43200 + 800
        // = 44000, short of the 44100 frames one second yields.
        for (long long target : {0LL, 1LL, 7LL, 33LL, 1000LL, c.outputRate / 2LL + 3, c.outputRate - 900LL}) {
            ASSERT_EQ(decoder_setSampleOffset(d.get(), target), DECODER_ERROR_NOERROR) << what;
            // 800 frames in requests of 333 arrive as 333 + 333 + 134, so slices straddle request
            // edges.
            const Decoded slice = readFrames(d.get(), 800, 333);
            ASSERT_EQ(slice.shortReads, 0) << what << " at " << target;
            ASSERT_EQ(slice.samples.size(), 1600u) << what << " at " << target;
            // The offset doubles because forced stereo stores two samples per output frame.
            const std::vector<audio16> expected(linear.begin() + 2 * target,
                                                linear.begin() + 2 * target + 1600);
            EXPECT_EQ(slice.samples, expected) << what << " at " << target;
        }
    }
}

TEST_F(FrontEnd, ThePositionIsAskedOnlyWhereAReaderKeepsOne) {
    Decoder d = makeDecoder(44100, true);
    // Before any open the position query gives -1.
    EXPECT_EQ(decoder_getSampleOffset(d.get()), -1);
    ASSERT_EQ(open(d.get(), sine("p.wav", 44100, 2)), DECODER_ERROR_NOERROR);
    readFrames(d.get(), 300, 100);
    // At the same rate, after 300 frames have been read, the WAV reader reports 300.
    EXPECT_EQ(decoder_getSampleOffset(d.get()), 300);
    decoder_close(d.get());

    // sox converts the WAV to AIFF, choosing both formats from the extensions.
    sox({dir.file("p.wav"), dir.file("p.aiff")});
    ASSERT_EQ(open(d.get(), dir.file("p.aiff")), DECODER_ERROR_NOERROR);
    readFrames(d.get(), 300, 100);
    // The AIFF reader keeps no position. The query gives 0 and records NOTSUPPORTED, and repeating
    // it gives 0 again.
    EXPECT_EQ(decoder_getSampleOffset(d.get()), 0);
    EXPECT_EQ(d->lastError, DECODER_ERROR_NOTSUPPORTED);
    EXPECT_EQ(decoder_getSampleOffset(d.get()), 0);
}

TEST_F(FrontEnd, SeekTablesAreNotNeededByNativelySeekableFiles) {
    Decoder d = makeDecoder(44100, true);
    // Loading a seek table before any open returns NOTOPENED.
    EXPECT_EQ(decoder_loadSeektableFile(d.get(), "x.sek"), DECODER_ERROR_NOTOPENED);
    ASSERT_EQ(open(d.get(), sine("n.wav", 44100, 2)), DECODER_ERROR_NOERROR);
    // An open WAV refuses a seek table as not needed and records that.
    EXPECT_EQ(decoder_loadSeektableFile(d.get(), "x.sek"), DECODER_ERROR_SEEKTABLE_NOT_NEEDED);
    EXPECT_EQ(d->lastError, DECODER_ERROR_SEEKTABLE_NOT_NEEDED);
    decoder_close(d.get());
    // 400 zero bytes are enough for the raw reader, which needs no header.
    orvtest::writeFileBytes(dir.file("n.raw"), std::vector<unsigned char>(400, 0));
    ASSERT_EQ(open(d.get(), dir.file("n.raw")), DECODER_ERROR_NOERROR);
    // On a raw file the same load returns NOERROR.
    EXPECT_EQ(decoder_loadSeektableFile(d.get(), "x.sek"), DECODER_ERROR_NOERROR);
}

TEST_F(FrontEnd, OnlyStreamReadersTakeQualityRequests) {
    Decoder d = makeDecoder(44100, true);
    ASSERT_EQ(open(d.get(), sine("q.wav", 44100, 2)), DECODER_ERROR_NOERROR);
    // The unit refuses every change; the desktop build passes requests to stream readers only.
    EXPECT_EQ(decoder_setQuality(d.get(), DECODER_QUALITY_HALF), DECODER_ERROR_NOTSUPPORTED);
    EXPECT_EQ(d->lastError, DECODER_ERROR_NOTSUPPORTED);
    // Repeating the same request returns ERROR instead, and quality stays FULL throughout.
    EXPECT_EQ(decoder_setQuality(d.get(), DECODER_QUALITY_HALF), DECODER_ERROR_ERROR);
    EXPECT_EQ(d->decoderQuality, DECODER_QUALITY_FULL);
}

TEST_F(FrontEnd, RawFilesHaveAFixedFormatAndIgnoreSeeks) {
    Bytes b;
    // Five little-endian values, 0 to 4000 in steps of 1000, make 10 bytes. That is two whole
    // stereo frames and one leftover sample.
    for (int i = 0; i < 5; ++i) b.le16(static_cast<u16>(i * 1000));
    orvtest::writeFileBytes(dir.file("t.raw"), b.data);
    Decoder d = makeDecoder(44100, true);
    ASSERT_EQ(open(d.get(), dir.file("t.raw")), DECODER_ERROR_NOERROR);
    // The raw reader assumes 44100 Hz stereo and reports a duration of 0.
    EXPECT_EQ(d->sampleRate, 44100);
    EXPECT_EQ(d->numChannels, 2);
    EXPECT_EQ(d->durationInSamples, 0u);
    // A seek to frame 1 returns NOERROR, yet reading below starts at frame 0.
    EXPECT_EQ(decoder_setSampleOffset(d.get(), 1), DECODER_ERROR_NOERROR);
    std::vector<audio16> out(8);
    s32 n = 4;
    // A request for 4 frames gets the 2 whole frames there are, together with ENDOFFILE.
    EXPECT_EQ(decoder_getSample(d.get(), out.data(), &n), DECODER_ERROR_ENDOFFILE);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::vector<audio16>(out.begin(), out.begin() + 4),
              (std::vector<audio16>{0, 1000, 2000, 3000}));
}

// Counts the entries in /proc/self/fd. The total includes "." and ".." and the descriptor opendir
// holds, but those are the same on every call, so two counts can be compared.
int openDescriptors() {
    int n = 0;
    DIR *fds = opendir("/proc/self/fd");
    while (readdir(fds) != nullptr) ++n;
    closedir(fds);
    return n;
}

TEST_F(FrontEnd, ClosingReleasesTheFileOfEveryFormat) {
    const std::string wav = sine("f.wav", 44100, 2);
    sox({wav, dir.file("f.aiff")});
    flacEncode(wav, dir.file("f.flac"));
    orvtest::writeFileBytes(dir.file("f.raw"), std::vector<unsigned char>(4000, 1));
    // Counting starts after every file is made, so descriptors left from making them are not
    // included.
    const int before = openDescriptors();
    for (const char *name : {"f.wav", "f.aiff", "f.flac", "f.raw"}) {
        Decoder d = makeDecoder(44100, true);
        ASSERT_EQ(open(d.get(), dir.file(name)), DECODER_ERROR_NOERROR) << name;
        // 100 frames are read so each reader has touched its file before the close.
        readFrames(d.get(), 100, 100);
        decoder_close(d.get());
        EXPECT_EQ(openDescriptors(), before) << name;
    }
}

// Counts what goes through one decoder's file operations; reads can be made to fail.
struct FileCounts {
    // Counters for each operation, which the tests reset to zero.
    int opens = 0, reads = 0, closes = 0;
    // When set, countingRead fails every read.
    bool failReads = false;
};
// The operations are plain function pointers with no context argument, so the counts live in one
// global. Tests reset it with `gCounts = {}`.
FileCounts gCounts;

// Counts the open and then forwards it to the standard open.
FILE *countingOpen(const char *name, const char *mode) {
    ++gCounts.opens;
    return standardFileCallback.open(name, mode);
}
size_t countingRead(void *buffer, size_t size, size_t count, FILE *f) {
    ++gCounts.reads;
    // With failReads clear, this is an ordinary fread.
    if (!gCounts.failReads) return std::fread(buffer, size, count, f);
    std::fputc(0, f); // a write to a file open for reading sets its error indicator
    // Zero items with the stream's error indicator set, so anything checking ferror sees a failure
    // rather than an end of file.
    return 0;
}
int countingClose(FILE *f) {
    ++gCounts.closes;
    return standardFileCallback.close(f);
}

// Copies the standard table and replaces only open, read and close. Seek and any other entries
// stay standard.
file_callback countingOperations() {
    file_callback ops = standardFileCallback;
    ops.open = countingOpen;
    ops.read = countingRead;
    ops.close = countingClose;
    return ops;
}

TEST_F(FrontEnd, EachDecoderHasItsOwnFileOperations) {
    const std::string wav = sine("c.wav", 44100, 2);
    const file_callback counting = countingOperations();
    Decoder counted = makeDecoder(44100, true);
    // The decoder copies the table into its own fileCallback field, as the member accesses on the
    // decoder show.
    decoder_setFileCallback(counted.get(), &counting);
    // A decoder made afterwards starts with the standard operations all the same.
    Decoder plain = makeDecoder(44100, true);
    EXPECT_EQ(plain->fileCallback.open, ufopen);
    EXPECT_EQ(plain->fileCallback.read, standardFileCallback.read);
    gCounts = {};
    ASSERT_EQ(open(plain.get(), wav), DECODER_ERROR_NOERROR);
    readFrames(plain.get(), 100, 100);
    // The plain decoder never reaches countingRead.
    EXPECT_EQ(gCounts.reads, 0);
    ASSERT_EQ(open(counted.get(), wav), DECODER_ERROR_NOERROR);
    readFrames(counted.get(), 100, 100);
    const int reads = gCounts.reads;
    EXPECT_GT(reads, 0);
    // An open decoder keeps the operations its file was opened with.
    decoder_setFileCallback(counted.get(), &standardFileCallback);
    EXPECT_EQ(counted->fileCallback.read, countingRead);
    decoder_close(counted.get());
    // The close goes through the counting table the file was opened with: one close.
    EXPECT_EQ(gCounts.closes, 1);
    // An incomplete or missing table is not taken; the operations last through the next open.
    file_callback partial = standardFileCallback;
    // A table missing its seek entry is ignored, as are a null table and a null decoder.
    partial.seek = nullptr;
    decoder_setFileCallback(counted.get(), &partial);
    decoder_setFileCallback(counted.get(), nullptr);
    decoder_setFileCallback(nullptr, &counting);
    EXPECT_EQ(counted->fileCallback.read, countingRead);
    ASSERT_EQ(open(counted.get(), wav), DECODER_ERROR_NOERROR);
    readFrames(counted.get(), 100, 100);
    // The counting table survives the close and the reopen, so reads keep growing.
    EXPECT_GT(gCounts.reads, reads);
}

// Every reader opens, reads and closes its files through the decoder's operations (libFLAC
// reads the audio by itself once the reader has checked the file's head).
TEST_F(FrontEnd, EveryReaderReachesItsFilesThroughTheDecodersOperations) {
    const std::string wav = sine("f.wav", 44100, 2);
    sox({wav, dir.file("f.aiff")});
    flacEncode(wav, dir.file("f.flac"));
    orvtest::writeFileBytes(dir.file("f.raw"), std::vector<unsigned char>(4000, 1));
    const std::string corpus = std::string(ORV_SOURCE_DIR) + "/tests/fuzz/corpus/";
    // Four files are made here and three come from the fuzz corpus, so every reader format is
    // covered.
    const std::string files[] = {wav,
                                 dir.file("f.aiff"),
                                 dir.file("f.flac"),
                                 dir.file("f.raw"),
                                 corpus + "mp3/stereo44_128k.mp3",
                                 corpus + "aac/stereo44_96k.aac",
                                 corpus + "m4a/stereo44_64k.m4a"};
    const file_callback counting = countingOperations();
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        gCounts = {};
        Decoder d = makeDecoder(44100, true);
        decoder_setFileCallback(d.get(), &counting);
        ASSERT_EQ(open(d.get(), file), DECODER_ERROR_NOERROR);
        EXPECT_FALSE(readFrames(d.get(), 1000, 500).samples.empty());
        decoder_close(d.get());
        EXPECT_GT(gCounts.opens, 0);
        EXPECT_GT(gCounts.reads, 0);
        // Each open through the table is matched by one close through it.
        EXPECT_EQ(gCounts.closes, gCounts.opens);
    }
}

// A failed read is reported once; after it the file ends, so a reader that reads to the end
// stops. A seek lets the WAV and AIFF readers try again.
TEST_F(FrontEnd, AFailedReadIsReportedOnceAndThenTheFileEnds) {
    const std::string wav = sine("r.wav", 44100, 2);
    sox({wav, dir.file("r.aiff")});
    // 40000 bytes of raw data hold 10000 stereo frames.
    orvtest::writeFileBytes(dir.file("r.raw"), std::vector<unsigned char>(40000, 1));
    const struct {
        std::string file;
        bool seekable;
    } cases[] = {{wav, true}, {dir.file("r.aiff"), true}, {dir.file("r.raw"), false}};
    const file_callback counting = countingOperations();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        gCounts = {};
        Decoder d = makeDecoder(44100, true);
        decoder_setFileCallback(d.get(), &counting);
        ASSERT_EQ(open(d.get(), c.file), DECODER_ERROR_NOERROR);
        // 300 frames, or 600 samples, are read before reads are made to fail.
        EXPECT_EQ(readFrames(d.get(), 300, 100).samples.size(), 600u);
        gCounts.failReads = true;
        std::vector<decoder_error> results;
        std::vector<audio16> out(2 * 100);
        // Up to ten requests are made, stopping at end of file. Exactly one READERROR followed by
        // ENDOFFILE must appear, and each delivers 0 frames.
        for (int call = 0; call < 10; ++call) {
            s32 n = 100;
            results.push_back(decoder_getSample(d.get(), out.data(), &n));
            EXPECT_EQ(n, 0);
            if (results.back() == DECODER_ERROR_ENDOFFILE) break;
        }
        EXPECT_EQ(results, (std::vector<decoder_error>{DECODER_ERROR_READERROR, DECODER_ERROR_ENDOFFILE}));
        gCounts.failReads = false;
        // The raw reader cannot seek, so it gets no second chance.
        if (!c.seekable) continue;
        // After a seek to frame 1000, the WAV and AIFF readers deliver full requests again.
        ASSERT_EQ(decoder_setSampleOffset(d.get(), 1000), DECODER_ERROR_NOERROR);
        const Decoded again = readFrames(d.get(), 300, 100);
        EXPECT_EQ(again.last, DECODER_ERROR_NOERROR);
        EXPECT_EQ(again.samples.size(), 600u);
    }
}

} // namespace
