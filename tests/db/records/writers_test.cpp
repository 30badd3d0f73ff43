// The scan's song writer, playlists with their song lists, videos and drive rows.
#include "db/connect/db_connection.h"
#include "db/drives/db_setup_stmts.h"
#include "db/records/db_writers.h"
#include "db/drive_env.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using V = std::vector<std::string>;

// Opens drive 2's database and prepares the set-up statements on it; TearDown finalizes the
// statements before it closes the connection.
class Writers : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(2);
        ASSERT_EQ(db_open_connection(ddbOf(2).c_str(), &con), DBRC_OK);
        ASSERT_EQ(db_setup_stmts_prepare(&dss, con, 1), DBRC_OK);
    }
    void TearDown() override {
        db_setup_stmts_finalize(&dss);
        db_close_connection(con);
        DriveEnv::TearDown();
    }
    // A scanned song with a path under the drive.
    DbSongRec songAt(u32 id, const char *rel, const char *title) {
        // The absolute path lives in the member abs so that filepath stays valid while the record
        // is used; a second call overwrites it, so only one record from songAt is valid at a time.
        abs = rootOf(2).string() + rel;
        DbSongRec song{};
        song.songID = id;
        song.filepath = abs.data();
        song.title = const_cast<char *>(title);
        // 9999 stands out in the stored row, which shows that the writer stores the bpm it is
        // given.
        song.bpm = 9999.0f;
        song.m_time = 1234;
        return song;
    }
    // Returns 0 when a row is inserted and 1 when a listed row is updated; DBRC_DB_ERROR is
    // returned when the write fails.
    int add(const DbSongRec &song, bool modified = false) {
        dbtest::Output quiet;
        return db_run_add_ddb_song_stmt(con, dss.song_insert_stmt, dss.song_modified_stmt, rootOf(2).c_str(),
                                        rootOf(2).c_str(), &song, modified, 1);
    }

    sqlite3 *con = nullptr;
    DbSetupStmts dss{};
    std::string abs;
};

TEST_F(Writers, OnePathTwiceLeavesOneRow) {
    EXPECT_EQ(add(songAt(1, "/Music/a.mp3", "First")), 0);
    // The path is already listed, so the row keeps id 1 and takes the new title, and regen_confirm
    // drops to 0.
    EXPECT_EQ(add(songAt(2, "/Music/a.mp3", "Second")), 1);
    EXPECT_EQ(onDrive(2, "SELECT songid || ' ' || title || ' ' || regen_confirm || ' ' || file_path FROM Songs;"),
              (V{"1 Second 0 /Music/a.mp3"}));
}

TEST_F(Writers, AnIdCollisionFailsAndKeepsTheListedSong) {
    EXPECT_EQ(add(songAt(1, "/Music/a.mp3", "First")), 0);
    // Id 1 is taken by another path, so the insert fails and the first row stays as it was.
    EXPECT_EQ(add(songAt(1, "/Music/b.mp3", "Other")), DBRC_DB_ERROR);
    EXPECT_EQ(onDrive(2, "SELECT file_path || ' ' || title FROM Songs;"), (V{"/Music/a.mp3 First"}));
}

TEST_F(Writers, AChangedFileDropsItsAnalysisAndCursors) {
    EXPECT_EQ(add(songAt(1, "/Music/a.mp3", "Old")), 0);
    // 80 hex digits of 7 make a 40-byte triggers blob of 0x77 bytes, next to a hash, an error
    // count, a bad mark and a volume.
    dbtest::Connection(ddbOf(2)).exec("UPDATE Songs SET triggers=x'" + std::string(80, '7') +
                                      "', analysis_hash='" + dbtest::kHash +
                                      "', error_count=2, is_bad=1, volume_adj=3 WHERE songid=1;");
    // modified = true resets the analysis: 40 zero bytes of triggers, a NULL hash, and zero for
    // error_count and is_bad.
    EXPECT_EQ(add(songAt(1, "/Music/a.mp3", "New"), true), 1);
    EXPECT_EQ(onDrive(2, "SELECT title || ' ' || hex(triggers) || ' ' || quote(analysis_hash) || ' ' || error_count || "
                         "' ' || is_bad FROM Songs;"),
              (V{"New " + std::string(80, '0') + " NULL 0 0"}));
    // A change of a file that is not listed updates nothing: a failure, not a success.
    EXPECT_EQ(add(songAt(5, "/Music/unknown.mp3", "X"), true), DBRC_DB_ERROR);
}

