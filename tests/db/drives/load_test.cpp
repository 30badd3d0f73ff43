// A drive merged into the local database (full copy, new entries, verification), its rows
// removed again by deleting or by rebuilding Songs, and the throttled refresh.
#include "db/connect/db_drive_policy.h"
#include "db/connect/db_open_con.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_load.h"
#include "db/records/db_writers.h"
#include "db/schema/db_schema.h"
#include "db/drive_env.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <gtest/gtest.h>

namespace {

using dbtest::kHash;
using dbtest::SongRow;
using V = std::vector<std::string>;

constexpr u32 kDrive = 3;

class Load : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(kDrive);
    }
    // Adds drive songs first..last with paths "/m/<id>.mp3" and titles "T<id>" (with local,
    // also their local rows), in one statement each.
    void addSongs(u32 first, u32 last, bool local = false, const std::string &extra = "") const {
        const std::string ids = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i+1 FROM n "
                                "WHERE i < " + std::to_string(last) + ") ";
        onDriveRun(ids + "INSERT INTO Songs (songid, file_path, title, artist, album, genre, bpm, bpm_tapped, bpm_type, "
                         "playtime, file_format, bitrate, track_num, comments, release_date, art_type, album_art, "
                         "error_count, is_bad, analysis_hash, regen_confirm, session, triggers, volume_adj) SELECT i, "
                         "'/m/'||i||'.mp3', 'T'||i, 'Artist', 'Album', 'Genre', 120.5, 121.0, 3, 200000, 'mp3', 320, 7, "
                         "'Comment', 1999, 0, '', 0, 0, NULL, 0, 0, zeroblob(40), 90 FROM n;");
        if (!extra.empty())
            onDriveRun("UPDATE Songs SET " + extra + " WHERE songid BETWEEN " + std::to_string(first) + " AND " +
                       std::to_string(last) + ";");
        if (!local) return;
        onLocalRun(ids + "INSERT INTO Songs (songid, file_path, title, artist, album, track_num, genre, bpm, bpm_tapped, "
                         "bpm_type, playtime, comments, is_analysed, session) SELECT (" + std::to_string(kDrive) +
                   "<<22)+i, '/m/'||i||'.mp3', 'T'||i, 'Artist', 'Album', 7, 'Genre', 120.5, 121.0, 3, 200000, "
                   "'Comment', 0, 0 FROM n;");
    }
    void onDriveRun(const std::string &sql) const { ASSERT_EQ(dbtest::Connection(ddbOf(kDrive)).exec(sql), SQLITE_OK) << sql; }
    void onLocalRun(const std::string &sql) const { ASSERT_EQ(dbtest::Connection(ldbPath()).exec(sql), SQLITE_OK) << sql; }
    // The local songs of the drive as "drive id|title|is_analysed".
    V localSongs() const {
        return onLocal("SELECT (songid & 4194303)||'|'||title||'|'||is_analysed FROM Songs WHERE songid > " +
                       std::to_string(db_device_id_floor(kDrive)) + " AND songid < " +
                       std::to_string(db_device_id_ceiling(kDrive)) + " ORDER BY songid;");
    }
    // The good drive songs as the local rows should show them.
    V driveSongs() const {
        return onDrive(kDrive, "SELECT songid||'|'||title||'|'||(ifnull(length(analysis_hash),0) > 1) FROM Songs "
                               "WHERE is_bad=0 ORDER BY songid;");
    }
    dbRtnCode load(bool new_entries) {
        dbtest::Output quiet;
        return db_load_device(kDrive, new_entries);
    }
};

TEST_F(Load, FullCopyTakesEveryGoodSongAndItsAnalysisState) {
    addSongs(1, 250);
    onDriveRun("UPDATE Songs SET is_bad=1 WHERE songid IN (7, 130);"
               "UPDATE Songs SET analysis_hash='" + std::string(kHash) + "' WHERE songid=3;"
               "UPDATE Songs SET analysis_hash='x' WHERE songid=4;"
               "UPDATE Songs SET analysis_hash='' WHERE songid=5;");
    ASSERT_EQ(load(false), DBRC_OK);
    EXPECT_EQ(localSongs(), driveSongs());
    EXPECT_EQ(localSongs().size(), 248u);
    EXPECT_EQ(onLocal("SELECT is_analysed FROM Songs WHERE songid IN (" + std::to_string(db_make_unique_id(3, kDrive)) +
                      "," + std::to_string(db_make_unique_id(4, kDrive)) + ") ORDER BY songid;"),
              (V{"1", "0"}));
    EXPECT_EQ(onLocal("SELECT status FROM Devices WHERE id=3;"), V{"4"});
}

