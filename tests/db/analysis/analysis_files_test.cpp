// Analysis files already on a drive: taken over by hash, deleted with their rows when broken or
// asked for, and the hash lists a computer prepares.
#include "db/analysis/db_analysis.h"
#include "drive_env.h"
#include "snd/orvcorelib/songanalysis/record/analysis_support.h"

#include "sys/proc/verbose.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dbtest::kHash;
constexpr char kOtherHash[] = "fedcba9876543210fedcba9876543210";

// One analysed song saved once per program: its result and waveform files, plain and with an
// edited (fixed) tempo.
class SavedAnalysis {
  public:
    static const SavedAnalysis &get() {
        static const SavedAnalysis saved;
        return saved;
    }
    std::string sar(bool edited) const { return dir_.file(edited ? "edited.sar" : "plain.sar"); }
    std::string wfv(bool edited) const { return dir_.file(edited ? "edited.wfv" : "plain.wfv"); }
    std::string sek(bool edited) const { return dir_.file(edited ? "edited.sek" : "plain.sek"); }
    bool ok = true;
    float bpm = 0;

  private:
    SavedAnalysis() {
        orvtest::writeFileBytes(dir_.file("song.wav"), std::vector<unsigned char>(5000, 0x5A));
        satest::Record sa = satest::makeRecord();
        satest::analyse(sa.get(), satest::makeDrumSong(120.0, 20.0));
        bpm = sa->beatsPerMinute;
        std::string comment(1024, '\0');
        const std::string aud = dir_.file("song.wav");
        for (bool edited : {false, true}) {
            if (edited) songanalysis_setFixedBPM(sa.get(), 125.5f);
            // The save seals each seek-table file and records its checksum.
            const std::string s = sar(edited), w = wfv(edited), sek = this->sek(edited);
            orvtest::writeFileBytes(sek, std::vector<unsigned char>(300, 0x33));
            const songanalysis_filenames_struct names{sek.c_str(), s.c_str(), w.c_str(), aud.c_str()};
            ok =
                ok && songanalysis_saveResults(sa.get(), &names, 5, 127, 127, 420, comment.data(), 1024) == 0;
        }
    }
    orvtest::TempDir dir_;
};

struct SaFree {
    void operator()(songanalysis_struct *sa) const { songanalysis_destroy(sa); }
};

class AnalysisFiles : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        ASSERT_TRUE(SavedAnalysis::get().ok);
        addDrive(2);
        sa.reset(songanalysis_new(SONGANALYSIS_QUALITY_LOW, SONGANALYSIS_MODE_ONLINE, 1, 0, 0));
        ASSERT_NE(sa, nullptr);
    }
    std::string root() const { return rootOf(2).string(); }
    fs::path fileOf(const std::string &hash, const char *ext) const {
        return rootOf(2) / "Quilo4_Database" / "analysis" / hash.substr(0, 2) / (hash.substr(2) + ext);
    }
    // Puts the saved files (or junk as the result file) under hash, with a seek-table file.
    void placeFiles(const std::string &hash, bool edited = false, bool junk = false) const {
        fs::create_directories(fileOf(hash, ".sar").parent_path());
        if (junk) {
            orvtest::writeFileBytes(fileOf(hash, ".sar").string(), std::vector<unsigned char>(64, 0x41));
        } else {
            fs::copy_file(SavedAnalysis::get().sar(edited), fileOf(hash, ".sar"),
                          fs::copy_options::overwrite_existing);
        }
        fs::copy_file(SavedAnalysis::get().wfv(edited), fileOf(hash, ".wfv"),
                      fs::copy_options::overwrite_existing);
        fs::copy_file(SavedAnalysis::get().sek(edited), fileOf(hash, ".sek"),
                      fs::copy_options::overwrite_existing);
    }
    void writeSong(u32 id, const std::string &path, std::size_t bytes) const {
        fs::create_directories((rootOf(2) / path.substr(1)).parent_path());
        orvtest::writeFileBytes((rootOf(2) / path.substr(1)).string(), std::vector<unsigned char>(bytes, 7));
        addSong(2, dbtest::SongRow(id, path));
    }
    std::string local(u32 id, const std::string &column) const {
        const auto rows = onLocal("SELECT " + column + " FROM Songs WHERE songid=" +
                                  std::to_string(db_make_unique_id(id, 2)) + ";");
        return rows.empty() ? "<no row>" : rows[0];
    }
    std::string drive(u32 id, const std::string &column) const {
        return onDrive(2, "SELECT " + column + " FROM Songs WHERE songid=" + std::to_string(id) + ";").at(0);
    }
    void writeList(const std::string &text) const {
        std::ofstream(rootOf(2) / "Quilo4_Database" / "hashes.dat", std::ios::binary) << text;
    }
    bool listExists() const { return fs::exists(rootOf(2) / "Quilo4_Database" / "hashes.dat"); }
    // Imports the drive's hash list with the verbose lines on. Returns: what it printed.
    static std::string importVerbosely() {
        verbose = true;
        dbtest::Output captured;
        db_analysis_process_hash_helper(2);
        verbose = false;
        return captured.text();
    }

    std::unique_ptr<songanalysis_struct, SaFree> sa;
};

