// A song's ten stored positions (DbCursorCode): cursors 0..7 in the 40-byte blob
// Songs.triggers of its drive database, the song start and end (8, 9) in the blob
// SongAnalysis.trig of its analysis row. Each operation takes a global song id, opens its own
// drive connection and retries up to 10 times while another writer invalidates the blob
// handle. A drive-local id of 0, an unknown drive or a drive database that cannot be opened
// gives -1.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

// The SQLite row id of a drive song, of the analysis row of a drive song, of a playlist.
// Returns: 0 with *table_row set; 1 when there is no row; 2 when there are several (the first
// taken); else the mapped failure.
dbRtnCode db_song_table_row(sqlite3 *ddb_con, u32 id, s64 *table_row);
dbRtnCode db_analysis_table_row(sqlite3 *ddb_con, u32 id, s64 *table_row);
dbRtnCode db_plist_table_row(sqlite3 *ddb_con, u32 id, s64 *table_row);

// Needs: ddb_con open on the drive database at ddb_path; song_id the id within the drive.
// Opens the song's cursor blob for reading and writing into *trigger_list (close it with
// sqlite3_blob_close). The blob is rebuilt as 40 zero bytes (every cursor unset) only when it
// is NULL, not a blob, or not 40 bytes long; any other failure (a lock, an I/O error) returns
// its code and leaves the stored cursors alone.
// Returns: 0 with the blob open; else the failure with *trigger_list null.
dbRtnCode db_fetch_trigger_blob(sqlite3 *ddb_con, const char *ddb_path, u32 song_id, sqlite3_blob **trigger_list);

// Reads cursors 0..7 (0xFFFFFFFF = unset) and, for the first, the song's gain (volume_adj).
dbRtnCode db_get_all_cursors(u32 return_triggers[8], u32 *gain, u32 song_id);
dbRtnCode db_get_user_cursors(u32 return_triggers[8], u32 song_id);

// Reads one cursor. Returns: 1 for an index above 9; -1 when the song has no analysis row
// (whatever the index); else the read's result.
dbRtnCode db_get_cursor(u32 *trigger_value, u32 trigger_index, u32 song_id);

// Writes cursors 0..7 / cursors 0..3 and the gain (one transaction, db_store_cursors) / one
// cursor (index 0..9). The caller's values are turned into their stored form in place (0 and
// 0xFFFFFFFF exchanged).
dbRtnCode db_set_all_cursors(u32 trigger_value[8], u32 song_id);
dbRtnCode db_set_user_cursors(u32 trigger_value[4], u32 gain, u32 song_id);
dbRtnCode db_set_cursor(u32 *trigger_value, u32 trigger_index, u32 song_id);

// Writes the value 0 into one cursor.
dbRtnCode db_clear_cursor(u32 trigger_index, u32 song_id);