// New entries continue after each batch's own rows: a song of the drive that is already local
// above the new ones must not make the copy skip them.
TEST_F(Load, NewEntriesCopyOnlyMarkedRowsAndClearTheirMarks) {
    addSongs(500, 500, true);
    addSongs(1, 150, false, "regen_confirm=1");
    onDriveRun("UPDATE Songs SET regen_confirm=1, is_bad=1 WHERE songid=20;");
    ASSERT_EQ(load(true), DBRC_OK);
    EXPECT_EQ(localSongs(), driveSongs());
    EXPECT_EQ(onDrive(kDrive, "SELECT songid FROM Songs WHERE regen_confirm=1;"), V{"20"}) << "a bad song keeps its mark";
    // A second merge of new entries finds nothing more to add.
    ASSERT_EQ(load(true), DBRC_OK);
    EXPECT_EQ(localSongs().size(), 150u);
}

// A restart: the local database kept the drive's songs of the last run, the drive changed since.
TEST_F(Load, VerifyMakesTheLocalRowsEqualToTheDrive) {
    addSongs(1, 450, true);
    onDriveRun("DELETE FROM Songs WHERE songid=10;"                      // deleted
               "UPDATE Songs SET title='Retagged' WHERE songid=220;"    // retagged
               "UPDATE Songs SET is_bad=1 WHERE songid=300;");           // gone bad
    onLocalRun("DELETE FROM Songs WHERE songid=" + std::to_string(db_make_unique_id(55, kDrive)) + ";"); // new below
    addSongs(451, 700);                                                // new above the local maximum
    ASSERT_EQ(load(false), DBRC_OK);
    EXPECT_EQ(localSongs(), driveSongs());
    EXPECT_EQ(onLocal("SELECT title FROM Songs WHERE songid=" + std::to_string(db_make_unique_id(220, kDrive)) + ";"),
              V{"Retagged"});
    EXPECT_EQ(onLocal("SELECT count(*) FROM SongSearch;"), onLocal("SELECT count(*) FROM Songs;"));
}

// A merge reads the drive in batches and windows of ids through the drive views: each must read
// its own rows only, or a merge grows with the square of the drive's size. Counted in SQLite's
// virtual machine steps, so the load of the machine does not matter.
TEST_F(Load, DriveViewsReadOnlyTheIdRangeAsked) {
    addSongs(1, 4000);
    onDriveRun("INSERT INTO Videos (id, file_path, modified, regen) SELECT songid, file_path, 1, 1 FROM Songs;");
    const DbOpenCon con(ddbOf(kDrive).c_str(), true, rootOf(kDrive).c_str());
    ASSERT_EQ(con.result(), DBRC_OK);
    {
        dbtest::Output quiet;
        ASSERT_EQ(db_detail::createDriveViews(con.get(), kDrive, db_detail::DriveRows::songs), SQLITE_OK);
    }
    // Returns: the steps of sql with ?1 = from, or -1 when it fails.
    const auto steps = [&](const char *sql, int from) -> long {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(con.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) return -1;
        sqlite3_bind_int(stmt, 1, from);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        const long counted = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 0);
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE ? counted : -1;
    };
    const char *const shapes[] = {
        // a copy batch: from an id on, in id order, a hundred
        "SELECT max(songid) FROM (SELECT songid FROM DriveSongs WHERE is_bad=0 AND songid >= ?1 ORDER BY songid "
        "LIMIT 100);",
        // a verify window
        "SELECT count(*) FROM DriveSongs WHERE songid >= ?1 AND songid < ?1 + 200 AND is_bad = 0;",
        "SELECT count(*) FROM DriveVideos WHERE id >= ?1 AND id < ?1 + 200;",
    };
    for (const char *sql : shapes) {
        const long first = steps(sql, 1), last = steps(sql, 3801);
        ASSERT_GT(first, 0) << sql;
        EXPECT_LT(last, 2 * first) << sql << ": the drive's last ids cost " << last << " steps, its first " << first;
    }
}

