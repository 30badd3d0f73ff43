/*
 * Records session recordings as song rows. db_add_ddb_session_rec checks a recorder's file name
 * and confirms the file below the drive's sessions folder. It takes the next songid from the
 * drive's database, builds and checks a song record, and writes it through
 * db_add_ddb_session_song_rec. db_add_ldb_session_rec reads such a row back by its unique id and
 * copies it into the local database. db_add_ldb_session_song_rec opens its own connection when
 * given none and replaces the row inside one transaction. All SQL text is built with
 * sqlite3_mprintf, where %q doubles single quotes.
 */
#include "db/cnt/cnt_session.h"
#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_song_new.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_drive_fs.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_lookup.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_song_read.h"
#include "db/connect/db_transaction.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// A recorder's file name: nothing that could leave the session folder.
bool isPlainName(const char *name) {
    // Empty names, any "/", "." and ".." are refused; anything else is joined below the sessions
    // folder as it stands.
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Closes the connection on every return path once the unique_ptr leaves scope.
struct ConnectionClose {
    void operator()(sqlite3 *con) const { db_close_connection(con); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionClose>;

} // namespace

int db_add_ddb_session_song_rec(sqlite3 *ddb_con, const char *mount_point, const char *root_folder,
                                const DbSongRec *song) {
    if (ddb_con == nullptr || song == nullptr) return DBRC_DB_NOT_FOUND;
    // Copied art is stored relative to the root folder, any other art relative to the mount point.
    const char *art = song->art_type == DB_ALBUM_ART_COPIED ? db_mark_relative_path(orEmpty(song->artpath), root_folder)
                                                            : db_mark_relative_path(orEmpty(song->artpath), mount_point);
    // INSERT OR REPLACE keyed by songid overwrites an existing row of the same id. Error count,
    // bad flag, hash and regen are reset, and triggers is set to 40 zero bytes.
    const DbSqlText query(sqlite3_mprintf(
        "INSERT OR REPLACE INTO Songs (songid, file_path, file_modified, title, artist, album, genre, bpm, "
        "bpm_tapped, bpm_type, playtime, file_format, bitrate, track_num, comments, release_date, art_type, "
        "album_art, error_count, is_bad, analysis_hash, regen_confirm, session, triggers) VALUES (%u, '%q', %u, "
        "'%q', '%q', '%q', '%q', %f, %f, %u, %u, '%q', %u, %u, '%q', %u, %u, '%q', 0, 0, NULL, 0, %u, "
        "zeroblob(40));",
        db_get_id_on_device(song->songID), db_mark_relative_path(orEmpty(song->filepath), mount_point), song->m_time,
        orEmpty(song->title), orEmpty(song->artist), orEmpty(song->album), orEmpty(song->genre),
        static_cast<double>(song->bpm), static_cast<double>(song->tapped_bpm), static_cast<unsigned>(song->bpm_type),
        song->playtime, orEmpty(song->format), song->bitrate, song->trackNum, orEmpty(song->comments), song->year,
        static_cast<unsigned>(song->art_type), art, song->is_session ? 1u : 0u));
    // DbSqlText is empty when sqlite3_mprintf could not allocate.
    if (!query) return DBRC_MEM_ERROR;
    return db_run_query_on_con(ddb_con, query.get(), mount_point, false);
}

u32 db_add_ddb_session_rec(const char *name, u32 drive) {
    // The name is checked before any path is built or anything is opened.
    if (!isPlainName(name)) return 0;
    const DbText mount(db_alloc_dev_root(drive));
    const DbText root(db_alloc_root_folder(drive, nullptr));
    const DbText ddbPath(db_get_ddb_path(drive, nullptr));
    // The root folder is optional; the insert falls back to the mount point for it.
    if (!mount || !ddbPath) return 0;
    const std::string path = std::string(mount.get()) + "/" + CNT_SESSION_FOLDER + "/" + name;
    struct stat info {};
    // A regular file reached through the drive's real sessions folder.
    if (!db_drive_is_file(mount.get(), path.c_str() + std::strlen(mount.get()), &info)) return 0;
    sqlite3 *raw = nullptr;
    if (db_open_connection(ddbPath.get(), &raw) != DBRC_OK) return 0;
    const Connection con(raw);
    const u32 id = db_get_next_id(con.get(), "songid", "Songs");
    // 0 means no id was found; an id above DB_LOCAL_ID_MASK would not fit a local id.
    if (id == 0 || id > DB_LOCAL_ID_MASK) return 0;
    DbSongRec *song = cnt_new_song_rec(id, drive, path.c_str(), static_cast<u32>(info.st_mtime));
    if (song == nullptr) return 0;
    const char *dot = std::strrchr(name, '.');
    // The name is split at its last dot: "take1.wav" gives title "take1" and format "wav", while
    // "take1" gives format "".
    const std::string title = dot != nullptr ? std::string(name, static_cast<std::size_t>(dot - name)) : name;
    song->title = db_alloc_rec_string(title.c_str());
    song->format = db_alloc_rec_string(dot != nullptr ? dot + 1 : "");
    song->is_session = true;
    cnt_check_song_rec(song, static_cast<u64>(info.st_size));
    const int result = db_add_ddb_session_song_rec(con.get(), mount.get(), root ? root.get() : mount.get(), song);
    db_free_song_rec(song);
    return result == DBRC_OK ? id : 0;
}

int db_add_ldb_session_song_rec(const DbSongRec *song, sqlite3 *ldb_con) {
    if (song == nullptr) return DBRC_DB_NOT_FOUND;
    // Owns only a connection this call opened; a caller's connection is left open.
    Connection own;
    if (ldb_con == nullptr) {
        sqlite3 *raw = nullptr;
        const dbRtnCode opened = db_open_connection(db_get_ldb_path().c_str(), &raw);
        if (opened != DBRC_OK) return opened;
        own.reset(raw);
        ldb_con = raw;
    }
    const DbText mount(db_alloc_dev_root(song->deviceID));
    const DbSqlText remove(sqlite3_mprintf("DELETE FROM Songs WHERE songid=%u;", song->songID));
    const DbSqlText insert(sqlite3_mprintf(
        "INSERT OR REPLACE INTO Songs (songid, file_path, title, artist, album, genre, bpm, bpm_tapped, bpm_type, "
        "playtime, comments, is_analysed, session) VALUES (%u, '%q', '%q', '%q', '%q', '%q', %f, %f, %i, %u, '%q', "
        "%i, %i);",
        song->songID, db_mark_relative_path(orEmpty(song->filepath), mount ? mount.get() : ""), orEmpty(song->title),
        orEmpty(song->artist), orEmpty(song->album), orEmpty(song->genre), static_cast<double>(song->bpm),
        static_cast<double>(song->tapped_bpm), static_cast<int>(song->bpm_type), song->playtime,
        orEmpty(song->comments), song->is_analysed ? 1 : 0, song->is_session ? 1 : 0));
    if (!remove || !insert) return DBRC_MEM_ERROR;
    DbTransaction transaction(ldb_con);
    // Delete and insert run in one transaction, and commit is reached only when both succeeded.
    if (transaction.began() != DBRC_OK) return transaction.began();
    dbRtnCode result = db_run_query_on_con(ldb_con, remove.get(), nullptr, false);
    if (result == DBRC_OK) result = db_run_query_on_con(ldb_con, insert.get(), nullptr, false);
    if (result == DBRC_OK) result = transaction.commit();
    return result;
}

int db_add_ldb_session_rec(u32 local_id, u32 drive) {
    // The drive's row is found by the unique id built from local_id and drive.
    DbSongRec *song = db_get_ddb_song_rec(db_make_unique_id(local_id, drive));
    if (song == nullptr) return DBRC_DB_NOT_FOUND;
    // Marked as a session before copying, so the local row's session column is written as 1.
    song->is_session = true;
    const int result = db_add_ldb_session_song_rec(song, nullptr);
    db_free_song_rec(song);
    return result;
}
