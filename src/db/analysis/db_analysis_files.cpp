// Analysis files already on the drive: taken over for a song, or deleted with their rows.
#include "db/analysis/db_analysis.h"

#include "db/drives/db_drive_fs.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/connect/db_open_con.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msg.h"
#include "sys/proc/verbose.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The scheduler takes this broadcast itself when it deletes a broken analysis: the wait is
// bounded so that its own full queue cannot stop it.
constexpr u32 kSelfBroadcastMs = 100;

// Deleted through the drive's real folders only: a folder on the way that is a link leads out.
void unlinkQuietly(const char *root, const char *path) {
    if (path == nullptr) return;
    if (const int rc = db_drive_unlink(root, path); rc != 0 && rc != -ENOENT) {
        errno = -rc;
        std::perror("unlink");
    }
}

// Returns: true when the folder of the hash's files is a real folder on the drive, or not there.
bool folderOnDrive(const char *root, const char *path) {
    return db_drive_folder_ok(root, orv_folder_of(path).c_str(), ORV_DRIVE_FOLDER_PRESENT);
}

} // namespace

bool db_apply_analysis_files(songanalysis_struct *sa, u32 song_id, const char *hash, const char *root) {
    if (sa == nullptr || root == nullptr) return false;
    songanalysis_filenames_struct paths{};
    db_set_analysis_file_paths(&paths, root, hash);
    bool applied = false;
    struct stat st {};
    if (paths.sar_path == nullptr || paths.wfv_path == nullptr || !folderOnDrive(root, paths.sar_path)) {
        // Not a hash that names files, or files reached through a link.
    } else if (lstat(paths.sar_path, &st) != 0) {
        if (errno != ENOENT && verbose)
            std::printf("%s: stat error: mode = %x\n", "db_check_for_analysis_files", 0u);
    } else if (!S_ISREG(st.st_mode)) {
        if (verbose)
            std::printf("%s: stat error: mode = %x\n", "db_check_for_analysis_files",
                        static_cast<unsigned>(st.st_mode));
    } else {
        if (verbose) std::printf("BAK: Found an analysis file matching song.  Skipping full analysis.\n");
        if (songanalysis_openAndLoadResults(sa, paths.sar_path, paths.wfv_path) !=
            SONGANALYSIS_ERROR_NOERROR) {
            if (sa->isOpened != 0) songanalysis_close(sa);
            db_delete_analysis_info_and_files(db_get_device_id(song_id), hash);
        } else {
            applied = db_store_analysis_rec(sa, song_id, hash) == DBRC_OK;
        }
        if (sa->isOpened != 0) songanalysis_close(sa);
    }
    db_free_analysis_file_paths(&paths);
    return applied;
}

dbRtnCode db_delete_analysis_info_and_files(u32 dev_id, const char *hash) {
    if (!db_is_valid_hash(hash)) return DBRC_DB_NOT_FOUND;
    const DbText root(db_alloc_root_folder(dev_id, nullptr));
    if (!root) return DBRC_DB_NOT_FOUND;
    const DbText ddb(db_alloc_ddb_path(root.get()));
    dbRtnCode result;
    {
        DbOpenCon con(ddb.get(), true, root.get());
        result = con.result();
        if (result == DBRC_OK) {
            // Every song with the hash, not only the first: copies of one file share it.
            const DbSqlText sql(sqlite3_mprintf(
                "BEGIN; UPDATE ldb.Songs SET is_analysed = 0 WHERE ldb.Songs.songid IN \n"
                "     (SELECT ((%i << 22) + songid) FROM main.Songs WHERE analysis_hash = %Q);\n"
                "UPDATE main.Songs SET analysis_hash = NULL WHERE analysis_hash = %Q;\n"
                "DELETE FROM main.SongAnalysis WHERE hash = %Q; COMMIT;",
                static_cast<int>(dev_id), hash, hash, hash));
            result = db_run_query_on_con(con.get(), sql.get(), root.get(), false);
        }
    }
    // The files go only once no row names them any more.
    if (result != DBRC_OK) return result;
    songanalysis_filenames_struct paths{};
    db_set_analysis_file_paths(&paths, root.get(), hash);
    unlinkQuietly(root.get(), paths.sar_path);
    unlinkQuietly(root.get(), paths.sek_path);
    unlinkQuietly(root.get(), paths.wfv_path);
    db_free_analysis_file_paths(&paths);

    msg m{};
    msg_stuff_sysex0(&m, mStartSongAnalysis);
    q_put(nullptr, &m, Q_PRIORITY, kSelfBroadcastMs);
    return result;
}
