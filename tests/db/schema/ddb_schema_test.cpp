// Drive databases: what a new one holds, and what the set-up's check does with each version,
// with damage and with databases it cannot read for now. A drive database is never deleted.
#include "db/drives/db_list_drives.h"
#include "db/connect/db_fs.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/connect/db_drive_policy.h"
#include "db/schema/db_schema.h"
#include "sys/msg/notice.h"
#include "db/library_env.h"

#include <filesystem>
#include <random>

namespace {

using dbtest::occurrences;
using dbtest::Output;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

class DriveDb : public dbtest::LibraryEnv {
  protected:
    void SetUp() override {
        LibraryEnv::SetUp();
        fs::create_directories(root() / "Quilo4_Database" / "analysis" / "01");
        orvtest::writeFileBytes((root() / "Quilo4_Database" / "analysis" / "01" / "23456789abcdef0123456789abcdef.sar")
                                    .string(),
                                {1, 2, 3});
    }
    fs::path root() const { return dir.path() / "drive"; }
    std::string path() const { return (root() / "Quilo4_Database" / "Korvel_DJ_DB.db").string(); }
    std::string aside(int n) const { return path() + ".old-" + std::to_string(n); }
    bool analysisIntact() const {
        return orvtest::readFileBytes(
                   (root() / "Quilo4_Database" / "analysis" / "01" / "23456789abcdef0123456789abcdef.sar").string()) ==
               std::vector<unsigned char>{1, 2, 3};
    }
    // A drive database at version, with a marker row (video 77) and, at a version other than the
    // unit's own (whose schema holds nothing but the unit's), a marker table.
    void makeDriveAt(u32 version) const {
        {
            Output quiet;
            ASSERT_EQ(db_ddb_schema_create(path().c_str(), root().c_str()), DBRC_OK);
        }
        dbtest::Connection con(path());
        ASSERT_EQ(
            con.exec(std::string(version != DB_DDB_VERSION ? "CREATE TABLE Marker (x);" : "") +
                     "INSERT INTO Videos (id, file_path) VALUES (77, '/marker'); PRAGMA user_version = " +
                     std::to_string(version) + ";"),
            SQLITE_OK);
    }
    V query(const std::string &db, const std::string &sql) const { return dbtest::Connection(db).column(sql); }
    DbDdbCheck check() const {
        Output quiet;
        return db_ddb_check(path().c_str(), 300);
    }
};

// The details of a query's plan, joined.
std::string planOf(const dbtest::Connection &con, const std::string &sql) {
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(con.get(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr), SQLITE_OK);
    std::string plan;
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW)
        plan += reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3)) + std::string("\n");
    sqlite3_finalize(stmt);
    return plan;
}

