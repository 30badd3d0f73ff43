// Storing an analysis: the SongAnalysis row of its hash, then the song's drive and local rows.
#include "db/analysis/db_analysis.h"

#include "db/cnt/cnt_song_length.h"
#include "db/connect/db_connection.h"
#include "db/drives/db_cursor_value.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/connect/db_open_con.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_song_read.h"
#include "db/connect/db_transaction.h"
#include "db/scan/db_bad_songs.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <array>
#include <cstdio>

namespace {

constexpr char kInsertAnalysis[] =
    "INSERT OR REPLACE INTO SongAnalysis (hash, type, bpm_avg, playtime, bitrate_avg, peak_amplitude, "
    "radio_gain_adj, audiophile_gain, ref_gain, trig) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10);";
constexpr char kUpdateDriveSong[] = "UPDATE Songs SET analysis_hash=?1, bpm=?2, bpm_tapped=?3, bpm_type=?4, "
                                    "playtime=?5, bitrate=?6 WHERE songid=?7;";
constexpr char kUpdateLocalSong[] =
    "UPDATE ldb.Songs SET is_analysed = 1, bpm = ?1, bpm_tapped = ?2, bpm_type = ?3, "
    "playtime = ?4 WHERE songid = ?5; ";

// Byte offsets of the song start and end in the 40-byte cursor blob.
constexpr int kSongStartOffset = 32;
constexpr int kSongEndOffset = 36;

DbStmt prepare(sqlite3 *con, const char *sql) {
    sqlite3_stmt *stmt = nullptr;
    const int rc = db_wrap_sqlite3_prepare_v2(con, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        std::printf("%s\n", sqlite3_errmsg(con));
        sqlite3_finalize(stmt);
        return DbStmt(nullptr);
    }
    return DbStmt(stmt);
}

// Runs a bound statement to its end. Returns: the mapped result.
dbRtnCode runBound(sqlite3 *con, sqlite3_stmt *stmt) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return DBRC_OK;
    std::printf("%s\n", sqlite3_errmsg(con));
    return db_interpret_sqlite_rc(rc, con, sqlite3_sql(stmt), nullptr);
}

// Writes one cursor (stored form) into the hash's analysis row.
dbRtnCode writeCursor(sqlite3 *con, s64 row, int offset, s32 value) {
    sqlite3_blob *blob = nullptr;
    int rc = sqlite3_blob_open(con, "main", "SongAnalysis", "trig", row, 1, &blob);
    if (rc == SQLITE_OK && sqlite3_blob_bytes(blob) != static_cast<int>(DB_CURSOR_BLOB_SIZE))
        rc = SQLITE_MISMATCH;
    if (rc == SQLITE_OK) {
        unsigned char bytes[4];
        db_cursor_store(bytes, db_verify_cursor_value(static_cast<u32>(value)));
        rc = sqlite3_blob_write(blob, bytes, sizeof bytes, offset);
    }
    if (blob != nullptr) sqlite3_blob_close(blob);
    if (rc == SQLITE_OK) return DBRC_OK;
    std::printf("BLOB WRITE FAILED.  RC = %i\n", rc);
    return db_interpret_sqlite_rc(rc, con, "trig", nullptr);
}

dbRtnCode writeSongBounds(sqlite3 *con, const char *hash, const songanalysis_struct *record) {
    const DbStmt find = prepare(con, "SELECT rowid FROM main.SongAnalysis WHERE hash=?1;");
    if (!find) return DBRC_DB_ERROR;
    sqlite3_bind_text(find.get(), 1, hash, -1, SQLITE_STATIC);
    if (sqlite3_step(find.get()) != SQLITE_ROW) return DBRC_NOT_ENOUGH_DATA;
    const s64 row = sqlite3_column_int64(find.get(), 0);
    const dbRtnCode start = writeCursor(con, row, kSongStartOffset, record->audioStart);
    if (start != DBRC_OK) return start;
    return writeCursor(con, row, kSongEndOffset, record->audioEnd);
}

bool attached(sqlite3 *con) {
    return sqlite3_db_filename(con, "ldb") != nullptr;
}

// The song's play time once it is analysed: its length as a deck plays it with the new
// seek-table file (exact for an MP3 or AAC stream from now on), which is also what a loaded
// deck reports when the analysis reaches it. The analysed duration counts whole analysis
// frames (23 ms on the unit) and can round to the next second. It stays only when the song's
// file cannot be opened.
s64 analysedPlaytime(u32 song_id, const char *root, const char *hash, const songanalysis_struct *record) {
    s64 playtime = record->durationInMs;
    DbSongRec *song = db_get_ddb_song_rec(song_id);
    songanalysis_filenames_struct paths{};
    db_set_analysis_file_paths(&paths, root, hash);
    CntDeckLength deck;
    if (song != nullptr && paths.sek_path != nullptr && cnt_read_deck_length(song->filepath, paths.sek_path, &deck))
        playtime = deck.ms;
    db_free_analysis_file_paths(&paths);
    db_free_song_rec(song);
    return playtime;
}

} // namespace

