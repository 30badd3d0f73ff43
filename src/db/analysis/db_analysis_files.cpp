// Analysis files already on the drive: taken over for a song, or deleted with their rows.
#include "db/analysis/db_analysis.h"

#include "db/drives/db_drive_fs.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/connect/db_open_con.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_song_read.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msg.h"
#include "sys/proc/verbose.h"
#include "orvsys/ufopen.h"
#include "orvsys/uniquefile.h"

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

// The size of the song's own file on the drive, or -1 when it cannot be read.
s64 songFileBytes(u32 song_id) {
    DbSongRec *song = db_get_ddb_song_rec(song_id);
    s64 bytes = -1;
    if (song != nullptr && song->filepath != nullptr) {
        const orv::UniqueFile f(ufopen(song->filepath, "rb"));
        struct stat st {};
        if (f && fstat(fileno(f.get()), &st) == 0) bytes = st.st_size;
    }
    db_free_song_rec(song);
    return bytes;
}

// Loads the result file (and opens the waveform file) into sa when the files fit the song's
// file; *unjudged tells that the song's file could not be read. Every size is checked before
// the file is read whole: the load reads a result file of a bounded size and the waveform
// file's head, the checksums read whole files. Returns: null when they fit, else why not.
const char *loadFitting(songanalysis_struct *sa, const songanalysis_filenames_struct &paths, u32 song_id,
                        bool seals_held, bool *unjudged) {
    const s64 sar = songanalysis_fileBytes(paths.sar_path);
    if (sar < 0 || static_cast<u64>(sar) > SONGANALYSIS_MAX_RESULT_FILE_BYTES) return "the result file is too large";
    if (songanalysis_openAndLoadResults(sa, paths.sar_path, paths.wfv_path) != SONGANALYSIS_ERROR_NOERROR)
        return "the result file cannot be loaded";
    // Without the song's size the other files cannot be judged.
    const s64 song_bytes = songFileBytes(song_id);
    *unjudged = song_bytes < 0;
    if (*unjudged) return "the song's file cannot be read";
    if (songanalysis_fileBytes(paths.sek_path) < 0) return "the seek-table file is missing";
    if (!songanalysis_seektableFits(paths.sek_path, static_cast<u64>(song_bytes)))
        return "the seek-table file is larger than the song's frames can need";
    const s64 wfv = songanalysis_fileBytes(paths.wfv_path);
    if (wfv < 0 || static_cast<u64>(wfv) > songanalysis_maxWaveformBytes(sa->maxLengthInMs))
        return "the waveform file is larger than the song's length can need";
    if (seals_held) return nullptr;
    if (verbose) std::printf("DB: Checking the checksums of the analysis files %s\n", paths.sar_path);
    if (songanalysis_validate(paths.sar_path, paths.sek_path, paths.wfv_path, nullptr) !=
        SONGANALYSIS_ERROR_NOERROR)
        return "their checksums do not match";
    return nullptr;
}

} // namespace

DbAnalysisFiles db_take_over_analysis_files(songanalysis_struct *sa, u32 song_id, const char *hash,
                                            const char *root, bool seals_held) {
    if (sa == nullptr || root == nullptr) return DbAnalysisFiles::none;
    songanalysis_filenames_struct paths{};
    db_set_analysis_file_paths(&paths, root, hash);
    DbAnalysisFiles found = DbAnalysisFiles::none;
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
        bool unjudged = false;
        const char *why = loadFitting(sa, paths, song_id, seals_held, &unjudged);
        if (why != nullptr) std::printf("DB: The analysis files of %s are not taken over: %s\n", hash, why);
        if (unjudged) {
            // Files that could not be judged stay for another time.
            found = DbAnalysisFiles::unjudged;
        } else if (why != nullptr) {
            if (sa->isOpened != 0) songanalysis_close(sa);
            db_delete_analysis_info_and_files(db_get_device_id(song_id), hash);
            found = DbAnalysisFiles::broken;
        } else {
            found = db_store_analysis_rec(sa, song_id, hash) == DBRC_OK ? DbAnalysisFiles::taken
                                                                          : DbAnalysisFiles::not_stored;
        }
        if (sa->isOpened != 0) songanalysis_close(sa);
    }
    db_free_analysis_file_paths(&paths);
    return found;
}

bool db_apply_analysis_files(songanalysis_struct *sa, u32 song_id, const char *hash, const char *root) {
    return db_take_over_analysis_files(sa, song_id, hash, root, false) == DbAnalysisFiles::taken;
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