TEST_F(DriveDb, NewDatabaseHoldsTheDrivesTables) {
    EXPECT_EQ(check(), DB_DDB_CREATE);
    EXPECT_FALSE(fs::exists(path())) << "the check makes nothing";
    ASSERT_EQ(db_ddb_schema_create(path().c_str(), root().c_str()), DBRC_OK);
    const dbtest::Connection con(path());
    EXPECT_EQ(con.column("PRAGMA user_version;"), (V{"45"}));
    const std::pair<const char *, V> tables[] = {
        {"Songs", {"songid", "file_path", "file_modified", "title", "artist", "album", "genre", "bpm", "bpm_tapped",
                   "bpm_type", "playtime", "file_format", "bitrate", "track_num", "comments", "release_date",
                   "art_type", "album_art", "error_count", "is_bad", "error_text", "analysis_hash", "regen_confirm",
                   "session", "triggers", "volume_adj"}},
        {"SongAnalysis", {"hash", "type", "bpm_avg", "playtime", "bitrate_avg", "peak_amplitude", "radio_gain_adj",
                          "audiophile_gain", "ref_gain", "trig"}},
        {"Device", {"id", "dev_id_str", "content_path", "root_folder", "name", "format", "last_modified",
                    "do_analysis"}},
        {"Playlists", {"id", "file_path", "title", "regen_confirm", "modified", "modified_u32", "songs", "devices"}},
        {"Videos", {"id", "file_path", "modified", "regen"}},
    };
    for (const auto &[table, columns] : tables) EXPECT_EQ(dbtest::columnsOf(con, table), columns) << table;
    // Standard SQL only: nothing a stock SQLite tool would not know.
    EXPECT_EQ(con.column("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%EURO%' OR sql LIKE '%fts%' OR sql LIKE "
                         "'%unaccent%';"),
              (V{"0"}));
    ASSERT_EQ(con.exec("INSERT INTO Songs (songid, file_path, bpm, file_modified) VALUES (1, '/a.mp3', 120, "
                       "1099511627776);"
                       "INSERT INTO Device (id, last_modified) VALUES (1023, 1099511627776);"
                       "INSERT INTO SongAnalysis (hash) VALUES ('0123456789abcdef0123456789abcdef');"),
              SQLITE_OK);
    EXPECT_EQ(con.column("SELECT hex(triggers) FROM Songs;"), (V{std::string(80, '0')}));
    EXPECT_EQ(con.column("SELECT typeof(bpm) || ' ' || file_modified FROM Songs;"), (V{"real 1099511627776"}));
    EXPECT_EQ(con.column("SELECT last_modified FROM Device;"), (V{"1099511627776"}));
    EXPECT_NE(con.exec("INSERT INTO Songs (songid, file_path) VALUES (2, '/a.mp3');"), SQLITE_OK);
    EXPECT_NE(con.exec("INSERT INTO SongAnalysis (hash) VALUES ('0123456789abcdef0123456789abcdef');"), SQLITE_OK);
    // The look-ups the scan and the library make use an index each.
    const std::pair<const char *, const char *> lookUps[] = {
        {"SELECT songid FROM Songs WHERE file_path = '/A.MP3' COLLATE NOCASE;", "Songs_file_path_nocase"},
        {"SELECT songid FROM Songs WHERE analysis_hash = 'x';", "Songs_analysis_hash"},
        {"SELECT id FROM Playlists WHERE file_path = 'x';", "Playlists_file_path"},
        {"SELECT id FROM Playlists WHERE title = 'x';", "Playlists_title"},
        {"SELECT id FROM Videos WHERE file_path = 'x';", "Videos_file_path"},
    };
    for (const auto &[sql, index] : lookUps) EXPECT_NE(planOf(con, sql).find(index), std::string::npos) << sql;
}

TEST_F(DriveDb, TheStockShellReadsANewDatabase) {
    ASSERT_EQ(db_ddb_schema_create(path().c_str(), root().c_str()), DBRC_OK);
    orvtest::TempDir scratch;
    const std::string out = scratch.file("out");
    ASSERT_EQ(orvtest::runTool({"sqlite3", path(), "PRAGMA user_version; PRAGMA integrity_check;"}, out), 0);
    const std::vector<unsigned char> text = orvtest::readFileBytes(out);
    EXPECT_EQ(std::string(text.begin(), text.end()), "45\nok\n");
}

struct DriveCase {
    u32 version;
    bool madeAnew;
};

