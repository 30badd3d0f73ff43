// Songs read from their tags and stored in the drive database as a scan stores them.
#include "db/cnt/cnt_id3.h"
#include "db/cnt/cnt_taglib.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_setup_stmts.h"
#include "drive_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dbtest::Output;

constexpr u32 kDrive = 2;

// Each test gets drive kDrive from the environment, an open connection to that drive's database,
// statements prepared on it, and a device record whose root and root folder are both the drive's
// root; store() and row() both work on this one drive.
class TagStore : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        // The fixtures are copied from the folder CNT_TAGGED_DIR names, so without it no store()
        // could find its source file.
        ASSERT_NE(std::getenv("CNT_TAGGED_DIR"), nullptr) << "the fixtures come from make_tagged.sh";
        addDrive(kDrive);
        ASSERT_EQ(db_open_connection(ddbOf(kDrive).c_str(), &con), DBRC_OK);
        Output quiet;
        ASSERT_EQ(db_setup_stmts_prepare(&stmts, con, 1), DBRC_OK);
        drive = db_alloc_dev_rec();
        drive->deviceID = kDrive;
        drive->device_root = db_alloc_rec_string(rootOf(kDrive).c_str());
        drive->root_folder = db_alloc_rec_string(rootOf(kDrive).c_str());
    }
    void TearDown() override {
        // The statements are finalized before the connection they were prepared on is closed.
        db_setup_stmts_finalize(&stmts);
        db_close_connection(con);
        db_free_dev_rec(drive);
        DriveEnv::TearDown();
    }

    // Copies a fixture to folder/name on the drive and stores it with the reader for its kind.
    int store(const char *fixture, const std::string &where, u32 id) {
        // The path is relative to the drive root: "Music/v23.mp3" lands at root/Music/v23.mp3, and
        // row() shows it stored as "/Music/v23.mp3".
        const fs::path path = rootOf(kDrive) / where;
        fs::create_directories(path.parent_path());
        fs::copy_file(std::string(std::getenv("CNT_TAGGED_DIR")) + "/" + fixture, path,
                      fs::copy_options::overwrite_existing);
        // The copy's own byte size is what the reader is given as the file size.
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0);
        Output quiet;
        // Only ".mp3" goes to the ID3 reader; every other extension goes to the TagLib reader.
        // Both take the same arguments, so the conditional picks the function and calls it once,
        // with 1234 stored as file_modified and id as songid.
        const bool mp3 = path.extension() == ".mp3";
        return (mp3 ? cnt_add_id3_song_rec : cnt_add_tag_song_rec)(con, stmts.song_insert_stmt,
                                                                   stmts.song_modified_stmt, drive, path.c_str(),
                                                                   static_cast<u64>(info.st_size), 1234, id, false);
    }

    std::vector<std::string> row(u32 id) const {
        // The columns are joined with '|' into one string, so a whole row compares as a single
        // vector element.
        return onDrive(kDrive, "SELECT file_path || '|' || title || '|' || artist || '|' || genre || '|' || "
                               "file_format || '|' || release_date || '|' || track_num || '|' || playtime || '|' || "
                               "bpm || '|' || bpm_type || '|' || session || '|' || file_modified FROM Songs WHERE "
                               "songid=" +
                                   std::to_string(id) + ";");
    }

    sqlite3 *con = nullptr;
    DbSetupStmts stmts{};
    DbDevRec *drive = nullptr;
};

TEST_F(TagStore, ReadersStoreCompletedRows) {
    // A new row makes store() return 0.
    EXPECT_EQ(store("v23.mp3", "Music/v23.mp3", 1), 0);
    // The play time is the deck's length of the song, not its TLEN (215000) or its track
    // duration without the priming frames (3023).
    EXPECT_EQ(row(1), (std::vector<std::string>{"/Music/v23.mp3|Caf\xc3\xa9 Title|Artist|House|MP3|2010|3|3056|"
                                                "128.0|1|0|1234"}));
    EXPECT_EQ(store("cover.m4a", "Music/cover.m4a", 2), 0);
    EXPECT_EQ(row(2), (std::vector<std::string>{"/Music/cover.m4a|M4A Title|M4A Artist|~~Unknown~~|MP4|2011|4|3041|"
                                                "9999.0|0|0|1234"}));
    // A recording found in the session folder is a session.
    EXPECT_EQ(store("riffinfo.wav", "Quilo4_Sessions/DJ_z.wav", 3), 0);
    EXPECT_EQ(row(3), (std::vector<std::string>{"/Quilo4_Sessions/DJ_z.wav|DJ_z|~~Unknown~~|~~Unknown~~|WAV|0|0|3000|"
                                                "9999.0|0|1|1234"}));
    // Stored again, the row is updated in place.
    EXPECT_EQ(store("v24.mp3", "Music/v23.mp3", 4), 1);
    // The second store passed id 4 and returned 1, yet the row keeps songid 1 and takes the title
    // read from v24.mp3.
    EXPECT_EQ(onDrive(kDrive, "SELECT songid || '|' || title FROM Songs WHERE file_path='/Music/v23.mp3';"),
              (std::vector<std::string>{"1|\xc3\x9c" "ber Title"}));
}

TEST_F(TagStore, UnreadableFilesStoreNothing) {
    EXPECT_EQ(store("corrupt.mp3", "Music/corrupt.mp3", 1), -1);
    // A PNG named ".flac" goes to the TagLib reader and is refused; the count then shows neither
    // failed store left a row.
    EXPECT_EQ(store("huge.png", "Music/huge.flac", 2), -1);
    EXPECT_EQ(onDrive(kDrive, "SELECT count(*) FROM Songs;"), (std::vector<std::string>{"0"}));
}

} // namespace
