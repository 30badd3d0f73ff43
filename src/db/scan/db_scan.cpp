// The scan of one drive, step by step: portable players first import their own database,
// generic drives check their listed rows; both then walk for new files, fill playlists, store
// the scan stamp and write the reserve file.
#include "db/scan/db_scan_internal.h"

#include "db/cnt/cnt_ipod.h"
#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_load.h"
#include "db/drives/db_lookup.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/scan/db_old_song_ids.h"
#include "sys/msg/notice.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using db_scan_detail::ScanContext;

constexpr u8 kPortablePlayerFormat = 3;
constexpr char kClearMarks[] = "UPDATE Songs SET regen_confirm=0; UPDATE Playlists SET regen_confirm=0;UPDATE Videos "
                               "SET regen=0;";

bool flagSet(const std::atomic<bool> *flag) {
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

s64 readStamp(const char *ddb_path) {
    u64 stamp = 0;
    db_read_u64(ddb_path, "SELECT last_modified FROM Device LIMIT 1;", &stamp);
    return static_cast<s64>(stamp);
}

// New songs take ids above every id the drive database, the card, the queue, the set lists and the
// drive's playlists may still name: an entry whose song is gone stays empty, never another song's.
// Once those reach the top of the range, the drive's lowest free id.
u32 firstNewSongId(sqlite3 *con, const DbOldSongIds &old_ids) {
    const u32 next = db_scan_detail::nextFreeId(con, "Songs", "songid", db_scan_detail::kMaxSongId);
    if (old_ids.highest_named >= db_scan_detail::kMaxSongId) return next;
    return std::max(next, old_ids.highest_named + 1);
}

dbRtnCode fill(ScanContext &ctx, bool new_entries) {
    return db_fill_playlists(ctx.dss->ddb_con, ctx.dr, ctx.shutdown, new_entries, ctx.unload_flag, &ctx.failed_plists,
                             &ctx.playlist_steps);
}

// The player's songs and playlists come from its own database. Returns: the new stamp, 0 when
// the player must be scanned as a generic drive, -1 when the scan ends here (result in *result).
s64 scanPlayer(ScanContext &ctx, s64 stored, dbRtnCode *fill_result, dbRtnCode *result) {
    sqlite3 *con = ctx.dss->ddb_con;
    const char *root = ctx.dr->device_root;
    if (verbose) puts("Setting up iPod");
    db_run_query_on_con(con, "UPDATE Songs SET regen_confirm=1; UPDATE Playlists SET regen_confirm=1;UPDATE Videos SET regen=1;",
                        root, false);
    const time_t stamp = cnt_index_ipod(ctx.dss, ctx.dr, static_cast<time_t>(stored), ctx.shutdown, ctx.unload_flag);
    // A stopped import did not confirm what it did not reach: deleting the marked rows would
    // lose them, and its stamp would skip them next time.
    if (ctx.stopped()) {
        *result = DBRC_OK;
        return -1;
    }
    if (stamp == 0) return 0;
    db_scan_detail::checkPlaylists(ctx);
    ctx.batch.flush();
    *fill_result = fill(ctx, false);
    db_run_query_on_con(con, "UPDATE Playlists SET regen_confirm = 0 WHERE file_path != '';", root, false);
    DbListPtr gone(db_get_query_list_on_connection(con, "SELECT file_path FROM Songs WHERE regen_confirm=1;"));
    dbRtnCode deleted = DBRC_OK;
    for (int row = 0; gone && row < gone->rows && !ctx.stopped(); ++row) {
        if (!ctx.mayDelete()) break;
        const char *path = db_get_list_value(gone.get(), row, "file_path");
        const DbSqlText sql(sqlite3_mprintf("DELETE FROM Songs WHERE file_path='%q';", path != nullptr ? path : ""));
        deleted = db_run_query_on_con(con, sql.get(), root, false);
    }
    if (deleted == DBRC_OK && !ctx.drive_gone) db_run_query_on_con(con, "DELETE FROM Playlists WHERE regen_confirm=1; ", root, false);
    u32 count = 0;
    const std::string playlists = std::string(root) + "/Quilo4_Playlists";
    db_scan_detail::indexFiles(ctx, playlists.c_str(), count);
    ctx.batch.flush();
    db_load_device(ctx.dr->deviceID, false, ctx.shutdown, ctx.unload_flag);
    *fill_result = fill(ctx, false);
    return stamp;
}

dbRtnCode scanGeneric(ScanContext &ctx, dbRtnCode *fill_result) {
    sqlite3 *con = ctx.dss->ddb_con;
    const char *root = ctx.dr->device_root;
    if (verbose) puts("Setting up generic storage device");
    db_run_query_on_con(con, kClearMarks, root, false);
    db_scan_detail::checkListedRows(ctx);
    if (ctx.drive_gone) return DBRC_FILE_IO_ERROR;
    *fill_result = fill(ctx, false);
    if (flagSet(ctx.shutdown)) return DBRC_OK;
    db_run_query_on_con(con, kClearMarks, root, false);
    db_load_device(ctx.dr->deviceID, false, ctx.shutdown, ctx.unload_flag);
    u32 count = 0;
    db_scan_detail::indexFiles(ctx, root, count);
    ctx.batch.flush();
    *fill_result = fill(ctx, true);
    return ctx.drive_gone ? DBRC_FILE_IO_ERROR : DBRC_OK;
}

} // namespace