TEST_F(Writers, NewSongsGetAZeroCursorBlob) {
    DbSongRec song = songAt(7, "/Music/c.mp3", "C");
    // With the art type set to on the drive, the cover path is stored relative to the drive, like
    // the song path.
    song.art_type = DB_ALBUM_ART_ON_DEV;
    std::string art = rootOf(2).string() + "/Covers/c.jpg";
    song.artpath = art.data();
    EXPECT_EQ(add(song), 0);
    // The 1 at the front is the check that triggers is exactly 40 zero bytes; a new row also gets
    // a NULL hash and regen_confirm 1.
    EXPECT_EQ(onDrive(2, "SELECT (length(triggers) = 40 AND hex(triggers) = hex(zeroblob(40))) || "
                         "' ' || album_art || ' ' || quote(analysis_hash) || ' ' || regen_confirm || ' ' || bpm FROM "
                         "Songs;"),
              (V{"1 /Covers/c.jpg NULL 1 9999.0"}));
}

TEST_F(Writers, FoundStatementsClearTheMark) {
    EXPECT_EQ(add(songAt(1, "/Music/a.mp3", "A")), 0);
    // The found statement for a path sets its row's regen_confirm to 0.
    EXPECT_EQ(db_run_found_stmt(dss.song_found_stmt, rootOf(2).c_str(), abs.c_str()), DBRC_OK);
    EXPECT_EQ(onDrive(2, "SELECT regen_confirm FROM Songs;"), (V{"0"}));
}

TEST_F(Writers, SongListsAsBlobs) {
    DbPlaylistRec pr{};
    pr.plID = db_make_unique_id(3, 2);
    std::string file = rootOf(2).string() + "/Lists/x.m3u";
    pr.filepath = file.data();
    pr.name = const_cast<char *>("Set's list");
    pr.modified = const_cast<char *>("2026-01-01_10-00");
    pr.modified_u32 = 77;
    // The second song is on drive 1023, so its drive needs all 10 bits of the devices entry.
    for (const u32 song : {db_make_unique_id(1, 2), db_make_unique_id(0x12345, 1023)})
        db_append_to_songlist(&pr.songlist, &pr.devicelist, &pr.list_length, song);
    ASSERT_EQ(db_add_ddb_plist_rec(con, rootOf(2).c_str(), &pr, true), DBRC_OK);
    // The id column holds the local id 3; the songs blob holds local ids as little-endian 32-bit
    // values (1 as 01000000, 0x12345 as 45230100) and the devices blob holds 0200 and FF03.
    EXPECT_EQ(onDrive(2, "SELECT id || ' ' || file_path || ' ' || title || ' ' || regen_confirm || ' ' || hex(songs) || "
                         "' ' || hex(devices) FROM Playlists;"),
              (V{"3 /Lists/x.m3u Set's list 1 0100000045230100 0200FF03"}));
    DbPlaylistRec read{};
    // Reading the blobs back combines each local id with its drive into the global id again.
    db_read_ddb_songlist(con, 3, &read);
    ASSERT_EQ(read.list_length, 2u);
    EXPECT_EQ(read.songlist[1], db_make_unique_id(0x12345, 1023));
    db_clear_plist_rec(&read);
    db_free_songlist(&pr.songlist);
    std::free(pr.devicelist);
    pr.devicelist = nullptr;
    pr.list_length = 0;
    // With the list emptied, the update stores four zero bytes in each blob.
    ASSERT_EQ(db_update_songlist(con, &pr), DBRC_OK);
    EXPECT_EQ(onDrive(2, "SELECT hex(songs) || ' ' || hex(devices) FROM Playlists;"), (V{"00000000 00000000"}));
}