TEST_F(AnalysisFiles, ExistingFilesAreTakenOverWithTheirTempoType) {
    struct Case {
        bool edited;
        const char *type;
    };
    for (const Case c : {Case{false, "3"}, Case{true, "5"}}) {
        writeSong(c.edited ? 2 : 1, c.edited ? "/edited.mp3" : "/plain.mp3", 1000);
        const u32 id = c.edited ? 2 : 1;
        const std::string hash = c.edited ? kOtherHash : kHash;
        placeFiles(hash, c.edited);
        ASSERT_TRUE(
            db_apply_analysis_files(sa.get(), db_make_unique_id(id, 2), hash.c_str(), root().c_str()));
        EXPECT_EQ(sa->isOpened, 0u) << "the object is closed again";
        EXPECT_EQ(local(id, "is_analysed"), "1");
        EXPECT_EQ(drive(id, "analysis_hash"), hash);
        EXPECT_EQ(local(id, "bpm_type"), c.type);
        if (c.edited) {
            EXPECT_EQ(drive(id, "bpm_tapped"), "125.5");
            EXPECT_EQ(local(id, "bpm_tapped"), "125.0");
        }
    }
}

TEST_F(AnalysisFiles, NoFilesNoTakeOver) {
    addSong(2, dbtest::SongRow(1, "/x.mp3"));
    EXPECT_FALSE(db_apply_analysis_files(sa.get(), db_make_unique_id(1, 2), kHash, root().c_str()));
    EXPECT_FALSE(db_apply_analysis_files(sa.get(), db_make_unique_id(1, 2), "../../etc", root().c_str()));
    EXPECT_EQ(local(1, "is_analysed"), "0");
}

// A broken result file is not taken over: its files and rows go, so the song is analysed again.
TEST_F(AnalysisFiles, ABrokenResultFileIsDeletedWithItsRows) {
    addSong(2, dbtest::SongRow(1, "/x.mp3"));
    placeFiles(kHash, false, true);
    EXPECT_FALSE(db_apply_analysis_files(sa.get(), db_make_unique_id(1, 2), kHash, root().c_str()));
    for (const char *ext : {".sar", ".wfv", ".sek"}) EXPECT_FALSE(fs::exists(fileOf(kHash, ext))) << ext;
    EXPECT_EQ(local(1, "is_analysed"), "0");
}

// Counts the times text occurs in printed.
std::size_t occurrences(const std::string &printed, const std::string &text) {
    std::size_t n = 0;
    for (std::size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1)) ++n;
    return n;
}