std::string db_scan_limits_text(const DbScanLimits &limits, const char *name) {
    const std::string_view drive = name != nullptr ? name : "";
    std::string text;
    if (limits.files) text += sys_notice(sys_notice_id::first_files, {drive});
    if (limits.depth) text += sys_notice(sys_notice_id::too_deep, {drive});
    return text;
}

dbRtnCode db_setup_ddb(const char *ddb_path, DbDevRec *dr, const std::atomic<bool> *p_shutdown,
                       const std::atomic<bool> *unload_flag, DbScanLimits *limits) {
    if (ddb_path == nullptr || dr == nullptr || dr->device_root == nullptr) return DBRC_DB_NOT_FOUND;
    const s64 stored = readStamp(ddb_path);
    sqlite3 *con = nullptr;
    DbSetupStmts dss{};
    if (db_open_connection(ddb_path, &con) != DBRC_OK) {
        printf("%s\n", con != nullptr ? sqlite3_errmsg(con) : "unable to open database file");
        return DBRC_DB_NOT_FOUND;
    }
    if (db_setup_stmts_prepare(&dss, con, dr->fileFormat) != DBRC_OK) {
        db_close_connection(con);
        return DBRC_DB_NOT_FOUND;
    }
    // Rows whose ids the global ids cannot carry go before the counters are read.
    db_scan_detail::dropUncarriedRows(con, dr->device_root);
    // Read before the load below drops the card's rows of songs the drive database lost.
    const DbOldSongIds old_ids = db_read_old_song_ids(con, ddb_path, dr->device_root, dr->deviceID);
    dss.old_ids = &old_ids;
    dss.ids.song_id = db_make_unique_id(firstNewSongId(con, old_ids), dr->deviceID);
    dss.ids.plist_id =
        static_cast<u16>(db_scan_detail::nextFreeId(con, "Playlists", "id", db_scan_detail::kMaxListId));
    dss.ids.video_id =
        static_cast<u16>(db_scan_detail::nextFreeId(con, "Videos", "id", db_scan_detail::kMaxListId));
    db_run_query_on_con(con, "PRAGMA journal_mode=WAL;", dr->device_root, false);

    dbRtnCode result = DBRC_OK;
    dbRtnCode fillResult = DBRC_OK;
    s64 stamp = 0;
    bool ended = false;
    {
        ScanContext ctx(&dss, dr, p_shutdown, unload_flag);
        bool generic = dr->fileFormat != kPortablePlayerFormat;
        if (!generic) {
            stamp = scanPlayer(ctx, stored, &fillResult, &result);
            ended = stamp < 0;
            generic = stamp == 0;
        }
        if (generic && !ended) {
            result = scanGeneric(ctx, &fillResult);
            ended = result != DBRC_OK || flagSet(p_shutdown);
        }
        ctx.batch.flush();
        // A drive pulled after the checks lost no row, but what the walk saw was not the drive.
        if (!ctx.drive_gone && !ctx.identity.same()) ctx.drive_gone = true;
        if (ctx.drive_gone) {
            printf("DB: the drive at %s changed under the scan; no row deleted\n", dr->device_root);
            result = DBRC_FILE_IO_ERROR;
            ended = true;
        }
        // A scan cut short must not store a stamp that would skip what it did not reach.
        if (!ended && ctx.stopped()) ended = true;
        if (limits != nullptr) *limits = DbScanLimits{ctx.file_limit, ctx.depth_limit};
    }
    if (!ended) {
        if (fillResult == DBRC_FILE_IO_ERROR || fillResult == DBRC_DB_NOT_FOUND) {
            result = DBRC_DB_ERROR;
        } else if (stamp != stored) {
            const DbSqlText sql(sqlite3_mprintf("UPDATE Device SET last_modified = %lld;", static_cast<long long>(stamp)));
            result = db_run_query_on_con(con, sql.get(), dr->device_root, false);
        }
    }
    // Songs the drive database would not take are not there: the scan did not succeed.
    if (dss.failed_stores > 0) {
        printf("DB: %u songs of the drive at %s could not be stored in its database\n", dss.failed_stores,
               dr->device_root);
        if (result == DBRC_OK) result = DBRC_DB_ERROR;
    }
    db_setup_stmts_finalize(&dss);
    db_close_connection(con);
    if (result != DBRC_DB_ERROR && result != DBRC_FILE_IO_ERROR) db_write_reserve_file(dr->device_root);
    return result;
}
