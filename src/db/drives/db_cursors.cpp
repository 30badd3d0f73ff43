// Cursor blobs of the drive databases.
#include "db/drives/db_cursors.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_cursor_store.h"
#include "db/drives/db_cursor_value.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/connect/db_query.h"
#include "db/records/db_records.h"

#include <cstdio>
#include <string>

namespace {

// Tries blobRetry makes while the blob cannot be fetched or its handle is aborted.
constexpr int kBlobTries = 10;
// Cursors the all-cursor calls read and write, from byte 0 of Songs.triggers.
constexpr int kSongCursors = 8;

// Selects only the message printed when a blob operation fails.
enum class Op { read_all, read_user, read_one, write_all, write_user, write_one };

// Returns a printf format with one %i for the code. The empty string is reached only for a value
// outside the enum.
const char *failureText(Op op) {
    switch (op) {
    case Op::read_all:
        return "BLOB READ (all) FAILED.  RC = %i\n";
    case Op::read_user:
        return "BLOB READ (user) FAILED.  RC = %i\n";
    case Op::read_one:
        return "BLOB READ FAILED.  RC = %i\n";
    case Op::write_all:
        return "BLOB WRITE (all) FAILED.  RC = %i\n";
    case Op::write_user:
        return "BLOB WRITE (user) FAILED.  RC = %i\n";
    case Op::write_one:
        return "BLOB WRITE FAILED.  RC = %i\n";
    }
    return "";
}

// The song's drive database, open while this lives.
struct SongDrive {
    // A local id of 0 leaves path and con empty. A path whose open fails leaves con null. Callers
    // test con alone. Copies are deleted so one connection has one owner.
    explicit SongDrive(u32 song_id) : local(db_get_id_on_device(song_id)) {
        if (local == 0) return;
        path.reset(db_get_ddb_path_from_songid(song_id));
        if (path && db_open_connection(path.get(), &con) != DBRC_OK) con = nullptr;
    }
    SongDrive(const SongDrive &) = delete;
    SongDrive &operator=(const SongDrive &) = delete;
    ~SongDrive() { db_close_connection(con); }

    u32 local;
    DbText path;
    sqlite3 *con = nullptr;
};

// Expects exactly one row. Its first column goes to *table_row, which is zeroed first so an early
// failure leaves 0. No row gives DBRC_NOT_ENOUGH_DATA. A second row gives DBRC_TOO_MUCH_DATA, with
// the first row's value kept, and callers accept that as found. Otherwise the result is the mapped
// code of the final step.
dbRtnCode rowOf(sqlite3 *con, const char *query, s64 *table_row) {
    if (table_row == nullptr) return DBRC_DB_ERROR;
    *table_row = 0;
    if (con == nullptr || query == nullptr) return DBRC_DB_NOT_FOUND;
    sqlite3_stmt *raw = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(con, query, -1, &raw, nullptr);
    const DbStmt stmt(raw);
    if (rc != SQLITE_OK) return db_interpret_sqlite_rc(rc, con, query, nullptr);
    rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return DBRC_NOT_ENOUGH_DATA;
    if (rc != SQLITE_ROW) return db_interpret_sqlite_rc(rc, con, query, nullptr);
    *table_row = sqlite3_column_int64(raw, 0);
    rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) return DBRC_TOO_MUCH_DATA;
    return db_interpret_sqlite_rc(rc, con, query, nullptr);
}

