// The local database: what a new one holds, and what the start-up check does with each
// version and with damage.
#include "db/connect/db_fs.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"
#include "db/schema/db_songs_schema.h"
#include "sys/msg/notice.h"
#include "db/library_env.h"
#include "db/schema/dj_library.h"

#include <filesystem>
#include <fstream>
#include <gnu/libc-version.h>
#include <random>

namespace {

using dbtest::kDjMade;
using dbtest::kDjView;
using dbtest::occurrences;
using dbtest::Output;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

// Each test builds on LibraryEnv's setup. The helpers here plant a local.db at a chosen version
// and read it back through a new connection on every call, so no connection stays open across a
// check.
class LocalDb : public dbtest::LibraryEnv {
  protected:
    // local.db at version, marked in its header (which no carry takes into a new database) so
    // that a kept database tells itself from a new one.
    void makeLocalAt(u32 version) {
        {
            // The first check makes local.db at the program's version, since none is there yet;
            // its messages are captured here and dropped.
            Output quiet;
            ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
        }
        // The connection lives only until the end of this function, so it is closed before the
        // next check opens the file.
        dbtest::Connection con(ldbPath());
        ASSERT_EQ(con.exec("PRAGMA application_id = " + std::to_string(kMarker) +
                           "; PRAGMA user_version = " + std::to_string(version) + ";"),
                  SQLITE_OK);
        // What an earlier start had to tell is not this one's.
        db_take_ldb_rebuild_notice();
    }
    // True only while the header's application_id still equals kMarker, that is, when the file the
    // check left is the one makeLocalAt marked.
    bool hasMarker() const { return query("PRAGMA application_id;") == V{std::to_string(kMarker)}; }
    V query(const std::string &sql) const { return dbtest::Connection(ldbPath()).column(sql); }
    // Each step adds a theme named after it and sets the version it reaches.
    void addLocalSteps(u32 from, u32 to) const {
        // Writes one script per version from `from` up to but not including `to`. For example,
        // addLocalSteps(45, 52) writes seven scripts, 45_to_46 through 51_to_52, which insert
        // themes Step45 to Step51 and leave user_version at 52.
        for (u32 v = from; v < to; ++v)
            addScript("ldb_schema_update_" + std::to_string(v) + "_to_" + std::to_string(v + 1) + ".sql",
                      "BEGIN; INSERT INTO Themes (name, path) VALUES ('Step" + std::to_string(v) +
                          "', ''); PRAGMA user_version = " + std::to_string(v + 1) + "; COMMIT;");
    }

