// Songs from MP3 files: tags read with libid3tag, completed and stored in the drive database.
#pragma once

#include "db/records/db_records.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

// Needs: a song record as a reader starts it (tempo CNT_NO_BPM, type BPM_NotAn_NoTag).
// Reads the ID3 frames of path into song: title, artist, album, genre (a numeric genre by its
// name: "35" reads "House"; a frame with several values keeps them all, cnt_joined_values),
// comments (the first comment frame with text), year, play time, track and key; a tempo tag
// above 0.1 sets type BPM_NotAn_Tag, one without text sets 0.
// Texts are UTF-8 and trimmed; numbers saturate at their field's width.
// Returns: 0, or -1 when the file's tag cannot be opened.
int cnt_read_id3_tags(const char *path, DbSongRec *song);

// Needs: insert_stmt and update_stmt prepared for the drive's song insert and update; drive
// with its id, mount point and root folder.
// Makes the record of the MP3 file (song_id within the drive), reads its tags, completes it and
// adds or updates its row. Returns: db_run_add_ddb_song_stmt's result; -1 when the tag cannot
// be opened (verbose "Invalid ID3 Tag. Skipping song: <path>").
int cnt_add_id3_song_rec(sqlite3 *ddb_con, sqlite3_stmt *insert_stmt, sqlite3_stmt *update_stmt,
                         const DbDevRec *drive, const char *file_path, u64 file_size, u32 m_time, u32 song_id,
                         bool modified);
