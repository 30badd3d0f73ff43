// Look-ups of single ids and values: the next free id of a table, song ids by path, single
// columns of a local song, and the counts the lists show.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

// Returns: the largest value of column in table plus one; 1 for an empty table; 0 after
// "DB GET NEXT ID: RC = %i" when the read fails or the next value does not fit in 32 bits.
u32 db_get_next_id(sqlite3 *con, const char *column, const char *table);

// Returns: the row id of the last insert on con (0 when it cannot be read).
u64 db_get_last_insert_rowid(sqlite3 *con);

// Returns: the drive song id of song_path (made relative to dev_root): the song whose path is
// exactly that; when none is, the first by id whose path differs only in case; 0 when not found.
u32 db_get_song_id_on_con(sqlite3 *ddb_con, const char *dev_root, const char *song_path);

// Returns: the drive song id of song_path (made relative to dev_root), the exact path; 0 when
// not found.
u32 db_get_exact_song_id_on_con(sqlite3 *ddb_con, const char *dev_root, const char *song_path);

// Returns: the local song id of an absolute path: the mount prefix and the drive's folder are
// dropped and the rest looked up in the local Songs table; 0 when not found.
u32 db_get_song_id_from_abs_filename(const char *file_name);

// Returns: without ddb_path or dev_root, as db_get_song_id_from_abs_filename; else the drive
// song id of song_path relative to dev_root: the exact path, or (exact_path false) any path
// that ends the same way. 0 when not found.
u32 db_get_song_id(const char *ddb_path, const char *dev_root, const char *song_path, bool exact_path);

// One column of a local song (read on con, or a connection of its own when con is null).
// column_name must be one of the Songs table's column names (anything else reads nothing).
// Returns: the value, 0 when unread / a new string (free it), null when unread.
u32 db_read_ldb_st_column_u32(sqlite3 *con, const char *column_name, u32 song_id);
char *db_read_ldb_st_column_string(sqlite3 *con, const char *column_name, u32 song_id);

// Returns: the song's track number from the local database; 0 on failure.
u32 db_get_track_num(u32 unique_id);

// Counts of the local database; 0 when it cannot be read.
u32 db_get_song_count();
u32 db_get_session_count();
u32 db_get_rbox_count();
u32 db_get_plist_count();
u32 db_get_plist_songs_count(u32 plist_id);
