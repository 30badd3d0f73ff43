// The walk of a drive's folders for new files. It keeps the order a recursive walk would take,
// from folder descriptor to folder descriptor (orvsys/drivewalk.h): a drive's folders are
// untrusted and may change under the walk, so a folder is entered by its name inside the folder
// that listed it, never through a link or off the drive's file system, to a bounded depth and
// for a bounded number of entries.
#include "db/scan/db_scan_internal.h"

#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_load.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "orvsys/driveopen.h"
#include "orvsys/drivewalk.h"
#include "sys/msg/msgvocab.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

namespace db_scan_detail {
namespace {

constexpr u32 kMaxFilesPerWalk = 50000;
constexpr u32 kEarlyMergeAt = 200;
constexpr std::size_t kMaxDepth = DB_WALK_MAX_FOLDERS; // folders below the walk's start
// Entries read in one walk, skipped ones included: a drive of a million files is read whole, a
// listing that never ends is not.
constexpr std::size_t kMaxEntries = 2000000;
constexpr char IGNORE_LEAD_CHAR[] = ".$";

constexpr std::array<std::string_view, 4> kRootOnlySkips{"Quilo4_Database", "Korvel_DJ_DB", "XELTO_Playlists",
                                                         "XELTO_Sessions"};
constexpr std::array<std::string_view, 4> kSkips{"RECYCLER", "Recycled", "__MACOSX", "__macosx"};

bool skippedName(std::string_view name, bool at_root) {
    if (name.empty() || std::strchr(IGNORE_LEAD_CHAR, name.front()) != nullptr) return true;
    if (at_root)
        for (const std::string_view skip : kRootOnlySkips)
            if (name == skip) return true;
    for (const std::string_view skip : kSkips)
        if (name == skip) return true;
    return name.starts_with("Quilo8_") || name.starts_with("/.Trash");
}

// Returns: true when the drive database lists the file under its relative path.
bool listed(sqlite3 *con, DbFileType type, const char *relative) {
    const char *format = type == DB_FILE_TYPE_SONG       ? "SELECT songid FROM Songs WHERE file_path = '%q';"
                         : type == DB_FILE_TYPE_PLAYLIST ? "SELECT id FROM Playlists WHERE file_path = '%q';"
                                                         : "SELECT id FROM Videos WHERE file_path = '%q';";
    const DbSqlText sql(sqlite3_mprintf(format, relative));
    u32 id = 0;
    const dbRtnCode result = db_read_u32_on_con(con, sql.get(), &id);
    return result == DBRC_OK || result == DBRC_TOO_MUCH_DATA;
}

void addFile(ScanContext &ctx, const std::string &path, std::string_view name, const struct stat &st, u32 &count) {
    if (name.find('.') == std::string_view::npos) return;
    const DbFileType type = db_get_storage_type(path.c_str());
    if (type != DB_FILE_TYPE_SONG && type != DB_FILE_TYPE_PLAYLIST && type != DB_FILE_TYPE_VIDEO) return;
    DbSetupStmts *dss = ctx.dss;
    if (listed(dss->ddb_con, type, db_mark_relative_path(path.c_str(), ctx.dr->device_root))) return;
    // The playlist writer runs a transaction of its own.
    if (type == DB_FILE_TYPE_PLAYLIST)
        ctx.batch.flush();
    else
        ctx.batch.begin();
    if (!db_catalogue_file(dss, ctx.dr, path.c_str(), static_cast<u64>(st.st_size), static_cast<u32>(st.st_mtime),
                           false))
        return;
    ctx.batch.tick();
    if (type == DB_FILE_TYPE_SONG && st.st_size == 0 && path.size() <= DB_DRIVE_PATH_MAX_BYTES) {
        const u32 songId = dss->added_song_id;
        const DbSqlText bad(sqlite3_mprintf("UPDATE Songs SET is_bad=%i, error_text='%q' WHERE songid=%i;", 1,
                                            "Song has size 0", songId));
        db_run_query_on_con(dss->ddb_con, bad.get(), ctx.dr->device_root, false);
    }
    if (count + 1 == kEarlyMergeAt) {
        // The merge's own connection would wait on the scan's open transaction.
        ctx.batch.flush();
        db_load_device(ctx.dr->deviceID, true, ctx.shutdown, ctx.unload_flag);
        db_send_refresh(REFRESH_LIST);
    }
    ++count;
}

void refused(std::string_view folder, std::string_view root, int error) {
    printf("DB: %s on the drive at %s is refused: %s\n", db_shown_path(folder).c_str(), std::string(root).c_str(),
           orv_drive_refusal(error));
}

// Returns: true when one of the folders still open holds another entry the walk would take.
bool moreEntries(orv::DriveWalk &walk, std::string_view root) {
    std::string_view name;
    while (walk.next(&name))
        if (!skippedName(name, walk.folder_path() == root)) return true;
    return false;
}

} // namespace

void indexFiles(ScanContext &ctx, const char *folder, u32 &count) {
    if (folder == nullptr) return;
    const std::string_view root = ctx.dr->device_root != nullptr ? ctx.dr->device_root : "";
    orv::DriveWalk walk;
    if (const int rc = walk.start(ctx.dr->device_root, folder, {kMaxDepth, kMaxEntries}); rc < 0) {
        if (orv_drive_refused(rc)) refused(folder, root, rc);
        return;
    }
    std::string_view name;
    while (!ctx.stopped() && count < kMaxFilesPerWalk && walk.next(&name)) {
        const std::string &here = walk.folder_path();
        if (skippedName(name, here == root)) continue;
        // The unit keeps no path with a control byte: a drive row holding one is a stranger's.
        if (!db_is_plain_name(name)) {
            printf("DB Scanning: skipped a name with control characters in %s\n", here.c_str());
            continue;
        }
        std::string path = here + "/" + std::string(name);
        struct stat st {};
        // Looked at in its open folder: a path too long to name whole is still seen.
        if (const int rc = walk.look(&st); rc != 0) {
            if (rc != -EOVERFLOW && rc != -ENOENT) {
                fprintf(stderr, "DB Scanning: lstat('%s') returned unexpected error %i\n", path.c_str(), -rc);
                errno = -rc;
                perror("lstat");
            }
            continue;
        }
        if (S_ISLNK(st.st_mode)) continue;
        // A song file is listed as a bad song with the reason; nothing else of that length can be
        // opened by its path.
        if (path.size() > DB_DRIVE_PATH_MAX_BYTES &&
            !(S_ISREG(st.st_mode) && db_get_storage_type(path.c_str()) == DB_FILE_TYPE_SONG)) {
            printf("DB Scanning: skipped a path of %zu bytes in %s\n", path.size(), db_shown_path(here).c_str());
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int rc = walk.enter();
            if (rc == -ERANGE) {
                printf("DB Scanning: skipped %s, folders nested deeper than %zu\n", path.c_str(), kMaxDepth);
                ctx.depth_limit = true;
            } else if (orv_drive_refused(rc)) {
                // A folder swapped for a link, or another file system mounted on it, since it was
                // looked at.
                refused(path, root, rc);
            }
            continue;
        }
        if (S_ISREG(st.st_mode)) addFile(ctx, path, name, st, count);
    }
    if (walk.spent()) {
        printf("DB Scanning: stopped after %zu entries, more are left\n", kMaxEntries);
        ctx.file_limit = true;
    } else if (count >= kMaxFilesPerWalk && moreEntries(walk, root)) {
        printf("DB Scanning: stopped after %u files, more are left\n", kMaxFilesPerWalk);
        ctx.file_limit = true;
    }
}

} // namespace db_scan_detail
