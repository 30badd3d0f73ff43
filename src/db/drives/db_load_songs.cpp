// Copying and verifying a drive's songs in the local database.
#include "db/drives/db_load_songs.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_load.h"
#include "db/connect/db_query.h"
#include "db/connect/db_transaction.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace db_load_detail {
namespace {

// A song counts as analysed only with a real hash: one character is a placeholder, not a name.
constexpr char kCopySql[] =
    "INSERT INTO ldb.Songs (songid, file_path, title, artist, album, track_num, genre, bpm, bpm_tapped, bpm_type, "
    "playtime, comments, is_analysed, session)\n SELECT ((?1<<22)+songid), file_path, title, artist, album, "
    "track_num, genre, bpm, bpm_tapped, bpm_type, playtime, comments, (ifnull(length(analysis_hash), 0) > 1), "
    "session\n FROM DriveSongs AS Songs WHERE is_bad=0 AND (regen_confirm=1 OR ?2) AND songid >= ?3\n "
    "ORDER BY songid\n LIMIT ?4; ";
// The highest drive id the same batch takes, so that the copy goes on after its own rows.
constexpr char kBatchEndSql[] = "SELECT max(songid) FROM (SELECT songid FROM DriveSongs AS Songs WHERE "
                                "is_bad=0 AND (regen_confirm=1 OR ?2) AND songid >= ?3 ORDER BY songid LIMIT ?4);";
constexpr char kClearMarksSql[] =
    "UPDATE Songs SET regen_confirm=0 \nWHERE is_bad=0 AND regen_confirm=1 AND (songid BETWEEN ?2 AND ?3);";

constexpr char kDelete1Sql[] =
    "DELETE FROM ldb.Songs WHERE ldb.Songs.songid NOT IN (SELECT (songid+(?1<<22)) FROM DriveSongs AS Songs\n "
    "WHERE songid >= ?2 "
    "AND songid < ?3 AND is_bad = 0) AND  (songid >= (?2+(?1<<22)) AND songid < (?3+(?1<<22)));\n";
constexpr char kDelete2Sql[] =
    "DELETE FROM ldb.Songs WHERE songid IN (SELECT songid FROM ( SELECT\nsongid, file_path, title, artist, album, "
    "track_num, genre, bpm, bpm_tapped, bpm_type, playtime, comments, is_analysed, session FROM ldb.Songs WHERE "
    "songid >= ?2+(?1<<22) AND songid < ?3+(?1<<22) \nEXCEPT SELECT ((?1<<22)+songid), file_path, title, artist, "
    "album, track_num, genre, bpm, bpm_tapped, bpm_type, playtime, comments, (ifnull(length(analysis_hash), 0) > 1), "
    "session FROM DriveSongs AS Songs WHERE songid >= ?2 AND songid < ?3 AND is_bad = 0));";
constexpr char kInsertSql[] =
    "INSERT INTO ldb.Songs (songid, file_path, title, artist, album, track_num, genre, bpm, bpm_tapped, bpm_type, "
    "playtime, comments, is_analysed, session)\n SELECT ((?1<<22)+songid), file_path, title, artist, album, "
    "track_num, genre, bpm, bpm_tapped, bpm_type, playtime, comments, (ifnull(length(analysis_hash), 0) > 1), "
    "session\n FROM DriveSongs AS Songs WHERE  (Songs.songid+(?1<<22)) NOT IN (SELECT songid FROM ldb.Songs "
    "WHERE  (songid >= "
    "(?2+(?1<<22)) AND songid < (?3+(?1<<22)))) AND  ( songid >= ?2 AND songid < ?3 AND Songs.is_bad = 0);";

constexpr s64 kCopyBatch = 100;
constexpr u32 kBatchesPerCommit = 10;
constexpr char kCopySettingsSql[] =
    "PRAGMA ldb.synchronous=NORMAL; PRAGMA ldb.cache_size=-8192; PRAGMA wal_autocheckpoint=10000;";
constexpr s64 kVerifyWindow = 200;
constexpr u32 kBusySleepMs = 50;

double secondsSince(const timespec &start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

timespec monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

bool prepare(sqlite3 *con, const char *sql, DbStmt &stmt) {
    sqlite3_stmt *raw = nullptr;
    const int rc = db_wrap_sqlite3_prepare_v2(con, sql, -1, &raw, nullptr);
    stmt.reset(raw);
    return rc == SQLITE_OK;
}

// Binds ?1.. with values (unused numbers are ignored), steps once and resets.
int stepWith(sqlite3_stmt *stmt, std::initializer_list<s64> values) {
    int index = 1;
    const int count = sqlite3_bind_parameter_count(stmt);
    for (const s64 value : values) {
        if (index <= count) sqlite3_bind_int64(stmt, index, value);
        ++index;
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc;
}

// Returns: the first column of the statement's one row (0 for NULL or none), or -1 on failure.
s64 readOne(sqlite3_stmt *stmt, std::initializer_list<s64> values) {
    int index = 1;
    for (const s64 value : values) sqlite3_bind_int64(stmt, index++, value);
    const int rc = sqlite3_step(stmt);
    const s64 result = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : (rc == SQLITE_DONE ? 0 : -1);
    sqlite3_reset(stmt);
    return result;
}

s64 readNumber(sqlite3 *con, const char *sql) {
    DbStmt stmt;
    if (!prepare(con, sql, stmt)) return -1;
    return readOne(stmt.get(), {});
}

} // namespace

dbRtnCode copySongs(sqlite3 *con, u32 dev_id, bool new_entries, const StopFlags &stop) {
    const timespec start = monotonicNow();
    DbStmt copy, batchEnd, clear;
    if (!prepare(con, kCopySql, copy) || !prepare(con, kBatchEndSql, batchEnd) ||
        (new_entries && !prepare(con, kClearMarksSql, clear))) {
        printf("%s: sqlite3 prepare: %s\n", "db_load_songs", sqlite3_errmsg(con));
        return DBRC_CONNECT_ERROR;
    }
    // The local database is made again from the drives, so its commits need not wait for the
    // medium (WAL keeps it consistent); a larger page cache and rarer checkpoints keep the index
    // pages the copy touches in memory. The connection, and these settings, end with the merge.
    db_run_query_on_con(con, kCopySettingsSql, nullptr, false);
    const s64 all = new_entries ? 0 : 1;
    s64 next = 0;
    for (bool more = true; more;) {
        if (stop.set()) return DBRC_INTERRUPTED;
        // Several batches a transaction: a commit writes every index page its batches touched,
        // so few large commits write far less than many small ones. A thread waiting for the
        // database, or a stop, ends the group early. Each batch's rows and cleared marks land
        // together: a failure between them would copy the batch again on the next merge and
        // fail on its taken ids.
        DbTransaction txn(con);
        if (txn.began() != DBRC_OK) return DBRC_DB_ERROR;
        bool copied = false;
        for (u32 batch = 0; batch < kBatchesPerCommit; ++batch) {
            const s64 last = readOne(batchEnd.get(), {0, all, next, kCopyBatch});
            if (last < 0) {
                printf("%s: %s\n", "db_load_songs", sqlite3_errmsg(con));
                return DBRC_DB_ERROR;
            }
            if (last == 0) {
                more = false;
                break;
            }
            int rc = stepWith(copy.get(), {dev_id, all, next, kCopyBatch});
            if (rc == SQLITE_DONE && new_entries) rc = stepWith(clear.get(), {0, next, last});
            if (rc != SQLITE_DONE) {
                printf("%s: %s\n", "db_load_songs", sqlite3_errmsg(con));
                return DBRC_DB_ERROR;
            }
            next = last + 1;
            copied = true;
            if (stop.set() || db_busy_waiters() > 0) break;
        }
        if (txn.commit() != DBRC_OK) return DBRC_DB_ERROR;
        // What the interface can show changes at a commit only.
        if (copied) db_send_refresh(REFRESH_ALL);
        if (db_busy_waiters() > 0) db_sleep(kBusySleepMs);
    }
    if (verbose) printf("DB load songs: Added songs from device %d to LDB.  %.6f s\n", dev_id, secondsSince(start));
    return DBRC_OK;
}

dbRtnCode verifySongs(sqlite3 *con, u32 dev_id, const StopFlags &stop) {
    const timespec start = monotonicNow();
    const DbSqlText maxLocalSql(sqlite3_mprintf("SELECT max(songid) FROM ldb.Songs WHERE songid BETWEEN %llu AND %llu",
                                                static_cast<unsigned long long>(db_device_id_floor(dev_id)),
                                                static_cast<unsigned long long>(db_device_id_ceiling(dev_id) - 1)));
    const s64 maxLocalGlobal = readNumber(con, maxLocalSql.get());
    const s64 maxLocal = maxLocalGlobal > 0 ? static_cast<s64>(db_get_id_on_device(static_cast<u32>(maxLocalGlobal))) : 0;
    const s64 maxDrive = std::max<s64>(readNumber(con, "SELECT max(songid) FROM DriveSongs;"), 0);
    if (verbose)
        printf("DB: Starting verify on device %d, max_ldb %d, max_ddb %d\n", dev_id, static_cast<int>(maxLocal),
               static_cast<int>(maxDrive));
    const struct {
        const char *name;
        const char *sql;
    } steps[] = {{"(delete1)", kDelete1Sql}, {"(delete2)", kDelete2Sql}, {"(insert)", kInsertSql}};
    DbStmt stmts[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (!prepare(con, steps[i].sql, stmts[i])) {
            printf("%s: sqlite3 prepare %s: %s\n", "db_verify_songs", steps[i].name, sqlite3_errmsg(con));
            printf(" query: %s\n", steps[i].sql);
            return DBRC_CONNECT_ERROR;
        }
    }
    // Songs added on the drive above the highest local id were never merged: the windows run to
    // the higher of both.
    const s64 upper = std::max(maxLocal, maxDrive);
    for (s64 window = 0; window <= upper; window += kVerifyWindow) {
        if (stop.set()) return DBRC_INTERRUPTED;
        DbTransaction txn(con);
        if (txn.began() != DBRC_OK) return DBRC_DB_ERROR;
        for (std::size_t i = 0; i < 3; ++i) {
            if (stepWith(stmts[i].get(), {dev_id, window, window + kVerifyWindow}) != SQLITE_DONE) {
                printf("%s %s: %s\n", "db_verify_songs", steps[i].name, sqlite3_errmsg(con));
                return DBRC_DB_ERROR;
            }
        }
        if (txn.commit() != DBRC_OK) return DBRC_DB_ERROR;
        db_send_throttled_refresh();
        if (db_busy_waiters() > 0) db_sleep(kBusySleepMs);
    }
    if (verbose)
        printf("DB verify songs: Checked songs from device %d in LDB (had %d).  %.6f s\n", dev_id,
               static_cast<int>(maxLocal), secondsSince(start));
    return DBRC_OK;
}

} // namespace db_load_detail
