// Merging a drive's database into the local one: songs, then videos, then playlists.
#include "db/drives/db_load.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_devices.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_drive_policy.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_list_drives.h"
#include "db/drives/db_load_songs.h"
#include "db/connect/db_open_con.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_records.h"
#include "db/text/db_text_bound.h"
#include "db/records/db_writers.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using db_load_detail::StopFlags;

dbRtnCode copyVideos(const char *ddb_path, const char *dev_root, u32 dev_id, bool new_entries) {
    DbOpenCon con(ddb_path, true, dev_root);
    if (con.result() != DBRC_OK) return con.result();
    const int views = db_detail::createDriveViews(con.get(), dev_id, db_detail::DriveRows::videos);
    if (views != SQLITE_OK) return db_interpret_sqlite_rc(views, con.get(), "CREATE TEMP VIEW", ddb_path);
    const unsigned long long lo = db_device_id_floor(dev_id), hi = db_device_id_ceiling(dev_id);
    // A full copy replaces what the local database still lists of the drive (a drive scanned
    // again without an unload in between), which would clash with the copied ids.
    const DbSqlText sql(
        new_entries
            ? sqlite3_mprintf("INSERT INTO ldb.Videos( id, file_path) SELECT ((%i<<22)+id), file_path FROM "
                              "DriveVideos AS Videos WHERE regen = 1;UPDATE Videos SET regen=0 WHERE regen =1;",
                              dev_id)
            : sqlite3_mprintf("DELETE FROM ldb.Videos WHERE id>%llu AND id<%llu; DELETE FROM ldb.ListSongs WHERE "
                              "plistid>%llu AND plistid<%llu; DELETE FROM ldb.Playlists WHERE id>%llu AND id<%llu; "
                              "INSERT INTO ldb.Videos( id, file_path) SELECT ((%i<<22)+id), file_path FROM "
                              "DriveVideos AS Videos;",
                              lo, hi, lo, hi, lo, hi, dev_id));
    // One transaction: the runner keeps a caller's transaction whole.
    const std::string batch = std::string("BEGIN;") + sql.get() + "COMMIT;";
    return db_run_query_on_con(con.get(), batch.c_str(), dev_root, false);
}

struct PlaylistRow {
    u32 id;
    std::string path, title, modified;
    u32 modified_u32;
};

// The text as the bytes it is, a NUL inside included.
std::string textOf(sqlite3_stmt *stmt, int col) {
    const unsigned char *text = sqlite3_column_text(stmt, col);
    return text != nullptr ? std::string(reinterpret_cast<const char *>(text),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)))
                           : "";
}

// A playlist's path is relative to the drive and stays on it; a portable player's lists have none.
bool pathStaysOnDrive(const std::string &path) {
    return path.empty() || db_is_drive_path(path);
}

void refused(s64 id, const std::string &path) {
    if (id <= 0 || id > static_cast<s64>(DB_LOCAL_ID_MASK))
        std::printf("DB: playlist row %lld is not merged: its id is outside 1..%u\n", static_cast<long long>(id),
                    DB_LOCAL_ID_MASK);
    else
        std::printf("DB: playlist row %lld is not merged: its path %s (%s)\n", static_cast<long long>(id),
                    db_path_fault_text(db_drive_path_fault(path)), db_shown_path(path, 80).c_str());
}