// Every version is usable after the check: kept, upgraded by its step, or made anew with the rows
// of the columns both versions have while the old file is kept aside byte for byte.
TEST_F(DriveDb, EachVersionIsKeptUpgradedOrMadeAnewWithItsRows) {
    addScript("ddb_schema_update_44_to_45.sql", "BEGIN; CREATE TABLE Stepped (x); PRAGMA user_version = 45; COMMIT;");
    const DriveCase cases[] = {{45, false}, {44, false}, {46, true}, {39, true}, {1, true}};
    for (const DriveCase &c : cases) {
        SCOPED_TRACE(c.version);
        makeDriveAt(c.version);
        const std::vector<unsigned char> before = orvtest::readFileBytes(path());
        EXPECT_EQ(check(), DB_DDB_READY);
        EXPECT_EQ(fs::exists(aside(1)), c.madeAnew);
        if (c.madeAnew) {
            EXPECT_EQ(orvtest::readFileBytes(aside(1)), before);
            EXPECT_EQ(query(aside(1), "PRAGMA user_version;"), (V{std::to_string(c.version)}));
            EXPECT_EQ(query(path(), "SELECT count(*) FROM sqlite_master WHERE name = 'Marker';"), (V{"0"}));
        }
        EXPECT_EQ(query(path(), "PRAGMA user_version;"), (V{"45"}));
        EXPECT_EQ(query(path(), "SELECT count(*) FROM Videos WHERE id = 77;"), (V{"1"}));
        EXPECT_TRUE(analysisIntact());
        fs::remove(path());
        fs::remove(aside(1));
    }
}

struct SchemaCase {
    const char *change; // SQL on a new database at the unit's version
    const char *line;   // the line that names the difference
};

// At the unit's version a drive database's schema is exactly what the unit makes: any other
// object, or one of the unit's objects changed or missing, makes it a database the unit did not
// make, kept aside byte for byte and made anew with the rows it holds.
TEST_F(DriveDb, ASchemaOtherThanTheUnitsOwnIsMovedAside) {
    const SchemaCase cases[] = {
        {"", nullptr},
        {"INSERT INTO Songs (songid, file_path, title) VALUES (1, '/a.mp3', 'a');", nullptr},
        {"CREATE INDEX boom ON Songs (length(hex(zeroblob(1000 + regen_confirm * 0))));",
         "DB: The device database holds an index boom the unit did not make\n"},
        {"CREATE INDEX part ON Songs (title) WHERE regen_confirm = 1;",
         "DB: The device database holds an index part the unit did not make\n"},
        {"DROP INDEX Songs_analysis_hash; CREATE INDEX Songs_analysis_hash ON Songs (analysis_hash, title);",
         "DB: The device database holds an index Songs_analysis_hash the unit did not make\n"},
        {"DROP INDEX Playlists_title; CREATE INDEX Playlists_title ON Playlists (title) WHERE title > '';",
         "DB: The device database holds an index Playlists_title the unit did not make\n"},
        {"DROP INDEX Playlists_title;",
         "DB: The device database lacks an index Playlists_title the unit makes\n"},
        {"CREATE TABLE Extra (x);", "DB: The device database holds a table Extra the unit did not make\n"},
        {"ALTER TABLE Songs ADD COLUMN g AS (length(hex(zeroblob(1000))));",
         "DB: The device database holds a table Songs the unit did not make\n"},
        {"CREATE VIEW V AS SELECT 1;", "DB: The device database holds a view V the unit did not make\n"},
        // An indexed value no look-up can pass without loading it whole.
        {"INSERT INTO Songs (songid, file_path, analysis_hash) VALUES (1, '/a.mp3', 'a'), (2, '/b.mp3', "
         "hex(zeroblob(8400000)));",
         "DB: The device database holds a value longer than 16777216 bytes in Songs.analysis_hash\n"},
        {"INSERT INTO Playlists (id, file_path, title) VALUES (1, '/l.m3u', hex(zeroblob(8400000)));",
         "DB: The device database holds a value longer than 16777216 bytes in Playlists.title\n"},
        {"INSERT INTO Songs (songid, file_path, title) VALUES (1, '/a.mp3', hex(zeroblob(8400000)));",
         nullptr},
    };
    for (const SchemaCase &c : cases) {
        SCOPED_TRACE(c.change);
        {
            Output quiet;
            ASSERT_EQ(db_ddb_schema_create(path().c_str(), root().c_str()), DBRC_OK);
        }
        ASSERT_EQ(dbtest::Connection(path()).exec(c.change), SQLITE_OK);
        const std::vector<unsigned char> before = orvtest::readFileBytes(path());
        Output out;
        const DbDdbCheck verdict = db_ddb_check(path().c_str(), 300);
        if (c.line == nullptr) {
            EXPECT_EQ(verdict, DB_DDB_READY) << out.text();
            EXPECT_FALSE(fs::exists(aside(1)));
        } else {
            EXPECT_EQ(verdict, DB_DDB_READY);
            EXPECT_NE(out.text().find(c.line), std::string::npos) << out.text();
            EXPECT_EQ(orvtest::readFileBytes(aside(1)), before);
            EXPECT_EQ(query(path(), "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT IN "
                                    "('Songs_file_path_nocase', 'Songs_analysis_hash', 'Playlists_file_path', "
                                    "'Playlists_title', 'Videos_file_path') AND sql NOT NULL;"),
                      (V{"0"}));
        }
        EXPECT_TRUE(analysisIntact());
        fs::remove(path());
        fs::remove(aside(1));
    }
}

