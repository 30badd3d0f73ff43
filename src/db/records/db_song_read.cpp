// Song and analysis records from a drive database.
#include "db/records/db_song_read.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_cursor_value.h"
#include "db/drives/db_drive_fs.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/text/db_text_bound.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// A drive connection for the song, closed when it goes.
class DriveConnection {
  public:
    // When the path cannot be made or the open fails, con_ stays null, which readOneRow treats as
    // a failed read.
    explicit DriveConnection(u32 song_id) {
        const DbText path(db_get_ddb_path_from_songid(song_id));
        if (path && db_open_connection(path.get(), &con_) != DBRC_OK) con_ = nullptr;
    }
    // Copies are deleted so that the connection is closed by exactly one destructor.
    DriveConnection(const DriveConnection &) = delete;
    DriveConnection &operator=(const DriveConnection &) = delete;
    ~DriveConnection() { db_close_connection(con_); }
    sqlite3 *get() const { return con_; }

  private:
    sqlite3 *con_ = nullptr;
};

// Runs the one-row select query with the id bound as ?1 inside a deferred read transaction and
// hands the row to fill. Returns: what fill made, or null.
template <typename Rec, typename Fill> Rec *readOneRow(sqlite3 *con, const char *query, u32 id, Fill fill) {
    // A null connection or a failed BEGIN ends the read before any query; a ROLLBACK is sent on a
    // real connection first.
    if (con == nullptr || db_run_query_on_con(con, "BEGIN DEFERRED;", nullptr, false) != DBRC_OK) {
        if (con != nullptr) db_run_query_on_con(con, "ROLLBACK;", nullptr, false);
        return nullptr;
    }
    Rec *rec = nullptr;
    bool clean = false;
    sqlite3_stmt *raw = nullptr;
    if (db_wrap_sqlite3_prepare_v2(con, query, -1, &raw, nullptr) == SQLITE_OK) {
        const DbStmt stmt(raw);
        sqlite3_bind_int64(raw, 1, id);
        int rc = sqlite3_step(raw);
        if (rc == SQLITE_ROW) {
            rec = fill(raw);
            // A second step checks the result: SQLITE_DONE (one row) and SQLITE_ROW (more rows)
            // both count as clean, and only the first row is used.
            rc = sqlite3_step(raw);
        }
        // When the first step already gives SQLITE_DONE (no such id), rec stays null but the read
        // is still clean and commits.
        clean = rc == SQLITE_DONE || rc == SQLITE_ROW;
        // A failed step is only logged through the mapping; its code is not returned.
        if (!clean) db_interpret_sqlite_rc(rc, con, query, nullptr);
    }
    db_run_query_on_con(con, clean ? "COMMIT;" : "ROLLBACK;", nullptr, false);
    return rec;
}

const char *text(sqlite3_stmt *stmt, int column) {
    return reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
}

// A text of the drive's row as a heap string cut to DB_TEXT_MAX_BYTES ("" for NULL).
char *boundedText(sqlite3_stmt *stmt, int column) {
    const char *value = text(stmt, column);
    // A NULL column passes null on, which db_alloc_rec_string turns into an empty string.
    return db_alloc_rec_string(value != nullptr ? db_cut_text(value).c_str() : nullptr);
}

u32 unsignedColumn(sqlite3_stmt *stmt, int column) {
    // The value is read in 64 bits and then narrowed. A stored value up to 4294967295 survives,
    // where sqlite3_column_int would wrap values above 2147483647.
    return static_cast<u32>(sqlite3_column_int64(stmt, column));
}

bpmType tempoType(s64 stored) {
    // Any stored code outside the bpmType range from BPM_NotAn_NoTag to BPM_Type_NotValid becomes
    // BPM_Type_NotValid.
    return stored >= BPM_NotAn_NoTag && stored <= BPM_Type_NotValid ? static_cast<bpmType>(stored) : BPM_Type_NotValid;
}

DbArtType artType(s64 stored) {
    // Any stored value other than 1 or 2, including NULL read as 0, means no art.
    return stored == DB_ALBUM_ART_ON_DEV || stored == DB_ALBUM_ART_COPIED ? static_cast<DbArtType>(stored)
                                                                           : DB_ALBUM_ART_NONE;
}