// Reads one page of playlist rows (the song lists are read per playlist afterwards); rows the
// local id scheme cannot carry are left out with a line. *last gets the highest id read.
// Returns: false on a failed statement.
bool readPlaylistPage(sqlite3 *con, const char *sql, std::vector<PlaylistRow> &page, s64 *last) {
    sqlite3_stmt *raw = nullptr;
    if (db_wrap_sqlite3_prepare_v2(con, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    const DbStmt stmt(raw);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const s64 id = sqlite3_column_int64(raw, 0);
        *last = id;
        const std::string path = textOf(raw, 1);
        if (id <= 0 || id > static_cast<s64>(DB_LOCAL_ID_MASK) || !pathStaysOnDrive(path)) {
            refused(id, path);
            continue;
        }
        page.push_back({static_cast<u32>(id), path, db_cut_text(textOf(raw, 2)), db_cut_text(textOf(raw, 3)),
                        static_cast<u32>(sqlite3_column_int64(raw, 4))});
    }
    return rc == SQLITE_DONE;
}

dbRtnCode copyPlaylists(const char *ddb_path, const char *dev_root, u32 dev_id, bool new_entries,
                        const StopFlags &stop) {
    const DbOpenCon open(ddb_path);
    dbRtnCode result = open.result();
    if (result != DBRC_OK) return result;
    sqlite3 *con = open.get();
    const u32 writtenUnder = db_get_ddb_lists_dev_id(con);
    u32 after = 0;
    for (;;) {
        if (stop.set()) {
            result = DBRC_INTERRUPTED;
            break;
        }
        const DbSqlText sql(sqlite3_mprintf(
            // A new playlist waits for its song list: copied without one, it could not be added again.
            new_entries ? "SELECT id, file_path, title, modified, modified_u32, songs, devices FROM Playlists WHERE id "
                          "> %i AND typeof(id) = 'integer' AND regen_confirm = 1 AND songs NOT NULL ORDER BY id "
                          "LIMIT 100;"
                        : "SELECT id, file_path, title, modified, modified_u32, songs, devices FROM Playlists WHERE id "
                          "> %i AND typeof(id) = 'integer' ORDER BY id LIMIT 100;",
            after));
        std::vector<PlaylistRow> page;
        s64 last = -1;
        if (!readPlaylistPage(con, sql.get(), page, &last) || last < 0) break;
        for (const PlaylistRow &row : page) {
            DbPlaylistRec rec{};
            rec.deviceID = static_cast<u16>(dev_id);
            rec.plID = db_make_unique_id(row.id, dev_id);
            rec.filepath = db_alloc_absolute_path(row.path.c_str(), dev_root);
            rec.name = db_alloc_rec_string(row.title.c_str());
            rec.modified = db_alloc_rec_string(row.modified.c_str());
            rec.modified_u32 = row.modified_u32;
            db_read_ddb_songlist(con, row.id, &rec);
            db_songlist_from_drive(&rec, writtenUnder);
            const bool added = db_add_ldb_plist_rec(&rec, nullptr) == 0 || db_add_ldb_plist_rec(&rec, nullptr) == 0;
            if (added && new_entries) {
                // Merged: a later merge of new entries must not add it a second time.
                const DbSqlText clear(sqlite3_mprintf("UPDATE Playlists SET regen_confirm=0 WHERE id=%u;", row.id));
                db_run_query_on_con(con, clear.get(), dev_root, false);
            }
            db_clear_plist_rec(&rec);
        }
        if (last > static_cast<s64>(DB_LOCAL_ID_MASK)) break;
        after = static_cast<u32>(last);
    }
    return result;
}

} // namespace

dbRtnCode db_load_device(u32 dev_id, bool new_entries, const std::atomic<bool> *p_shutdown,
                         const std::atomic<bool> *unload_flag) {
    const DbText ddbPath(db_get_ddb_path(dev_id, nullptr));
    if (!ddbPath) return DBRC_DB_ERROR;
    if (verbose) printf("DB: Loading %s entries on device: %s\n", new_entries ? "new" : "pre-existing", ddbPath.get());
    dbRtnCode result = db_set_dev_status(dev_id, "", DB_DS_LOADING_DB);
    if (result != DBRC_OK) return result;
    const DbText devRoot(db_alloc_dev_root(dev_id));
    const char *root = devRoot ? devRoot.get() : "";
    const StopFlags stop{p_shutdown, unload_flag};
    {
        DbOpenCon con(ddbPath.get(), true, root);
        if ((result = con.result()) != DBRC_OK) return result;
        // The drive's rows reach the local database only through views that let through the
        // rows its id scheme can carry, with bounded texts.
        if (const int views = db_detail::createDriveViews(con.get(), dev_id, db_detail::DriveRows::songs);
            views != SQLITE_OK)
            return db_interpret_sqlite_rc(views, con.get(), "CREATE TEMP VIEW", ddbPath.get());
        u32 known = 0;
        if (!new_entries) {
            const DbSqlText count(sqlite3_mprintf(
                "SELECT COUNT(*) FROM ldb.Songs WHERE songid > %llu AND songid < %llu; ",
                static_cast<unsigned long long>(db_device_id_floor(dev_id)),
                static_cast<unsigned long long>(db_device_id_ceiling(dev_id))));
            result = db_read_u32_on_con(con.get(), count.get(), &known);
            if (result != DBRC_OK) return result;
        }
        result = new_entries || known == 0 ? db_load_detail::copySongs(con.get(), dev_id, new_entries, stop)
                                           : db_load_detail::verifySongs(con.get(), dev_id, stop);
    }
    if (result == DBRC_OK) result = copyVideos(ddbPath.get(), root, dev_id, new_entries);
    if (result == DBRC_OK) result = copyPlaylists(ddbPath.get(), root, dev_id, new_entries, stop);
    return result;
}