// Files that do not fit the song beside a sound result file are not taken over: the refusal
// says why, and the files and rows go so that the song is analysed again.
TEST_F(AnalysisFiles, FilesThatDoNotFitTheirSongAreNotTakenOver) {
    struct Case {
        const char *name;
        std::function<void(const fs::path &sar, const fs::path &sek, const fs::path &wfv)> spoil;
        const char *why;
    };
    const auto flipByte = [](const fs::path &file, std::size_t at) {
        std::vector<unsigned char> bytes = orvtest::readFileBytes(file.string());
        bytes.at(at) ^= 0x01;
        orvtest::writeFileBytes(file.string(), bytes);
    };
    // The song file holds 1000 bytes: two trunks of frames at the most.
    const auto trunks = [](const fs::path &sek, std::size_t n) {
        std::vector<unsigned char> bytes(24 + n * 2056 + 4, 0);
        orvtest::writeFileBytes(sek.string(), bytes);
    };
    const std::vector<Case> cases{
        {"a seek table of another song", [&](auto &, auto &sek, auto &) { flipByte(sek, 40); },
         "their checksums do not match"},
        {"a waveform of another song", [&](auto &, auto &, auto &wfv) { flipByte(wfv, 30); },
         "their checksums do not match"},
        {"a changed result file", [&](auto &sar, auto &, auto &) { flipByte(sar, fs::file_size(sar) - 20); },
         "their checksums do not match"},
        {"a seek table of more trunks than the song has frames", [&](auto &, auto &sek, auto &) { trunks(sek, 3); },
         "the seek-table file is larger than the song's frames can need"},
        {"a seek table of 40,000 trunks", [&](auto &, auto &sek, auto &) { trunks(sek, 40000); },
         "the seek-table file is larger than the song's frames can need"},
        {"no seek table", [](auto &, auto &sek, auto &) { fs::remove(sek); }, "the seek-table file is missing"},
        {"a result file of 2 MB", [](auto &sar, auto &, auto &) { fs::resize_file(sar, 2 << 20); },
         "the result file is too large"},
        // The analysis of a 20 s song made room for five minutes: a point a millisecond, a minute more.
        {"a waveform file longer than the analysis made room for",
         [](auto &, auto &, auto &wfv) { fs::resize_file(wfv, 8ull * (7 * 60) * 1000); },
         "the waveform file is larger than the song's length can need"},
    };
    writeSong(1, "/Music/song.mp3", 1000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        placeFiles(kHash);
        c.spoil(fileOf(kHash, ".sar"), fileOf(kHash, ".sek"), fileOf(kHash, ".wfv"));
        std::string printed;
        {
            dbtest::Output captured;
            EXPECT_FALSE(db_apply_analysis_files(sa.get(), db_make_unique_id(1, 2), kHash, root().c_str()));
            printed = captured.text();
        }
        EXPECT_NE(printed.find(std::string("DB: The analysis files of ") + kHash + " are not taken over: " + c.why),
                  std::string::npos)
            << printed;
        EXPECT_EQ(sa->isOpened, 0u);
        for (const char *ext : {".sar", ".wfv", ".sek"}) EXPECT_FALSE(fs::exists(fileOf(kHash, ext))) << ext;
        EXPECT_EQ(local(1, "is_analysed"), "0");
        EXPECT_EQ(drive(1, "analysis_hash"), "<null>");
    }
    // The same files unspoilt are taken over.
    placeFiles(kHash);
    EXPECT_TRUE(db_apply_analysis_files(sa.get(), db_make_unique_id(1, 2), kHash, root().c_str()));
    EXPECT_EQ(local(1, "is_analysed"), "1");
}

// Without the song's file there is nothing the files could be checked against: they are
// neither taken over nor deleted.
TEST_F(AnalysisFiles, FilesOfASongWhoseFileIsGoneAreNotTakenOver) {
    addSong(2, dbtest::SongRow(1, "/Music/gone.mp3"));
    placeFiles(kHash);
    std::string printed;
    {
        dbtest::Output captured;
        EXPECT_FALSE(db_apply_analysis_files(sa.get(), db_make_unique_id(1, 2), kHash, root().c_str()));
        printed = captured.text();
    }
    EXPECT_NE(printed.find("not taken over: the song's file cannot be read"), std::string::npos) << printed;
    for (const char *ext : {".sar", ".wfv", ".sek"}) EXPECT_TRUE(fs::exists(fileOf(kHash, ext))) << ext;
    EXPECT_EQ(local(1, "is_analysed"), "0");
}

// Ten songs listed with one hash: its files' checksums are read once, each song still takes the
// analysis; a hash whose files were refused is not looked at again.
TEST_F(AnalysisFiles, AHashListChecksAHashOnceForAllItsSongs) {
    std::string list = "Hash Helper v1\n";
    for (u32 id = 1; id <= 20; ++id) {
        const std::string path = "/Music/s" + std::to_string(id) + ".mp3";
        writeSong(id, path, 1000);
        list += path.substr(1) + "\t" + (id <= 10 ? kHash : kOtherHash) + "\tx\t1000\t0\n";
    }
    placeFiles(kHash);
    placeFiles(kOtherHash);
    std::vector<unsigned char> crafted(24 + 40000 * 2056 / 64, 0); // a table for far more frames than 1000 bytes hold
    orvtest::writeFileBytes(fileOf(kOtherHash, ".sek").string(), crafted);
    writeList(list);
    const std::string printed = importVerbosely();
    EXPECT_EQ(occurrences(printed, "DB: Checking the checksums of the analysis files"), 1u) << printed.substr(0, 3000);
    EXPECT_EQ(occurrences(printed, "BAK: Found an analysis file"), 11u) << printed.substr(0, 3000);
    EXPECT_EQ(occurrences(printed, std::string("DB: The analysis files of ") + kOtherHash + " are not taken over"), 1u);
    for (u32 id = 1; id <= 20; ++id) EXPECT_EQ(local(id, "is_analysed"), id <= 10 ? "1" : "0") << id;
    EXPECT_FALSE(fs::exists(fileOf(kOtherHash, ".sek")));
    EXPECT_TRUE(fs::exists(fileOf(kHash, ".sek")));
}