// A string left null by a failed allocation rejects the whole record.
bool allTextsSet(const DbSongRec *rec) {
    for (char *field : {rec->filepath, rec->title, rec->artist, rec->album, rec->genre, rec->format, rec->comments,
                        rec->key, rec->artpath})
        if (field == nullptr) return false;
    return true;
}

constexpr char kSongQuery[] =
    "SELECT file_path, title, artist, album, genre, bpm, bpm_tapped, bpm_type, playtime, file_format, bitrate, "
    "track_num, comments, release_date, volume_adj, art_type, album_art, analysis_hash, session FROM Songs WHERE "
    "songid=?1;";

constexpr char kAnalysisQuery[] =
    "SELECT sat.ROWID, sat.hash, sat.type, sat.bpm_avg, sat.playtime, sat.bitrate_avg, sat.peak_amplitude, "
    "sat.radio_gain_adj, sat.audiophile_gain, sat.ref_gain, sat.trig FROM SongAnalysis AS sat INNER JOIN Songs AS st "
    "ON st.analysis_hash = sat.hash WHERE st.songid=?1;";

} // namespace

DbSongRec *db_get_ddb_song_rec(u32 song_id) {
    // Both the global id and its drive-local part must be non-zero before the drive is looked up.
    if (song_id == 0 || db_get_id_on_device(song_id) == 0) return nullptr;
    const u32 drive = db_get_device_id(song_id);
    const DbText mountPoint(db_alloc_dev_root(drive));
    const DbText rootFolder(db_alloc_root_folder(drive, nullptr));
    // Only the mount point is required. Without a root folder, copied art resolves against "".
    if (!mountPoint) return nullptr;
    // The connection lives until this function returns, after readOneRow has committed or rolled
    // back.
    const DriveConnection con(song_id);
    return readOneRow<DbSongRec>(con.get(), kSongQuery, db_get_id_on_device(song_id), [&](sqlite3_stmt *row) {
        const char *file = text(row, 0);
        // The stored path is checked before anything is allocated, so a rejected row leaves
        // nothing to free.
        if (!db_is_contained_path(file)) {
            printf("DB: Song %u has a file path outside its drive\n", song_id);
            return static_cast<DbSongRec *>(nullptr);
        }
        // The length limit applies to the stored relative path, before the mount point is
        // prepended.
        if (std::strlen(file) > DB_DRIVE_PATH_MAX_BYTES) {
            printf("DB: Song %u has a file path longer than %zu bytes\n", song_id, DB_DRIVE_PATH_MAX_BYTES);
            return static_cast<DbSongRec *>(nullptr);
        }
        DbSongRec *rec = db_alloc_song_rec();
        if (rec == nullptr) return rec;
        rec->songID = song_id;
        rec->deviceID = static_cast<u16>(drive);
        rec->filepath = db_alloc_absolute_path(file, mountPoint.get());
        rec->title = boundedText(row, 1);
        rec->artist = boundedText(row, 2);
        rec->album = boundedText(row, 3);
        rec->genre = boundedText(row, 4);
        rec->bpm = static_cast<float>(sqlite3_column_double(row, 5));
        rec->tapped_bpm = static_cast<float>(sqlite3_column_double(row, 6));
        rec->bpm_type = tempoType(sqlite3_column_int64(row, 7));
        rec->playtime = unsignedColumn(row, 8);
        rec->format = boundedText(row, 9);
        rec->bitrate = unsignedColumn(row, 10);
        rec->trackNum = static_cast<u16>(sqlite3_column_int64(row, 11));
        rec->comments = boundedText(row, 12);
        rec->year = static_cast<u16>(sqlite3_column_int64(row, 13));
        rec->volumeAdj = static_cast<u8>(sqlite3_column_int64(row, 14));
        rec->art_type = artType(sqlite3_column_int64(row, 15));
        const char *art = text(row, 16);
        // A cover path that fails the containment check turns the art type to none, so it is never
        // joined to a mount point or folder.
        if (rec->art_type != DB_ALBUM_ART_NONE && !db_is_contained_path(art)) rec->art_type = DB_ALBUM_ART_NONE;
        if (rec->art_type == DB_ALBUM_ART_ON_DEV)
            rec->artpath = db_alloc_absolute_path(art, mountPoint.get());
        else if (rec->art_type == DB_ALBUM_ART_COPIED)
            rec->artpath = db_alloc_absolute_path(art, rootFolder ? rootFolder.get() : "");
        else
            rec->artpath = db_alloc_rec_string(art);
        // is_analysed depends only on whether the stored hash is valid, not on whether an analysis
        // row exists.
        rec->is_analysed = db_is_valid_hash(text(row, 17));
        rec->is_session = sqlite3_column_int64(row, 18) != 0;
        // The key is not in the song query; it is set to "" so allTextsSet passes and readers see
        // an empty key.
        rec->key = db_alloc_rec_string("");
        if (!allTextsSet(rec)) {
            db_free_song_rec(rec);
            rec = nullptr;
        }
        return rec;
    });
}

