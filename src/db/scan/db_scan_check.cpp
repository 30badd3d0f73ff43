// The checks of the rows a drive database lists: files deleted or changed since the last scan.
#include "db/scan/db_scan_internal.h"

#include "db/connect/db_drive_policy.h"
#include "db/connect/db_handles.h"
#include "db/connect/db_query.h"
#include "db/drives/db_drive_fs.h"
#include "db/drives/db_paths.h"
#include "sys/proc/verbose.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace db_scan_detail {
namespace {

constexpr int kPageRows = 1000;
constexpr int kEmptyPagesToStop = 3;
// A playlist's time may move this much (copies between file systems round it) and still count
// as the same file.
constexpr s64 kPlaylistSlackSeconds = 5;

// The longest path a walk lists: a folder it can open by its path and a file name in it.
constexpr std::size_t kWalkPathMaxBytes = DB_DRIVE_PATH_MAX_BYTES + 1 + NAME_MAX;

struct Row {
    s64 id;
    std::string path; // cut after kWalkPathMaxBytes
    s64 modified;
    bool whole; // the path was not cut
};

// Reads one page of (id, path, modified) rows after id after. Returns: false on an error.
bool readPage(sqlite3 *con, const char *sql, s64 after, std::vector<Row> &rows) {
    sqlite3_stmt *raw = nullptr;
    if (db_wrap_sqlite3_prepare_v2(con, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    const DbStmt stmt(raw);
    sqlite3_bind_int64(raw, 1, after);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const unsigned char *path = sqlite3_column_text(raw, 1);
        // The path is the bytes it is, a NUL inside included. A path longer than any path is kept
        // only as far as the line naming it needs.
        const std::string_view text =
            path != nullptr ? std::string_view(reinterpret_cast<const char *>(path),
                                               static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)))
                            : std::string_view();
        rows.push_back({sqlite3_column_int64(raw, 0), std::string(text.substr(0, kWalkPathMaxBytes)),
                        sqlite3_column_int64(raw, 2), text.size() <= kWalkPathMaxBytes});
    }
    return rc == SQLITE_DONE;
}

struct Kind {
    const char *page_sql;
    const char *deleted_text;
    const char *modified_text;
    const char *delete_sql;
    bool playlist;
    const char *what;
    db_detail::DriveRows rows;
    // A row the scan drops goes by its id: its path need not be one SQL's '%q' can name.
    const char *drop_sql;
};

constexpr Kind kSongs{
    "SELECT songid, file_path, file_modified FROM Songs WHERE songid > ?1 ORDER BY songid LIMIT 1000;",
    "DB: Detected a deleted song.",
    "DB: Detected a modified song.",
    "DELETE FROM Songs WHERE file_path='%q';",
    false,
    "song",
    db_detail::DriveRows::songs,
    "DELETE FROM Songs WHERE songid=%lld;"};
constexpr Kind kPlaylists{
    "SELECT id, file_path, modified_u32 FROM Playlists WHERE id > ?1  AND file_path != '' ORDER "
    "BY id LIMIT 1000;",
    "DB: Detected a deleted playlist.",
    "DB: Detected a modified playlist.",
    "DELETE FROM Playlists WHERE file_path='%q';",
    true,
    "playlist",
    db_detail::DriveRows::playlists,
    "DELETE FROM Playlists WHERE id=%lld;"};
constexpr Kind kVideos{"SELECT id, file_path, modified FROM Videos WHERE id > ?1 ORDER BY id LIMIT 1000;",
                       "DB: Detected a deleted video.",
                       "DB: Detected a modified video.",
                       "DELETE FROM Videos WHERE file_path='%q';",
                       false,
                       "video",
                       db_detail::DriveRows::videos,
                       "DELETE FROM Videos WHERE id=%lld;"};

void runWrite(ScanContext &ctx, const DbSqlText &sql) {
    ctx.batch.begin();
    db_run_query_on_con(ctx.dss->ddb_con, sql.get(), ctx.dr->device_root, false);
    ctx.batch.tick();
}

void deleteRow(ScanContext &ctx, const Kind &kind, const Row &row) {
    runWrite(ctx, DbSqlText(sqlite3_mprintf(kind.delete_sql, row.path.c_str())));
}

void dropRow(ScanContext &ctx, const Kind &kind, s64 id) {
    runWrite(ctx, DbSqlText(sqlite3_mprintf(kind.drop_sql, static_cast<long long>(id))));
}

struct Dropping {
    ScanContext *ctx;
    const Kind *kind;
};

void dropOversized(s64 id, void *arg) {
    const auto *d = static_cast<Dropping *>(arg);
    if (!d->ctx->mayDelete()) return;
    printf("DB: Dropped a %s row holding a value longer than %d bytes: id %lld\n", d->kind->what,
           db_detail::kDriveValueMaxBytes, static_cast<long long>(id));
    dropRow(*d->ctx, *d->kind, id);
}