TEST_F(Load, VideosAndPlaylistsFollowTheSongs) {
    addSongs(1, 3);
    onDriveRun("INSERT INTO Videos (id, file_path, modified, regen) VALUES (1, '/v1.avi', 1, 1), (2, '/v2.avi', 1, 0);"
               "INSERT INTO Playlists (id, file_path, title, regen_confirm, modified, modified_u32, songs, devices) "
               "VALUES (4, '/p.m3u', 'P', 1, 'm', 9, x'0300000001000000', x'03000300');");
    ASSERT_EQ(load(false), DBRC_OK);
    EXPECT_EQ(onLocal("SELECT (id & 4194303)||file_path FROM Videos ORDER BY id;"), (V{"1/v1.avi", "2/v2.avi"}));
    const std::string plist = std::to_string(db_make_unique_id(4, kDrive));
    EXPECT_EQ(onLocal("SELECT file_path||'|'||title FROM Playlists WHERE id=" + plist + ";"),
              V{rootOf(kDrive).string() + "/p.m3u|P"});
    EXPECT_EQ(onLocal("SELECT songid & 4194303 FROM ListSongs WHERE plistid=" + plist + " ORDER BY 1;"), (V{"1", "3"}));
    // Loaded again (a rescan without an unload): the same rows, no clash.
    ASSERT_EQ(load(false), DBRC_OK);
    EXPECT_EQ(onLocal("SELECT count(*) FROM Videos;"), V{"2"});
    EXPECT_EQ(onLocal("SELECT count(*) FROM ListSongs;"), V{"2"});
}

TEST_F(Load, NewPlaylistWaitsForItsSongList) {
    addSongs(1, 2, false, "regen_confirm=1");
    onDriveRun("INSERT INTO Playlists (id, file_path, title, regen_confirm, modified, modified_u32) VALUES "
               "(1, '/p.m3u', 'P', 1, 'm', 9);");
    ASSERT_EQ(load(true), DBRC_OK);
    EXPECT_EQ(onLocal("SELECT count(*) FROM Playlists;"), V{"0"});
    onDriveRun("UPDATE Playlists SET songs=x'02000000', devices=x'0300';");
    ASSERT_EQ(load(true), DBRC_OK);
    EXPECT_EQ(onLocal("SELECT count(*) FROM ListSongs;"), V{"1"});
    ASSERT_EQ(load(true), DBRC_OK);
    EXPECT_EQ(onLocal("SELECT count(*) FROM Playlists;"), V{"1"});
}

// A drive's playlists name the drive itself by the id of its Device row, the id the unit that
// wrote them gave it; here the drive is drive 3. Entries of other drives keep their ids only
// when the lists were written under this unit's numbering.
TEST_F(Load, PlaylistEntriesNameTheDriveByItsListsId) {
    struct Case {
        const char *device_rows; // the drive's Device table, as SQL values
        const char *devices;     // the blob of the entries' drives (songs 3, 1)
        V expected;              // the local entries as "drive:song"
    };
    const Case cases[] = {
        {"(1, 'uuid-3')", "x'01000100'", {"3:3", "3:1"}},              // written as drive 1 elsewhere
        {"(1, 'uuid-3')", "x'01000200'", {"3:3"}},                     // drive 2 of that unit: not told
        {"(1, 'uuid-3')", "x'03000300'", {}},                          // drive 3 of that unit: not this one
        {"(3, 'uuid-3')", "x'03000200'", {"3:3", "2:1"}},              // written under this numbering
        {"", "x'03000200'", {"3:3", "2:1"}},                           // no row: this numbering
        {"(1, 'a'), (2, 'b')", "x'03000300'", {"3:3", "3:1"}},         // no single row: this numbering
        {"(3, 'uuid-3')", "x'0300FFFF'", {"3:3"}},                     // no drive id at all
    };
    addSongs(1, 3);
    for (const Case &c : cases) {
        onDriveRun(std::string("DELETE FROM Device; DELETE FROM Playlists;") +
                   (c.device_rows[0] != '\0' ? std::string("INSERT INTO Device (id, dev_id_str) VALUES ") + c.device_rows + ";"
                                             : std::string()) +
                   "INSERT INTO Playlists (id, file_path, title, regen_confirm, modified, modified_u32, songs, "
                   "devices) VALUES (4, '/p.m3u', 'P', 1, 'm', 9, x'0300000001000000', " + c.devices + ");");
        ASSERT_EQ(load(false), DBRC_OK);
        EXPECT_EQ(onLocal("SELECT (songid >> 22)||':'||(songid & 4194303) FROM ListSongs ORDER BY song_order;"),
                  c.expected)
            << c.device_rows << " " << c.devices;
    }
}