    // Written into application_id by makeLocalAt and compared as decimal text by hasMarker.
    static constexpr int kMarker = 4177;
};

// One expected Config row. Its value is also the expected defaultValue, because a new database
// holds each setting at its default.
struct ConfigRow {
    int id;
    std::string value;
    int minimum, maximum;
};

TEST_F(LocalDb, NewDatabaseHoldsTheSchemaAndTheSettingsDefaults) {
    {
        Output out;
        ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
        EXPECT_NE(out.text().find("DB: Creating new local database\n"), std::string::npos);
    }
    EXPECT_EQ(query("PRAGMA user_version; PRAGMA journal_mode;"), (V{"52"}));
    EXPECT_EQ(query("PRAGMA journal_mode;"), (V{"wal"}));
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name LIKE 'index_%';"), (V{"7"}));
    const V theme = query("SELECT id || '|' || name || '|' || path FROM Themes;");
    ASSERT_EQ(theme.size(), 1u);
    // The id is dropped before comparing, because it is whatever id the row got; it is kept
    // because setting 4 must hold it.
    EXPECT_EQ(theme[0].substr(theme[0].find('|')), "|GrayRed480x272|GrayRed480x272");
    const std::string themeId = theme[0].substr(0, theme[0].find('|'));
    // Thirty-five settings, ids 1 to 35. Setting 4's value is the theme row's id, with a minimum
    // of 1.
    const ConfigRow expected[] = {
        {1, "Quilo4", 0, 0},   {2, "40", 0, 255},  {3, "40", 0, 255},   {4, themeId, 1, 255}, {5, "2", 0, 2},
        {6, "0", 0, 5},        {7, "1", 0, 1},     {8, "2", 0, 5},      {9, "1", 0, 1},       {10, "1", 0, 1},
        {11, "2", 0, 4},       {12, "0", 0, 9},    {13, "0", 0, 1},     {14, "3", 0, 3},      {15, "3", 0, 3},
        {16, "3", 0, 3},       {17, "0", 0, 3},    {18, "0", 0, 1},     {19, "1", 0, 1},      {20, "0", 0, 1},
        {21, "3", 0, 3},       {22, "2", 0, 2},    {23, "0", 0, 1},     {24, "130", 0, 255},  {25, "200", 0, 255},
        {26, "0", 0, 1},       {27, "0", 0, 1},    {28, "0", 0, 15},    {29, "0", 0, 15},     {30, "1", 0, 1},
        {31, "0", 0, 1},       {32, "1", 0, 1},    {33, "0", 0, 1},     {34, "0", 0, 1},      {35, "0", 0, 2},
    };
    V rows;
    // Each row reads id|value|default|min|max with the value written twice, matching the
    // concatenation the query below builds.
    for (const ConfigRow &r : expected)
        rows.push_back(std::to_string(r.id) + "|" + r.value + "|" + r.value + "|" + std::to_string(r.minimum) + "|" +
                       std::to_string(r.maximum));
    EXPECT_EQ(query("SELECT id || '|' || value || '|' || defaultValue || '|' || minValue || '|' || maxValue FROM "
                    "Config ORDER BY id;"),
              rows);
    // Setting 1 must be stored as text and setting 2 as an integer; the string comparison above
    // cannot tell the two apart.
    EXPECT_EQ(query("SELECT typeof(value) FROM Config WHERE id IN (1, 2) ORDER BY id;"), (V{"text", "integer"}));
    EXPECT_EQ(query("SELECT count(*) FROM Config WHERE id = 36;"), (V{"0"}));
    // Passing nullptr reads the current collation locale without changing it. The stamp must
    // record it together with the glibc version.
    const char *locale = setlocale(LC_COLLATE, nullptr);
    EXPECT_EQ(query("SELECT locale || '|' || libc_version FROM CollationStamp;"),
              (V{std::string(locale) + "|" + gnu_get_libc_version()}));
    // Creation leaves neither a .new file nor a write-ahead log behind.
    EXPECT_FALSE(fs::exists(ldbPath() + ".new"));
    EXPECT_FALSE(fs::exists(ldbPath() + "-wal"));
}

TEST_F(LocalDb, TablesHaveTheColumnsTheLibraryReads) {
    {
        Output quiet;
        ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    }
    const dbtest::Connection con(ldbPath());
    const std::pair<const char *, V> tables[] = {
        {"Songs", {"songid", "file_path", "title", "artist", "album", "track_num", "genre", "bpm", "bpm_tapped",
                   "playtime", "comments", "is_analysed", "session", "bpm_type"}},
        {"SongSearch", {"songid", "title", "artist", "album", "track_num", "genre", "bpm_tapped", "playtime",
                        "comments", "bpm_type"}},
        {"Devices", {"id", "dev_root", "root_folder", "name", "format", "dev_id_str", "status", "do_analysis",
                     "is_demo_device", "space_free", "time_free", "percent_free"}},
        {"Videos", {"id", "file_path"}},
        {"Playlists", {"id", "file_path", "title", "modified", "modified_u32"}},
        {"ListSongs", {"plistid", "songid", "song_order"}},
        {"RBox", {"id", "sort_order", "songid", "play_state"}},
        {"Config", {"id", "value", "defaultValue", "minValue", "maxValue"}},
        {"Themes", {"id", "name", "path"}},
    };
    // Column names are compared in order, and the table name is streamed so a failure says which
    // table.
    for (const auto &[table, columns] : tables) EXPECT_EQ(dbtest::columnsOf(con, table), columns) << table;
    // Row ids of their own; RBox entry ids are reused, so no AUTOINCREMENT.
    EXPECT_EQ(con.column("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence' OR sql LIKE "
                         "'%AUTOINCREMENT%';"),
              (V{"0"}));
    // Joins each index of ListSongs with its columns and counts those that include plistid;
    // exactly one index may cover it.
    EXPECT_EQ(con.column("SELECT count(*) FROM pragma_index_list('ListSongs') AS l, pragma_index_info(l.name) AS i "
                         "WHERE i.name = 'plistid';"),
              (V{"1"}));
    EXPECT_EQ(con.column("SELECT count(*) FROM sqlite_master WHERE name = 'SongSearch' AND sql LIKE "
                         "'%tokenize=unaccent%';"),
              (V{"1"}));
}

TEST_F(LocalDb, SongsTableIsTheLibrarysOwnText) {
    {
        Output quiet;
        ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    }
    // The same objects made by db_recreate_songs_table in another local database.
    const std::string other = (dir.path() / "other-local.db").string();
    // A second database is made through the library's own connection. The search table is created
    // first with the same declaration as local.db's, so the Songs objects that follow can be
    // compared.
    sqlite3 *con = nullptr;
    ASSERT_EQ(db_create_connection(other.c_str(), &con), DBRC_OK);
    ASSERT_EQ(db_run_query_on_con(con, "CREATE VIRTUAL TABLE SongSearch USING fts3(songid, title, artist, album, "
                                       "track_num, genre, bpm_tapped, playtime, comments, bpm_type, tokenize=unaccent);",
                                  nullptr, false),
              DBRC_OK);
    EXPECT_EQ(db_recreate_songs_table(con), DBRC_OK);
    // SongsTemp's objects have tbl_name SongsTemp, so they stay out of the listing below and are
    // checked on their own at the end.
    EXPECT_EQ(db_create_songs_temp(con), DBRC_OK);
    db_close_connection(con);
    // Every object whose tbl_name is Songs, sorted so both files list them the same way; local.db
    // holds eleven.
    const std::string songObjects = "SELECT type || ' ' || name || ': ' || sql FROM sqlite_master WHERE tbl_name = "
                                    "'Songs' ORDER BY type, name;";
    const V shipped = query(songObjects);
    EXPECT_EQ(shipped.size(), 11u);
    EXPECT_EQ(shipped, dbtest::Connection(other).column(songObjects));
    // The stored CREATE statement must be exactly "CREATE TABLE Songs" followed by
    // DB_SONGS_COLUMNS, so the shipped script and the code agree on the columns.
    EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE name = 'Songs';"),
              (V{std::string("CREATE TABLE Songs") + DB_SONGS_COLUMNS}));
    EXPECT_EQ(dbtest::Connection(other).column("SELECT sql FROM sqlite_master WHERE name = 'SongsTemp';"),
              (V{std::string("CREATE TABLE SongsTemp") + DB_SONGS_COLUMNS}));
}