TEST_F(DriveDb, VersionFortyFourRunsExactlyOneStep) {
    addScript("ddb_schema_update_44_to_45.sql", "BEGIN; CREATE TABLE Stepped (x); PRAGMA user_version = 45; COMMIT;");
    addScript("ddb_schema_update_43_to_44.sql", "BEGIN; CREATE TABLE Wrong (x); PRAGMA user_version = 44; COMMIT;");
    makeDriveAt(44);
    Output out;
    EXPECT_TRUE(db_ddb_do_update_if_needed(path().c_str(), 300));
    EXPECT_EQ(occurrences(out.text(), "DB: Updating ddb with script "), 1u);
    EXPECT_NE(out.text().find("DB: Updating ddb with script ddb_schema_update_44_to_45.sql\n"), std::string::npos);
    EXPECT_EQ(query(path(), "SELECT group_concat(name) FROM sqlite_master WHERE name IN ('Stepped', 'Wrong');"),
              (V{"Stepped"}));
    EXPECT_EQ(db_get_ddb_version(path().c_str()), 45u);
}

TEST_F(DriveDb, AMissingOrFailingStepMakesItAnewAndKeepsTheAnalysis) {
    const char *steps[] = {nullptr, "BEGIN; CREATE TABLE Half (x); INSERT INTO nowhere VALUES (1); COMMIT;",
                           "SELECT 1;"};
    for (const char *step : steps) {
        SCOPED_TRACE(step != nullptr ? step : "missing");
        if (step != nullptr)
            addScript("ddb_schema_update_43_to_44.sql", step);
        else
            removeScript("ddb_schema_update_43_to_44.sql");
        addScript("ddb_schema_update_44_to_45.sql", "BEGIN; PRAGMA user_version = 45; COMMIT;");
        makeDriveAt(43);
        Output out;
        EXPECT_EQ(db_ddb_check(path().c_str(), 300), DB_DDB_READY);
        if (step == nullptr) {
            EXPECT_NE(out.text().find("app/resources is out of date.  Required file "
                                      "app/resources/db/ddb_schema_update_43_to_44.sql not found or broken.\n"),
                      std::string::npos);
        }
        EXPECT_EQ(query(aside(1), "SELECT count(*) FROM sqlite_master WHERE name IN ('Marker', 'Half');"), (V{"1"}))
            << "the failed step was rolled back";
        EXPECT_EQ(db_get_ddb_version(path().c_str()), 45u);
        EXPECT_EQ(query(path(), "SELECT file_path FROM Videos WHERE id = 77;"), (V{"/marker"}));
        EXPECT_TRUE(analysisIntact());
        fs::remove(path());
        fs::remove(aside(1));
    }
}