// True when the song's triggers value cannot hold ten cursors: NULL, not a blob, or not 40
// bytes. *checked is false when the value could not be read at all.
bool needsRebuild(sqlite3 *con, s64 row, bool *checked) {
    *checked = false;
    sqlite3_stmt *raw = nullptr;
    if (db_wrap_sqlite3_prepare_v2(con, "SELECT typeof(triggers), length(triggers) FROM Songs WHERE ROWID=?1;", -1,
                                   &raw, nullptr) != SQLITE_OK)
        return false;
    const DbStmt stmt(raw);
    sqlite3_bind_int64(raw, 1, row);
    // A prepare or step failure, or a missing row, returns false. The caller then keeps the stored
    // value rather than replacing it.
    if (sqlite3_step(raw) != SQLITE_ROW) return false;
    *checked = true;
    const auto *type = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
    return type == nullptr || std::string(type) != "blob" ||
           sqlite3_column_int64(raw, 1) != static_cast<s64>(DB_CURSOR_BLOB_SIZE);
}

// Writes a zero blob of DB_CURSOR_BLOB_SIZE bytes, which reads back as every cursor unset. It
// addresses the row by songid, not by ROWID.
dbRtnCode rebuild(sqlite3 *con, u32 song_id) {
    const DbSqlText query(sqlite3_mprintf("UPDATE Songs SET triggers = zeroblob(%u) WHERE songid = %u;",
                                          static_cast<unsigned>(DB_CURSOR_BLOB_SIZE), song_id));
    return db_run_query_on_con(con, query.get(), nullptr, false);
}

// One try: fetch the blob (or the analysis blob), run io on it, close it.
// Returns: SQLite's code of io; a failed fetch sets *fetch_failed with its mapped result.
template <typename Io>
int withBlob(SongDrive &drive, bool analysis, s64 analysisRow, Io io, bool *fetch_failed, dbRtnCode *fetch_result) {
    sqlite3_blob *blob = nullptr;
    *fetch_failed = false;
    if (analysis) {
        // Opened read-write (flag 1) at the analysis row. On failure the handle is closed, SQLite
        // accepts a null handle there, and the mapped code is kept for the caller.
        const int rc = sqlite3_blob_open(drive.con, "main", "SongAnalysis", "trig", analysisRow, 1, &blob);
        if (rc != SQLITE_OK) {
            sqlite3_blob_close(blob);
            *fetch_failed = true;
            *fetch_result = db_interpret_sqlite_rc(rc, drive.con, "blob open", nullptr);
            return rc;
        }
    } else if (const dbRtnCode fetched = db_fetch_trigger_blob(drive.con, drive.path.get(), drive.local, &blob);
               fetched != DBRC_OK) {
        *fetch_failed = true;
        *fetch_result = fetched;
        // SQLITE_ERROR only tells blobRetry that the fetch failed. The fetch's own result is the
        // one returned.
        return SQLITE_ERROR;
    }
    const int rc = io(blob);
    // Outside a transaction the close commits the write: a commit the drive refuses (an I/O
    // error, a full drive) is reported here and nowhere else.
    const int closed = sqlite3_blob_close(blob);
    // An io failure wins. When io succeeds, the close's code is returned instead.
    return rc != SQLITE_OK ? rc : closed;
}

// Runs io on the song's blob up to ten times while the fetch fails or the handle is aborted.
// Returns: the mapped result.
template <typename Io> dbRtnCode blobRetry(SongDrive &drive, Op op, Io io, bool analysis = false, s64 analysisRow = 0) {
    if (drive.con == nullptr) return DBRC_DB_NOT_FOUND;
    int rc = SQLITE_ERROR;
    bool fetchFailed = false;
    dbRtnCode fetchResult = DBRC_OK;
    // Retries only a failed fetch or SQLITE_ABORT. Any other result, success or failure, ends the
    // loop. A failed fetch sleeps between tries but not after the last: ten failed fetches mean
    // nine sleeps, and the tenth fetch's result is returned. An abort is retried at once.
    for (int attempt = 0; attempt < kBlobTries; ++attempt) {
        rc = withBlob(drive, analysis, analysisRow, io, &fetchFailed, &fetchResult);
        if (!fetchFailed && rc != SQLITE_ABORT) break;
        if (fetchFailed && attempt + 1 < kBlobTries) db_sleep(1);
    }
    if (fetchFailed) return fetchResult;
    // Here the fetch worked but io or the close failed. The raw code is printed, then mapped.
    if (rc != SQLITE_OK) {
        printf(failureText(op), rc);
        return db_interpret_sqlite_rc(rc, drive.con, "blob", nullptr);
    }
    return DBRC_OK;
}