// kept is true when the check upgrades the file or leaves it alone, so the marker survives; it is
// false when the check makes a new one.
struct VersionCase {
    u32 version;
    bool kept;
};

TEST_F(LocalDb, VersionsAreKeptUpgradedOrMadeAgain) {
    addLocalSteps(45, 52);
    // Version 52 is kept as it is, and 45 is upgraded through the steps added above. Version 53 is
    // above 52, and no steps were added for 39 or 0, so those three are made anew.
    const VersionCase cases[] = {{52, true}, {53, false}, {39, false}, {0, false}, {45, true}};
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(c.version);
        // Each case starts with no local.db because the previous case removed it, so makeLocalAt
        // creates one and only then rewrites its version.
        makeLocalAt(c.version);
        Output out;
        EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
        EXPECT_EQ(query("PRAGMA user_version;"), (V{"52"}));
        EXPECT_EQ(hasMarker(), c.kept);
        // Each case, kept or remade, ends with all 35 settings.
        EXPECT_EQ(query("SELECT count(*) FROM Config;"), (V{"35"}));
        if (!c.kept) {
            EXPECT_NE(out.text().find("DB: Failed to update local database.  Creating a new one...\n"),
                      std::string::npos);
        }
        fs::remove(ldbPath());
    }
}

TEST_F(LocalDb, UpgradeRunsEachStepInOrder) {
    addLocalSteps(45, 52);
    makeLocalAt(45);
    Output out;
    EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
    std::string expected;
    // One message per step, in order, and nothing else printed.
    for (u32 v = 45; v < 52; ++v)
        expected += "DB: Updating ldb with script ldb_schema_update_" + std::to_string(v) + "_to_" +
                    std::to_string(v + 1) + ".sql\n";
    EXPECT_EQ(out.text(), expected);
    // Each step's theme is present, so each of the seven scripts ran.
    EXPECT_EQ(query("SELECT group_concat(name) FROM Themes WHERE name LIKE 'Step%';"),
              (V{"Step45,Step46,Step47,Step48,Step49,Step50,Step51"}));
}

