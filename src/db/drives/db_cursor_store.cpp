// Several cursors and the gain of a song in one transaction of its drive database.
#include "db/drives/db_cursor_store.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/connect/db_open_con.h"
#include "db/connect/db_query.h"
#include "db/connect/db_transaction.h"
#include "db/drives/db_cursor_value.h"
#include "db/drives/db_drive_paths.h"
#include "db/drives/db_ids.h"
#include "db/records/db_records.h"

#include <cstdio>
#include <cstring>

namespace {

// The song's row as the transaction found it.
struct SongRow {
    // ROWID of the song's row, read inside the transaction, so the later UPDATE changes the same
    // row that was read.
    s64 rowid = 0;
    // A copy of the stored blob when it is exactly DB_CURSOR_BLOB_SIZE bytes. Otherwise it stays
    // zero-filled, which the stored form reads as every cursor unset.
    unsigned char triggers[DB_CURSOR_BLOB_SIZE] = {};
    bool rebuilt = false; // its triggers value could not hold the cursors
    // True only when volume_adj is an INTEGER. This tells a stored 0 apart from NULL, for which
    // sqlite3_column_int64 also gives 0.
    bool has_gain = false;
    s64 gain = 0;
};

// Looks the song up by its drive-local songid and reads only the first matching row. No row gives
// DBRC_DB_NOT_FOUND.
dbRtnCode readRow(sqlite3 *con, u32 local, SongRow *row) {
    constexpr const char *kQuery = "SELECT ROWID, triggers, volume_adj FROM Songs WHERE songid=?1;";
    sqlite3_stmt *raw = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(con, kQuery, -1, &raw, nullptr);
    const DbStmt stmt(raw);
    if (rc != SQLITE_OK) return db_interpret_sqlite_rc(rc, con, kQuery, nullptr);
    sqlite3_bind_int64(raw, 1, local);
    rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return DBRC_DB_NOT_FOUND;
    if (rc != SQLITE_ROW) return db_interpret_sqlite_rc(rc, con, kQuery, nullptr);
    row->rowid = sqlite3_column_int64(raw, 0);
    const void *blob = sqlite3_column_blob(raw, 1);
    // Any other value (NULL, text, a number, or a blob of another length) leaves the zeros and
    // marks the row rebuilt. The caller then writes the whole blob even when no cursor differs.
    if (sqlite3_column_type(raw, 1) == SQLITE_BLOB && blob != nullptr &&
        sqlite3_column_bytes(raw, 1) == static_cast<int>(DB_CURSOR_BLOB_SIZE)) {
        std::memcpy(row->triggers, blob, DB_CURSOR_BLOB_SIZE);
    } else {
        row->rebuilt = true;
        std::printf("DB: the cursors of song %u could not be read; they are stored anew\n", local);
    }
    row->has_gain = sqlite3_column_type(raw, 2) == SQLITE_INTEGER;
    row->gain = sqlite3_column_int64(raw, 2);
    return DBRC_OK;
}

// Runs one of three UPDATEs on the row's ROWID. Parameters are bound by the index of their name,
// so ?1 to ?3 mean the same in each text. The caller passes triggers true, or a non-null gain, or
// both.
dbRtnCode writeRow(sqlite3 *con, const SongRow &row, bool triggers, const u32 *gain) {
    const char *query = triggers && gain != nullptr ? "UPDATE Songs SET triggers=?1, volume_adj=?2 WHERE ROWID=?3;"
                        : triggers                  ? "UPDATE Songs SET triggers=?1 WHERE ROWID=?3;"
                                                    : "UPDATE Songs SET volume_adj=?2 WHERE ROWID=?3;";
    sqlite3_stmt *raw = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(con, query, -1, &raw, nullptr);
    const DbStmt stmt(raw);
    if (rc != SQLITE_OK) return db_interpret_sqlite_rc(rc, con, query, nullptr);
    if (triggers)
        sqlite3_bind_blob(raw, sqlite3_bind_parameter_index(raw, "?1"), row.triggers,
                          static_cast<int>(DB_CURSOR_BLOB_SIZE), SQLITE_STATIC);
    // The u32 gain is bound as a 64-bit integer, so a value above 2^31 is stored positive.
    if (gain != nullptr) sqlite3_bind_int64(raw, sqlite3_bind_parameter_index(raw, "?2"), *gain);
    sqlite3_bind_int64(raw, sqlite3_bind_parameter_index(raw, "?3"), row.rowid);
    rc = sqlite3_step(raw);
    return rc == SQLITE_DONE ? DBRC_OK : db_interpret_sqlite_rc(rc, con, query, nullptr);
}

} // namespace

dbRtnCode db_store_cursors(u32 song_id, const DbCursorChange *changes, int count, const u32 *gain) {
    if (count < 0 || (count > 0 && changes == nullptr)) return DBRC_DB_ERROR;
    for (int i = 0; i < count; ++i)
        if (changes[i].index > DB_CURSOR_LOOP_END) return DBRC_DB_ERROR;
    const u32 local = db_get_id_on_device(song_id);
    if (local == 0) return DBRC_DB_NOT_FOUND;
    const DbText path(db_get_ddb_path_from_songid(song_id));
    if (!path) return DBRC_DB_NOT_FOUND;
    const DbOpenCon con(path.get());
    if (con.result() != DBRC_OK) return con.result();
    // The write lock is taken before the read, so the values compared are the ones replaced.
    DbTransaction transaction(con.get());
    if (transaction.began() != DBRC_OK) return transaction.began();
    SongRow row;
    if (const dbRtnCode read = readRow(con.get(), local, &row); read != DBRC_OK) return read;
    // A rebuilt row is written even if every change matches the zeros. This replaces the damaged
    // value.
    bool triggers = row.rebuilt;
    for (int i = 0; i < count; ++i) {
        // Each cursor takes four little-endian bytes at 4 × index. For example, index 3 uses bytes
        // 12..15. The index check above keeps this inside the blob.
        unsigned char *at = row.triggers + 4 * changes[i].index;
        // Compared in stored form: a caller's 0xFFFFFFFF (unset) becomes 0. If the blob already
        // holds 0 there, nothing changes.
        const u32 stored = db_verify_cursor_value(changes[i].value);
        if (db_cursor_load(at) == stored) continue;
        db_cursor_store(at, stored);
        triggers = true;
    }
    // A gain equal to the stored one is dropped from the write. For example, storing 5 over 5
    // leaves gain null.
    if (gain != nullptr && row.has_gain && row.gain == static_cast<s64>(*gain)) gain = nullptr;
    // Nothing differs, so there is no UPDATE and no commit.
    if (!triggers && gain == nullptr) return DBRC_OK;
    if (const dbRtnCode written = writeRow(con.get(), row, triggers, gain); written != DBRC_OK) return written;
    // The commit's code is the result, so a commit the drive refuses is reported as a failure.
    return transaction.commit();
}