// Reads count cursors starting at cursor first, at byte 4 × first. Each value is turned back from
// stored form. On a read error, values is left untouched.
int readValues(sqlite3_blob *blob, u32 *values, int count, int first) {
    unsigned char bytes[DB_CURSOR_BLOB_SIZE];
    const int rc = sqlite3_blob_read(blob, bytes, 4 * count, 4 * first);
    if (rc == SQLITE_OK)
        for (int i = 0; i < count; ++i) values[i] = db_verify_cursor_value(db_cursor_load(bytes + 4 * i));
    return rc;
}

// Values arrive already in stored form; each setter converts them before calling this.
int writeValues(sqlite3_blob *blob, const u32 *stored, int count, int first) {
    unsigned char bytes[DB_CURSOR_BLOB_SIZE];
    for (int i = 0; i < count; ++i) db_cursor_store(bytes + 4 * i, stored[i]);
    return sqlite3_blob_write(blob, bytes, 4 * count, 4 * first);
}

dbRtnCode readCursors(u32 *values, u32 song_id, Op op) {
    if (values == nullptr) return DBRC_DB_ERROR;
    SongDrive drive(song_id);
    if (drive.con == nullptr) return DBRC_DB_NOT_FOUND;
    // Reads the first kSongCursors cursors of Songs.triggers through the retry loop.
    return blobRetry(drive, op, [&](sqlite3_blob *blob) { return readValues(blob, values, kSongCursors, 0); });
}

dbRtnCode analysisRowOf(SongDrive &drive, s64 *row) {
    return db_analysis_table_row(drive.con, drive.local, row);
}

} // namespace

dbRtnCode db_song_table_row(sqlite3 *ddb_con, u32 id, s64 *table_row) {
    const DbSqlText query(sqlite3_mprintf("SELECT ROWID FROM Songs WHERE songid=%u;", id));
    return rowOf(ddb_con, query.get(), table_row);
}

// Finds the SongAnalysis row whose hash equals the song's analysis_hash. Several rows with that
// hash give DBRC_TOO_MUCH_DATA, with the first row kept.
dbRtnCode db_analysis_table_row(sqlite3 *ddb_con, u32 id, s64 *table_row) {
    const DbSqlText query(sqlite3_mprintf(
        "SELECT ROWID  FROM SongAnalysis AS sat  WHERE sat.hash = (SELECT sat.hash FROM SongAnalysis AS sat  INNER "
        "JOIN Songs AS st ON st.analysis_hash = sat.hash  WHERE st.songid=%u );",
        id));
    return rowOf(ddb_con, query.get(), table_row);
}

dbRtnCode db_plist_table_row(sqlite3 *ddb_con, u32 id, s64 *table_row) {
    const DbSqlText query(sqlite3_mprintf("SELECT ROWID FROM Playlists WHERE id=%u;", id));
    return rowOf(ddb_con, query.get(), table_row);
}