TEST_F(LocalDb, AStepThatFailsOrSetsNoVersionMakesItAgain) {
    // Three bad last steps. The first fails on a missing table after creating Half, the second
    // runs but never sets the version, and the third is empty. Each must end with a new database
    // without the marker.
    for (const char *step : {"BEGIN; CREATE TABLE Half (x); INSERT INTO nowhere VALUES (1); PRAGMA user_version = 52; "
                             "COMMIT;",
                             "SELECT 1;", ""}) {
        SCOPED_TRACE(step);
        addScript("ldb_schema_update_51_to_52.sql", step);
        makeLocalAt(51);
        Output out;
        EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
        EXPECT_FALSE(hasMarker());
        // Half, created by the failing step before it stopped, must not reach the database the
        // start leaves.
        EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name = 'Half';"), (V{"0"}));
        fs::remove(ldbPath());
    }
}

// No step script ships for these versions: each is a failed upgrade, the old file goes aside
// whole and the unit starts on a new one.
TEST_F(LocalDb, AMissingStepMovesTheDatabaseAsideAndMakesANewOne) {
    // No addLocalSteps call is made, so no step script is in place for these versions and the
    // first step fails.
    for (const u32 version : {40u, 44u, 51u}) {
        SCOPED_TRACE(version);
        makeLocalAt(version);
        // Read before the check so the file moved aside can be compared byte for byte.
        const std::vector<unsigned char> before = orvtest::readFileBytes(ldbPath());
        Output out;
        EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
        const std::string step = "ldb_schema_update_" + std::to_string(version) + "_to_" +
                                 std::to_string(version + 1) + ".sql";
        EXPECT_NE(out.text().find("app/resources is out of date.  Required file app/resources/db/" + step +
                                  " not found or broken.\n"),
                  std::string::npos)
            << out.text();
        EXPECT_NE(out.text().find("DB: Moved the local database aside to " + ldbPath() + ".old-1\n"),
                  std::string::npos)
            << out.text();
        EXPECT_EQ(orvtest::readFileBytes(ldbPath() + ".old-1"), before) << "moved, byte for byte";
        EXPECT_EQ(query("PRAGMA user_version;"), (V{"52"}));
        EXPECT_FALSE(hasMarker());
        EXPECT_EQ(query("SELECT count(*) FROM Config;"), (V{"35"}));
        fs::remove(ldbPath());
        // Both files are removed so the next version's move lands on .old-1 again.
        fs::remove(ldbPath() + ".old-1");
    }
}

TEST_F(LocalDb, AMissingStepKeepsTheStepsBeforeItInTheFileMovedAside) {
    addLocalSteps(45, 52);
    // The steps from 45 to 46 and from 46 to 47 run, then the absent 47_to_48 stops the upgrade.
    // The file moved aside is therefore left at version 47.
    removeScript("ldb_schema_update_47_to_48.sql");
    makeLocalAt(45);
    Output out;
    EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
    // The absent step is still announced by name before the upgrade gives up on it.
    EXPECT_NE(out.text().find("DB: Updating ldb with script ldb_schema_update_47_to_48.sql\n"), std::string::npos);
    EXPECT_EQ(dbtest::Connection(ldbPath() + ".old-1").column("PRAGMA user_version;"), (V{"47"}));
    EXPECT_EQ(query("PRAGMA user_version;"), (V{"52"}));
    EXPECT_FALSE(hasMarker());
}

TEST_F(LocalDb, DeletingTheDatabaseLeavesNoFileAndTheNextStartMakesItAgain) {
    {
        Output quiet;
        ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    }
    // A stale rollback journal beside local.db; db_delete_ldb must remove it together with the
    // database, -wal and -shm.
    orvtest::writeFileBytes(ldbPath() + "-journal", std::vector<unsigned char>(512, 0));
    EXPECT_EQ(db_delete_ldb(), DBRC_OK);
    // The empty suffix checks local.db itself.
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(ldbPath() + suffix)) << suffix;
    {
        Output out;
        ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
        EXPECT_NE(out.text().find("DB: Creating new local database\n"), std::string::npos);
    }
    EXPECT_EQ(query("SELECT count(*) FROM Config;"), (V{"35"}));
}