// Lines longer than a path can be, and lines past the most songs a drive holds, are not read.
TEST_F(AnalysisFiles, AHashListIsReadWithinItsBounds) {
    writeSong(1, "/Music/good.mp3", 1000);
    writeSong(2, "/Music/late.mp3", 1000);
    placeFiles(kHash);
    const std::string good = std::string("Music/good.mp3\t") + kHash + "\tx\t1000\t0\n";
    std::string list = "Hash Helper v1\n" + std::string(1 << 20, 'x') + "\n" + good + good;
    for (int i = 2; i < 65536; ++i) list += "\n";
    list += std::string("Music/late.mp3\t") + kHash + "\tx\t1000\t0\n";
    writeList(list);
    std::string printed;
    {
        dbtest::Output captured;
        db_analysis_process_hash_helper(2);
        printed = captured.text();
    }
    EXPECT_EQ(local(1, "is_analysed"), "1") << "the line after the long one is read";
    EXPECT_EQ(local(2, "is_analysed"), "0") << "past the most songs a drive holds";
    EXPECT_NE(printed.find("hashes.dat lists more songs than a drive holds; the rest is not read"), std::string::npos)
        << printed.substr(0, 2000);
    EXPECT_FALSE(listExists());
}

// Every song with the hash is unanalysed, not only the first; a file already gone is no error.
TEST_F(AnalysisFiles, DeletingAHashResetsEverySongWithIt) {
    for (u32 id : {1u, 2u, 3u}) {
        dbtest::SongRow row(id, "/s" + std::to_string(id) + ".mp3");
        row.hash = id == 3 ? kOtherHash : kHash;
        addSong(2, row);
    }
    addAnalysis(2, kHash);
    addAnalysis(2, kOtherHash);
    ASSERT_EQ(dbtest::Connection(ldbPath()).exec("UPDATE Songs SET is_analysed=1;"), SQLITE_OK);
    placeFiles(kHash);
    fs::remove(fileOf(kHash, ".sek"));

    testing::internal::CaptureStderr();
    EXPECT_EQ(db_delete_analysis_info_and_files(2, kHash), DBRC_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(local(1, "is_analysed"), "0");
    EXPECT_EQ(local(2, "is_analysed"), "0");
    EXPECT_EQ(local(3, "is_analysed"), "1");
    EXPECT_EQ(drive(1, "analysis_hash"), "<null>");
    EXPECT_EQ(drive(3, "analysis_hash"), kOtherHash);
    EXPECT_EQ(onDrive(2, "SELECT hash FROM SongAnalysis;"), std::vector<std::string>{kOtherHash});
    for (const char *ext : {".sar", ".wfv"}) EXPECT_FALSE(fs::exists(fileOf(kHash, ext))) << ext;
}

TEST_F(AnalysisFiles, AHashListTakesOverWhatMatchesTheDrive) {
    writeSong(1, "/Music/good.mp3", 1000);
    writeSong(2, "/Music/resized.mp3", 1000);
    writeSong(3, "/Music/failed.mp3", 1000);
    writeSong(4, "/Music/bad-hash.mp3", 1000);
    writeSong(5, "/Music/no-size.mp3", 1000);
    placeFiles(kHash);
    writeList(std::string("Hash Helper v1\r\n") + "Music/good.mp3\t" + kHash + "\tx\t1000\t0\r\n" +
              "Music/resized.mp3\t" + kHash + "\tx\t999\t0\n" + "Music/failed.mp3\t" + kOtherHash +
              "\tx\t1000\t1\n" + "Music/bad-hash.mp3\t../" + std::string(kHash).substr(3) + "\tx\t1000\t0\n" +
              "Music/no-size.mp3\t" + kHash + "\tx\t\t0\n" + "Music/missing.mp3\t" + kHash +
              "\tx\t1000\t0\n" + "../drive1/Music/good.mp3\t" + kHash + "\tx\t1000\t0\n" + "\n" +
              "Music/good.mp3\thash_error\tx\t1000\t0\n");
    {
        dbtest::Output quiet;
        db_analysis_process_hash_helper(2);
    }
    EXPECT_FALSE(listExists());
    EXPECT_EQ(local(1, "is_analysed"), "1");
    EXPECT_EQ(local(2, "is_analysed"), "0") << "the size differs";
    EXPECT_EQ(local(3, "is_analysed"), "<no row>") << "marked bad";
    EXPECT_EQ(drive(3, "error_text"), "Tarvelo analysis failed");
    EXPECT_EQ(local(4, "is_analysed"), "0");
    EXPECT_EQ(local(5, "is_analysed"), "0");
}

TEST_F(AnalysisFiles, AHashListWithAnotherHeaderIsLeftAlone) {
    writeSong(1, "/Music/good.mp3", 1000);
    placeFiles(kHash);
    for (const std::string &text :
         {std::string("Hash Helper v2\nMusic/good.mp3\t") + kHash + "\tx\t1000\t0\n",
          std::string("Hash Helper v1")}) {
        writeList(text);
        db_analysis_process_hash_helper(2);
        EXPECT_TRUE(listExists()) << text;
        EXPECT_EQ(local(1, "is_analysed"), "0") << text;
    }
}

// Listed again and again, a song and hash load their analysis files once; another hash of the
// song, or another song, still counts.
TEST_F(AnalysisFiles, AHashListTakesUpASongAndHashOnce) {
    writeSong(1, "/Music/good.mp3", 1000);
    writeSong(2, "/Music/other.mp3", 1000);
    placeFiles(kHash);
    placeFiles(kOtherHash);
    const std::string good = std::string("Music/good.mp3\t") + kHash + "\tx\t1000\t0\n";
    std::string list = "Hash Helper v1\n";
    for (int i = 0; i < 200; ++i) list += good;
    list += std::string("/Music/good.mp3\t") + kOtherHash + "\tx\t1000\t0\n" + good;
    list += std::string("Music/other.mp3\t") + kHash + "\tx\t1000\t0\n" + good;
    writeList(list);
    const std::string printed = importVerbosely();
    EXPECT_EQ(occurrences(printed, "BAK: Found an analysis file"), 3u) << printed.substr(0, 2000);
    EXPECT_FALSE(listExists());
    EXPECT_EQ(drive(1, "analysis_hash"), kOtherHash) << "the later hash of the song was taken up";
    EXPECT_EQ(local(2, "is_analysed"), "1");
}

// A stop asked for during a long list ends the import before its next line; the list stays for
// the next time. Each of its songs loads analysis files, so the whole list takes seconds.
TEST_F(AnalysisFiles, AHashListStopsWhenAsked) {
    constexpr u32 kSongs = 600;
    placeFiles(kHash);
    std::string list = "Hash Helper v1\n";
    fs::create_directories(rootOf(2) / "Music");
    for (u32 id = 1; id <= kSongs; ++id) {
        const std::string path = "Music/s" + std::to_string(id) + ".mp3";
        orvtest::writeFileBytes((rootOf(2) / path).string(), std::vector<unsigned char>(1000, 7));
        list += path + "\t" + kHash + "\tx\t1000\t0\n";
    }
    writeList(list);
    // The songs' rows in one statement a database: a connection per song takes longer than the test.
    const std::string songs = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(kSongs) + ") ";
    ASSERT_EQ(dbtest::Connection(ddbOf(2)).exec(
                  songs + "INSERT INTO Songs (songid, file_path, title, is_bad, regen_confirm, session, triggers) "
                          "SELECT i, '/Music/s' || i || '.mp3', 'Title', 0, 0, 0, zeroblob(40) FROM n;"),
              SQLITE_OK);
    ASSERT_EQ(dbtest::Connection(ldbPath()).exec(
                  songs + "INSERT INTO Songs (songid, file_path, title, is_analysed, session) SELECT " +
                  std::to_string(db_make_unique_id(0, 2)) + " + i, '/Music/s' || i || '.mp3', 'Title', 0, 0 FROM n;"),
              SQLITE_OK);
    const auto analysed = [this] {
        return std::stoul(onLocal("SELECT count(*) FROM Songs WHERE is_analysed = 1;").at(0));
    };
    std::atomic<bool> stop{false}, done{false};
    std::thread import([&stop, &done] {
        db_analysis_process_hash_helper(2, &stop, nullptr);
        done = true;
    });
    // Bounded by the import's own end.
    while (!done && analysed() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    import.join();
    EXPECT_LT(analysed(), kSongs);
    EXPECT_TRUE(listExists());

    // Asked before it starts, it takes up nothing.
    EXPECT_EQ(dbtest::Connection(ldbPath()).exec("UPDATE Songs SET is_analysed = 0;"), SQLITE_OK);
    const std::atomic<bool> unload{true};
    db_analysis_process_hash_helper(2, nullptr, &unload);
    EXPECT_EQ(analysed(), 0u);
    EXPECT_TRUE(listExists());
}

} // namespace
