// Connections: their policy, the registry, the result mapping and the query log.
#include "db/connect/db_connection.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"
#include "db/library_env.h"
#include "sys/proc/globals.h"

#include <filesystem>

namespace {

using dbtest::occurrences;
using dbtest::Output;

// Fixture for connection tests: makeDrive lays out a drive folder under the fixture's directory
// and returns the database path, and driveRoot gives the folder that the runner and the attach
// call take as the drive's root.
class Connections : public dbtest::LibraryEnv {
  protected:
    // A drive laid out as on the unit, with its reserve file.
    std::string makeDrive() const {
        // The database folder sits one level below the drive root, which is where driveRoot points
        // and where the later tests look for the reserve file.
        const auto folder = dir.path() / "drive" / "Quilo4_Database";
        std::filesystem::create_directories(folder);
        // The 1024-byte reserve file is what a full drive gives up: the full-drive test expects it
        // gone and the read-only test expects it kept.
        orvtest::writeFileBytes((folder / "db_reserved_space").string(), std::vector<unsigned char>(1024, 0));
        // Only the path is returned and the database file is not created, so the missing-database
        // test can check that reads leave it absent.
        return (folder / "Korvel_DJ_DB.db").string();
    }
    // Passed to the runner and to db_attach_local_db as the drive's root, not the database folder.
    std::string driveRoot() const { return (dir.path() / "drive").string(); }
};

// Reads one unsigned cell on an open connection; 0xDEAD is a sentinel, so a read that never wrote
// the value stays visible, and a failing read is reported with its query but still returns.
u32 readU32(sqlite3 *con, const char *query) {
    u32 value = 0xDEAD;
    EXPECT_EQ(db_read_u32_on_con(con, query, &value), DBRC_OK) << query;
    return value;
}

// One row of the result-mapping table: a raw SQLite result code and the library code it must
// become.
struct MapCase {
    int rc;
    dbRtnCode expected;
};

TEST_F(Connections, MapsResultsByTheirPrimaryCodeAndLogsTheExtendedOne) {
    // Extended codes must map as their low byte does: SQLITE_IOERR_READ is 266, which is 10 + (1
    // << 8), and low byte 10 is SQLITE_IOERR, so it gives DBRC_MEM_ERROR; SQLITE_CONSTRAINT_UNIQUE
    // (2067, low byte 19) gives DBRC_DB_ERROR.
    const MapCase cases[] = {
        {SQLITE_ERROR, DBRC_DB_NOT_FOUND},          {SQLITE_PERM, DBRC_CONNECT_ERROR},
        {SQLITE_LOCKED, DBRC_CONNECT_ERROR},        {SQLITE_LOCKED_SHAREDCACHE, DBRC_CONNECT_ERROR},
        {SQLITE_AUTH, DBRC_CONNECT_ERROR},          {SQLITE_NOMEM, DBRC_MEM_ERROR},
        {SQLITE_IOERR, DBRC_MEM_ERROR},             {SQLITE_IOERR_READ, DBRC_MEM_ERROR},
        {SQLITE_IOERR_WRITE, DBRC_MEM_ERROR},       {SQLITE_IOERR_FSYNC, DBRC_MEM_ERROR},
        {SQLITE_IOERR_SHORT_READ, DBRC_MEM_ERROR},  {SQLITE_IOERR_NOMEM, DBRC_MEM_ERROR},
        {SQLITE_READONLY, DBRC_FILE_IO_ERROR},      {SQLITE_READONLY_DBMOVED, DBRC_FILE_IO_ERROR},
        {SQLITE_CORRUPT, DBRC_FILE_IO_ERROR},       {SQLITE_CORRUPT_VTAB, DBRC_FILE_IO_ERROR},
        {SQLITE_INTERRUPT, DBRC_INTERRUPTED},       {SQLITE_FULL, DBRC_DB_FULL},
        {SQLITE_ABORT, DBRC_IOERR},                 {SQLITE_ABORT_ROLLBACK, DBRC_IOERR},
        {SQLITE_SCHEMA, DBRC_BAD_QUERY},            {SQLITE_TOOBIG, DBRC_BAD_QUERY},
        {SQLITE_MISMATCH, DBRC_BAD_QUERY},          {SQLITE_BUSY, DBRC_DB_ERROR},
        {SQLITE_BUSY_SNAPSHOT, DBRC_DB_ERROR},      {SQLITE_CONSTRAINT_UNIQUE, DBRC_DB_ERROR},
        {SQLITE_NOTADB, DBRC_DB_ERROR},             {SQLITE_MISUSE, DBRC_DB_ERROR},
    };
    // Each case captures its own output, so a line is checked against that code's log only.
    for (const MapCase &c : cases) {
        Output out;
        // With no connection and a path under /mnt/sda1, the log line gets the label "sda1 " and
        // the connection shown as "(no connection)".
        EXPECT_EQ(db_interpret_sqlite_rc(c.rc, nullptr, "SELECT x;", "/mnt/sda1/Quilo4_Database/Korvel_DJ_DB.db"),
                  c.expected)
            << c.rc;
        // The logged number is the full extended code, e.g. 266 rather than 10, and the log ends
        // with the list of active connections.
        const std::string line = "[DB:sda1 ] :     executed query with ERROR " + std::to_string(c.rc) +
                                 " ('(no connection)'):\n           SELECT x;\nActive connections:\n";
        EXPECT_NE(out.text().find(line), std::string::npos) << out.text();
    }
    // The three success codes give DBRC_OK and print nothing, even with a null path.
    for (const int ok : {SQLITE_OK, SQLITE_ROW, SQLITE_DONE}) {
        Output out;
        EXPECT_EQ(db_interpret_sqlite_rc(ok, nullptr, "SELECT x;", nullptr), DBRC_OK);
        EXPECT_EQ(out.text(), "");
    }
}

// Cannot-open codes, the extended one included, print a single fixed line and no query log;
// protocol errors print their line before the usual log.
TEST_F(Connections, CannotOpenAndProtocolHaveLinesOfTheirOwn) {
    for (const int cantopen : {SQLITE_CANTOPEN, SQLITE_CANTOPEN_ISDIR}) {
        Output out;
        EXPECT_EQ(db_interpret_sqlite_rc(cantopen, nullptr, "SELECT x;", nullptr), DBRC_DB_NOT_FOUND);
        EXPECT_EQ(out.text(), "DB: Error -- could not open DB File.\n");
    }
    Output out;
    // A path under /mnt/sdb gives the label " sdb ": names shorter than four characters are padded
    // on the left to four, then a space follows.
    EXPECT_EQ(db_interpret_sqlite_rc(SQLITE_PROTOCOL, nullptr, "SELECT x;", "/mnt/sdb/x"), DBRC_IOERR);
    // rfind at position 0 is a starts-with test; 15 is SQLITE_PROTOCOL's number.
    EXPECT_EQ(out.text().rfind("DB: Protocol Error - fatal, but not serious.\n"
                               "[DB: sdb ] :     executed query with ERROR 15 ('(no connection)'):\n           SELECT x;\n",
                               0),
              0u)
        << out.text();
}

TEST_F(Connections, ReadingAMissingDatabaseCreatesNoFile) {
    const std::string missing = makeDrive();
    // A non-null sentinel, so the test shows that a failed open writes nullptr back.
    sqlite3 *con = reinterpret_cast<sqlite3 *>(1);
    {
        Output out;
        // Opening does not create: a missing file gives DBRC_DB_NOT_FOUND rather than an empty
        // database.
        EXPECT_EQ(db_open_connection(missing.c_str(), &con), DBRC_DB_NOT_FOUND);
        EXPECT_EQ(con, nullptr);
        // Preset to 5 to show that a failed read zeroes the output.
        u32 value = 5;
        EXPECT_EQ(db_read_u32(missing.c_str(), "PRAGMA user_version;", &value), DBRC_DB_NOT_FOUND);
        EXPECT_EQ(value, 0u);
        // A database that cannot be opened reports version 0.
        EXPECT_EQ(db_get_ddb_version(missing.c_str()), 0u);
        // Running a query by path does not create the file either.
        EXPECT_EQ(db_run_query(missing.c_str(), "CREATE TABLE t (x);", nullptr, false), DBRC_DB_NOT_FOUND);
        // The local database path behaves the same way when its file is missing.
        EXPECT_EQ(db_open_connection(ldbPath().c_str(), &con), DBRC_DB_NOT_FOUND);
        EXPECT_NE(out.text().find("DB: Error -- could not open DB File.\n"), std::string::npos);
    }
    // After every failed call, neither file exists and nothing was registered.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(ldbPath()));
    EXPECT_EQ(db_connection_registry_size(), 0u);

    // Only the create call makes the file.
    EXPECT_EQ(db_create_connection(missing.c_str(), &con), DBRC_OK);
    EXPECT_TRUE(std::filesystem::exists(missing));
    EXPECT_EQ(db_close_connection(con), DBRC_OK);
    // Null arguments to open or create give DBRC_DB_ERROR before any file is touched.
    EXPECT_EQ(db_open_connection(nullptr, &con), DBRC_DB_ERROR);
    EXPECT_EQ(db_open_connection(missing.c_str(), nullptr), DBRC_DB_ERROR);
    EXPECT_EQ(db_create_connection(nullptr, &con), DBRC_DB_ERROR);
    // Closing a null connection is a no-op that reports success.
    EXPECT_EQ(db_close_connection(nullptr), DBRC_OK);
}

TEST_F(Connections, EveryConnectionGetsItsPolicy) {
    const std::string drive = makeDrive();
    sqlite3 *local = nullptr;
    sqlite3 *ddb = nullptr;
    ASSERT_EQ(db_create_connection(ldbPath().c_str(), &local), DBRC_OK);
    ASSERT_EQ(db_create_connection(drive.c_str(), &ddb), DBRC_OK);
    // Each created connection enters the registry; closing removes it, as the end of this test
    // checks.
    EXPECT_EQ(db_connection_registry_size(), 2u);
    // Value 2 of temp_store is SQLite's MEMORY setting, and both connections must have it.
    for (sqlite3 *con : {local, ddb})
        EXPECT_EQ(readU32(con, "PRAGMA temp_store;"), 2u) << "in-memory temporary storage";
    // The local database's full-text triggers need a trusted schema; nothing of a drive
    // database's author runs (see DriveDatabasePolicy).
    EXPECT_EQ(readU32(local, "PRAGMA trusted_schema;"), 1u);
    EXPECT_EQ(readU32(ddb, "PRAGMA trusted_schema;"), 0u);
    EXPECT_EQ(readU32(ddb, "PRAGMA synchronous;"), 2u) << "drives commit with synchronous=FULL";
    // The library's collation on both; its tokenizer on the local one only.
    for (sqlite3 *con : {local, ddb})
        EXPECT_EQ(db_run_query_on_con(con, "CREATE TABLE e (t TEXT COLLATE EURO); INSERT INTO e VALUES ('b'), ('A');"
                                           "CREATE INDEX ei ON e (t);",
                                      nullptr, false),
                  DBRC_OK);
    // The unaccent tokenizer is registered on the local connection, so a full-text table can name
    // it.
    EXPECT_EQ(db_run_query_on_con(local, "CREATE VIRTUAL TABLE s USING fts3(t, tokenize=unaccent);", nullptr, false),
              DBRC_OK);
    {
        Output out;
        // On a drive connection the tokenizer is unknown; SQLite's plain error maps to
        // DBRC_DB_NOT_FOUND, as in the mapping table, and its log is captured.
        EXPECT_EQ(db_run_query_on_con(ddb, "CREATE VIRTUAL TABLE s USING fts3(t, tokenize=unaccent);", nullptr, false),
                  DBRC_DB_NOT_FOUND);
    }
    EXPECT_EQ(db_close_connection(local), DBRC_OK);
    EXPECT_EQ(db_close_connection(ddb), DBRC_OK);
    EXPECT_EQ(db_connection_registry_size(), 0u);
}

TEST_F(Connections, AttachesTheLocalDatabaseWithItsTokenizer) {
    sqlite3 *local = nullptr;
    ASSERT_EQ(db_create_connection(ldbPath().c_str(), &local), DBRC_OK);
    // The text holds an accented e in UTF-8; the later MATCH on 'cafe' finds it only if the
    // tokenizer folds the accent.
    ASSERT_EQ(db_run_query_on_con(local, "CREATE VIRTUAL TABLE s USING fts3(t, tokenize=unaccent);"
                                         "INSERT INTO s VALUES ('Caf\xC3\xA9 Noir');",
                                  nullptr, false),
              DBRC_OK);
    // Closed before the drive connection attaches the same file.
    db_close_connection(local);
    const std::string drive = makeDrive();
    sqlite3 *ddb = nullptr;
    ASSERT_EQ(db_create_connection(drive.c_str(), &ddb), DBRC_OK);
    // The local database becomes schema ldb on the drive connection, and the tokenizer comes with
    // it, because the MATCH below needs it there.
    ASSERT_EQ(db_attach_local_db(ddb, driveRoot().c_str()), DBRC_OK);
    u32 found = 0;
    EXPECT_EQ(db_read_u32_on_con(ddb, "SELECT count(*) FROM ldb.s WHERE s MATCH 'cafe';", &found), DBRC_OK);
    EXPECT_EQ(found, 1u);
    {
        Output out;
        // The listing's AttachedLDB? column reads "yes" for the drive connection once it has
        // attached.
        db_print_active_connections();
        EXPECT_NE(out.text().find("yes          " + drive + "\n"), std::string::npos) << out.text();
    }
    db_close_connection(ddb);
    // Null arguments give DBRC_DB_NOT_FOUND.
    EXPECT_EQ(db_attach_local_db(nullptr, nullptr), DBRC_DB_NOT_FOUND);
}

TEST_F(Connections, RegistryListsAndForgetsConnections) {
    const std::string drive = makeDrive();
    sqlite3 *local = nullptr;
    sqlite3 *ddb = nullptr;
    ASSERT_EQ(db_create_connection(ldbPath().c_str(), &local), DBRC_OK);
    ASSERT_EQ(db_create_connection(drive.c_str(), &ddb), DBRC_OK);
    {
        Output out;
        // Destroying the registry prints the active connections first, then forgets every entry.
        db_connection_registry_destroy();
        const std::string &text = out.text();
        // The header must start the output.
        EXPECT_EQ(text.rfind("Active connections:\nAddr       Thread   AttachedLDB? Filename\n", 0), 0u) << text;
        // The local connection is listed by bare file name with "n/a" for attachment; a drive
        // connection shows its full path and "no".
        EXPECT_NE(text.find("n/a          local.db\n"), std::string::npos) << text;
        EXPECT_NE(text.find("no           " + drive + "\n"), std::string::npos) << text;
    }
    EXPECT_EQ(db_connection_registry_size(), 0u);
    // Connections still open after the registry was emptied close quietly.
    EXPECT_EQ(db_close_connection(local), DBRC_OK);
    EXPECT_EQ(db_close_connection(ddb), DBRC_OK);
}

// The connection's own synchronous level, read from inside a statement.
void synchronousOf(sqlite3_context *context, int, sqlite3_value **) {
    sqlite3 *con = sqlite3_context_db_handle(context);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(con, "PRAGMA synchronous;", -1, &stmt, nullptr);
    sqlite3_result_int(context, sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1);
    sqlite3_finalize(stmt);
}

TEST_F(Connections, FastWritesUseNormalSynchronousAndGiveItBack) {
    const std::string drive = makeDrive();
    sqlite3 *ddb = nullptr;
    ASSERT_EQ(db_create_connection(drive.c_str(), &ddb), DBRC_OK);
    // Registered on this connection only, taking no arguments.
    sqlite3_create_function(ddb, "sync_level", 0, SQLITE_UTF8, nullptr, synchronousOf, nullptr, nullptr);
    // The last argument true asks for a fast write; its row must hold 1, which is NORMAL.
    ASSERT_EQ(db_run_query_on_con(ddb, "CREATE TABLE t (x); INSERT INTO t VALUES (sync_level());", nullptr, true),
              DBRC_OK);
    // A normal write right after must see 2 (FULL) again, so the fast write restored the level.
    ASSERT_EQ(db_run_query_on_con(ddb, "INSERT INTO t VALUES (sync_level());", nullptr, false), DBRC_OK);
    DbList *list = db_get_query_list_on_connection(ddb, "SELECT x FROM t ORDER BY rowid;");
    // Row and column indexes to db_list_result start at 1.
    ASSERT_EQ(list->rows, 2);
    EXPECT_STREQ(db_list_result(list, 1, 1), "1") << "NORMAL, never OFF";
    EXPECT_STREQ(db_list_result(list, 2, 1), "2") << "FULL again after the fast write";
    db_free_list(list);
    db_close_connection(ddb);
}

TEST_F(Connections, AFullDriveReleasesTheReserveAndTheBatchIsRolledBackBeforeItsRetry) {
    const std::string drive = makeDrive();
    const std::string reserve = driveRoot() + "/Quilo4_Database/db_reserved_space";
    sqlite3 *ddb = nullptr;
    ASSERT_EQ(db_create_connection(drive.c_str(), &ddb), DBRC_OK);
    ASSERT_EQ(db_run_query_on_con(ddb, "CREATE TABLE t (x);", nullptr, false), DBRC_OK);
    // Capping the file at one page more than it has makes the large blob below fail with
    // SQLITE_FULL, since 100000 bytes need far more than one page.
    const u32 pages = readU32(ddb, "PRAGMA page_count;");
    ASSERT_EQ(db_run_query_on_con(ddb, ("PRAGMA max_page_count = " + std::to_string(pages + 1) + ";").c_str(), nullptr,
                                  false),
              DBRC_OK);
    Output out;
    // The drive root tells the runner where the reserve file is that it can delete to make room
    // before retrying.
    EXPECT_EQ(db_run_query_on_con(ddb, "BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (zeroblob(100000)); COMMIT;",
                                  driveRoot().c_str(), false),
              DBRC_DB_FULL);
    // Error 13 (SQLITE_FULL) is logged twice: the first try and the one retry after the reserve is
    // released.
    EXPECT_EQ(occurrences(out.text(), "executed query with ERROR 13 "), 2u) << out.text();
    // The retry would meet a still-open BEGIN unless the first try's transaction was rolled back.
    EXPECT_EQ(occurrences(out.text(), "cannot start a transaction"), 0u) << "the retry met the first try's BEGIN";
    EXPECT_FALSE(std::filesystem::exists(reserve));
    // Autocommit 1 means no transaction is left open after the failure.
    EXPECT_EQ(sqlite3_get_autocommit(ddb), 1);
    // The first INSERT, which fit, was rolled back with the rest of the batch.
    EXPECT_EQ(readU32(ddb, "SELECT count(*) FROM t;"), 0u);
    db_close_connection(ddb);
}

TEST_F(Connections, RunnerLeavesTheCallersTransactionAndRetriesReadOnlyOnce) {
    const std::string drive = makeDrive();
    sqlite3 *ddb = nullptr;
    ASSERT_EQ(db_create_connection(drive.c_str(), &ddb), DBRC_OK);
    // The batch ends inside a transaction that the caller began and has not ended.
    ASSERT_EQ(db_run_query_on_con(ddb, "CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1);", nullptr, false),
              DBRC_OK);
    {
        Output out;
        // A missing table is SQLite's plain error, mapped to DBRC_DB_NOT_FOUND; the runner must
        // not roll back a transaction it did not begin.
        EXPECT_EQ(db_run_query_on_con(ddb, "INSERT INTO nowhere VALUES (1);", nullptr, false), DBRC_DB_NOT_FOUND);
    }
    EXPECT_EQ(sqlite3_get_autocommit(ddb), 0) << "the caller's transaction is the caller's to end";
    // With query_only set, writes fail with SQLITE_READONLY (8), which maps to DBRC_FILE_IO_ERROR.
    ASSERT_EQ(db_run_query_on_con(ddb, "COMMIT; PRAGMA query_only = 1;", nullptr, false), DBRC_OK);
    {
        Output out;
        // Reset so the count below is this batch's sleeps only.
        dbtest::sleeps = 0;
        // Read-only fails the INSERT but leaves the batch's own transaction open.
        EXPECT_EQ(db_run_query_on_con(ddb, "BEGIN; INSERT INTO t VALUES (2); COMMIT;", driveRoot().c_str(), false),
                  DBRC_FILE_IO_ERROR);
        // Two logged failures mean one retry.
        EXPECT_EQ(occurrences(out.text(), "executed query with ERROR 8 "), 2u) << out.text();
        EXPECT_EQ(occurrences(out.text(), "cannot start a transaction"), 0u);
        // One sleep separates the try from its retry.
        EXPECT_EQ(dbtest::sleeps.load(), 1);
    }
    EXPECT_EQ(sqlite3_get_autocommit(ddb), 1);
    // A read-only failure is no full drive, so the reserve stays.
    EXPECT_TRUE(std::filesystem::exists(driveRoot() + "/Quilo4_Database/db_reserved_space"));
    // Only the row committed before query_only remains.
    EXPECT_EQ(readU32(ddb, "SELECT count(*) FROM t;"), 1u);
    // A null connection or a null query gives DBRC_DB_NOT_FOUND.
    EXPECT_EQ(db_run_query_on_con(nullptr, "SELECT 1;", nullptr, false), DBRC_DB_NOT_FOUND);
    EXPECT_EQ(db_run_query_on_con(ddb, nullptr, nullptr, false), DBRC_DB_NOT_FOUND);
    db_close_connection(ddb);
}

struct ReadCase {
    const char *query;
    dbRtnCode result;
    const char *first; // the first cell, or null when none is read
};

TEST_F(Connections, TypedReadsOfNoneOneAndTwoRows) {
    const std::string drive = makeDrive();
    sqlite3 *made = nullptr;
    ASSERT_EQ(db_create_connection(drive.c_str(), &made), DBRC_OK);
    ASSERT_EQ(db_run_query_on_con(made, "CREATE TABLE n (v); CREATE TABLE one (v); INSERT INTO one VALUES (7);"
                                        "CREATE TABLE two (v); INSERT INTO two VALUES (3), (4);"
                                        "CREATE TABLE txt (v); INSERT INTO txt VALUES ('ab'), ('cd');"
                                        "CREATE TABLE big (v); INSERT INTO big VALUES ('18446744073709551615');"
                                        "CREATE TABLE real (v); INSERT INTO real VALUES (2.5);",
                                  nullptr, false),
              DBRC_OK);
    // Closed so that every read below opens its own connection by path.
    db_close_connection(made);
    // Rows: empty gives no value; one row gives its value; two rows report too much data yet still
    // write the first; NULL reads as 0 and ""; a missing table fails.
    const ReadCase cases[] = {
        {"SELECT v FROM n;", DBRC_NOT_ENOUGH_DATA, nullptr}, {"SELECT v FROM one;", DBRC_OK, "7"},
        {"SELECT v FROM two ORDER BY v;", DBRC_TOO_MUCH_DATA, "3"}, {"SELECT NULL;", DBRC_OK, ""},
        {"SELECT nothing FROM nowhere;", DBRC_DB_NOT_FOUND, nullptr},
    };
    const char *path = drive.c_str();
    for (const ReadCase &c : cases) {
        Output out;
        SCOPED_TRACE(c.query);
        // The expected number is atoi of the first cell: "7" gives 7, "" from NULL gives 0, and a
        // case that reads no cell expects 0 too.
        const u32 number = c.first != nullptr ? static_cast<u32>(std::atoi(c.first)) : 0;
        // Each typed read starts from 99, so the check also proves that a failed read writes 0.
        u32 u = 99;
        EXPECT_EQ(db_read_u32(path, c.query, &u), c.result);
        EXPECT_EQ(u, number);
        u64 wide = 99;
        EXPECT_EQ(db_read_u64(path, c.query, &wide), c.result);
        EXPECT_EQ(wide, number);
        float f = 99;
        EXPECT_EQ(db_read_float(path, c.query, &f), c.result);
        EXPECT_EQ(f, static_cast<float>(number));
        // "junk" fits the 8-byte buffer; a failed read must leave the buffer empty.
        char text[8] = "junk";
        EXPECT_EQ(db_read_string(path, c.query, text, sizeof text), c.result);
        EXPECT_STREQ(text, c.first != nullptr ? c.first : "");
        // A copy is expected only when a cell was read and the result code is not negative.
        char *copy = db_read_and_alloc_string(path, c.query, nullptr);
        if (c.first != nullptr && c.result >= 0) {
            ASSERT_NE(copy, nullptr);
            EXPECT_STREQ(copy, c.first);
        } else {
            EXPECT_EQ(copy, nullptr);
        }
        // The copy belongs to the caller and is released with free.
        std::free(copy);
    }
    u64 wide = 0;
    // The largest u64, stored as text, must come back whole.
    EXPECT_EQ(db_read_u64(path, "SELECT v FROM big;", &wide), DBRC_OK);
    EXPECT_EQ(wide, 18446744073709551615u);
    float f = 0;
    EXPECT_EQ(db_read_float(path, "SELECT v FROM real;", &f), DBRC_OK);
    EXPECT_EQ(f, 2.5f);

    // Texts and the caller's buffer.
    char two[3] = "x";
    // A 3-byte buffer holds "ab" plus its terminator.
    EXPECT_EQ(db_read_string(path, "SELECT 'ab';", two, sizeof two), DBRC_OK);
    EXPECT_STREQ(two, "ab");
    // "abc" needs 4 bytes, so the read fails and the buffer is left empty rather than cut.
    EXPECT_EQ(db_read_string(path, "SELECT 'abc';", two, sizeof two), DBRC_TOO_MUCH_DATA);
    EXPECT_STREQ(two, "") << "a text that does not fit leaves the buffer empty";
    // With two rows the first one still fits and is copied, though the result reports too much
    // data.
    EXPECT_EQ(db_read_string(path, "SELECT v FROM txt ORDER BY v;", two, sizeof two), DBRC_TOO_MUCH_DATA);
    EXPECT_STREQ(two, "ab") << "more rows: the first is copied";
    Output quiet;
    // An unopenable path gives an empty allocated string, not null, and creates no file.
    char *empty = db_read_and_alloc_string((dir.path() / "missing.db").c_str(), "SELECT 1;", nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "") << "no connection: an empty string";
    std::free(empty);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
}

TEST_F(Connections, IntegerStatementsBindAndStepOnce) {
    sqlite3 *con = nullptr;
    ASSERT_EQ(db_create_connection(makeDrive().c_str(), &con), DBRC_OK);
    const s64 params[] = {40, 2};
    sqlite3_stmt *stmt = nullptr;
    // Parameters bind in order to ?1 and ?2, the statement is stepped once, and the step's code
    // returns: 40 + 2 reads back as 42, and the caller finalizes.
    EXPECT_EQ(db_int_stmt_query(con, "SELECT ?1 + ?2;", 2, params, &stmt), SQLITE_ROW);
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 42);
    sqlite3_finalize(stmt);
    // A statement that finishes still comes back for the caller to finalize.
    EXPECT_EQ(db_int_stmt_query(con, "CREATE TABLE t (x);", 0, nullptr, &stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    // A failed prepare returns its code and leaves no statement.
    EXPECT_EQ(db_int_stmt_query(con, "SELECT nothing FROM nowhere;", 0, nullptr, &stmt), SQLITE_ERROR);
    EXPECT_EQ(stmt, nullptr);
    // Two values for one placeholder fail with SQLITE_RANGE, and no statement is left for the
    // caller.
    EXPECT_EQ(db_int_stmt_query(con, "SELECT ?1;", 2, params, &stmt), SQLITE_RANGE);
    EXPECT_EQ(stmt, nullptr);
    db_close_connection(con);
}

struct DelayCase {
    int retries;
    u32 lowest, highest;
};

TEST_F(Connections, BusyBackOffStaysInItsRange) {
    // Bounds of the delay over 1000 random inputs: the top grows from 5 at one retry to 105 from
    // nineteen on, and the bottom rises to 5 at eight and 10 at sixteen.
    const DelayCase cases[] = {{0, 0, 0},    {1, 0, 5},    {7, 0, 35},    {8, 5, 45},
                               {16, 10, 90}, {19, 10, 105}, {399, 10, 105}};
    for (const DelayCase &c : cases) {
        // Start at the extremes so the first delay sets both bounds.
        u32 lo = ~0u, hi = 0;
        for (u32 r = 0; r < 1000; ++r) {
            const u32 d = db_busy_delay_ms(c.retries, r);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        EXPECT_EQ(lo, c.lowest) << c.retries;
        EXPECT_EQ(hi, c.highest) << c.retries;
    }
}

// Highest count of busy waiters seen during any sleep.
u32 waitersSeen = 0;
// Stands in for the sleep via db_set_sleep: it records the waiter count, counts calls in
// dbtest::sleeps and returns at once, so 400 retries finish quickly.
void recordWaiters(u32) {
    waitersSeen = std::max<u32>(waitersSeen, static_cast<u32>(db_busy_waiters()));
    dbtest::sleeps.fetch_add(1);
}

TEST_F(Connections, BusyHandlerGivesUpAt400Retries) {
    const std::string drive = makeDrive();
    sqlite3 *holder = nullptr;
    ASSERT_EQ(db_create_connection(drive.c_str(), &holder), DBRC_OK);
    ASSERT_EQ(db_run_query_on_con(holder, "CREATE TABLE t (x);", nullptr, false), DBRC_OK);
    sqlite3 *waiter = nullptr;
    ASSERT_EQ(db_open_connection(drive.c_str(), &waiter), DBRC_OK);
    // An exclusive transaction on the holder keeps the waiter's write busy for all of its retries.
    ASSERT_EQ(db_run_query_on_con(holder, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);", nullptr, false), DBRC_OK);
    db_set_sleep(recordWaiters);
    waitersSeen = 0;
    {
        Output out;
        // Once the handler gives up, SQLITE_BUSY maps to DBRC_DB_ERROR.
        EXPECT_EQ(db_run_query_on_con(waiter, "INSERT INTO t VALUES (2);", nullptr, false), DBRC_DB_ERROR);
        EXPECT_EQ(occurrences(out.text(), " GAVE UP waiting for Sqlite...\n"), 1u);
        // Retries 0 to 4 and every tenth are shown.
        EXPECT_EQ(occurrences(out.text(), " waiting for Sqlite (retries = "), 44u);
        // The count is 5 lines for retries 0 to 4 plus 39 for the tenths 10 to 390; 390 is the
        // last retry shown.
        EXPECT_NE(out.text().find(" waiting for Sqlite (retries = 390, "), std::string::npos);
        EXPECT_NE(out.text().find("executed query with ERROR 5 "), std::string::npos);
    }
    EXPECT_EQ(dbtest::sleeps.load(), 400);
    // The waiter counts itself while it waits, and only that one connection waits.
    EXPECT_EQ(waitersSeen, 1u);
    // The count drops back to zero after giving up.
    EXPECT_EQ(db_busy_waiters(), 0);
    verbose = true;
    {
        Output out;
        // Retry 7 is neither among the first five nor a tenth, so it shows only because verbose is
        // set.
        db_busy_handler(nullptr, 7);
        EXPECT_NE(out.text().find(" waiting for Sqlite (retries = 7, "), std::string::npos) << "every retry when verbose";
    }
    // Globals outlive the test and must be reset.
    verbose = false;
    db_close_connection(waiter);
    db_close_connection(holder);
}

// Another program reading a drive's database while the library writes it (dbctl here, a
// computer's library on the unit's drive) must find every row the library committed, before
// and after the library opened and closed a second connection (a merge's beside a scan's). A
// record lock belongs to the process, not to the descriptor: had the second open closed a
// descriptor of the file, the writer's locks would be gone, the reader would take itself for the
// last one and delete the log, and the writer's later commits would go into a deleted file.
TEST_F(Connections, AnotherProgramsReadLosesNoRowCommittedBesideASecondConnection) {
    const std::string drive = makeDrive();
    sqlite3 *writer = nullptr;
    ASSERT_EQ(db_create_connection(drive.c_str(), &writer), DBRC_OK);
    // WAL mode gives the shared log that the other program reads alongside the writer.
    ASSERT_EQ(db_run_query_on_con(writer, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);",
                                  nullptr, false),
              DBRC_OK);
    sqlite3 *second = nullptr;
    ASSERT_EQ(db_open_connection(drive.c_str(), &second), DBRC_OK);
    EXPECT_EQ(readU32(second, "SELECT count(*) FROM t;"), 1u);
    // Closing the second connection must leave the writer's locks in place.
    db_close_connection(second);
    const std::string count = "SELECT count(*) FROM t;";
    // dbctl runs as a separate process, so its read goes through other locks than the library's.
    EXPECT_EQ(dbtest::runDbctl({"sql", drive, count}).out, "1\n");
    ASSERT_EQ(db_run_query_on_con(writer, "INSERT INTO t VALUES (2);", nullptr, false), DBRC_OK);
    // A row committed after the other program's read must still be visible to it.
    EXPECT_EQ(dbtest::runDbctl({"sql", drive, count}).out, "2\n") << "a row committed after the other read is lost";
    db_close_connection(writer);
    EXPECT_EQ(dbtest::runDbctl({"sql", drive, count}).out, "2\n");
}

TEST_F(Connections, QueryLogLines) {
    // print_queries is a global switch for the query log.
    print_queries = true;
    sqlite3 *local = nullptr;
    {
        Output out;
        ASSERT_EQ(db_create_connection(ldbPath().c_str(), &local), DBRC_OK);
        ASSERT_EQ(db_run_query_on_con(local, "SELECT 1;", nullptr, false), DBRC_OK);
        // Only the caller's query is logged, not the setup that create_connection runs.
        EXPECT_EQ(out.text(), "[DB:local] :     query:\n           SELECT 1;\n")
            << "the tokenizer's registration is not shown";
    }
    db_close_connection(local);
    print_queries = false;
    {
        Output out;
        ASSERT_EQ(db_open_connection(ldbPath().c_str(), &local), DBRC_OK);
        ASSERT_EQ(db_run_query_on_con(local, "SELECT 2;", nullptr, false), DBRC_OK);
        EXPECT_EQ(out.text(), "");
    }
    db_close_connection(local);

    struct LabelCase {
        const char *path;
        const char *printed;
    };
    const LabelCase labels[] = {
        {nullptr, "[DB:local] :     query:\n           Q\n"},
        {"/mnt/sda1/Quilo4_Database/Korvel_DJ_DB.db", "[DB:sda1 ] :     query:\n           Q\n"},
        {"/mnt/ab/Quilo4_Database/Korvel_DJ_DB.db", "[DB:  ab ] :     query:\n           Q\n"},
        {"/mnt/usbstick/x.db", "[DB:usbs ] :     query:\n           Q\n"},
        {"/app/resources/demo/Quilo4_Database/Korvel_DJ_DB.db", "[DB:demo ] :     query:\n           Q\n"},
        {"/tmp/x.db", "Not sure how to name this connection: /tmp/x.db\n[DB:???  ] :     query:\n           Q\n"},
    };
    for (const LabelCase &c : labels) {
        char thread[] = "";
        // An empty thread name and the path under test; the other two fields stay null and false.
        db_connection_info info{const_cast<char *>(c.path), thread, nullptr, false};
        Output out;
        // A duration of -1 prints no timing.
        db_print_query(&info, "Q", -1, false, 0, nullptr);
        EXPECT_EQ(out.text(), c.printed);
    }
    char thread[] = "";
    db_connection_info local_info{nullptr, thread, nullptr, false};
    {
        Output out;
        // The duration is in nanoseconds: 1250000 prints as 1.25 ms.
        db_print_query(&local_info, "SELECT 3;", 1250000, false, 0, nullptr);
        EXPECT_EQ(out.text(), "[DB:local] :     query(1.25 ms):\n           SELECT 3;\n");
    }
    // Full-text bookkeeping statements and the tokenizer registration are not logged.
    for (const char *housekeeping : {"-- INSERT INTO 'main'.'SongSearch_segdir'", "-- SongSearch_content x",
                                     "-- SongSearch_segments", "SELECT fts3_tokenizer(?, ?)"}) {
        Output out;
        db_print_query(&local_info, housekeeping, -1, false, 0, nullptr);
        EXPECT_EQ(out.text(), "") << housekeeping;
    }
    Output out;
    // With the fifth argument true, even a bookkeeping statement is logged; a trigger comment is
    // logged anyway, hence two lines.
    db_print_query(&local_info, "-- SongSearch_segdir", -1, true, 0, nullptr);
    db_print_query(&local_info, "-- TRIGGER x", -1, false, 0, nullptr);
    EXPECT_EQ(occurrences(out.text(), "query:\n"), 2u);
}

} // namespace