TEST_F(LocalDb, ANewDatabaseIsInPlaceOnlyWithAllItsSettings) {
    // A creation script without the Config table: the settings cannot be written.
    std::ifstream in(fs::path(ORV_SOURCE_DIR) / "resources" / "db" / "ldb_schema_create.sql");
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cuts from "CREATE TABLE Config" through the first ");" after it, where the +2 takes those
    // two characters as well. Every other table is still made.
    const std::size_t at = script.find("CREATE TABLE Config");
    ASSERT_NE(at, std::string::npos);
    script.replace(at, script.find(");", at) + 2 - at, "");
    addScript("ldb_schema_create.sql", script);
    {
        Output quiet;
        // Creation fails and must leave neither local.db nor a .new file.
        EXPECT_NE(db_create_ldb(), DBRC_OK);
    }
    EXPECT_FALSE(fs::exists(ldbPath()));
    EXPECT_FALSE(fs::exists(ldbPath() + ".new"));
    // The start goes on without a library that saves, and says why.
    {
        Output out;
        // With no database in place, the check returns DBRC_FILE_IO_ERROR instead of DBRC_OK, and
        // local.db stays absent.
        EXPECT_EQ(db_check_ldb_version(), DBRC_FILE_IO_ERROR);
        EXPECT_NE(out.text().find("DB: Error creating local DB.\n"), std::string::npos) << out.text();
    }
    EXPECT_FALSE(fs::exists(ldbPath()));
}

TEST_F(LocalDb, ADamagedDatabaseIsMovedAsideAndMadeAgain) {
    std::vector<unsigned char> noise(8192);
    // A fixed seed gives the same 8192 bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (unsigned char &b : noise) b = static_cast<unsigned char>(rng());
    orvtest::writeFileBytes(ldbPath(), noise);
    {
        Output out;
        EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
        // Damaged files are numbered. This one is the first, so it becomes .corrupt-1; the later
        // parts of this test find the earlier names taken and get -2 and -3.
        EXPECT_NE(out.text().find("local.db.corrupt-1"), std::string::npos);
    }
    EXPECT_EQ(orvtest::readFileBytes(ldbPath() + ".corrupt-1"), noise);
    EXPECT_EQ(query("SELECT count(*) FROM Config;"), (V{"35"}));

    // A database whose pages are damaged fails the quick check.
    {
        dbtest::Connection con(ldbPath());
        // Two thousand rows of 100-character strings spread Filler over many pages.
        ASSERT_EQ(con.exec("CREATE TABLE Filler (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 2000) INSERT INTO Filler SELECT printf('%0100d', i) FROM n;"),
                  SQLITE_OK);
    }
    std::vector<unsigned char> bytes = orvtest::readFileBytes(ldbPath());
    // More than three 4096-byte pages, so overwriting the last 4096 bytes leaves page 1 untouched;
    // 4096 is SQLite's default page size.
    ASSERT_GT(bytes.size(), 3 * 4096u);
    std::fill(bytes.end() - 4096, bytes.end(), 0xFF);
    orvtest::writeFileBytes(ldbPath(), bytes);
    {
        Output out;
        EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
        EXPECT_NE(out.text().find("local.db.corrupt-2"), std::string::npos) << out.text();
    }
    EXPECT_TRUE(fs::exists(ldbPath() + ".corrupt-2"));
    // The new database does not hold Filler.
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name = 'Filler';"), (V{"0"}));

    // A header naming a schema format no SQLite reads: the library would never start again.
    bytes = orvtest::readFileBytes(ldbPath());
    ASSERT_GT(bytes.size(), 48u);
    // The schema format number is the big-endian four-byte integer at header offsets 44 to 47.
    // Setting its low byte to 10 names a format beyond 1 to 4, the formats SQLite reads.
    bytes[47] = 10;
    orvtest::writeFileBytes(ldbPath(), bytes);
    {
        Output out;
        EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
        EXPECT_NE(out.text().find("local.db.corrupt-3"), std::string::npos) << out.text();
    }
    // The file is kept aside with its altered header, byte for byte.
    EXPECT_EQ(orvtest::readFileBytes(ldbPath() + ".corrupt-3"), bytes);
    EXPECT_EQ(query("SELECT count(*) FROM Config;"), (V{"35"}));
}

