// Damaged audio files through songanalysis_processFile: a damaged frame costs that frame and
// the analysis of the rest of the song goes on; a file that damage leaves without a usable
// length fails as a corrupted file with its reason on standard error and leaves no file.
// The fixtures are made at test time from a drum song by the host's encoders.
#include "snd/orvcorelib/songanalysis/driver/driver_support.h"

#include "support/runtool.h"

#include <cstring>

namespace {

using namespace drivertest;

using Bytes = std::vector<unsigned char>;

// A small deterministic generator for damage that is the same on every run.
struct Lcg {
    u32 state;
    u32 next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// `flips` single bits flipped at positions from `from` to the end.
Bytes flipBits(Bytes data, size_t from, int flips, u32 seed) {
    Lcg g{seed};
    for (int i = 0; i < flips; ++i) {
        const size_t at = from + g.next() % (data.size() - from);
        data[at] ^= static_cast<unsigned char>(1u << (g.next() % 8));
    }
    return data;
}

class DamagedSong : public DriverRun {
  protected:
    static void SetUpTestSuite() {
        songs_ = new orvtest::TempDir;
        writeDrumWav(song("drums.wav"), 20.0);
    }
    static void TearDownTestSuite() {
        delete songs_;
        songs_ = nullptr;
    }
    static std::string song(const std::string &name) { return songs_->file(name); }

    // The song encoded by a host tool into `name`; false when the tool is missing.
    static bool encode(const std::vector<std::string> &argv) { return orvtest::runTool(argv) == 0; }

    SongFiles files(const std::string &audio) const { return SongFiles(dir_.path().string(), audio); }

    // The names left in the result folder.
    std::vector<std::string> leftNames() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A run whose standard error is kept.
    songanalysis_error runQuoted(const std::string &audio, songanalysis_struct *copy, std::string *err) {
        testing::internal::CaptureStderr();
        const songanalysis_error e = run(audio, files(audio), copy);
        *err = testing::internal::GetCapturedStderr();
        return e;
    }

    // A damaged file that still gives the song: saved, handed over and sealed, with the
    // song's length and beats to its end, and nothing else left in the folder (the device's
    // companions are named after the audio file). Where the reader keeps the damaged frame's
    // time, the tempo is the song's too.
    void expectWholeSong(const std::string &audio, u32 lengthMs, u32 lengthToleranceMs, bool keepsTime) {
        songanalysis_struct copy{};
        std::string err;
        ASSERT_EQ(runQuoted(audio, &copy, &err), SONGANALYSIS_ERROR_NOERROR) << err;
        EXPECT_EQ(received.calls, 1);
        EXPECT_NEAR(copy.durationInMs, lengthMs, lengthToleranceMs);
        ASSERT_FALSE(received.beatFrames.empty());
        EXPECT_GT(songanalysis_frameToMs(&copy, received.beatFrames.back()), lengthMs * 9 / 10);
        if (keepsTime) {
            EXPECT_NEAR(copy.beatsPerMinute, 120.0f, 0.5f);
        }
        const SongFiles f = files(audio);
        EXPECT_EQ(songanalysis_validate(f.sar.c_str(), f.sek.c_str(), f.wfv.c_str(), f.aud.c_str()),
                  SONGANALYSIS_ERROR_NOERROR);
        for (const std::string &name : leftNames()) {
            const bool ours = name == "song.sar" || name == "song.sek" || name == "song.wfv";
            const bool companion = orv::kDeviceConfig && name.rfind("damaged.", 0) == 0;
            EXPECT_TRUE(ours || companion) << name;
        }
    }

    // A file that cannot be decoded to a usable length: the corrupted-file error, the reason in
    // words, no callback, no copy and no file.
    void expectCorrupt(const std::string &audio) {
        songanalysis_struct copy;
        std::memset(&copy, 0xA5, sizeof copy);
        std::string err;
        EXPECT_EQ(runQuoted(audio, &copy, &err), SONGANALYSIS_ERROR_FILECORRUPTED);
        EXPECT_NE(err.find("is damaged"), std::string::npos) << err;
        EXPECT_NE(err.find(audio), std::string::npos) << err;
        EXPECT_EQ(received.calls, 0);
        EXPECT_EQ(copy.private_, 0xA5A5A5A5u);
        EXPECT_EQ(leftNames(), std::vector<std::string>{});
    }

