// Single ids, values and counts.
#include "db/drives/db_lookup.h"

#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_records.h"

#include <cstdio>
#include <string>

namespace {

// Reads a u32 from the local database (on con when given). Returns: 0 when unread.
u32 localU32(sqlite3 *con, const char *query) {
    // A caller's query is null when sqlite3_mprintf ran out of memory; that reads as 0, the same
    // as a value that was not found.
    if (query == nullptr) return 0;
    u32 value = 0;
    dbRtnCode result;
    // With a connection the read runs on it; otherwise db_read_u32 is given the local database's
    // path and reads there on its own.
    if (con != nullptr) {
        result = db_read_u32_on_con(con, query, &value);
    } else {
        const std::string ldb = db_get_ldb_path();
        result = db_read_u32(ldb.c_str(), query, &value);
    }
    // DBRC_TOO_MUCH_DATA is taken as a read too, so the value read is returned; every other result
    // gives 0.
    return result == DBRC_OK || result == DBRC_TOO_MUCH_DATA ? value : 0;
}

// Counts always go to the local database by its path, so callers need no connection.
u32 localCount(const char *query) {
    return localU32(nullptr, query);
}

// The song ids of a path on an open connection. Returns: 0 when not found.
u32 songIdOn(sqlite3 *con, const char *query) {
    // Without a connection nothing is read: unlike localU32 this never falls back to the local
    // database, since the query is meant for the connection's Songs table.
    return con != nullptr ? localU32(con, query) : 0;
}

// Only these names reach the SELECT, where %q writes the column name into the text without quotes.
// The comparison is exact and case-sensitive, so "Title" or a null name is refused.
bool isSongsColumn(const char *column) {
    static constexpr const char *kColumns[] = {"songid",   "file_path", "title",       "artist",  "album",
                                               "track_num", "genre",    "bpm",         "bpm_tapped",
                                               "playtime", "comments",  "is_analysed", "session", "bpm_type"};
    if (column == nullptr) return false;
    for (const char *name : kColumns)
        if (std::string(name) == column) return true;
    return false;
}

} // namespace

u32 db_get_next_id(sqlite3 *con, const char *column, const char *table) {
    // Column and table are written in as bare names; ordering descending with LIMIT 1 yields the
    // single largest value.
    const DbSqlText query(sqlite3_mprintf("SELECT %q FROM %q ORDER BY %q DESC LIMIT 1;", column, table, column));
    // The check comes after building the query, so the text is held by DbSqlText on every return.
    if (con == nullptr || !query) return 0;
    sqlite3_stmt *raw = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(con, query.get(), -1, &raw, nullptr);
    // DbStmt holds raw from here on, before any early return; raw is null when prepare failed, and
    // then step is skipped and rc reaches the print below.
    const DbStmt stmt(raw);
    if (rc == SQLITE_OK) rc = sqlite3_step(raw);
    // No row means an empty table, so the first id handed out is 1.
    if (rc == SQLITE_DONE) return 1;
    if (rc != SQLITE_ROW) {
        printf("DB GET NEXT ID: RC = %i\n", rc);
        return 0;
    }
    const s64 largest = sqlite3_column_int64(raw, 0);
    // Worked values: largest 41 gives 42; 0xFFFFFFFE gives 0xFFFFFFFF; 0xFFFFFFFF or a negative
    // value gives 0, with SQLITE_RANGE printed as the code. A NULL column reads as 0 and gives 1.
    if (largest < 0 || largest >= 0xFFFFFFFF) {
        printf("DB GET NEXT ID: RC = %i\n", SQLITE_RANGE);
        return 0;
    }
    return static_cast<u32>(largest) + 1;
}

u64 db_get_last_insert_rowid(sqlite3 *con) {
    if (con == nullptr) return 0;
    sqlite3_stmt *raw = nullptr;
    if (db_wrap_sqlite3_prepare_v2(con, "SELECT last_insert_rowid();", -1, &raw, nullptr) != SQLITE_OK) return 0;
    const DbStmt stmt(raw);
    // last_insert_rowid belongs to the connection, so con must be the one that did the insert. A
    // connection that has inserted nothing reads 0, the same as a failed step.
    return sqlite3_step(raw) == SQLITE_ROW ? static_cast<u64>(sqlite3_column_int64(raw, 0)) : 0;
}

