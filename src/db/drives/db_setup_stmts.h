// The statements a drive scan keeps prepared on its drive connection, and the next free ids it
// hands out. The tag and portable-player importers bind them.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

struct DbOldSongIds;

struct IdStruct {
    u32 song_id; // 22 bits used
    u16 plist_id;
    u16 video_id;
    u16 automation_id;
};

struct DbSetupStmts {
    sqlite3 *ddb_con; // kept for the whole scan; not owned
    sqlite3_stmt *song_found_stmt;
    sqlite3_stmt *plist_found_stmt;
    sqlite3_stmt *song_insert_stmt;
    sqlite3_stmt *plist_insert_stmt;
    sqlite3_stmt *song_modified_stmt;
    IdStruct ids;
    u32 failed_stores; // songs the drive database refused to store in this scan
    const DbOldSongIds *old_ids; // ids of songs the drive database lost; null for none; not owned
    u32 added_song_id;           // the drive id the last song catalogued took
};

// Needs: dss zeroed or finalised; ddb_con open on a drive database.
// Prepares the five statements on ddb_con (playlists of a portable player, file_format 3, are
// found by title, others by path). A failure prints SQLite's message and finalises what was
// prepared. Returns: 0, or the mapped failure.
dbRtnCode db_setup_stmts_prepare(DbSetupStmts *dss, sqlite3 *ddb_con, u8 file_format);

// Finalises the statements and sets them to null (the connection stays). Null is accepted.
void db_setup_stmts_finalize(DbSetupStmts *dss);

// Binds filepath, made relative to dev_root, as ?1 of a "found" statement, steps and resets it.
// Returns: the mapped step result.
dbRtnCode db_run_found_stmt(sqlite3_stmt *stmt, const char *dev_root, const char *filepath);
