// The scanned song's insert, or the update of its listed row.
#include "db/records/db_writers.h"

#include "db/drives/db_cursor_value.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"

#include <cstdio>
#include <cstring>

namespace {

const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

void bindText(sqlite3_stmt *stmt, int index, const char *text) {
    sqlite3_bind_text(stmt, index, orEmpty(text), -1, SQLITE_TRANSIENT);
}

// The cover path as stored: relative to the mount point for art on the drive, to the root
// folder for copied art, else empty.
const char *storedArtPath(const DbSongRec *song, const char *mount_point, const char *root_folder) {
    if (song->art_type == DB_ALBUM_ART_ON_DEV) return db_mark_relative_path(orEmpty(song->artpath), mount_point);
    if (song->art_type == DB_ALBUM_ART_COPIED) return db_mark_relative_path(orEmpty(song->artpath), root_folder);
    return "";
}

// The tag values shared by both statements, from index first on: tags, tempo, tapped tempo,
// type, play time, format, bit rate, track, comments, year, cover type and path.
void bindTags(sqlite3_stmt *stmt, int first, const DbSongRec *song, const char *art) {
    bindText(stmt, first, song->title);
    bindText(stmt, first + 1, song->artist);
    bindText(stmt, first + 2, song->album);
    bindText(stmt, first + 3, song->genre);
    sqlite3_bind_double(stmt, first + 4, song->bpm);
    sqlite3_bind_double(stmt, first + 5, song->tapped_bpm);
    sqlite3_bind_int(stmt, first + 6, song->bpm_type);
    sqlite3_bind_int64(stmt, first + 7, song->playtime);
    bindText(stmt, first + 8, song->format);
    sqlite3_bind_int64(stmt, first + 9, song->bitrate);
    sqlite3_bind_int(stmt, first + 10, song->trackNum);
    bindText(stmt, first + 11, song->comments);
    sqlite3_bind_int(stmt, first + 12, song->year);
    sqlite3_bind_int(stmt, first + 13, song->art_type);
    bindText(stmt, first + 14, art);
}

// Steps and resets stmt. Returns: SQLite's extended code of the step.
int stepOnce(sqlite3 *con, sqlite3_stmt *stmt) {
    const int rc = sqlite3_step(stmt);
    const int extended = rc == SQLITE_DONE ? rc : sqlite3_extended_errcode(con);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return extended;
}

// True for the insert's clash with a listed path, the only clash the update may settle: a
// clash on the song id means the id counter is wrong, and the update would overwrite another
// song while this one is lost.
bool isPathClash(sqlite3 *con, int extended) {
    return extended == SQLITE_CONSTRAINT_UNIQUE && std::strstr(sqlite3_errmsg(con), "Songs.file_path") != nullptr;
}

} // namespace

int db_run_add_ddb_song_stmt(sqlite3 *con, sqlite3_stmt *insert_stmt, sqlite3_stmt *update_stmt,
                             const char *mount_point, const char *root_folder, const DbSongRec *song, bool modified,
                             int regen_flag) {
    if (con == nullptr || insert_stmt == nullptr || update_stmt == nullptr || song == nullptr ||
        song->filepath == nullptr)
        return -1;
    const char *relative = db_mark_relative_path(song->filepath, mount_point);
    const char *art = storedArtPath(song, mount_point, root_folder);
    const unsigned char zeros[DB_CURSOR_BLOB_SIZE] = {};
    if (!modified) {
        sqlite3_bind_int64(insert_stmt, 1, db_get_id_on_device(song->songID));
        bindText(insert_stmt, 2, relative);
        sqlite3_bind_int64(insert_stmt, 3, song->m_time);
        bindTags(insert_stmt, 4, song, art);
        sqlite3_bind_int(insert_stmt, 19, 0);
        sqlite3_bind_int(insert_stmt, 20, 0);
        sqlite3_bind_null(insert_stmt, 21);
        sqlite3_bind_int(insert_stmt, 22, regen_flag);
        sqlite3_bind_int(insert_stmt, 23, song->is_session ? 1 : 0);
        sqlite3_bind_blob(insert_stmt, 24, zeros, sizeof zeros, SQLITE_STATIC);
        const int rc = stepOnce(con, insert_stmt);
        if (rc == SQLITE_DONE) return 0;
        if (!isPathClash(con, rc)) {
            printf("DB - %s: Error in query = %s\n", "", sqlite3_errmsg(con));
            return DBRC_DB_ERROR;
        }
    }
    sqlite3_bind_int64(update_stmt, 1, song->m_time);
    bindTags(update_stmt, 2, song, art);
    sqlite3_bind_int(update_stmt, 17, 0);
    sqlite3_bind_int(update_stmt, 18, 0);
    sqlite3_bind_null(update_stmt, 19);
    sqlite3_bind_int(update_stmt, 20, 0);
    sqlite3_bind_int(update_stmt, 21, song->is_session ? 1 : 0);
    sqlite3_bind_blob(update_stmt, 22, zeros, sizeof zeros, SQLITE_STATIC);
    bindText(update_stmt, 23, relative);
    const int rc = stepOnce(con, update_stmt);
    if (rc != SQLITE_DONE) {
        printf("DB - %s: Error in query = %s\n", "", sqlite3_errmsg(con));
        return DBRC_DB_ERROR;
    }
    return sqlite3_changes(con) > 0 ? 1 : DBRC_DB_ERROR;
}