// Damage in one page of an index whose rows the tables all hold, be it cells pointing past the
// page, the page's header (it no longer reads as a page of the index) or an inner page pointing
// nowhere: the indexes are rebuilt in the file itself, nothing is moved aside, and there is
// nothing to tell.
TEST_F(LocalDb, ADamagedIndexPageIsRebuiltInPlace) {
    // index and pagetype name the b-tree page to damage; nth and at are passed to damagePage as
    // they stand.
    struct Case {
        const char *index, *pagetype;
        int nth, at;
    };
    // The four cases cover the three kinds named above: a leaf damaged at 8, another leaf damaged
    // at 0 and 8, and an internal page damaged at 8.
    const Case cases[] = {
        {"index_comments", "leaf", 1, 8},
        {"index_title", "leaf", 0, 8},
        {"index_title", "leaf", 1, 0},
        {"index_comments", "internal", 0, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.index) + " " + c.pagetype + " at " + std::to_string(c.at));
        // A database at the current version carrying the marker, so hasMarker later shows the file
        // itself was mended and not replaced.
        makeLocalAt(DB_LDB_VERSION);
        dbtest::Connection(ldbPath()).exec(kDjMade);
        const V before = query(kDjView);
        ASSERT_NE(dbtest::damagePage(ldbPath(), c.index, c.pagetype, c.nth, c.at), 0);
        // quick_check must already fail; otherwise the case would pass with nothing to mend.
        ASSERT_NE(query("PRAGMA quick_check;"), (V{"ok"}));
        Output out;
        EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
        EXPECT_NE(out.text().find("DB: The local database's indexes were damaged ("), std::string::npos)
            << out.text();
        EXPECT_NE(out.text().find("; rebuilt them in place\n"), std::string::npos) << out.text();
        EXPECT_FALSE(fs::exists(ldbPath() + ".corrupt-1"));
        EXPECT_EQ(query("PRAGMA integrity_check;"), (V{"ok"}));
        // Every row the DJ sees is unchanged, because the indexes are rebuilt from the tables'
        // rows.
        EXPECT_EQ(query(kDjView), before);
        EXPECT_TRUE(hasMarker());
        EXPECT_EQ(dbtest::englishNotice(), "");
        fs::remove(ldbPath());
    }
}

// Damage in a table: the database is made anew with every row that can still be read, the
// damaged file kept aside, and the DJ told what was kept.
TEST_F(LocalDb, ADamagedDatabaseIsMadeAnewWithTheRowsThatCanBeRead) {
    makeLocalAt(DB_LDB_VERSION);
    dbtest::Connection(ldbPath()).exec(kDjMade);
    const V before = query(kDjView);
    // This damages a leaf page of Songs itself, whose rows are not held anywhere else in the file.
    ASSERT_NE(dbtest::damagePage(ldbPath(), "Songs", "leaf", 3), 0);
    const std::vector<unsigned char> damaged = orvtest::readFileBytes(ldbPath());
    Output out;
    EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
    const std::string aside = ldbPath() + ".corrupt-1";
    EXPECT_NE(out.text().find("DB: Local database is damaged; moved it to " + aside), std::string::npos) << out.text();
    EXPECT_EQ(orvtest::readFileBytes(aside), damaged) << "kept aside byte for byte";
    EXPECT_EQ(query("PRAGMA integrity_check;"), (V{"ok"}));
    const V after = query(kDjView);
    // kDjView yields the two Config values, the song count, the playlists, the queue, the
    // comment-match count, the search count and the first titles; the song count sits at index 2.
    ASSERT_EQ(after.size(), before.size());
    const int songs = std::stoi(after[2]);
    // Between 250 and 300: some of the 300 songs are lost with the damaged page and the rest are
    // kept.
    EXPECT_GT(songs, 250) << "the songs of the other pages";
    EXPECT_LT(songs, 300);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[4], before[4]) << "the queue";
    // after[6] is the full-text search count, so the search table holds an entry for every song
    // kept.
    EXPECT_EQ(after[6], after[2]) << "every song kept is found by search";
    EXPECT_NE(out.text().find("DB: Some rows of Songs could not be read or kept; "), std::string::npos) << out.text();
    // The notice names what was kept and adds that some of it could not be read.
    EXPECT_EQ(dbtest::englishNotice(),
              "The library was damaged and made anew. Kept: songs, playlists, the play queue, settings. Some of what it "
              "held could not be read.");
}

