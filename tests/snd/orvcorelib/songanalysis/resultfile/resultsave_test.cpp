// The full save: which sections, in which order, with which values; the seals and checksums
// that tie the four files together; and what a failed save leaves behind.
#include "saved_song.h"

#include "orvsys/orvconfig.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace rftest {
namespace {

using ResultSave = SavedSong;

// Reads the file from the fixture's single save; parse drops the 4-byte seal. The list of 20 names
// must match in full and in order, with fixbpm last.
TEST_F(ResultSave, WritesTheSectionsInOrderAndSealsEveryFile) {
    ASSERT_EQ(saved_, SONGANALYSIS_ERROR_NOERROR);
    // Enough beats and downbeats that the grid checks below compare real data.
    ASSERT_GT(beats_, 8u);
    ASSERT_GT(downbeats_, 2u);
    const SongFiles files = original();
    const Bytes bytes = orvtest::readFileBytes(files.sar);
    const std::vector<Section> sections = parse(bytes);
    const std::vector<std::string> expected{"version", "rawdata", "isfinal", "audiost", "audioen",
                                            "musicst", "lenms",   "bpm",     "nbeats",  "beats",
                                            "ndbeats", "dbeat",   "gain",    "wfprof",  "fname",
                                            "comment", "songcs",  "sekcs",   "wfvcs",   "fixbpm"};
    EXPECT_EQ(names(sections), expected);

    // The same version the load warning prints as the app's.
    EXPECT_EQ(find(sections, "version")->u32At(), 0x03010500u);
    songanalysis_struct stored{};
    // The record section is copied raw into the struct; its stored form carries private_ and dirty
    // as 0.
    std::memcpy(&stored, find(sections, "rawdata")->data.data(), sizeof stored);
    EXPECT_EQ(stored.private_, 0u);
    EXPECT_EQ(stored.dirty, 0);
    EXPECT_FLOAT_EQ(find(sections, "bpm")->floatAt(), bpm_);
    EXPECT_NEAR(bpm_, 120.0f, 0.5f);
    EXPECT_EQ(find(sections, "nbeats")->u32At(), beats_);
    // 4 bytes per beat, each the beat's time in ms as the fixture recorded it.
    EXPECT_EQ(find(sections, "beats")->data.size(), 4u * beats_);
    for (u32 i = 0; i < beats_; ++i) EXPECT_EQ(find(sections, "beats")->u32At(4 * i), beatMs_[i]);
    EXPECT_EQ(find(sections, "ndbeats")->u32At(), downbeats_);
    EXPECT_EQ(find(sections, "gain")->data.size(), 16u);
    // 420 profile points of 8 bytes each, 3360 bytes in all.
    EXPECT_EQ(find(sections, "wfprof")->data.size(), 420u * 8u);
    const Section *fname = find(sections, "fname");
    // The audio path is stored without a terminating zero.
    EXPECT_EQ(std::string(fname->data.begin(), fname->data.end()), files.aud);
    EXPECT_EQ(find(sections, "comment")->data, Bytes(comment_.begin(), comment_.end()));
    EXPECT_EQ(find(sections, "fixbpm")->floatAt(), 0.0f);

    // The recorded checksums are those of the files as they now are.
    EXPECT_EQ(find(sections, "songcs")->u32At(), fileCrc(files.aud, 0));
    EXPECT_EQ(find(sections, "sekcs")->u32At(), fileCrc(files.sek, 1));
    EXPECT_EQ(find(sections, "wfvcs")->u32At(), fileCrc(files.wfv, 1));
    // The size check catches a seal added more than once.
    EXPECT_EQ(orvtest::readFileBytes(files.sek).size(), 304u); // the seal appended once
    EXPECT_EQ(
        songanalysis_validate(files.sar.c_str(), files.sek.c_str(), files.wfv.c_str(), files.aud.c_str()),
        SONGANALYSIS_ERROR_NOERROR);
}

TEST_F(ResultSave, LoadsBackWhatWasSaved) {
    const SongFiles files = original();
    satest::Record holder = resultHolder();
    ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), files.sar.c_str(), files.wfv.c_str()),
              SONGANALYSIS_ERROR_NOERROR);
    EXPECT_NE(holder->isOpened, 0u);
    // The existing note covers why a loaded record counts as changed.
    EXPECT_EQ(holder->dirty, 1); // a stored fixed tempo, even none, counts as a change
    EXPECT_FLOAT_EQ(holder->beatsPerMinute, bpm_);
    ASSERT_EQ(songanalysis_getNumberOfBeats(holder.get()), beats_);
    EXPECT_EQ(songanalysis_getNumberOfDownbeats(holder.get()), downbeats_);
    std::vector<u32> back(beats_);
    songanalysis_getBeats(holder.get(), back.data(), 0, beats_);
    // Grids are stored in ms, so they must come back within 1 ms.
    for (u32 i = 0; i < beats_; ++i) EXPECT_NEAR(double(back[i]), double(beatMs_[i]), 1.0) << i;
    EXPECT_EQ(songanalysis_getFixedBPM(holder.get()), 0.0f);

    songanalysis_wfv_struct points[16];
    u32 count = 16;
    // count goes in as the room in points and comes back as the number read, starting at 1000 ms.
    EXPECT_EQ(songanalysis_readWaveform(holder.get(), points, 1000, &count), SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(points[0].padding, 0xF0);
    u32 profile = 0;
    // The profile size is read from the result file by path, with no record.
    EXPECT_EQ(songanalysis_readWaveformProfile(nullptr, &profile, files.sar.c_str()),
              SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(profile, 420u);
}

TEST_F(ResultSave, ASongWithoutBeatsStoresNoGridAndNoEmptySection) {
    orvtest::TempDir dir;
    const SongFiles files(dir);
    satest::Record sa = satest::makeRecord();
    // Ten seconds of silence yields no beats, so every grid section would be empty.
    satest::analyse(sa.get(), satest::makeSilence(10.0));
    // A profile size of 0 and no audio file: sections that would be empty are left out,
    // since an empty section would end every reader's walk before the fixed tempo.
    songanalysis_filenames_struct names = files.names();
    names.aud_path = nullptr;
    ASSERT_EQ(songanalysis_saveResults(sa.get(), &names, 5, 127, 127, 0, nullptr, 0),
              SONGANALYSIS_ERROR_NOERROR);
    const std::vector<Section> sections = parse(orvtest::readFileBytes(files.sar));
    for (const char *absent : {"bpm", "nbeats", "beats", "ndbeats", "dbeat", "wfprof", "fname", "comment"})
        EXPECT_EQ(find(sections, absent), nullptr) << absent;
    ASSERT_NE(find(sections, "fixbpm"), nullptr);
    // The audio checksum recorded when no audio path is given.
    EXPECT_EQ(find(sections, "songcs")->u32At(), 0xFFFFFFFFu);
    EXPECT_EQ(songanalysis_validate(files.sar.c_str(), files.sek.c_str(), files.wfv.c_str(), nullptr),
              SONGANALYSIS_ERROR_NOERROR);
}

// A result path under folders that do not exist.
TEST_F(ResultSave, AResultFolderThatIsMissingIsAFileErrorAndWritesNothing) {
    orvtest::TempDir dir;
    satest::Record holder = resultHolder();
    const SongFiles from = original();
    ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), from.sar.c_str(), nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    const std::string missing = dir.file("no/such/folder/song.sar");
    const std::string wfv = dir.file("song.wfv");
    const songanalysis_filenames_struct names{nullptr, missing.c_str(), wfv.c_str(), nullptr};
    EXPECT_EQ(songanalysis_saveResults(holder.get(), &names, 5, 127, 127, 420, nullptr, 0),
              SONGANALYSIS_ERROR_FILEERROR);
    // The waveform path is in an existing folder, yet nothing at all is created there.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A full drive: the write fails part of the way. The old result file must stay whole.
TEST_F(ResultSave, AFailedWriteKeepsTheOldResultFile) {
    orvtest::TempDir dir;
    const SongFiles files = copyTo(dir);
    const Bytes before = orvtest::readFileBytes(files.sar);
    // The child process alone takes the file-size limit, so the parent can check the file
    // afterwards.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{2000, 2000}; // smaller than any result file
        setrlimit(RLIMIT_FSIZE, &limit);
        satest::Record holder = resultHolder();
        // Exit code 2 marks a failed load, distinct from a save that did not fail as expected.
        if (songanalysis_openAndLoadResults(holder.get(), files.sar.c_str(), nullptr) != 0) _exit(2);
        songanalysis_setFixedBPM(holder.get(), 121.0f);
        songanalysis_addBeat(holder.get(), 30000); // changes the layout: a whole rewrite
        const songanalysis_filenames_struct names{nullptr, files.sar.c_str(), nullptr, nullptr};
        // The child exits 0 only if the save reports a file error. _exit skips atexit handlers, so
        // the child's copy of gtest reports nothing.
        _exit(songanalysis_saveResults(holder.get(), &names, 0, 0, 0, 0, nullptr, 0) ==
                      SONGANALYSIS_ERROR_FILEERROR
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The old file must be byte for byte what it was.
    EXPECT_EQ(orvtest::readFileBytes(files.sar), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // Only the four files copyTo made remain.
    EXPECT_EQ(entries, 4u); // no temporary file left behind
}

TEST_F(ResultSave, SavingTwiceNeverStacksSeals) {
    orvtest::TempDir dir;
    const SongFiles files = copyTo(dir);
    // Sizes before the second save; a stacked seal would add 4 bytes.
    const size_t sekSize = orvtest::readFileBytes(files.sek).size();
    const size_t wfvSize = orvtest::readFileBytes(files.wfv).size();
    satest::Record holder = resultHolder();
    ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), files.sar.c_str(), files.wfv.c_str()),
              SONGANALYSIS_ERROR_NOERROR);
    // A loaded record has no points to resample: its waveform file and profile are kept.
    const songanalysis_filenames_struct names = files.names();
    ASSERT_EQ(songanalysis_saveResults(holder.get(), &names, 5, 127, 127, 420, nullptr, 0),
              SONGANALYSIS_ERROR_NOERROR);
    EXPECT_EQ(orvtest::readFileBytes(files.sek).size(), sekSize);
    EXPECT_EQ(orvtest::readFileBytes(files.wfv).size(), wfvSize);
    const std::vector<Section> sections = parse(orvtest::readFileBytes(files.sar));
    // The profile written matches the one from the fixture's save.
    EXPECT_EQ(find(sections, "wfprof")->data,
              find(parse(orvtest::readFileBytes(original().sar)), "wfprof")->data);
    EXPECT_EQ(
        songanalysis_validate(files.sar.c_str(), files.sek.c_str(), files.wfv.c_str(), files.aud.c_str()),
        SONGANALYSIS_ERROR_NOERROR);
}

