// Generated drive databases: songs, cursors and analysis rows through the library's writers.
#include "genlib_db.h"

#include "genlib_tags.h"

#include "db/analysis/db_analysis.h"
#include "db/connect/db_connection.h"
#include "db/drives/db_cursor_value.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_records.h"
#include "db/schema/db_schema.h"
#include "db/drives/db_setup_stmts.h"
#include "db/connect/db_transaction.h"
#include "db/records/db_writers.h"
#include "sys/msg/msgvocab.h"

#include <array>
#include <cstdio>

namespace {

// Drive d is seeded with kSeed+d, so drives differ from one another but each repeats across runs.
constexpr u64 kSeed = 20261212;

// The analysis writer's statements and the song row update an analysis makes.
constexpr char kInsertAnalysis[] =
    "INSERT OR REPLACE INTO SongAnalysis (hash, type, bpm_avg, playtime, bitrate_avg, peak_amplitude, "
    "radio_gain_adj, audiophile_gain, ref_gain, trig) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10);";
// Records an analysis on the song row, in parameter order: hash, bpm, tapped bpm, bpm type,
// playtime, bitrate, song id.
constexpr char kAnalysedSong[] = "UPDATE Songs SET analysis_hash=?1, bpm=?2, bpm_tapped=?3, bpm_type=?4, "
                                 "playtime=?5, bitrate=?6 WHERE songid=?7;";
constexpr char kCursors[] = "UPDATE Songs SET triggers=?1 WHERE songid=?2;";

bool fail(const char *what, int code) {
    fprintf(stderr, "genlib: %s failed (%d)\n", what, code);
    return false;
}

// On failure prints SQLite's message and returns an empty DbStmt; gen_drive_db tests each one
// before writing.
DbStmt prepare(sqlite3 *con, const char *sql) {
    sqlite3_stmt *stmt = nullptr;
    if (db_wrap_sqlite3_prepare_v2(con, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        fprintf(stderr, "genlib: %s\n", sqlite3_errmsg(con));
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    return DbStmt(stmt);
}

// The reset lets the statement be rebound for the next song. Only SQLITE_DONE counts as success,
// so a statement returning a row fails.
bool step(sqlite3_stmt *stmt) {
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
}

// Cue cursors 0..count-1 set within the song, the rest unset, in the blob's stored form.
std::array<unsigned char, DB_CURSOR_BLOB_SIZE> cursorBlob(u32 index, u32 playtime, u32 count) {
    // Zero-filled; each of the eight cursors takes 4 bytes at offset c*4.
    std::array<unsigned char, DB_CURSOR_BLOB_SIZE> blob{};
    for (u32 c = 0; c < 8; ++c) {
        // With playtime above 2000 the positions fall within 1000..playtime-1, otherwise within
        // 1000..1999. For index 3, playtime 200000 and count 2: cursor 0 is 1000+23757 = 24757,
        // cursor 1 is 1000+53768 = 54768, and the rest are unset.
        const u32 value = c < count
                              ? 1000 + (index * 7919 + c * 30011) % (playtime > 2000 ? playtime - 1000 : 1000)
                              : DB_CURSOR_UNSET;
        db_cursor_store(&blob[c * 4], db_verify_cursor_value(value));
    }
    return blob;
}

// One drive's connection and statements; gen_drive_db prepares them, writeSong reuses them for
// every song, and the statements are released before the connection closes.
struct Writer {
    sqlite3 *con;
    DbSetupStmts dss{};
    DbStmt analysis{nullptr}, analysed{nullptr}, cursors{nullptr};
};

// Writes in a fixed order: the song row through the scan's writer, then its cursor blob, then an
// analysis row and its mark for 7 songs in 10. The later steps find the song by the id the first
// step gave it.
bool writeSong(Writer &w, const std::string &root, u32 drive, u32 i, u32 n, GenRandom &random) {
    GenTags tags = gen_song_tags(random, i, n);
    const std::string path =
        root + "/Music/" + std::to_string(i / 100) + "/song" + std::to_string(i) + ".mp3";
    const u32 id = i + 1;
    DbSongRec song{};
    song.songID = id;
    song.filepath = const_cast<char *>(path.c_str());
    song.title = tags.title.data();
    song.artist = tags.artist.data();
    song.album = tags.album.data();
    song.genre = tags.genre.data();
    song.comments = tags.comments.data();
    song.format = const_cast<char *>("mp3");
    song.bpm = tags.bpm;
    song.tapped_bpm = tags.bpm;
    song.bpm_type = static_cast<bpmType>(tags.bpm_type);
    song.playtime = tags.playtime;
    song.trackNum = tags.track;
    song.year = tags.year;
    song.bitrate = 320;
    song.m_time = 1700000000 + i;
    const int added = db_run_add_ddb_song_stmt(w.con, w.dss.song_insert_stmt, w.dss.song_modified_stmt,
                                               root.c_str(), root.c_str(), &song, false, 1);
    if (added != 0) return fail("adding a song", added);

    // i%5 cursors are set: from none up to four.
    const auto blob = cursorBlob(i, tags.playtime, i % 5);
    sqlite3_bind_blob(w.cursors.get(), 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(w.cursors.get(), 2, id);
    if (!step(w.cursors.get())) return fail("writing cursors", sqlite3_errcode(w.con));

    // Songs with i%10 of 7, 8 or 9 stay unanalysed.
    if (i % 10 >= 7) return true;
    char hash[33];
    // 8+8+16 hex digits plus NUL fill the 33 bytes. The leading fields make the hash differ for
    // each drive and id: drive 2, id 5 starts "0000000200000005".
    snprintf(hash, sizeof hash, "%08x%08x%016llx", drive, id,
             static_cast<unsigned long long>((u64{drive} << 32 | id) * 0x9E3779B97F4A7C15ull));
    songanalysis_struct record{};
    record.quality = SONGANALYSIS_QUALITY_HIGH;
    // Tag BPMs of 9000 or more are replaced with 120.
    record.beatsPerMinute = tags.bpm < 9000.0f ? tags.bpm : 120.0f;
    record.maxLengthInMs = tags.playtime;
    record.durationInMs = static_cast<s32>(tags.playtime);
    record.bitRate = 320;
    record.audioStart = static_cast<s32>(i % 700);
    // The end sits 250 before the playtime unless the playtime is 500 or less.
    record.audioEnd = static_cast<s32>(tags.playtime > 500 ? tags.playtime - 250 : tags.playtime);
    record.gainStruct.peakValue = 30000;
    // The u32 cast stores -3 as 4294967293.
    record.gainStruct.radioGain = static_cast<u32>(-3);
    if (db_add_ddb_analysis_struct(w.analysis.get(), &record, hash) != SQLITE_OK)
        return fail("adding an analysis row", sqlite3_errcode(w.con));
    sqlite3_stmt *update = w.analysed.get();
    sqlite3_bind_text(update, 1, hash, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(update, 2, record.beatsPerMinute);
    sqlite3_bind_double(update, 3, record.beatsPerMinute);
    sqlite3_bind_int(update, 4, BPM_An);
    sqlite3_bind_int64(update, 5, record.durationInMs);
    sqlite3_bind_int64(update, 6, record.bitRate);
    sqlite3_bind_int64(update, 7, id);
    return step(update) || fail("marking a song analysed", sqlite3_errcode(w.con));
}

} // namespace

// The first total%drives drives get one extra song: 10 songs over 3 drives gives 4, 3, 3. A drive
// outside 1..drives gets 0.
u32 gen_drive_songs(u32 total, u32 drives, u32 drive) {
    if (drives == 0 || drive == 0 || drive > drives) return 0;
    return total / drives + (drive <= total % drives ? 1 : 0);
}

// Creates the folders, the schema and the Device rows in the drive database and in local.db, then
// writes every song in one transaction.
bool gen_drive_db(const std::string &root, u32 drive, u32 n) {
    if (!db_make_dir(root.c_str()) || !db_make_dir((root + "/" + DB_DDB_FOLDER).c_str()))
        return fail("making the drive's folders", 0);
    const DbText ddbPath(db_alloc_ddb_path(root.c_str()));
    dbRtnCode result = db_ddb_schema_create(ddbPath.get(), root.c_str());
    if (result != DBRC_OK) return fail("making the drive database", result);
    // The name strings must outlive dr, whose fields point into them.
    const std::string name = "Generated " + std::to_string(drive);
    const std::string idText = "genlib-" + std::to_string(drive);
    DbDevRec dr{};
    dr.deviceID = drive;
    dr.device_root = const_cast<char *>(root.c_str());
    dr.root_folder = dr.device_root;
    dr.name = const_cast<char *>(name.c_str());
    dr.dev_id_str = const_cast<char *>(idText.c_str());
    dr.status = DB_DS_IN_USE;
    dr.fileFormat = 1;
    if ((result = db_add_ddb_dev_rec(ddbPath.get(), &dr)) != DBRC_OK) return fail("the Device row", result);
    if ((result = db_add_ldb_dev_rec(&dr, drive)) != DBRC_OK) return fail("the Devices row", result);

    Writer w{};
    if ((result = db_open_connection(ddbPath.get(), &w.con)) != DBRC_OK)
        return fail("opening the drive", result);
    bool ok = (result = db_setup_stmts_prepare(&w.dss, w.con, 1)) == DBRC_OK || fail("preparing", result);
    w.analysis = prepare(w.con, kInsertAnalysis);
    w.analysed = prepare(w.con, kAnalysedSong);
    w.cursors = prepare(w.con, kCursors);
    // A statement that failed to prepare leaves ok false, so no song is written.
    ok = ok && w.analysis && w.analysed && w.cursors;
    {
        DbTransaction transaction(w.con);
        GenRandom random(kSeed + drive);
        for (u32 i = 0; ok && i < n; ++i) ok = writeSong(w, root, drive, i, n, random);
        if (ok && (result = transaction.commit()) != DBRC_OK) ok = fail("committing the songs", result);
    }
    // Released before the setup statements are finalized and the connection is closed.
    w.analysis.reset();
    w.analysed.reset();
    w.cursors.reset();
    db_setup_stmts_finalize(&w.dss);
    db_close_connection(w.con);
    return ok;
}