// Damage, a stranger's file and tables at version 0: each is kept aside byte for byte and made
// anew with what can be read of it; an empty file takes the schema as it is.
TEST_F(DriveDb, DamageAndStrangersAtVersionZeroAreMadeAnewAnEmptyFileIsUsed) {
    std::vector<unsigned char> noise(4096);
    std::mt19937 rng(3);
    for (unsigned char &b : noise) b = static_cast<unsigned char>(rng());
    orvtest::writeFileBytes(path(), noise);
    EXPECT_EQ(check(), DB_DDB_READY);
    EXPECT_EQ(orvtest::readFileBytes(aside(1)), noise);
    EXPECT_EQ(db_get_ddb_version(path().c_str()), 45u);
    fs::remove(path());

    orvtest::writeFileBytes(path(), {});
    EXPECT_EQ(check(), DB_DDB_CREATE);
    EXPECT_TRUE(fs::exists(path())) << "a file without a schema takes the schema";
    EXPECT_FALSE(fs::exists(aside(2)));
    EXPECT_EQ(db_ddb_schema_create(path().c_str(), root().c_str()), DBRC_OK);
    EXPECT_EQ(check(), DB_DDB_READY);

    dbtest::Connection(path()).exec("INSERT INTO Videos (id, file_path) VALUES (77, '/marker'); PRAGMA user_version = 0;");
    EXPECT_EQ(check(), DB_DDB_READY);
    EXPECT_TRUE(fs::exists(aside(2))) << "tables at version 0 are kept aside";
    EXPECT_EQ(query(path(), "SELECT file_path FROM Videos WHERE id = 77;"), (V{"/marker"}));
    EXPECT_TRUE(analysisIntact());

    // A header naming a schema format no SQLite reads is damage too, not a passing failure.
    std::vector<unsigned char> future = orvtest::readFileBytes(path());
    ASSERT_GT(future.size(), 48u);
    future[47] = 10;
    orvtest::writeFileBytes(path(), future);
    EXPECT_EQ(check(), DB_DDB_READY);
    EXPECT_EQ(orvtest::readFileBytes(aside(3)), future);
    EXPECT_EQ(db_get_ddb_version(path().c_str()), 45u);
}

TEST_F(DriveDb, WhatCannotBeReadForNowIsLeftAlone) {
    makeDriveAt(45);
    {
        // Another writer holds the drive database: the busy handler gives up and the drive is skipped.
        dbtest::Connection holder(path());
        ASSERT_EQ(holder.exec("BEGIN EXCLUSIVE; INSERT INTO Videos (id) VALUES (78);"), SQLITE_OK);
        EXPECT_EQ(check(), DB_DDB_SKIP);
        ASSERT_EQ(holder.exec("COMMIT;"), SQLITE_OK);
    }
    EXPECT_FALSE(fs::exists(aside(1)));
    EXPECT_EQ(query(path(), "SELECT count(*) FROM Videos WHERE id IN (77, 78);"), (V{"2"}));
    EXPECT_EQ(check(), DB_DDB_READY);

    // Neither a folder nor a link in its place is touched.
    fs::rename(path(), path() + ".kept");
    fs::create_directory(path());
    EXPECT_EQ(check(), DB_DDB_SKIP);
    fs::remove(path());
    fs::create_symlink(path() + ".kept", path());
    EXPECT_EQ(check(), DB_DDB_SKIP);
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_FALSE(fs::exists(aside(1)));
    EXPECT_EQ(db_ddb_check(nullptr, 1), DB_DDB_SKIP);
}

TEST_F(DriveDb, CompanionsOfAGoneDatabaseAreMovedAsideBeforeANewOne) {
    orvtest::writeFileBytes(path() + "-journal", std::vector<unsigned char>(512, 0xD9));
    orvtest::writeFileBytes(path() + "-wal", std::vector<unsigned char>(64, 0x77));
    EXPECT_EQ(check(), DB_DDB_CREATE);
    EXPECT_TRUE(fs::exists(aside(1) + "-journal"));
    EXPECT_TRUE(fs::exists(aside(1) + "-wal"));
    orvtest::writeFileBytes(path() + "-journal", std::vector<unsigned char>(512, 0xD9));
    {
        Output quiet;
        EXPECT_EQ(db_ddb_schema_create(path().c_str(), root().c_str()), DBRC_OK);
    }
    EXPECT_TRUE(fs::exists(aside(2) + "-journal"));
    EXPECT_EQ(query(path(), "PRAGMA integrity_check;"), (V{"ok"}));
}

