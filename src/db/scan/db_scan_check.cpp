// The checks of the rows a drive database lists: files deleted or changed since the last scan.
#include "db/scan/db_scan_internal.h"

#include "db/db_handles.h"
#include "db/db_paths.h"
#include "db/db_query.h"
#include "sys/verbose.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace db_scan_detail {
namespace {

constexpr int kPageRows = 1000;
constexpr int kEmptyPagesToStop = 3;
// A playlist's time may move this much (copies between file systems round it) and still count
// as the same file.
constexpr s64 kPlaylistSlackSeconds = 5;

struct Row {
    s64 id;
    std::string path;
    s64 modified;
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
        rows.push_back({sqlite3_column_int64(raw, 0), path != nullptr ? reinterpret_cast<const char *>(path) : "",
                        sqlite3_column_int64(raw, 2)});
    }
    return rc == SQLITE_DONE;
}

struct Kind {
    const char *page_sql;
    const char *deleted_text;
    const char *modified_text;
    const char *delete_sql;
    bool playlist;
};

constexpr Kind kSongs{"SELECT songid, file_path, file_modified FROM Songs WHERE songid > ?1 ORDER BY songid LIMIT 1000;",
                      "DB: Detected a deleted song.", "DB: Detected a modified song.",
                      "DELETE FROM Songs WHERE file_path='%q';", false};
constexpr Kind kPlaylists{"SELECT id, file_path, modified_u32 FROM Playlists WHERE id > ?1  AND file_path != '' ORDER "
                          "BY id LIMIT 1000;",
                          "DB: Detected a deleted playlist.", "DB: Detected a modified playlist.",
                          "DELETE FROM Playlists WHERE file_path='%q';", true};
constexpr Kind kVideos{"SELECT id, file_path, modified FROM Videos WHERE id > ?1 ORDER BY id LIMIT 1000;",
                       "DB: Detected a deleted video.", "DB: Detected a modified video.",
                       "DELETE FROM Videos WHERE file_path='%q';", false};

void checkRow(ScanContext &ctx, const Kind &kind, const Row &row) {
    const char *root = ctx.dr->device_root;
    // Paths come from the drive: one that climbs out of it names no file of this drive.
    if (!db_is_contained_path(row.path.c_str())) return;
    const std::string file = std::string(root) + row.path;
    if (file.size() >= PATH_MAX) return;
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0) {
        if (!ctx.mayDelete()) return;
        if (verbose) puts(kind.deleted_text);
        const DbSqlText sql(sqlite3_mprintf(kind.delete_sql, row.path.c_str()));
        ctx.batch.begin();
        db_run_query_on_con(ctx.dss->ddb_con, sql.get(), root, false);
        ctx.batch.tick();
        return;
    }
    if (S_ISLNK(st.st_mode)) return;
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
