// Whole files through songanalysis_processFile: a 44.1 kHz drum song analysed, saved, handed
// over and checked; runs that must leave no result (quit, audio that cannot be decoded, a
// result folder that cannot be written); the options' edits of the finished grid; an MP3
// file, which needs a seek table.
#include "snd/orvcorelib/songanalysis/driver/driver_support.h"
#include "snd/orvcorelib/songanalysis/driver/file_faults.h"

#include "support/runtool.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace drivertest;

// The songs every test reads, written once.
class Driver : public DriverRun {
  protected:
    static void SetUpTestSuite() {
        songs_ = new orvtest::TempDir;
        writeDrumWav(longSong(), 30.0);
        writeDrumWav(shortSong(), 12.0);
    }
    static void TearDownTestSuite() {
        delete songs_;
        songs_ = nullptr;
    }
    static std::string longSong() { return songs_->file("drums30.wav"); }
    static std::string shortSong() { return songs_->file("drums12.wav"); }

    SongFiles files(const std::string &audio) const { return SongFiles(dir_.path().string(), audio); }
    bool folderEmpty() const { return std::filesystem::is_empty(dir_.path()); }

    static orvtest::TempDir *songs_;
};

orvtest::TempDir *Driver::songs_ = nullptr;

// A record copy that the run must not touch.
songanalysis_struct untouchedCopy() {
    songanalysis_struct r;
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

bool isUntouched(const songanalysis_struct &r) {
    const songanalysis_struct pattern = untouchedCopy();
    return std::memcmp(&r, &pattern, sizeof r) == 0;
}

TEST_F(Driver, QuitBeforeTheRunTouchesNothing) {
    const volatile int quit = 1;
    songanalysis_struct copy = untouchedCopy();
    EXPECT_EQ(run(longSong(), files(longSong()), &copy, nullptr, &quit), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(received.calls, 0);
    EXPECT_TRUE(isUntouched(copy));
    EXPECT_TRUE(folderEmpty());
}

TEST_F(Driver, AnalysesSavesHandsOverAndChecksAWholeFile) {
    const SongFiles f = files(longSong());
    songanalysis_struct copy = untouchedCopy();
    ASSERT_EQ(run(longSong(), f, &copy), SONGANALYSIS_ERROR_NOERROR);

    // The callback gets the live record once; the copy is the same 112 bytes without the
    // private word.
    ASSERT_EQ(received.calls, 1);
    EXPECT_TRUE(received.live);
    EXPECT_NE(received.record.private_, 0u);
    EXPECT_EQ(copy.private_, 0u);
    EXPECT_EQ(std::memcmp(&copy, &received.record, offsetof(songanalysis_struct, private_)), 0);

    EXPECT_EQ(copy.quality, SONGANALYSIS_QUALITY_MID);
    EXPECT_EQ(copy.mode, SONGANALYSIS_MODE_OFFLINE);
    EXPECT_EQ(copy.globalFeatures, SONGANALYSIS_FEATURE_ALL);
    EXPECT_EQ(copy.songFeatures, SONGANALYSIS_FEATURE_ALL);
    EXPECT_EQ(copy.numChannels, 2u);
    EXPECT_EQ(copy.inputSampleRate, orv::kAnalysisSampleRate);
    EXPECT_EQ(copy.frameSize, orv::kAnalysisFrameSize);
    EXPECT_EQ(copy.isFinalized, 1u);
    EXPECT_EQ(copy.dirty, 0);
    EXPECT_NEAR(copy.beatsPerMinute, 120.0f, 0.5f);
    EXPECT_NEAR(copy.durationInMs, 30000, 2.0 * 1000.0 * satest::kFrame / satest::kRate);
    EXPECT_GE(copy.maxLengthInMs, 29990u);
    EXPECT_NEAR(copy.audioStart, 250, 30);
    EXPECT_EQ(copy.isNativelySeekable, 1); // WAV needs no seek table
    EXPECT_EQ(copy.bitRate, 44100 * 2 * 16);
    EXPECT_GT(copy.gainStruct.radioGain, 0u);
    EXPECT_NEAR(received.beatFrames.size(), 60u, 2u);

    // The saved files check out, the seek-table checksum included, and load back.
    EXPECT_TRUE(exists(f.sar));
    EXPECT_TRUE(exists(f.wfv));
    // No seek table for a WAV file: at most the checksum the save seals the file with.
    EXPECT_LE(std::filesystem::file_size(f.sek), 4u);
    EXPECT_EQ(songanalysis_validate(f.sar.c_str(), f.sek.c_str(), f.wfv.c_str(), f.aud.c_str()),
              SONGANALYSIS_ERROR_NOERROR);
    auto loaded = satest::makeRecord();
    ASSERT_EQ(songanalysis_openAndLoadResults(loaded.get(), f.sar.c_str(), f.wfv.c_str()),
              SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(loaded->beatsPerMinute, copy.beatsPerMinute);
    EXPECT_EQ(loaded->durationInMs, copy.durationInMs);
    EXPECT_EQ(songanalysis_getNumberOfBeats(loaded.get()), received.beatFrames.size());
}

TEST_F(Driver, AudioThatCannotBeDecodedLeavesNoResult) {
    const std::string unknownExtension = dir_.file("drums.xyz");
    std::filesystem::copy_file(shortSong(), unknownExtension);
    const std::string notWav = dir_.file("text.wav");
    orvtest::writeFileBytes(notWav, std::vector<unsigned char>(4096, 'x'));
    struct Case {
        const char *name;
        std::string audio;
        songanalysis_error expected; // ERROR: any failure
    };
    const Case cases[] = {
        {"missing file", dir_.file("missing.wav"), SONGANALYSIS_ERROR_FILEERROR},
        {"unknown extension", unknownExtension, SONGANALYSIS_ERROR_NOTSUPPORTED_FILEFORMAT},
        {"not a WAV file", notWav, SONGANALYSIS_ERROR_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        received = Received{};
        const SongFiles f = files(c.audio);
        songanalysis_struct copy = untouchedCopy();
        const songanalysis_error e = run(c.audio, f, &copy);
        if (c.expected == SONGANALYSIS_ERROR_ERROR)
            EXPECT_NE(e, SONGANALYSIS_ERROR_NOERROR);
        else
            EXPECT_EQ(e, c.expected);
        EXPECT_EQ(received.calls, 0);
        EXPECT_TRUE(isUntouched(copy));
        EXPECT_FALSE(exists(f.sar));
        EXPECT_FALSE(exists(f.wfv));
    }
}

TEST_F(Driver, AResultFolderThatCannotBeWrittenFailsTheRun) {
    const std::string missingFolder = dir_.file("no-such-folder");
    const SongFiles f(missingFolder, shortSong());
    songanalysis_struct copy = untouchedCopy();
    EXPECT_EQ(run(shortSong(), f, &copy), SONGANALYSIS_ERROR_FILEERROR);
    EXPECT_EQ(received.calls, 0);
    EXPECT_TRUE(isUntouched(copy));
    EXPECT_FALSE(exists(missingFolder));
}

// Faults in the song's file for one test: its reads ask the run to quit after a number of
// them, or its opens fail at a given one; plain opens come back after.
class FileOps {
  public:
    static inline volatile int quit = 0;

    FileOps(const std::string &song, int readsBeforeQuit, int failingOpen) {
        quit = 0;
        plan_.path = song;
        plan_.readsBeforeQuit = readsBeforeQuit;
        plan_.failingOpen = failingOpen;
        plan_.quit = &quit;
        plan_.opens = 0;
        setFileFaults(&plan_);
    }
    ~FileOps() { setFileFaults(nullptr); }
    FileOps(const FileOps &) = delete;
    FileOps &operator=(const FileOps &) = delete;
    static int opens() { return plan_.opens; }

  private:
    static inline FileFaults plan_{};
};

TEST_F(Driver, QuitDuringTheRunSavesNothing) {
    const SongFiles f = files(longSong());
    songanalysis_struct copy = untouchedCopy();
    FileOps ops(longSong(), 40, 0); // 40 reads: well into the second pass, far from its end
    EXPECT_EQ(run(longSong(), f, &copy, nullptr, &FileOps::quit), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(FileOps::quit, 1);
    EXPECT_EQ(received.calls, 0);
    EXPECT_TRUE(isUntouched(copy));
    EXPECT_FALSE(exists(f.sar));
    EXPECT_FALSE(exists(f.wfv));
}

// The file opens for the seek-table pass and then fails to open for the analysis: the run
// reports it and releases what it made (the leak check of the sanitiser build sees to that).
TEST_F(Driver, AudioThatCannotBeOpenedTheSecondTimeLeavesNoResult) {
    const SongFiles f = files(longSong());
    songanalysis_struct copy = untouchedCopy();
    FileOps ops(longSong(), 0, 2);
    EXPECT_EQ(run(longSong(), f, &copy), SONGANALYSIS_ERROR_FILEERROR);
    EXPECT_EQ(FileOps::opens(), 2);
    EXPECT_EQ(received.calls, 0);
    EXPECT_TRUE(isUntouched(copy));
    EXPECT_FALSE(exists(f.sar));
    EXPECT_FALSE(exists(f.wfv));
}

// The decoder writes the seek table when it closes and says nothing of a write that fails
// there: the run must see it, or a table cut short would be saved as the song's.
TEST_F(Driver, ASeekTableThatMeetsAFullDriveFailsTheRunAndLeavesNoResult) {
    const std::string mp3 = dir_.file("drums.mp3");
    if (orvtest::runTool({"lame", "--quiet", "-b", "128", shortSong(), mp3}) != 0)
        GTEST_SKIP() << "lame is not available";
    const SongFiles f = files(mp3);
    FileFaults plan;
    plan.fullEnding = ".song.sek"; // the seek table's temporary file
    setFileFaults(&plan);
    songanalysis_struct copy = untouchedCopy();
    const songanalysis_error e = run(mp3, f, &copy);
    setFileFaults(nullptr);
    EXPECT_EQ(e, SONGANALYSIS_ERROR_FILEERROR);
    EXPECT_EQ(received.calls, 0);
    EXPECT_TRUE(isUntouched(copy));
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"drums.mp3"});
}

u32 msOf(const songanalysis_struct &sa, u32 frame) {
    return songanalysis_frameToMs(&sa, frame);
}

TEST_F(Driver, OptionsEditTheFinishedGrid) {
    ASSERT_EQ(run(shortSong(), files(shortSong())), SONGANALYSIS_ERROR_NOERROR);
    const std::vector<u32> detected = received.beatFrames;
    const songanalysis_struct first = received.record;
    ASSERT_GT(detected.size(), 12u);
    ASSERT_GT(first.beatsPerMinute, 0.0f);

    // One beat added between the fifth and sixth, the tenth removed.
    const u32 added = (detected[5] + detected[6]) / 2;
    songanalysis_options_struct o = songanalysis_defaultOptions();
    o.beatsToAdd[0] = static_cast<s32>(msOf(first, added));
    o.beatsToRemove[0] = static_cast<s32>(msOf(first, detected[10]));
    ASSERT_EQ(run(shortSong(), files(shortSong()), nullptr, &o), SONGANALYSIS_ERROR_NOERROR);
    std::vector<u32> expected = detected;
    expected.erase(expected.begin() + 10);
    expected.insert(expected.begin() + 6, added);
    EXPECT_EQ(received.beatFrames, expected);
    EXPECT_EQ(received.fixedBpm, 0.0f);

    // A fixed tempo from the options, kept in the result file.
    o = songanalysis_defaultOptions();
    o.gridMode = 1;
    o.bpm = 125.0f;
    const SongFiles f = files(shortSong());
    ASSERT_EQ(run(shortSong(), f, nullptr, &o), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_FLOAT_EQ(received.fixedBpm, 125.0f);
    auto loaded = satest::makeRecord();
    ASSERT_EQ(songanalysis_openAndLoadResults(loaded.get(), f.sar.c_str(), nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    EXPECT_FLOAT_EQ(songanalysis_getFixedBPM(loaded.get()), 125.0f);
}

TEST_F(Driver, AnMp3FileGetsItsSeekTableFirst) {
    const std::string mp3 = dir_.file("drums.mp3");
    if (orvtest::runTool({"lame", "--quiet", "-b", "128", shortSong(), mp3}) != 0)
        GTEST_SKIP() << "lame is not available";
    const SongFiles f = files(mp3);
    songanalysis_struct copy = untouchedCopy();
    ASSERT_EQ(run(mp3, f, &copy), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(received.calls, 1);
    EXPECT_EQ(copy.isNativelySeekable, 0);
    EXPECT_EQ(copy.bitRate, 128000);
    EXPECT_NEAR(copy.durationInMs, 12000, 100);
    // The seek table itself, not only the checksum a save appends.
    ASSERT_TRUE(exists(f.sek));
    EXPECT_GT(std::filesystem::file_size(f.sek), 64u);
    EXPECT_EQ(songanalysis_validate(f.sar.c_str(), f.sek.c_str(), f.wfv.c_str(), f.aud.c_str()),
              SONGANALYSIS_ERROR_NOERROR);
}

// The result folder is opened and checked, then its path is swapped for a link to a folder
// outside the drive before the run writes: the seek table (written by the decoder), the result
// and waveform files and the companions all land in the folder that was opened.
TEST_F(Driver, AResultFolderSwappedForALinkAfterItWasOpenedKeepsEveryFile) {
    namespace fs = std::filesystem;
    const std::string mp3 = dir_.file("drums.mp3");
    if (orvtest::runTool({"lame", "--quiet", "-b", "128", shortSong(), mp3}) != 0)
        GTEST_SKIP() << "lame is not available";
    const fs::path checked = dir_.path() / "hash", moved = dir_.path() / "moved", outside = dir_.path() / "outside";
    fs::create_directory(checked);
    fs::create_directory(outside);
    const int folder = open(checked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    fs::rename(checked, moved);
    fs::create_directory_symlink(outside, checked);

    const SongFiles f(checked.string(), mp3);
    songanalysis_filenames_struct names = f.names();
    names.folder_fd = folder;
    const songanalysis_error e =
        songanalysis_processFile(mp3.c_str(), &names, SONGANALYSIS_QUALITY_MID, nullptr, nullptr, receive, nullptr);
    close(folder);
    EXPECT_EQ(e, SONGANALYSIS_ERROR_NOERROR);
    EXPECT_TRUE(fs::is_empty(outside));
    const SongFiles landed(moved.string(), mp3);
    ASSERT_TRUE(exists(landed.sek));
    EXPECT_GT(fs::file_size(landed.sek), 64u);
    EXPECT_EQ(songanalysis_validate(landed.sar.c_str(), landed.sek.c_str(), landed.wfv.c_str(), mp3.c_str()),
              SONGANALYSIS_ERROR_NOERROR);
}

} // namespace