int db_add_ddb_analysis_struct(sqlite3_stmt *stmt, const songanalysis_struct *record, const char *hash) {
    std::array<unsigned char, DB_CURSOR_BLOB_SIZE> trig{};
    for (std::size_t i = 0; i < 8; ++i)
        db_cursor_store(&trig[i * 4], db_verify_cursor_value(DB_CURSOR_UNSET));
    db_cursor_store(&trig[kSongStartOffset], db_verify_cursor_value(static_cast<u32>(record->audioStart)));
    db_cursor_store(&trig[kSongEndOffset], db_verify_cursor_value(static_cast<u32>(record->audioEnd)));

    sqlite3_bind_text(stmt, 1, hash, -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, record->quality);
    sqlite3_bind_double(stmt, 3, record->beatsPerMinute);
    sqlite3_bind_int64(stmt, 4, record->maxLengthInMs);
    sqlite3_bind_int64(stmt, 5, record->bitRate);
    // The gains are stored as the signed values the analysis means by them.
    sqlite3_bind_int64(stmt, 6, static_cast<s32>(record->gainStruct.peakValue));
    sqlite3_bind_int64(stmt, 7, static_cast<s32>(record->gainStruct.radioGain));
    sqlite3_bind_int64(stmt, 8, static_cast<s32>(record->gainStruct.audiophileGain));
    sqlite3_bind_int64(stmt, 9, static_cast<s32>(record->gainStruct.refGain));
    int rc = sqlite3_bind_blob(stmt, 10, trig.data(), static_cast<int>(trig.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) std::printf("Error binding blob: sql_rc = %i\n", rc);
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) std::printf("Error stepping statement: sql_rc = %i\n", rc);
    rc = sqlite3_reset(stmt);
    if (rc != SQLITE_OK) std::printf("Error resetting statement: sql_rc = %i\n", rc);
    return rc;
}

dbRtnCode db_apply_analysis_to_song(sqlite3 *ddb_con, u32 song_id, const char *root, const char *hash,
                                    const songanalysis_struct *record) {
    if (ddb_con == nullptr || record == nullptr || !db_is_valid_hash(hash)) return DBRC_DB_NOT_FOUND;
    if (!attached(ddb_con)) {
        const dbRtnCode attach = db_attach_local_db(ddb_con, root);
        if (attach != DBRC_OK) return attach;
    }
    // Read before the transaction: no file is opened while it is held.
    const s64 playtime = analysedPlaytime(song_id, root, hash, record);
    DbTransaction tx(ddb_con, "BEGIN DEFERRED;");
    if (tx.began() != DBRC_OK) return tx.began();

    // Only an analysis loaded from its files can carry an edited tempo; a posted record has no
    // private part and reads as none.
    const float fixed = songanalysis_getFixedBPM(record);
    const bool edited = fixed > 0.0f;
    const double tapped = edited ? fixed : record->beatsPerMinute;
    const int type = edited ? BPM_An_Edit : BPM_An;

    const DbStmt drive = prepare(ddb_con, kUpdateDriveSong);
    if (!drive) return DBRC_DB_ERROR;
    sqlite3_bind_text(drive.get(), 1, hash, -1, SQLITE_STATIC);
    sqlite3_bind_double(drive.get(), 2, record->beatsPerMinute);
    sqlite3_bind_double(drive.get(), 3, tapped);
    sqlite3_bind_int(drive.get(), 4, type);
    sqlite3_bind_int64(drive.get(), 5, playtime);
    sqlite3_bind_int64(drive.get(), 6, record->bitRate);
    sqlite3_bind_int64(drive.get(), 7, db_get_id_on_device(song_id));
    dbRtnCode result = runBound(ddb_con, drive.get());
    if (result != DBRC_OK) return result;

    result = writeSongBounds(ddb_con, hash, record);
    if (result != DBRC_OK) return result;

    const DbStmt local = prepare(ddb_con, kUpdateLocalSong);
    if (!local) return DBRC_DB_ERROR;
    sqlite3_bind_double(local.get(), 1, record->beatsPerMinute);
    // The local copy keeps the whole-number part, as the browse lists show it.
    sqlite3_bind_int64(local.get(), 2, static_cast<s64>(tapped));
    sqlite3_bind_int(local.get(), 3, type);
    sqlite3_bind_int64(local.get(), 4, playtime);
    sqlite3_bind_int64(local.get(), 5, song_id);
    result = runBound(ddb_con, local.get());
    if (result != DBRC_OK) return result;
    return tx.commit();
}

dbRtnCode db_store_analysis_rec(const songanalysis_struct *record, u32 song_id, const char *hash) {
    if (record == nullptr || !db_is_valid_hash(hash)) return DBRC_DB_NOT_FOUND;
    const DbText root(db_alloc_root_folder(db_get_device_id(song_id), nullptr));
    if (!root) return DBRC_DB_NOT_FOUND;
    const DbText ddb(db_alloc_ddb_path(root.get()));
    DbOpenCon con(ddb.get());
    if (con.result() != DBRC_OK) return con.result();
    if (verbose) std::printf("DB: Storing the ddb_analysis struct...\n");

    const DbStmt insert = prepare(con.get(), kInsertAnalysis);
    if (!insert) return DBRC_DB_ERROR;
    const int rc = db_add_ddb_analysis_struct(insert.get(), record, hash);
    dbRtnCode result =
        rc == SQLITE_OK ? DBRC_OK : db_interpret_sqlite_rc(rc, con.get(), kInsertAnalysis, ddb.get());
    if (result != DBRC_OK) return result;

    if (verbose) std::printf("DB: Applying analysis to the song record...\n");
    result = db_apply_analysis_to_song(con.get(), song_id, root.get(), hash, record);
    if (result != DBRC_OK && result != DBRC_IOERR) {
        db_inc_song_error_count(song_id, "Storing song analysis failed");
        if (verbose) std::printf("DB: Error storing song analysis (%i).\n", result);
    }
    return result;
}