// A song whose path is too long to be opened by it: the walk listed it as a bad song with the
// reason, and it stays listed so while its file is there.
void checkLongSong(ScanContext &ctx, const Kind &kind, const Row &row) {
    if (!db_drive_is_file(ctx.dr->device_root, row.path.c_str())) {
        if (!ctx.mayDelete()) return;
        if (verbose) puts(kind.deleted_text);
        dropRow(ctx, kind, row.id);
        return;
    }
    // A row the walk did not write (another unit's, or one from a shorter mount point) is not
    // merged as a song that plays.
    runWrite(ctx, DbSqlText(sqlite3_mprintf("UPDATE Songs SET is_bad=1, error_text=%Q WHERE songid=%lld AND "
                                             "is_bad IS NOT 1;",
                                             DB_LONG_PATH_TEXT, static_cast<long long>(row.id))));
}

void checkRow(ScanContext &ctx, const Kind &kind, const Row &row) {
    const char *root = ctx.dr->device_root;
    // A path the unit never writes (a NUL or a control byte in it, a climb out of the drive) is
    // judged before any file is looked up by it.
    const DbPathFault fault = row.whole ? db_drive_path_fault(row.path) : DbPathFault::too_long;
    if (fault != DbPathFault::none && fault != DbPathFault::too_long) {
        if (!ctx.mayDelete()) return;
        printf("DB: Dropped a %s row whose path names no file on the drive: %s\n", kind.what,
               db_shown_path(row.path).c_str());
        dropRow(ctx, kind, row.id);
        return;
    }
    if (fault == DbPathFault::too_long || !db_drive_path_fits(root, row.path)) {
        if (kind.rows == db_detail::DriveRows::songs && row.whole) {
            checkLongSong(ctx, kind, row);
            return;
        }
        // The walk lists no other file of such a path.
        if (!ctx.mayDelete()) return;
        printf("DB: Dropped a %s row whose path with the mount point is longer than %zu bytes: %s\n", kind.what,
               DB_DRIVE_PATH_MAX_BYTES, db_shown_path(row.path).c_str());
        dropRow(ctx, kind, row.id);
        return;
    }
    const std::string file = std::string(root) + row.path;
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
        if (!ctx.mayDelete()) return;
        if (verbose) puts(kind.deleted_text);
        deleteRow(ctx, kind, row);
        return;
    }
    // Paths come from the drive: one that goes through a link or names no regular file (a
    // device, a pipe) is no file of this drive, and its row is dropped.
    if (!db_drive_is_file(root, row.path.c_str())) {
        if (!ctx.mayDelete()) return;
        printf("DB: Dropped a %s row whose path names no file on the drive: %s\n", kind.what,
               db_shown_path(row.path).c_str());
        dropRow(ctx, kind, row.id);
        return;
    }
    const s64 mtime = static_cast<s64>(st.st_mtime);
    const bool changed = kind.playlist ? std::llabs(mtime - row.modified) > kPlaylistSlackSeconds : mtime != row.modified;
    if (!changed) return;
    if (verbose) puts(kind.modified_text);
    // The playlist writer runs a transaction of its own.
    if (kind.playlist)
        ctx.batch.flush();
    else
        ctx.batch.begin();
    db_catalogue_file(ctx.dss, ctx.dr, file.c_str(), static_cast<u64>(st.st_size), static_cast<u32>(mtime), true);
    ctx.batch.tick();
}

void checkKind(ScanContext &ctx, const Kind &kind) {
    // A row holding a value longer than a drive connection reads stops every statement that
    // reads it: it is dropped first, found without loading the value.
    Dropping dropping{&ctx, &kind};
    db_detail::findOversizedRows(ctx.dss->ddb_con, kind.rows, SIZE_MAX, dropOversized, &dropping);
    ctx.batch.flush();
    s64 after = 0;
    int empty = 0;
    while (empty < kEmptyPagesToStop && !ctx.stopped()) {
        std::vector<Row> rows;
        rows.reserve(kPageRows);
        if (!readPage(ctx.dss->ddb_con, kind.page_sql, after, rows)) break;
        if (rows.empty()) {
            ++empty;
            continue;
        }
        empty = 0;
        for (const Row &row : rows) {
            if (ctx.stopped()) return;
            // Pages go on after the last id: ids that do not grow would give the same page again.
            if (row.id <= after) return;
            checkRow(ctx, kind, row);
            after = row.id;
        }
    }
}

} // namespace

void checkPlaylists(ScanContext &ctx) {
    checkKind(ctx, kPlaylists);
}

void checkListedRows(ScanContext &ctx) {
    checkKind(ctx, kSongs);
    checkPlaylists(ctx);
    checkKind(ctx, kVideos);
    ctx.batch.flush();
}

} // namespace db_scan_detail

void db_pre_scan_plists(DbSetupStmts *dss, DbDevRec *dr, const std::atomic<bool> *shutdown,
                        const std::atomic<bool> *unload_flag) {
    if (dss == nullptr || dss->ddb_con == nullptr || dr == nullptr || dr->device_root == nullptr) return;
    db_scan_detail::ScanContext ctx(dss, dr, shutdown, unload_flag);
    db_scan_detail::checkPlaylists(ctx);
    ctx.batch.flush();
}