// What this unit writes into such a drive's lists keeps the drive's numbering: its own entries
// under the Device row's id, and none that numbering cannot name.
TEST_F(Load, PlaylistsAreWrittenUnderTheDrivesListsId) {
    struct Case {
        const char *device_rows;
        const char *stored; // hex(songs) || ' ' || hex(devices)
    };
    const Case cases[] = {
        {"(1, 'uuid-3')", "05000000 0100"},
        {"(3, 'uuid-3')", "0500000007000000 03000200"},
        {"", "0500000007000000 03000200"},
    };
    for (const Case &c : cases) {
        onDriveRun(std::string("DELETE FROM Device; DELETE FROM Playlists;") +
                   (c.device_rows[0] != '\0' ? std::string("INSERT INTO Device (id, dev_id_str) VALUES ") + c.device_rows + ";"
                                             : std::string()) +
                   "INSERT INTO Playlists (id, file_path, title, regen_confirm) VALUES (4, '/p.m3u', 'P', 1);");
        DbPlaylistRec pr{};
        pr.plID = 4;
        pr.deviceID = kDrive;
        for (const u32 song : {db_make_unique_id(5, kDrive), db_make_unique_id(7, 2)})
            db_append_to_songlist(&pr.songlist, &pr.devicelist, &pr.list_length, song);
        {
            dbtest::Connection con(ddbOf(kDrive));
            EXPECT_EQ(db_update_songlist(con.get(), &pr), DBRC_OK);
        }
        EXPECT_EQ(onDrive(kDrive, "SELECT hex(songs) || ' ' || hex(devices) FROM Playlists;"), V{c.stored})
            << c.device_rows;
        db_clear_plist_rec(&pr);
    }
}

// A Device row that a unit knowing the drive by another id string replaces keeps its id.
TEST_F(Load, ReplacedDeviceRowKeepsItsId) {
    DbDevRec dr{};
    dr.deviceID = kDrive;
    dr.dev_id_str = const_cast<char *>("new-uuid");
    dr.root_folder = dr.name = const_cast<char *>("");
    dr.fileFormat = 1;
    dbtest::Output quiet;
    ASSERT_EQ(db_add_ddb_dev_rec(ddbOf(kDrive).c_str(), &dr), DBRC_OK);
    EXPECT_EQ(onDrive(kDrive, "SELECT id || ' ' || dev_id_str FROM Device;"), V{"3 new-uuid"});
    onDriveRun("UPDATE Device SET id = 1, dev_id_str = 'old-uuid';");
    ASSERT_EQ(db_add_ddb_dev_rec(ddbOf(kDrive).c_str(), &dr), DBRC_OK);
    EXPECT_EQ(onDrive(kDrive, "SELECT id || ' ' || dev_id_str FROM Device;"), V{"1 new-uuid"});
}

TEST_F(Load, StopFlagEndsBetweenBatches) {
    addSongs(1, 50);
    std::atomic<bool> stop{true};
    dbtest::Output quiet;
    EXPECT_EQ(db_load_device(kDrive, false, &stop, nullptr), DBRC_INTERRUPTED);
    EXPECT_EQ(localSongs().size(), 0u);
}

