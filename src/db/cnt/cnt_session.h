// Recorded sessions become songs: the drive's row for a WAV file in its "Quilo4_Sessions"
// folder, and the song's row in the local database.
#pragma once

#include "db/records/db_records.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

inline constexpr char CNT_SESSION_FOLDER[] = "Quilo4_Sessions";

// Needs: name a file name (no folder) in the drive's "Quilo4_Sessions" folder below its mount
// point. Adds that file, when it is a regular file (a link is not followed), as a session song
// of the drive with the next free song id: title the name up to its last ".", format what
// follows it ("" without one), play time and the other fields from the file (cnt_check_song_rec).
// Returns: the new id within the drive; 0 when nothing was added.
u32 db_add_ddb_session_rec(const char *name, u32 drive);

// Inserts or replaces the song's drive row (paths relative to mount_point) as not analysed (no
// hash) with a 40-byte zero "triggers" blob (its cursors all 0).
// Returns: the mapped result.
int db_add_ddb_session_song_rec(sqlite3 *ddb_con, const char *mount_point, const char *root_folder,
                                const DbSongRec *song);

// Reads the drive's song (local_id on drive), marks it a session and adds it to the local
// database. Returns: db_add_ldb_session_song_rec's result; DBRC_DB_NOT_FOUND when the song
// cannot be read.
int db_add_ldb_session_rec(u32 local_id, u32 drive);

// Stores the song (global id) in the local Songs table on ldb_con, or on a connection of its own
// when that is null: an earlier row of the id is deleted first, so its search row goes with it.
// Returns: the mapped result (one transaction: nothing changes on a failure).
int db_add_ldb_session_song_rec(const DbSongRec *song, sqlite3 *ldb_con);
