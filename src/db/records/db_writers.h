// Writers of single records into a drive database or the local database: songs found by a
// scan, playlists with their song lists, videos and drive rows. Paths are stored relative to
// the drive's mount point (copied cover art: to its root folder). The Device row writer, the
// Config row writer and the theme writer live with the schema (db_schema.h).
#pragma once

#include "db/records/db_records.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

// Needs: insert_stmt and update_stmt prepared from DbSetupStmts (song_insert_stmt and
// song_modified_stmt) on con; song->filepath absolute under mount_point.
// Adds the scanned song with an empty cursor blob and no analysis, or, when the file was
// modified or its path is already listed, replaces the listed row's tags and drops its
// analysis hash, error count, bad flag and cursors (the audio may have changed, so stored cue
// positions could be wrong).
// Returns: 0 when the song was added; 1 when the listed row was updated; -9 (DBRC_DB_ERROR) when
// the insert failed for another reason (a song id already taken included) or the update failed
// or changed no row; -1 without a connection, statement, song or path. Only a clash on the file
// path leads from the insert to the update.
int db_run_add_ddb_song_stmt(sqlite3 *con, sqlite3_stmt *insert_stmt, sqlite3_stmt *update_stmt,
                             const char *mount_point, const char *root_folder, const DbSongRec *song, bool modified,
                             int regen_flag);

// Stores the playlist's song list in its drive row (id pr->plID within the drive): "songs" the
// drive-local song ids (4 bytes each), "devices" the drive ids (2 bytes each); an empty list
// stores one 32-bit zero in each. Returns: 0, or the mapped failure (printed).
dbRtnCode db_update_songlist(sqlite3 *ddb_con, const DbPlaylistRec *pr);

// Adds the playlist's drive row (regen_confirm 1) and, with with_songs, its song list.
// Returns: the mapped result.
dbRtnCode db_add_ddb_plist_rec(sqlite3 *con, const char *mount_point, const DbPlaylistRec *pr, bool with_songs);

// Binds the prepared playlist insert (regen_confirm 0), steps and resets it.
// Returns: the mapped step result.
dbRtnCode db_run_add_ddb_plist_stmt(sqlite3_stmt *stmt, const char *mount_point, const DbPlaylistRec *pr);

// Adds the playlist and its songs (in order, from 1) to the local database in one transaction
// (on ldb_con, or a connection of its own when null). Returns: 0; -9 when any step fails
// (nothing stays).
int db_add_ldb_plist_rec(const DbPlaylistRec *pr, sqlite3 *ldb_con);

// Adds a video row (regen 1) with the path relative to mount_point. Returns: the mapped result.
dbRtnCode db_add_ddb_video_rec(sqlite3 *con, const char *mount_point, const char *path, u32 modified, u32 video_id);

// Moves the drive database's Device row to dr's root folder and name (one transaction).
// Returns: the mapped result.
dbRtnCode db_update_ddb_dev_rec(const char *ddb_path, const DbDevRec *dr);

// Adds the drive's local Devices row with dev_id, or with an id the database picks when dev_id
// is 0. Returns: the mapped result.
dbRtnCode db_add_ldb_dev_rec(const DbDevRec *dr, u32 dev_id);

// Gives drive dr->deviceID its root folder, mount point and demo flag; another row that held
// that root folder loses it (one transaction). Returns: the mapped result.
dbRtnCode db_update_ldb_dev_rec(const DbDevRec *dr);