TEST_F(Load, UnknownDriveIsRefused) {
    dbtest::Output quiet;
    EXPECT_EQ(db_load_device(77, false), DBRC_DB_ERROR);
}

TEST(ThrottledRefresh, LeavesOnlyAfterMoreThanFourSeconds) {
    EXPECT_FALSE(db_refresh_due(100, 100));
    EXPECT_FALSE(db_refresh_due(100, 104));
    EXPECT_TRUE(db_refresh_due(100, 105));
}

// Removal: below 60 % of the local songs the drive's rows are deleted, from 60 % on Songs is
// rebuilt; either way the other drives' rows, the full-text index and the schema stay whole.
class Clean : public Load {
  protected:
    void fill(u32 drive_songs, u32 other_songs) {
        addSongs(1, drive_songs, true);
        addDrive(kOther);
        onLocalRun("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " +
                   std::to_string(other_songs) + ") INSERT INTO Songs (songid, file_path, title, artist, album, "
                   "track_num, genre, bpm, bpm_tapped, bpm_type, playtime, comments, is_analysed, session) SELECT (" +
                   std::to_string(kOther) + "<<22)+i, '/o/'||i||'.mp3', 'O'||i, 'Artist', 'Album', 7, 'Genre', 120.5, "
                   "121.0, 3, 200000, 'Comment', 0, 0 FROM n;");
        // Rows of the drive in the other tables, and one just outside its range.
        onLocalRun("INSERT INTO RBox (songid, sort_order, play_state) VALUES (" +
                   std::to_string(db_make_unique_id(1, kDrive)) + ", 1, 0), (" +
                   std::to_string(db_make_unique_id(1, kOther)) + ", 2, 0);"
                   "INSERT INTO Videos (id, file_path) VALUES (" + std::to_string(db_make_unique_id(1, kDrive)) +
                   ", '/v.avi');");
    }
    std::string schema() const { return onLocal("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master WHERE tbl_name='Songs' ORDER BY name);").at(0); }
    std::string clean() {
        verbose = true;
        dbtest::Output out;
        EXPECT_EQ(db_clean_ldb_st(kDrive), DBRC_OK);
        verbose = false;
        return out.text();
    }
    void expectRemoved(u32 drive, u32 other, const char *way) {
        fill(drive, other);
        const std::string before = schema();
        EXPECT_NE(clean().find(way), std::string::npos);
        EXPECT_EQ(localSongs().size(), 0u);
        EXPECT_EQ(onLocal("SELECT count(*) FROM Songs;"), V{std::to_string(other)});
        EXPECT_EQ(onLocal("SELECT count(*) FROM SongSearch;"), V{std::to_string(other)});
        EXPECT_EQ(onLocal("SELECT count(*) FROM RBox;"), V{"1"});
        EXPECT_EQ(onLocal("SELECT count(*) FROM Videos;"), V{"0"});
        EXPECT_EQ(schema(), before);
        EXPECT_EQ(onLocal("SELECT count(*) FROM sqlite_master WHERE name='SongsTemp';"), V{"0"});
        EXPECT_EQ(dbtest::runDbctl({"check", ldbPath()}).out, "ok\n");
    }
    static constexpr u32 kOther = 1023;
};

TEST_F(Clean, BelowSixtyPercentDeletesRows) {
    expectRemoved(59, 41, "Removed 59 songs of 100");
}

TEST_F(Clean, FromSixtyPercentRebuildsSongs) {
    expectRemoved(60, 40, "Dropped 60 songs of 100");
}

// Drive 1023's upper bound needs 33 bits; a 32-bit bound would wrap to 0 and remove nothing.
TEST_F(Clean, HighestDriveIdIsRemovedWhole) {
    fill(5, 10);
    {
        dbtest::Output quiet;
        ASSERT_EQ(db_clean_ldb_st(kOther), DBRC_OK);
    }
    EXPECT_EQ(onLocal("SELECT count(*) FROM Songs;"), V{"5"});
    EXPECT_EQ(onLocal("SELECT count(*) FROM Songs WHERE songid >= " + std::to_string(db_device_id_floor(kOther)) + ";"),
              V{"0"});
}

} // namespace