TEST_F(Writers, LocalPlaylistIsOneTransaction) {
    DbPlaylistRec pr{};
    pr.plID = db_make_unique_id(4, 2);
    pr.name = const_cast<char *>("Mine");
    // A playlist with no songs adds no ListSongs rows.
    EXPECT_EQ(db_add_ldb_plist_rec(&pr, nullptr), 0);
    EXPECT_EQ(onLocal("SELECT COUNT(*) FROM ListSongs;"), (V{"0"}));
    pr.plID = db_make_unique_id(5, 2);
    for (const u32 song : {11u, 12u, 13u}) db_append_to_songlist(&pr.songlist, &pr.devicelist, &pr.list_length, song);
    EXPECT_EQ(db_add_ldb_plist_rec(&pr, nullptr), 0);
    // The songs are stored with song_order 1, 2 and 3, in the order they were appended.
    EXPECT_EQ(onLocal("SELECT group_concat(songid || ':' || song_order) FROM ListSongs WHERE plistid=" +
                      std::to_string(pr.plID) + ";"),
              (V{"11:1,12:2,13:3"}));
    // The same id again fails whole: no second set of ListSongs rows.
    {
        dbtest::Output quiet;
        // The second add of the same id returns -9 and leaves no ListSongs rows of its own behind.
        EXPECT_EQ(db_add_ldb_plist_rec(&pr, nullptr), -9);
    }
    EXPECT_EQ(onLocal("SELECT COUNT(*) FROM ListSongs;"), (V{"3"}));
    db_free_songlist(&pr.songlist);
    std::free(pr.devicelist);
}

TEST_F(Writers, DriveRowsAndVideos) {
    ASSERT_EQ(db_add_ddb_video_rec(con, rootOf(2).c_str(), (rootOf(2).string() + "/v.avi").c_str(), 99,
                                   db_make_unique_id(4, 2)),
              DBRC_OK);
    EXPECT_EQ(onDrive(2, "SELECT id || ' ' || file_path || ' ' || modified || ' ' || regen FROM Videos;"),
              (V{"4 /v.avi 99 1"}));
    DbDevRec dr{};
    std::string root = "/mnt/sdq1";
    dr.device_root = root.data();
    dr.root_folder = root.data();
    dr.name = const_cast<char *>("Q's");
    dr.dev_id_str = const_cast<char *>("uuid-q");
    dr.status = DB_DS_SETTING_UP_DB;
    dr.fileFormat = 1;
    // With an id of 0 the row is given id 3 here; the next call asks for id 700 and gets it.
    ASSERT_EQ(db_add_ldb_dev_rec(&dr, 0), DBRC_OK);
    ASSERT_EQ(db_add_ldb_dev_rec(&dr, 700), DBRC_OK);
    EXPECT_EQ(onLocal("SELECT id || ' ' || name || ' ' || status FROM Devices WHERE dev_id_str='uuid-q' ORDER BY id;"),
              (V{"3 Q's 2", "700 Q's 2"}));
    // Moving drive 700 to drive 3's root takes the root from drive 3.
    dr.deviceID = 700;
    dr.is_demo_device = true;
    // Drive 700 takes the root it shares with drive 3, which is left with an empty root_folder.
    ASSERT_EQ(db_update_ldb_dev_rec(&dr), DBRC_OK);
    EXPECT_EQ(onLocal("SELECT id || ' ' || root_folder || ' ' || is_demo_device FROM Devices WHERE dev_id_str='uuid-q' "
                      "ORDER BY id;"),
              (V{"3  0", "700 /mnt/sdq1 1"}));
    // The drive database's Device row is written from the same record, and the update that follows
    // replaces its root_folder.
    ASSERT_EQ(db_add_ddb_dev_rec(ddbOf(2).c_str(), &dr), DBRC_OK);
    dr.root_folder = const_cast<char *>("/mnt/new");
    ASSERT_EQ(db_update_ddb_dev_rec(ddbOf(2).c_str(), &dr), DBRC_OK);
    EXPECT_EQ(onDrive(2, "SELECT root_folder || ' ' || name FROM Device;"), (V{"/mnt/new Q's"}));
}

} // namespace
