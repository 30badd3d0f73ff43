// Bad songs: flagged on their drive, gone from the local lists until the flag is cleared.
#include "db/scan/db_bad_songs.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_load.h"
#include "db/connect/db_open_con.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/queue/db_rbox.h"
#include "sys/msg/msgvocab.h"

#include <cstring>
#include <string>

namespace {

// Runs sql on the database of the drive the global song id belongs to. Returns DBRC_DB_NOT_FOUND
// when no path is known for that drive.
dbRtnCode runOnDrive(u32 song_id, const char *sql) {
    const DbText ddb(db_get_ddb_path_from_songid(song_id));
    if (!ddb) return DBRC_DB_NOT_FOUND;
    const DbText root(db_alloc_dev_root(db_get_device_id(song_id)));
    return db_run_query(ddb.get(), sql, root.get(), false);
}

} // namespace

dbRtnCode db_mark_song_bad(u32 song_id, const char *error_text) {
    // %q doubles any single quote in the error text. The WHERE clause uses the id within the
    // drive, because the drive's Songs table stores local ids.
    const DbSqlText flag(sqlite3_mprintf("UPDATE Songs SET is_bad=%i, error_text='%q' WHERE songid=%i;", 1,
                                         error_text != nullptr ? error_text : "", db_get_id_on_device(song_id)));
    // This result is overwritten by the local delete below, so the drive update's outcome is not
    // returned on its own.
    dbRtnCode result = runOnDrive(song_id, flag.get());
    const std::string ldb = db_get_ldb_path();
    DbOpenCon local(ldb.c_str());
    if (local.result() != DBRC_OK) return local.result();
    const DbSqlText remove(sqlite3_mprintf("DELETE FROM Songs WHERE songid=%u; ", song_id));
    result = db_run_query_on_con(local.get(), remove.get(), nullptr, false);
    // The query always asks for the first remaining queue entry of the song. Each successful
    // delete therefore moves on, and the loop ends when the read fails or finds no entry (0).
    const DbSqlText nextEntry(sqlite3_mprintf("SELECT id FROM RBox WHERE songid = %u LIMIT 1;", song_id));
    for (;;) {
        u32 entry = 0;
        if (db_read_u32_on_con(local.get(), nextEntry.get(), &entry) != DBRC_OK || entry == 0) break;
        result = static_cast<dbRtnCode>(db_delete_from_rbox(local.get(), entry));
        // A delete that failed would find the same entry again for ever.
        if (result != DBRC_OK) break;
    }
    // The refresh is sent even when the drive update or a delete failed.
    db_send_refresh(REFRESH_LIST);
    return result;
}

dbRtnCode db_inc_song_error_count(u32 song_id, const char *err_desc) {
    const DbText ddb(db_get_ddb_path_from_songid(song_id));
    if (!ddb) return DBRC_DB_NOT_FOUND;
    const u32 local = db_get_id_on_device(song_id);
    // The count is read from the drive, raised by one and written back, so it persists across
    // sessions of the unit.
    const DbSqlText read(sqlite3_mprintf("SELECT error_count FROM Songs WHERE songid=%i;", local));
    u32 count = 0;
    dbRtnCode result = db_read_u32(ddb.get(), read.get(), &count);
    if (result != DBRC_OK) return result;
    ++count;
    const DbSqlText store(sqlite3_mprintf("UPDATE Songs SET error_count=%i WHERE songid=%i;", count, local));
    result = runOnDrive(song_id, store.get());
    // For example, a stored count of 2 is read, becomes 3 and the song is marked bad. The result
    // of db_mark_song_bad then replaces the result of the count update.
    if (count >= 3) result = db_mark_song_bad(song_id, err_desc);
    return result;
}

void db_remove_bad_flag(u32 song_id) {
    const u32 local = db_get_id_on_device(song_id);
    const DbText root(db_alloc_dev_root(db_get_device_id(song_id)));
    // A song whose path is too long to be opened by it stays bad: no flag of the user's opens it.
    const std::size_t rootBytes = root ? std::strlen(root.get()) : 0;
    // The file path may use whatever the drive path limit leaves after the root's bytes. When the
    // root is at least as long as the limit, pathMax is 0 and no row qualifies, so the flag stays.
    const long long pathMax =
        rootBytes < DB_DRIVE_PATH_MAX_BYTES ? static_cast<long long>(DB_DRIVE_PATH_MAX_BYTES - rootBytes) : 0;
    // CAST to BLOB makes length() count bytes rather than characters, matching a byte limit.
    const DbSqlText clear(sqlite3_mprintf("UPDATE Songs SET is_bad=0, error_text='', error_count=0 WHERE songid=%i "
                                          "AND length(CAST(file_path AS BLOB)) <= %lld;",
                                          local, pathMax));
    runOnDrive(song_id, clear.get());
    const DbText ddb(db_get_ddb_path_from_songid(song_id));
    // The copy writes into ldb.Songs through this drive connection, so it needs the local database
    // reachable as ldb there.
    DbOpenCon drive(ddb.get(), true, root.get());
    if (drive.result() == DBRC_OK) {
        // The condition is_bad=0 makes the copy happen only when the clear above took effect.
        // is_analysed becomes 1 when analysis_hash is longer than one character. The row keeps its
        // global id.
        const DbSqlText copy(sqlite3_mprintf(
            "INSERT INTO ldb.Songs (songid, file_path, title, artist, album, genre, bpm, bpm_tapped, bpm_type, "
            "playtime, comments, is_analysed, session) SELECT %u, file_path, title, artist, album, genre, bpm, "
            "bpm_tapped, bpm_type, playtime, comments, (ifnull(length(analysis_hash), 0) > 1), session FROM Songs "
            "WHERE songid=%u AND is_bad=0;",
            song_id, local));
        // Failures of the update and of the copy are not reported. The caller only gets the
        // refresh.
        db_run_query_on_con(drive.get(), copy.get(), root.get(), false);
    }
    db_send_refresh(REFRESH_LIST);
}
