// Song lists of a drive's playlists, read from their M3U files.
#include "db/scan/db_scan.h"

#include "db/cnt/cnt_m3u.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_writers.h"

int db_next_unpopulated_plist(sqlite3 *ddb_con, const char *dev_root, DbPlaylistRec *pr, bool new_entries,
                              u32 after) {
    if (ddb_con == nullptr || pr == nullptr) return 1;
    // Ordered and continued after the last one tried, so that a list that cannot be stored is
    // not found again and again.
    const DbSqlText sql(sqlite3_mprintf(
        new_entries ? "SELECT id, file_path FROM Playlists WHERE songs IS NULL AND regen_confirm = 1 AND id > %u "
                      "ORDER BY id LIMIT 1;"
                    : "SELECT id, file_path FROM Playlists WHERE songs IS NULL AND id > %u ORDER BY id LIMIT 1;",
        after));
    sqlite3_stmt *raw = nullptr;
    if (db_wrap_sqlite3_prepare_v2(ddb_con, sql.get(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return 1;
    }
    const DbStmt stmt(raw);
    if (sqlite3_step(raw) != SQLITE_ROW) return 1;
    const s64 id = sqlite3_column_int64(raw, 0);
    if (id <= 0 || id > static_cast<s64>(DB_LOCAL_ID_MASK)) return 1;
    const unsigned char *path = sqlite3_column_text(raw, 1);
    db_clear_plist_rec(pr);
    pr->plID = static_cast<u32>(id);
    pr->filepath = db_alloc_absolute_path(reinterpret_cast<const char *>(path), dev_root);
    return 0;
}

dbRtnCode db_fill_playlists(sqlite3 *ddb_con, const DbDevRec *dr, const std::atomic<bool> *p_shutdown_flag,
                            bool new_entries, const std::atomic<bool> *unload_flag, std::set<u32> *failed,
                            u64 *steps_left) {
    if (ddb_con == nullptr || dr == nullptr) return DBRC_DB_NOT_FOUND;
    CntM3uWork work{p_shutdown_flag, unload_flag, steps_left != nullptr ? *steps_left : CNT_M3U_MAX_STEPS};
    dbRtnCode result = DBRC_OK;
    dbRtnCode failure = DBRC_OK;
    DbPlaylistRec rec{};
    u32 after = 0;
    // Once the steps are spent, the playlists left keep no list: the next set-up reads them.
    while (work.steps_left > 0) {
        // The import reads the stop flags before each of its lines.
        if (db_next_unpopulated_plist(ddb_con, dr->device_root, &rec, new_entries, after) != 0) break;
        after = rec.plID;
        if (failed != nullptr && failed->contains(rec.plID)) {
            db_clear_plist_rec(&rec);
            continue;
        }
        const u32 id = rec.plID;
        rec.deviceID = static_cast<u16>(dr->deviceID);
        // A list cut short by a stop is not stored: the next set-up reads the playlist whole.
        if (cnt_import_m3u_playlist(ddb_con, dr->device_root, &rec, &work) == CntM3uEnd::Stopped) {
            result = DBRC_NOT_ENOUGH_DATA;
            break;
        }
        // The record holds global song ids; the row takes the id within the drive.
        rec.plID = id;
        const dbRtnCode stored = db_update_songlist(ddb_con, &rec);
        if (stored != DBRC_OK) {
            failure = stored;
            if (failed != nullptr) failed->insert(id);
        }
        db_clear_plist_rec(&rec);
    }
    db_clear_plist_rec(&rec);
    if (steps_left != nullptr) *steps_left = work.steps_left;
    return result != DBRC_OK ? result : failure;
}