DbAnalysisRec *db_get_analysis_rec(u32 song_id) {
    const u32 local = db_get_id_on_device(song_id);
    // Only the drive-local part is checked here. A global id of 0 has local part 0 and is rejected
    // as well.
    if (local == 0) return nullptr;
    const DbText rootFolder(db_alloc_root_folder(db_get_device_id(song_id), nullptr));
    // The root folder is required because every analysis file path is built under it.
    if (!rootFolder) return nullptr;
    const DriveConnection con(song_id);
    return readOneRow<DbAnalysisRec>(con.get(), kAnalysisQuery, local, [&](sqlite3_stmt *row) {
        const char *hash = text(row, 1);
        if (!db_is_valid_hash(hash)) return static_cast<DbAnalysisRec *>(nullptr);
        DbAnalysisRec *rec = db_alloc_analysis_rec();
        if (rec == nullptr) return rec;
        // song_id keeps the drive-local id, not the global id the caller passed.
        rec->song_id = local;
        rec->hash = db_alloc_rec_string(hash);
        rec->analysis_type = static_cast<u8>(sqlite3_column_int64(row, 2));
        rec->avg_bpm = static_cast<float>(sqlite3_column_double(row, 3));
        rec->playtime = unsignedColumn(row, 4);
        rec->bitrate = unsignedColumn(row, 5);
        rec->peak_amp = static_cast<s32>(sqlite3_column_int64(row, 6));
        rec->radio_gain = static_cast<s32>(sqlite3_column_int64(row, 7));
        rec->audiophile_gain = static_cast<s32>(sqlite3_column_int64(row, 8));
        rec->ref_gain = static_cast<s32>(sqlite3_column_int64(row, 9));
        rec->beatgrid_path = db_alloc_analysis_path(hash, rootFolder.get(), DB_RESULT_EXT);
        rec->jt_path = db_alloc_analysis_path(hash, rootFolder.get(), DB_SEEK_TABLE_EXT);
        rec->wave_file_path = db_alloc_analysis_path(hash, rootFolder.get(), DB_WAVEFORM_EXT);
        rec->preview_path = db_alloc_rec_string("");
        const auto *blob = static_cast<const unsigned char *>(sqlite3_column_blob(row, 10));
        // The trig blob must be exactly DB_CURSOR_BLOB_SIZE bytes. Cursor i is loaded from the 4
        // bytes at offset 4*i, so cursor 9 (song end) reads bytes 36 to 39, and each value then
        // passes through db_verify_cursor_value.
        const bool whole = blob != nullptr && sqlite3_column_bytes(row, 10) == static_cast<int>(DB_CURSOR_BLOB_SIZE);
        for (int i = 0; i < DB_CURSOR_COUNT; ++i)
            rec->cursors[i] = whole ? db_verify_cursor_value(db_cursor_load(blob + 4 * i)) : DB_CURSOR_UNSET;
        if (!whole) printf("BLOB READ FAILED.  RC = %i\n", SQLITE_ERROR);
        // Files read and saved again through a link on the drive could be any file.
        if (rec->hash == nullptr || rec->beatgrid_path == nullptr || rec->jt_path == nullptr ||
            rec->wave_file_path == nullptr || rec->preview_path == nullptr ||
            !db_drive_folder_ok(rootFolder.get(), orv_folder_of(rec->beatgrid_path).c_str(),
                                ORV_DRIVE_FOLDER_PRESENT)) {
            // The record is rejected when any path or hash allocation failed, or when the result
            // file's folder does not pass the drive folder check. Freeing releases whatever was
            // already made.
            db_free_analysis_rec(rec);
            rec = nullptr;
        }
        return rec;
    });
}