    static orvtest::TempDir *songs_;
};

orvtest::TempDir *DamagedSong::songs_ = nullptr;

TEST_F(DamagedSong, AnAdtsFileWithFlippedBitsIsAnalysedToItsEnd) {
    const std::string clean = song("clean.aac");
    if (!encode({"ffmpeg", "-loglevel", "error", "-y", "-i", song("drums.wav"), "-c:a", "aac", "-b:a", "128k",
                 "-f", "adts", clean}))
        GTEST_SKIP() << "ffmpeg is not available";
    const std::string damaged = song("damaged.aac");
    orvtest::writeFileBytes(damaged, flipBits(orvtest::readFileBytes(clean), 2000, 40, 1));
    // The stream reader passes a damaged frame over without its time: a little is lost.
    expectWholeSong(damaged, 20000, 700, false);
}

TEST_F(DamagedSong, AnMp3FileWithFlippedBitsIsAnalysedToItsEnd) {
    const std::string clean = song("clean.mp3");
    if (!encode({"lame", "--quiet", "-b", "128", song("drums.wav"), clean}))
        GTEST_SKIP() << "lame is not available";
    const std::string damaged = song("damaged.mp3");
    orvtest::writeFileBytes(damaged, flipBits(orvtest::readFileBytes(clean), 2000, 40, 2));
    expectWholeSong(damaged, 20000, 700, false);
}

TEST_F(DamagedSong, AFlacFrameThatFailsItsChecksCostsOnlyThatFrame) {
    const std::string clean = song("clean.flac");
    if (!encode({"flac", "--silent", "--force", "-o", clean, song("drums.wav")}))
        GTEST_SKIP() << "flac is not available";
    Bytes data = orvtest::readFileBytes(clean);
    data[data.size() / 2] ^= 0x10;
    const std::string damaged = song("damaged.flac");
    orvtest::writeFileBytes(damaged, data);
    // The damaged frame is passed as silence: the song keeps its length to the frame.
    expectWholeSong(damaged, 20000, 50, true);
}

// Where the first frame of a FLAC file starts: after "fLaC" and the metadata blocks (each a
// 4-byte head, its last-block flag in the top bit and its length in the low 24 bits).
size_t firstFlacFrame(const Bytes &data) {
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= data.size();) {
        last = (data[at] & 0x80) != 0;
        at += 4 + ((size_t{data[at + 1]} << 16) | (size_t{data[at + 2]} << 8) | data[at + 3]);
    }
    return at;
}

// Damage from the first frame on: libFLAC cannot even go to the song's start, and the decoder
// stops at its first read.
TEST_F(DamagedSong, AFlacFileWhoseEveryFrameFailsIsNoSong) {
    const std::string clean = song("clean.flac");
    if (!encode({"flac", "--silent", "--force", "-o", clean, song("drums.wav")}))
        GTEST_SKIP() << "flac is not available";
    Bytes data = orvtest::readFileBytes(clean);
    for (size_t i = firstFlacFrame(data) + 8; i < data.size(); i += 64) data[i] ^= 0xFF;
    const std::string damaged = song("allframes.flac");
    orvtest::writeFileBytes(damaged, data);
    expectCorrupt(damaged);
}

TEST_F(DamagedSong, AWavFileOfItsHeaderAloneIsNoSong) {
    Bytes data = orvtest::readFileBytes(song("drums.wav"));
    data.resize(kEncoderHeaderBytes);
    const std::string header = song("header.wav");
    orvtest::writeFileBytes(header, data);
    expectCorrupt(header);
}

TEST_F(DamagedSong, RandomBytesNamedAsAnMp3FileAreNoSong) {
    Lcg g{3};
    Bytes noise(65536);
    for (unsigned char &b : noise) b = static_cast<unsigned char>(g.next());
    const std::string fake = song("noise.mp3");
    orvtest::writeFileBytes(fake, noise);
    expectCorrupt(fake);
}

TEST_F(DamagedSong, AFileWhoseSecondHalfIsGarbageIsNoSong) {
    const std::string clean = song("half.mp3");
    if (!encode({"lame", "--quiet", "-b", "128", song("drums.wav"), clean}))
        GTEST_SKIP() << "lame is not available";
    Bytes data = orvtest::readFileBytes(clean);
    Lcg g{4};
    for (size_t i = data.size() / 3; i < data.size(); ++i) data[i] = static_cast<unsigned char>(g.next());
    orvtest::writeFileBytes(clean, data);
    expectCorrupt(clean);
}

} // namespace