// Opens a read-write handle on Songs.triggers at the song's row. A blob of the right size is
// returned as is. A damaged value is replaced by a zero blob and reopened. Other failures return
// an error without changing anything. On any failure *trigger_list is null.
dbRtnCode db_fetch_trigger_blob(sqlite3 *ddb_con, const char *ddb_path, u32 song_id, sqlite3_blob **trigger_list) {
    (void)ddb_path;
    if (trigger_list == nullptr) return DBRC_DB_ERROR;
    *trigger_list = nullptr;
    s64 row = 0;
    dbRtnCode result = db_song_table_row(ddb_con, song_id, &row);
    if (result != DBRC_OK && result != DBRC_TOO_MUCH_DATA) {
        printf("DB fetch trigger ERROR getting table_row: %d song_id=%u\n", result, song_id);
        // No row with that songid is reported as DBRC_DB_NOT_FOUND.
        return result == DBRC_NOT_ENOUGH_DATA ? DBRC_DB_NOT_FOUND : result;
    }
    int rc = sqlite3_blob_open(ddb_con, "main", "Songs", "triggers", row, 1, trigger_list);
    if (rc == SQLITE_OK && sqlite3_blob_bytes(*trigger_list) == static_cast<int>(DB_CURSOR_BLOB_SIZE)) return DBRC_OK;
    bool checked = false;
    // After a failed open or a wrong size, the value's type and length decide. A damaged value is
    // rebuilt. Anything else, including a value that could not be checked, is left as it is.
    const bool damaged = needsRebuild(ddb_con, row, &checked);
    if (rc == SQLITE_OK)
        printf("DB fetch trigger WARNING: Size mismatch (%d, expect %d), rebuilding.\n",
               sqlite3_blob_bytes(*trigger_list), static_cast<int>(DB_CURSOR_BLOB_SIZE));
    // Closed before the rebuild's UPDATE writes the same column.
    sqlite3_blob_close(*trigger_list);
    *trigger_list = nullptr;
    if (!damaged) {
        // Locked, busy or unreadable: the stored cursors may be fine, so they stay.
        if (rc == SQLITE_OK) rc = SQLITE_ERROR;
        return db_interpret_sqlite_rc(rc, ddb_con, "blob open", nullptr);
    }
    if (rc != SQLITE_OK)
        printf("DB fetch trigger WARNING: Failed to open BLOB (rc %d, songid %u row %lld), rebuilding.\n", rc, song_id,
               static_cast<long long>(row));
    // The rebuild's result is only printed; the reopen decides the outcome.
    result = rebuild(ddb_con, song_id);
    rc = sqlite3_blob_open(ddb_con, "main", "Songs", "triggers", row, 1, trigger_list);
    if (rc != SQLITE_OK) {
        printf("DB fetch trigger ERROR: Re-open of BLOB failed (rc %d, update %d)\n", rc, result);
        sqlite3_blob_close(*trigger_list);
        *trigger_list = nullptr;
        return db_interpret_sqlite_rc(rc, ddb_con, "blob open", nullptr);
    }
    return DBRC_OK;
}

// Reads the cursors, then opens the drive again to read volume_adj. If no value is read
// (DBRC_NOT_ENOUGH_DATA), *gain stays 0 and the call still succeeds.
dbRtnCode db_get_all_cursors(u32 return_triggers[8], u32 *gain, u32 song_id) {
    const dbRtnCode result = readCursors(return_triggers, song_id, Op::read_all);
    if (result != DBRC_OK || gain == nullptr) return result;
    SongDrive drive(song_id);
    const DbSqlText query(sqlite3_mprintf("SELECT volume_adj FROM Songs WHERE songid = %u;", drive.local));
    *gain = 0;
    if (drive.con == nullptr) return DBRC_DB_NOT_FOUND;
    const dbRtnCode read = db_read_u32_on_con(drive.con, query.get(), gain);
    return read == DBRC_NOT_ENOUGH_DATA ? DBRC_OK : read;
}

dbRtnCode db_get_user_cursors(u32 return_triggers[8], u32 song_id) {
    return readCursors(return_triggers, song_id, Op::read_user);
}