TEST_F(ResultSave, TheDeviceWritesItsCompanionFilesBesideTheResult) {
    const SongFiles files = original();
    const std::filesystem::path folder = std::filesystem::path(files.sar).parent_path();
    const std::filesystem::path marks = folder / "song.mp3.beatmark.wav";
    char text[64];
    // %6.2f pads to six characters. A tempo of 120 gives "song.mp3.(bpm=120.00).txt" and 99.5
    // gives "song.mp3.(bpm= 99.50).txt".
    std::snprintf(text, sizeof text, "song.mp3.(bpm=%6.2f).txt", double(bpm_));
    // Outside the device configuration neither companion file may exist, and the test ends there.
    if constexpr (!orv::kDeviceConfig) {
        EXPECT_FALSE(std::filesystem::exists(marks));
        EXPECT_FALSE(std::filesystem::exists(folder / text));
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(folder / text));
    const Bytes textBytes = orvtest::readFileBytes((folder / text).string());
    const std::string content(textBytes.begin(), textBytes.end());
    // rfind with position 0 tests only whether the text starts with these lines.
    EXPECT_EQ(content.rfind("isFinalized = 1\naudioStart = ", 0), 0u) << content.substr(0, 80);
    // A line for the beat numbered by the total count must appear.
    EXPECT_NE(content.find("beat " + std::to_string(beats_) + ":\n"), std::string::npos);
    EXPECT_NE(content.find("refGain = "), std::string::npos);

    const Bytes wav = orvtest::readFileBytes(marks.string());
    satest::Record holder = resultHolder();
    ASSERT_EQ(songanalysis_openAndLoadResults(holder.get(), files.sar.c_str(), nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    // One 16-bit sample per ms of the song.
    ASSERT_EQ(wav.size(), 44u + 2u * holder->maxLengthInMs);
    // Reads the little-endian 16-bit sample for a given ms.
    auto sampleAt = [&](u32 ms) { return static_cast<s16>(orv::getLE16(wav.data() + 44 + 2 * ms)); };
    std::vector<u32> downbeats(downbeats_);
    songanalysis_getDownbeats(holder.get(), downbeats.data(), 0, downbeats_);
    // Downbeats and other beats carry different mark values.
    EXPECT_EQ(sampleAt(downbeats[0]), 26214);
    // Only the first beat that is not a downbeat is checked.
    for (u32 ms : beatMs_)
        if (std::find(downbeats.begin(), downbeats.end(), ms) == downbeats.end()) {
            EXPECT_EQ(sampleAt(ms), 13107);
            break;
        }
    // The mark does not spill into the following ms.
    EXPECT_EQ(sampleAt(beatMs_[0] + 1), 0);
}

TEST(Strrep, ReplacesTheFirstOccurrenceOnly) {
    struct Case {
        const char *str, *orig, *rep, *expected;
    } cases[] = {
        {"/a/song.sar", ".sar", ".wfv", "/a/song.wfv"},
        {"x.sar.sar", ".sar", "", "x.sar"},
        {"/a/b", "zz", "y", "/a/b"},
        {"abc", "", "y", "abc"},
    };
    char out[64];
    for (const Case &c : cases)
        EXPECT_STREQ(strrep(c.str, c.orig, c.rep, out, sizeof out), c.expected) << c.str;
    char own[32] = "one two";
    // The buffer is both input and output, and the result grows from 7 to 9 characters.
    EXPECT_EQ(strrep(own, "one", "three", own, sizeof own), own); // its own buffer as input
    EXPECT_STREQ(own, "three two");
    EXPECT_EQ(strrep(own, "three", "a", own, sizeof own), own); // shrinking in place
    EXPECT_STREQ(own, "a two");
    const std::string huge(5000, 'a');
    std::vector<char> big(huge.size() + 1);
    // Doubling 5000 characters needs 10001 bytes against 5001, so the input pointer itself is
    // returned.
    EXPECT_EQ(strrep(huge.c_str(), "a", "bb", big.data(), big.size()), huge.c_str()); // would not fit
    // "xb" plus its terminator fills exactly 3 bytes, so the buffer is returned.
    EXPECT_EQ(strrep("ab", "a", "x", out, 3), out);                                   // just fits
    // "xyb" would need 4 bytes, so the input comes back unchanged.
    EXPECT_EQ(strrep("ab", "a", "xy", out, 3), std::string("ab"));
    // With no buffer the input is returned.
    EXPECT_STREQ(strrep("ab", "a", "x", nullptr, 0), "ab");
}

// Each caller has its own buffer: results on several threads never mix.
TEST(Strrep, ThreadsKeepTheirOwnResults) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Four threads each make 2000 calls into their own stack buffer, counting mismatches in a
    // shared atomic.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            const std::string rep = "/thread" + std::to_string(t);
            char out[64];
            for (int i = 0; i < 2000; ++i)
                if (std::string(strrep("/x/song.sar", "/song", rep.c_str(), out, sizeof out)) !=
                    "/x" + rep + ".sar")
                    ++wrong;
        });
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace rftest