u32 db_get_song_id_on_con(sqlite3 *ddb_con, const char *dev_root, const char *song_path) {
    if (song_path == nullptr) return 0;
    // relative points into song_path, so both queries below match the stored form that starts
    // after dev_root.
    const char *relative = db_mark_relative_path(song_path, dev_root);
    // On a drive that tells case apart, Track.wav and track.wav are two songs: the path as it
    // stands decides, and case is ignored only when no song has it.
    const DbSqlText exact(sqlite3_mprintf("SELECT songid FROM Songs WHERE file_path = %Q LIMIT 1;", relative));
    const u32 song = songIdOn(ddb_con, exact.get());
    if (song != 0) return song;
    // ORDER BY songid makes the choice stable when several paths differ only in case. For example,
    // with "/A.wav" as id 7 and "/a.WAV" as id 3, looking up "/a.wav" gives 3.
    const DbSqlText folded(sqlite3_mprintf(
        "SELECT songid FROM Songs WHERE file_path = %Q COLLATE NOCASE ORDER BY songid LIMIT 1;", relative));
    return songIdOn(ddb_con, folded.get());
}

u32 db_get_exact_song_id_on_con(sqlite3 *ddb_con, const char *dev_root, const char *song_path) {
    if (song_path == nullptr) return 0;
    // The exact path only: there is no NOCASE second try as in db_get_song_id_on_con.
    const DbSqlText query(sqlite3_mprintf("SELECT songid FROM Songs WHERE file_path='%q' LIMIT 1;",
                                          db_mark_relative_path(song_path, dev_root)));
    return songIdOn(ddb_con, query.get());
}

u32 db_get_song_id_from_abs_filename(const char *file_name) {
    if (file_name == nullptr) return 0;
    // db_get_relative_filename drops the mount prefix and the drive's folder, leaving the "/..."
    // form the Songs table stores.
    const DbSqlText query(sqlite3_mprintf("SELECT songid FROM Songs WHERE file_path='%q' LIMIT 1;",
                                          db_get_relative_filename(file_name)));
    return localU32(nullptr, query.get());
}

u32 db_get_song_id(const char *ddb_path, const char *dev_root, const char *song_path, bool exact_path) {
    if (song_path == nullptr) return 0;
    // Missing either one, song_path is taken as absolute and looked up in the local database
    // instead of the drive's.
    if (ddb_path == nullptr || dev_root == nullptr) return db_get_song_id_from_abs_filename(song_path);
    const char *relative = db_mark_relative_path(song_path, dev_root);
    const DbSqlText query(exact_path
                              ? sqlite3_mprintf("SELECT songid FROM Songs WHERE file_path='%q' LIMIT 1;", relative)
                              : sqlite3_mprintf("SELECT songid FROM Songs WHERE file_path LIKE '%c%q' LIMIT 1;", '%',
                                                relative));
    if (!query) return 0;
    u32 value = 0;
    // ddb_path is opened for this one read.
    const dbRtnCode result = db_read_u32(ddb_path, query.get(), &value);
    return result == DBRC_OK || result == DBRC_TOO_MUCH_DATA ? value : 0;
}

u32 db_read_ldb_st_column_u32(sqlite3 *con, const char *column_name, u32 song_id) {
    // An unknown column name returns 0 before any SQL is built.
    if (!isSongsColumn(column_name)) return 0;
    const DbSqlText query(sqlite3_mprintf("SELECT %q FROM Songs WHERE songid= %u;", column_name, song_id));
    return localU32(con, query.get());
}

char *db_read_ldb_st_column_string(sqlite3 *con, const char *column_name, u32 song_id) {
    if (!isSongsColumn(column_name)) return nullptr;
    const DbSqlText query(sqlite3_mprintf("SELECT %q FROM Songs WHERE songid= %u;", column_name, song_id));
    if (!query) return nullptr;
    const std::string ldb = db_get_ldb_path();
    // The local path is built even when con is given; db_read_and_alloc_string receives both.
    return db_read_and_alloc_string(ldb.c_str(), query.get(), con);
}

u32 db_get_track_num(u32 unique_id) {
    const DbSqlText query(sqlite3_mprintf("SELECT track_num FROM Songs WHERE songid =%u", unique_id));
    return localU32(nullptr, query.get());
}

u32 db_get_song_count() {
    return localCount("SELECT COUNT(*) FROM Songs;");
}

u32 db_get_session_count() {
    return localCount("SELECT COUNT(*) FROM Songs WHERE session = 1;");
}

u32 db_get_rbox_count() {
    return localCount("SELECT COUNT(*) FROM RBox;");
}

u32 db_get_plist_count() {
    // Several rows may share one id; each id counts once.
    return localCount("SELECT COUNT(DISTINCT id) FROM Playlists;");
}

u32 db_get_plist_songs_count(u32 plist_id) {
    // The join counts only list entries whose song still exists in Songs; a song entered twice in
    // the list counts twice.
    const DbSqlText query(sqlite3_mprintf(
        "SELECT COUNT(*) FROM Songs JOIN ListSongs ON Songs.songid = ListSongs.songid WHERE ListSongs.plistid = %u;",
        plist_id));
    return localCount(query.get());
}