TEST_F(DriveDb, MovingAsideTakesEveryCompanionAndTheNextFreeNumber) {
    const std::string base = (dir.path() / "x.db").string();
    for (int round = 1; round <= 2; ++round) {
        orvtest::writeFileBytes(base, {1});
        for (const char *suffix : DB_COMPANION_SUFFIXES) orvtest::writeFileBytes(base + suffix, {2});
        const std::string moved = db_move_aside(base, "old");
        EXPECT_EQ(moved, base + ".old-" + std::to_string(round));
        EXPECT_EQ(orvtest::readFileBytes(moved), std::vector<unsigned char>{1});
        for (const char *suffix : DB_COMPANION_SUFFIXES) {
            EXPECT_TRUE(fs::exists(moved + suffix)) << suffix;
            EXPECT_FALSE(fs::exists(base + suffix)) << suffix;
        }
        EXPECT_FALSE(fs::exists(base));
    }
    // A companion already holding a number keeps that number taken.
    orvtest::writeFileBytes(base, {3});
    orvtest::writeFileBytes(base + ".old-3-wal", {4});
    EXPECT_EQ(db_move_aside(base, "old"), base + ".old-4");
}

TEST_F(DriveDb, ADatabaseWithItsLogIsMovedAsideWhole) {
    // A version 39 database whose last transaction is still in its write-ahead log.
    const std::string source = (dir.path() / "live.db").string();
    sqlite3 *live = nullptr;
    ASSERT_EQ(sqlite3_open(source.c_str(), &live), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(live, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE kept (x);"
                                 "INSERT INTO kept VALUES (1), (2); PRAGMA user_version = 39;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const char *suffix : {"", "-wal", "-shm"}) fs::copy_file(source + suffix, path() + suffix);
    sqlite3_close(live);
    EXPECT_EQ(check(), DB_DDB_READY);
    EXPECT_EQ(db_get_ddb_version(path().c_str()), 45u);
    EXPECT_FALSE(fs::exists(path() + "-wal"));
    EXPECT_FALSE(fs::exists(path() + "-shm"));
    EXPECT_EQ(query(aside(1), "SELECT count(*) FROM kept;"), (V{"2"}));
}

// A drive's songs with their cue points, hot cues and loops (the triggers blob), their analysis
// rows and a playlist: 600 songs, so that the tables and indexes span pages of every kind.
constexpr char kSongsMade[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
    "INSERT INTO Songs (songid, file_path, title, analysis_hash, regen_confirm, triggers) SELECT i, "
    "'/Music/' || i || '.mp3', 'Song ' || i, printf('%032x', i), 1, "
    "CAST(printf('%040d', i * 7919) AS BLOB) FROM n;"
    "INSERT INTO SongAnalysis (hash, type, bpm_avg, trig) SELECT analysis_hash, 1, 120.5, X'0001' FROM Songs "
    "WHERE songid % 2 = 0;"
    "INSERT INTO Playlists (id, file_path, title, regen_confirm, songs, devices) VALUES "
    "(1, '/Quilo4_Playlists/Friday.m3u', 'Friday', 1, X'0100000003000000', X'01000100');";
constexpr char kSongsView[] =
    "SELECT count(*) || ':' || total(length(triggers)) FROM Songs UNION ALL "
    "SELECT group_concat(songid || '=' || hex(triggers), ',') FROM (SELECT * FROM Songs ORDER BY songid) UNION ALL "
    "SELECT count(*) FROM SongAnalysis UNION ALL SELECT group_concat(title) FROM Playlists;";

std::string englishNotice(const std::string &path) {
    return sys_notice_text(db_take_ddb_rebuild_notice(path.c_str(), "STICK").c_str(), nullptr);
}

// A drive database older than the oldest version upgraded, or at version 0 holding the tables,
// keeps every song's cue points and analysis link in the new one, and the DJ is told so.
TEST_F(DriveDb, OlderDatabasesKeepTheirCuePointsAndSaySo) {
    for (const u32 version : {39u, 20u, 0u}) {
        SCOPED_TRACE(version);
        makeDriveAt(DB_DDB_VERSION);
        ASSERT_EQ(dbtest::Connection(path()).exec(std::string(kSongsMade) + "PRAGMA user_version = " +
                                                  std::to_string(version) + ";"),
                  SQLITE_OK);
        const V before = query(path(), kSongsView);
        Output out;
        EXPECT_EQ(db_ddb_check(path().c_str(), 300), DB_DDB_READY);
        EXPECT_NE(out.text().find("DB: Kept from the old device database: Songs 600, SongAnalysis 300, Playlists 1, "
                                  "Videos 1\n"),
                  std::string::npos)
            << out.text();
        EXPECT_EQ(query(path(), kSongsView), before);
        EXPECT_EQ(query(path(), "PRAGMA user_version;"), (V{"45"}));
        EXPECT_EQ(englishNotice(path()),
                  "STICK: Its database was made anew for this unit; its songs' cue points, loops and analysis were "
                  "kept.");
        EXPECT_EQ(englishNotice(path()), "") << "told once";
        fs::remove(path());
        fs::remove(aside(1));
    }
}

// A database made anew keeps the drive's own row, whose id its playlists name the drive's songs
// by (another unit gave it 5 here): the set-up then finds the lists in that numbering.
TEST_F(DriveDb, ADatabaseMadeAnewKeepsTheIdItsPlaylistsNameTheDriveBy) {
    makeDriveAt(DB_DDB_VERSION);
    ASSERT_EQ(dbtest::Connection(path()).exec(std::string(kSongsMade) +
                                              "INSERT INTO Device (dev_id_str, id, name) VALUES ('other-unit', 5, "
                                              "'STICK'); UPDATE Playlists SET devices = X'05000500';"
                                              "PRAGMA user_version = 39;"),
              SQLITE_OK);
    Output out;
    EXPECT_EQ(db_ddb_check(path().c_str(), 300), DB_DDB_READY);
    EXPECT_EQ(query(path(), "SELECT id || ':' || dev_id_str FROM Device;"), (V{"5:other-unit"}));
    EXPECT_EQ(query(path(), "SELECT hex(devices) FROM Playlists;"), (V{"05000500"}));
    EXPECT_EQ(db_get_ddb_lists_dev_id_at(path().c_str()), 5u);
    // The row is nothing the DJ keeps: neither the log's list nor the notice names it.
    EXPECT_NE(out.text().find("DB: Kept from the old device database: Songs 600, SongAnalysis 300, Playlists 1, "
                              "Videos 1\n"),
              std::string::npos)
        << out.text();
}

// One damaged index page is rebuilt in place; a damaged page of a table makes the database anew
// with every row that can still be read, the damaged file kept aside byte for byte.
TEST_F(DriveDb, DamageIsMendedInPlaceOrMadeAnewWithWhatCanBeRead) {
    makeDriveAt(DB_DDB_VERSION);
    ASSERT_EQ(dbtest::Connection(path()).exec(kSongsMade), SQLITE_OK);
    const V before = query(path(), kSongsView);
    ASSERT_NE(dbtest::damagePage(path(), "Songs_analysis_hash", "leaf", 1), 0);
    {
        Output out;
        EXPECT_EQ(db_ddb_check(path().c_str(), 300), DB_DDB_READY);
        EXPECT_NE(out.text().find("DB: The device database's indexes were damaged (On tree page "), std::string::npos)
            << out.text();
    }
    EXPECT_FALSE(fs::exists(aside(1)));
    EXPECT_EQ(query(path(), "PRAGMA integrity_check;"), (V{"ok"}));
    EXPECT_EQ(query(path(), kSongsView), before);
    EXPECT_EQ(englishNotice(path()), "");

    ASSERT_NE(dbtest::damagePage(path(), "Songs", "leaf", 4), 0);
    const std::vector<unsigned char> damaged = orvtest::readFileBytes(path());
    {
        Output out;
        EXPECT_EQ(db_ddb_check(path().c_str(), 300), DB_DDB_READY);
        EXPECT_NE(out.text().find("DB: The device database is damaged: On tree page "), std::string::npos) << out.text();
    }
    EXPECT_EQ(orvtest::readFileBytes(aside(1)), damaged);
    EXPECT_EQ(query(path(), "PRAGMA integrity_check;"), (V{"ok"}));
    const int songs = std::stoi(query(path(), "SELECT count(*) FROM Songs;").at(0));
    EXPECT_GT(songs, 550) << "the songs of the other pages";
    EXPECT_LT(songs, 600);
    EXPECT_EQ(query(path(), "SELECT count(*) FROM Songs AS n WHERE triggers != CAST(printf('%040d', songid * 7919) AS BLOB);"),
              (V{"0"}))
        << "every song kept has its own cue points";
    EXPECT_EQ(query(path(), "SELECT count(*) FROM SongAnalysis;"), (V{"300"}));
    // The songs of the damaged page are lost: the songs and their cue points are not said to be kept.
    EXPECT_EQ(englishNotice(path()),
              "STICK: Its database was damaged and made anew. Kept: analysis, playlists. Some of what it held could "
              "not be read.");
}

// The check of a drive database's pages stops at its bound: a huge database is used as it is
// rather than hold the drive's set-up.
TEST_F(DriveDb, TheCheckOfItsPagesIsBoundedInTime) {
    makeDriveAt(DB_DDB_VERSION);
    ASSERT_EQ(dbtest::Connection(path()).exec(kSongsMade), SQLITE_OK);
    const u32 bound = db_detail::driveCheckMs();
    db_detail::setDriveCheckMs(0);
    Output out;
    EXPECT_EQ(db_ddb_check(path().c_str(), 300), DB_DDB_READY);
    db_detail::setDriveCheckMs(bound);
    EXPECT_NE(out.text().find("DB: The device database could not be checked (interrupted); it is used as it is\n"),
              std::string::npos)
        << out.text();
    EXPECT_FALSE(fs::exists(aside(1)));
}

TEST_F(DriveDb, CreationWritesTheDeviceRowWithAllTenBitsOfTheId) {
    DbDevRec dr{};
    std::string rootFolder = root().string();
    char id[] = "ABCD-1234";
    char name[] = "Stick's";
    dr.deviceID = 1023;
    dr.device_root = rootFolder.data();
    dr.root_folder = rootFolder.data();
    dr.name = name;
    dr.dev_id_str = id;
    dr.fileFormat = 1;
    dr.do_analysis = 1;
    const std::atomic<bool> stop{true}, go{false};
    EXPECT_EQ(db_create_ddb(path().c_str(), &dr, &stop), DBRC_OK);
    EXPECT_FALSE(fs::exists(path())) << "nothing while the scans are stopping";
    {
        Output out;
        EXPECT_EQ(db_create_ddb(path().c_str(), nullptr, &go), DBRC_DB_ERROR);
        EXPECT_EQ(out.text(), "DB: Device not found in local db\n");
    }
    EXPECT_EQ(db_create_ddb(path().c_str(), &dr, &go), DBRC_OK);
    EXPECT_EQ(dr.status, DB_DS_SETTING_UP_DB);
    EXPECT_EQ(dr.do_analysis, 0);
    EXPECT_EQ(db_add_ddb_dev_rec(path().c_str(), &dr), DBRC_OK);
    EXPECT_EQ(query(path(), "SELECT id || '|' || dev_id_str || '|' || content_path || '|' || root_folder || '|' || "
                            "name || '|' || format || '|' || last_modified || '|' || do_analysis FROM Device;"),
              (V{"1023|ABCD-1234|/|" + rootFolder + "|Stick's|1|0|0"}));
}

} // namespace