TEST_F(LocalDb, CompanionsOfAnEarlierDatabaseAreNotReadAsTheNewOnes) {
    // Both companions are planted before any local.db exists; the new database must not read them.
    orvtest::writeFileBytes(ldbPath() + "-wal", std::vector<unsigned char>(4096, 0x5A));
    orvtest::writeFileBytes(ldbPath() + "-journal", std::vector<unsigned char>(512, 0xD9));
    {
        Output quiet;
        EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
    }
    // Only the journal is checked as gone, because the new database runs in WAL mode and may have
    // a -wal of its own.
    EXPECT_FALSE(fs::exists(ldbPath() + "-journal"));
    EXPECT_EQ(query("PRAGMA quick_check;"), (V{"ok"}));
    EXPECT_EQ(query("SELECT count(*) FROM Config;"), (V{"35"}));
}

TEST_F(LocalDb, AChangedCollationRebuildsTheEuroIndexes) {
    {
        Output quiet;
        ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    }
    // Titles indexed in the reverse of the library's order, as under another locale.
    const auto reversed = [](void *, int n1, const void *s1, int n2, const void *s2) {
        return -db_euro_sort(nullptr, n1, s1, n2, s2);
    };
    const auto misorder = [&](const char *stamp) {
        sqlite3 *raw = nullptr;
        // A plain sqlite3 connection, so EURO can be registered with the reversed order in place
        // of the library's.
        ASSERT_EQ(sqlite3_open(ldbPath().c_str(), &raw), SQLITE_OK);
        sqlite3_create_collation(raw, "EURO", SQLITE_UTF8, nullptr, reversed);
        // SongSearch is declared with tokenize=unaccent, so that tokenizer is registered on this
        // connection as well.
        db_register_tokenizer(raw);
        // REINDEX EURO rebuilds every index that uses EURO under the reversed order. The stamp's
        // locale is then set to whatever the caller passes.
        ASSERT_EQ(sqlite3_exec(raw, (std::string("DELETE FROM Songs; INSERT INTO Songs (songid, title, is_analysed) "
                                                 "VALUES (1, 'a', 0), (2, 'b', 0), (3, 'c', 0), (4, 'd', 0);"
                                                 "REINDEX EURO; UPDATE CollationStamp SET locale = '") +
                                         stamp + "';")
                                   .c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    };
    const char *locale = setlocale(LC_COLLATE, nullptr);
    // With the current locale stamped, the check sees no change and leaves the misordered indexes,
    // which dbctl then reports.
    misorder(locale);
    {
        Output out;
        EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
        EXPECT_EQ(out.text(), "") << "the same collation: nothing rebuilt";
    }
    EXPECT_NE(dbtest::runDbctl({"check", ldbPath()}).out, "ok\n");
    // With a locale other than the current one, the check must rebuild the indexes with the
    // library's collation and stamp the current locale again.
    misorder("xx_XX.UTF-8");
    {
        Output out;
        EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
        EXPECT_NE(out.text().find("rebuilding the EURO indexes"), std::string::npos);
    }
    EXPECT_EQ(dbtest::runDbctl({"check", ldbPath()}).out, "ok\n");
    EXPECT_EQ(query("SELECT locale FROM CollationStamp;"), (V{locale}));
}

TEST_F(LocalDb, AnUpgradedDatabaseWithoutAStampGetsOne) {
    // Only the last step, from 51 to 52.
    addLocalSteps(51, 52);
    makeLocalAt(51);
    // The stamp is dropped before the upgrade, so the upgraded file has none until the check adds
    // one.
    dbtest::Connection(ldbPath()).exec("DROP TABLE CollationStamp;");
    Output quiet;
    EXPECT_EQ(db_check_ldb_version(), DBRC_OK);
    EXPECT_TRUE(hasMarker());
    EXPECT_EQ(query("SELECT count(*) FROM CollationStamp;"), (V{"1"}));
}

TEST_F(LocalDb, ALockedDatabaseIsReportedAndKept) {
    makeLocalAt(52);
    {
        // holder keeps an exclusive lock and an open write transaction until the end of this
        // block, which covers the check.
        dbtest::Connection holder(ldbPath());
        ASSERT_EQ(holder.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO Themes (name) VALUES "
                              "('x');"),
                  SQLITE_OK);
        Output out;
        // A locked file is not treated as damaged: the check reports an error and neither moves
        // the file aside nor remakes it.
        EXPECT_EQ(db_check_ldb_version(), DBRC_DB_ERROR);
        EXPECT_NE(out.text().find("DB: Error reading local DB version. rc = -9\n"), std::string::npos) << out.text();
    }
    EXPECT_FALSE(fs::exists(ldbPath() + ".corrupt-1"));
    EXPECT_TRUE(hasMarker());
}

} // namespace
