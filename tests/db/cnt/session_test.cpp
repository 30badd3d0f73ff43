// Recorded sessions as songs of their drive and of the local database.
#include "db/cnt/cnt_session.h"

#include "cnt_test_support.h"
#include "db/drives/db_ids.h"
#include "drive_env.h"
#include "support/runtool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dbtest::Connection;
using dbtest::Output;

// The drive every test here registers and passes to each session call; a song's id on it is
// combined with this number by db_make_unique_id to key the local database.
constexpr u32 kDrive = 3;

// Creates the sessions folder before writing, since the WAV writer is handed only a file path.
// 44100 frames make one second here: the first test reads back a play time of 1000 ms and a bit
// rate of 1411200, which is 44100 × 32 bits a frame.
void writeWav(const fs::path &path, u32 frames) {
    fs::create_directories(path.parent_path());
    cnttest::writeSilentWav(path.string(), frames);
}

// Every test starts from a drive that already holds song 1, so the first recording added takes id
// 2.
class Sessions : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(kDrive);
        addSong(kDrive, dbtest::SongRow(1, "/Music/a.mp3"));
    }
    // The folder under the drive's root where recordings are looked for; the names handed to add
    // are taken relative to it.
    fs::path sessions() const { return rootOf(kDrive) / "Quilo4_Sessions"; }
    // Returns the new song id of the recording, or 0 when the name is refused.
    u32 add(const char *name) {
        Output quiet;
        return db_add_ddb_session_rec(name, kDrive);
    }
};

// One second of audio gives playtime 1000 and bitrate 1411200. The row has session 1, 40 bytes of
// triggers with every cursor zero, a NULL analysis_hash, the "~~Unknown~~" artist and bpm_type 0.
TEST_F(Sessions, RecordingBecomesASongWithZeroCursorsAndNoHash) {
    writeWav(sessions() / "DJ_x.wav", 44100);
    const u32 id = add("DJ_x.wav");
    ASSERT_EQ(id, 2u) << "the next free id of the drive";
    // The stock shell reads the row: nothing in it needs the library.
    const orvtest::TempDir scratch;
    const std::string out = scratch.file("out");
    // sqlite3 prints the columns joined by '|' with a newline after the row, so the expected text
    // is "DJ_x|1|40|1\n".
    ASSERT_EQ(orvtest::runTool({"sqlite3", ddbOf(kDrive),
                                "SELECT title, session, length(triggers), analysis_hash IS NULL FROM Songs WHERE "
                                "songid=2;"},
                               out),
              0);
    const std::vector<unsigned char> text = orvtest::readFileBytes(out);
    EXPECT_EQ(std::string(text.begin(), text.end()), "DJ_x|1|40|1\n");
    EXPECT_EQ(onDrive(kDrive, "SELECT file_path || '|' || file_format || '|' || playtime || '|' || bitrate || '|' || "
                              "artist || '|' || bpm_type FROM Songs WHERE songid=2;"),
              (std::vector<std::string>{"/Quilo4_Sessions/DJ_x.wav|wav|1000|1411200|~~Unknown~~|0"}));
}

// Only a name that is a regular file directly inside the folder is taken. A missing file, a
// symlink, a directory, a path leaving the folder, "..", an empty name, a subpath and null each
// return 0, and the drive keeps its one song.
TEST_F(Sessions, OnlyPlainRegularFilesAreAdded) {
    // The writer names its files ".wav"; a recording may lose that.
    writeWav(sessions() / "take.wav", 4410);
    fs::rename(sessions() / "take.wav", sessions() / "take");
    writeWav(rootOf(kDrive) / "outside.wav", 4410);
    // The link points out of the folder at a valid WAV, so its refusal shows links are not
    // followed even to a good file.
    fs::create_symlink(rootOf(kDrive) / "outside.wav", sessions() / "link.wav");
    fs::create_directories(sessions() / "folder.wav");
    for (const char *name : {"missing.wav", "link.wav", "folder.wav", "../outside.wav", "..", "", "a/b.wav"})
        EXPECT_EQ(add(name), 0u) << name;
    EXPECT_EQ(add(nullptr), 0u);
    EXPECT_EQ(onDrive(kDrive, "SELECT count(*) FROM Songs;"), (std::vector<std::string>{"1"}));
    // A name without "." has no format.
    EXPECT_EQ(add("take"), 2u);
    EXPECT_EQ(onDrive(kDrive, "SELECT title || '|' || file_format FROM Songs WHERE songid=2;"),
              (std::vector<std::string>{"take|"}));
}

// Adding the same recording to the local database twice still leaves one row, and an id the drive
// lacks returns DBRC_DB_NOT_FOUND. Local rows are keyed by the id from db_make_unique_id, not by
// the drive's id.
TEST_F(Sessions, LocalRowIsReplacedWithItsSearchRow) {
    writeWav(sessions() / "DJ_y.wav", 44100);
    const u32 id = add("DJ_y.wav");
    ASSERT_NE(id, 0u);
    const std::string global = std::to_string(db_make_unique_id(id, kDrive));
    {
        Output quiet;
        EXPECT_EQ(db_add_ldb_session_rec(id, kDrive), DBRC_OK);
        EXPECT_EQ(db_add_ldb_session_rec(id, kDrive), DBRC_OK);
        EXPECT_EQ(db_add_ldb_session_rec(99, kDrive), DBRC_DB_NOT_FOUND);
    }
    EXPECT_EQ(onLocal("SELECT title || '|' || session || '|' || file_path FROM Songs WHERE songid=" + global + ";"),
              (std::vector<std::string>{"DJ_y|1|/Quilo4_Sessions/DJ_y.wav"}));
    // Exactly one match in SongSearch shows the second add replaced the search row rather than
    // adding another.
    EXPECT_EQ(onLocal("SELECT count(*) FROM SongSearch WHERE songid MATCH '" + global + "';"),
              (std::vector<std::string>{"1"}));
}

TEST_F(Sessions, DbctlAddsARecording) {
    writeWav(sessions() / "DJ_w.wav", 4410);
    const dbtest::ToolRun run = dbtest::runDbctl({"session-add", std::to_string(kDrive), "DJ_w.wav"});
    EXPECT_EQ(run.status, 0);
    // The decoder's debug lines come first; the id is the last line.
    ASSERT_GE(run.out.size(), 2u);
    // Searching back from size()-2 skips the final newline, so the substring is the last line:
    // "...\n2\n" gives "2\n".
    EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1), "2\n") << run.out;
    EXPECT_EQ(onLocal("SELECT title || '|' || session FROM Songs WHERE songid=" +
                      std::to_string(db_make_unique_id(2, kDrive)) + ";"),
              (std::vector<std::string>{"DJ_w|1"}));
    // A missing recording exits with 1, and drive 0 exits with 2.
    EXPECT_EQ(dbtest::runDbctl({"session-add", std::to_string(kDrive), "none.wav"}).status, 1);
    EXPECT_EQ(dbtest::runDbctl({"session-add", "0", "DJ_w.wav"}).status, 2);
}

} // namespace