// A cursor at or above DB_CURSOR_SONG_START is read from SongAnalysis.trig, any lower one from
// Songs.triggers, at byte 4 × index in either blob. The analysis row is looked up for every index:
// its absence gives DBRC_DB_NOT_FOUND and an unset value, even for a Songs cursor.
dbRtnCode db_get_cursor(u32 *trigger_value, u32 trigger_index, u32 song_id) {
    if (trigger_value == nullptr) return DBRC_DB_ERROR;
    if (trigger_index >= DB_CURSOR_COUNT) return DBRC_NOT_ENOUGH_DATA;
    SongDrive drive(song_id);
    if (drive.con == nullptr) return DBRC_DB_NOT_FOUND;
    s64 analysisRow = 0;
    const dbRtnCode found = analysisRowOf(drive, &analysisRow);
    if (found != DBRC_OK && found != DBRC_TOO_MUCH_DATA) {
        *trigger_value = DB_CURSOR_UNSET;
        return DBRC_DB_NOT_FOUND;
    }
    const bool analysis = trigger_index >= DB_CURSOR_SONG_START;
    return blobRetry(
        drive, Op::read_one,
        [&](sqlite3_blob *blob) { return readValues(blob, trigger_value, 1, static_cast<int>(trigger_index)); },
        analysis, analysisRow);
}

// Converts the caller's array in place to stored form and writes it through the blob handle. The
// array keeps the stored values after the call.
dbRtnCode db_set_all_cursors(u32 trigger_value[8], u32 song_id) {
    if (trigger_value == nullptr) return DBRC_DB_ERROR;
    for (int i = 0; i < kSongCursors; ++i) trigger_value[i] = db_verify_cursor_value(trigger_value[i]);
    SongDrive drive(song_id);
    return blobRetry(drive, Op::write_all,
                     [&](sqlite3_blob *blob) { return writeValues(blob, trigger_value, kSongCursors, 0); });
}

// Passes the caller's values unconverted, because db_store_cursors converts them itself. It then
// converts the caller's array in place, as the other setters leave theirs. Cursors 0..3 and the
// gain share one transaction.
dbRtnCode db_set_user_cursors(u32 trigger_value[4], u32 gain, u32 song_id) {
    if (trigger_value == nullptr) return DBRC_DB_ERROR;
    // The four positions and the gain are one store: a cut leaves all of them or none.
    DbCursorChange changes[4];
    for (u32 i = 0; i < 4; ++i) changes[i] = {i, trigger_value[i]};
    const dbRtnCode result = db_store_cursors(song_id, changes, 4, &gain);
    for (int i = 0; i < 4; ++i) trigger_value[i] = db_verify_cursor_value(trigger_value[i]);
    // The dbRtnCode is printed through the same %i format as the blob failures.
    if (result != DBRC_OK) printf(failureText(Op::write_user), static_cast<int>(result));
    return result;
}

// Converts *trigger_value in place, then writes one cursor. Unlike db_get_cursor, the analysis row
// is looked up only for an analysis cursor.
dbRtnCode db_set_cursor(u32 *trigger_value, u32 trigger_index, u32 song_id) {
    if (trigger_value == nullptr) return DBRC_DB_ERROR;
    if (trigger_index >= DB_CURSOR_COUNT) return DBRC_NOT_ENOUGH_DATA;
    *trigger_value = db_verify_cursor_value(*trigger_value);
    SongDrive drive(song_id);
    if (drive.con == nullptr) return DBRC_DB_NOT_FOUND;
    const bool analysis = trigger_index >= DB_CURSOR_SONG_START;
    s64 analysisRow = 0;
    if (analysis) {
        const dbRtnCode found = analysisRowOf(drive, &analysisRow);
        if (found != DBRC_OK && found != DBRC_TOO_MUCH_DATA) return DBRC_DB_NOT_FOUND;
    }
    return blobRetry(
        drive, Op::write_one,
        [&](sqlite3_blob *blob) { return writeValues(blob, trigger_value, 1, static_cast<int>(trigger_index)); },
        analysis, analysisRow);
}

// Passes 0, which the stored form turns into 0xFFFFFFFF, and which reads back as 0.
dbRtnCode db_clear_cursor(u32 trigger_index, u32 song_id) {
    u32 value = 0;
    return db_set_cursor(&value, trigger_index, song_id);
}
