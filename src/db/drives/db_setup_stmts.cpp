// A scan's prepared statements.
#include "db/drives/db_setup_stmts.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"

#include <cstdio>

namespace {

// The file_format value that marks a portable player.
constexpr u8 kPortablePlayerFormat = 3;

dbRtnCode prepare(sqlite3 *con, const char *sql, sqlite3_stmt **stmt) {
    const int rc = db_wrap_sqlite3_prepare_v2(con, sql, -1, stmt, nullptr);
    if (rc == SQLITE_OK) return DBRC_OK;
    printf("%s\n", sqlite3_errmsg(con));
    // *stmt is finalised and set to null so a failed entry never holds a statement, and the later
    // finalise of the whole set stays harmless.
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
    return db_interpret_sqlite_rc(rc, con, sql, nullptr);
}

} // namespace

dbRtnCode db_setup_stmts_prepare(DbSetupStmts *dss, sqlite3 *ddb_con, u8 file_format) {
    if (dss == nullptr || ddb_con == nullptr) return DBRC_DB_NOT_FOUND;
    dss->ddb_con = ddb_con;
    // The table fixes the order of preparation; the first failure stops it.
    const struct {
        sqlite3_stmt **stmt;
        const char *sql;
    } statements[] = {
        {&dss->song_found_stmt, "UPDATE Songs SET regen_confirm=0 WHERE file_path=?1;"},
        {&dss->plist_found_stmt, file_format == kPortablePlayerFormat
                                     ? "UPDATE Playlists SET regen_confirm=0 WHERE title=?1;"
                                     : "UPDATE Playlists SET regen_confirm=0 WHERE file_path=?1;"},
        {&dss->song_insert_stmt,
         "INSERT INTO Songs (songid, file_path, file_modified, title, artist, album, genre, bpm, bpm_tapped, bpm_type, "
         "playtime, file_format, bitrate, track_num, comments, release_date, art_type, album_art, error_count, is_bad, "
         "analysis_hash, regen_confirm, session, triggers) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
         "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24);"},
        {&dss->plist_insert_stmt, "INSERT INTO Playlists (id, file_path, title, regen_confirm, modified, modified_u32) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6);"},
        {&dss->song_modified_stmt,
         "UPDATE Songs SET file_modified=?1, title=?2, artist=?3, album=?4, genre=?5, bpm=?6, bpm_tapped=?7, "
         "bpm_type=?8, playtime=?9, file_format=?10, bitrate=?11, track_num=?12, comments=?13, release_date=?14, "
         "art_type=?15, album_art=?16, error_count= ?17, is_bad= ?18, analysis_hash= ?19, regen_confirm= ?20, "
         "session=?21, triggers=?22 WHERE file_path=?23;"},
    };
    for (const auto &entry : statements) {
        const dbRtnCode result = prepare(ddb_con, entry.sql, entry.stmt);
        if (result != DBRC_OK) {
            // All five pointers are finalised, including the ones not yet reached. This is why dss
            // must start zeroed or finalised.
            db_setup_stmts_finalize(dss);
            return result;
        }
    }
    return DBRC_OK;
}

void db_setup_stmts_finalize(DbSetupStmts *dss) {
    if (dss == nullptr) return;
    for (sqlite3_stmt **stmt : {&dss->song_found_stmt, &dss->plist_found_stmt, &dss->song_insert_stmt,
                                &dss->plist_insert_stmt, &dss->song_modified_stmt}) {
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
    }
}

dbRtnCode db_run_found_stmt(sqlite3_stmt *stmt, const char *dev_root, const char *filepath) {
    if (stmt == nullptr || filepath == nullptr) return DBRC_DB_NOT_FOUND;
    // SQLITE_TRANSIENT makes SQLite copy the text, so filepath need not outlive the call.
    sqlite3_bind_text(stmt, 1, db_mark_relative_path(filepath, dev_root), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt);
    // Reset and cleared after every step, failed ones included, so the statement is ready for the
    // next path; rc was taken first.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // An UPDATE that matches no row still steps to SQLITE_DONE, so this result does not tell
    // whether the path was found.
    return db_interpret_sqlite_rc(rc, sqlite3_db_handle(stmt), sqlite3_sql(stmt), nullptr);
}
