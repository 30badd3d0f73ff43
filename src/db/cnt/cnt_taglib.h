// Songs from every format but MP3, through TagLib's C interface.
#pragma once

#include "db/records/db_records.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <mutex>

// TagLib's C interface hands out strings that one process-wide call frees, so every use of
// TagLib, from taglib_file_new to taglib_tag_free_strings, holds this lock.
extern std::mutex taglib_mutex;

// Files from this size on are not handed to TagLib.
inline constexpr u64 CNT_TAGLIB_MAX_FILE_SIZE = 0x6FFFFFFF;

// Needs: a song record as a reader starts it. Reads title, artist, album, genre, comment, year
// and track from the tag and play time (seconds x 1000) and bit rate (kbit/s x 1000) from the
// audio properties; numbers saturate at their field's width.
// An ".aac" file whose bytes are a raw ADTS stream (cnt_is_adts_file) is read as one
// (cnt_read_adts_tags); TagLib opens any other file as the format text in song->format names
// ("MP4" for ".aac" too). Several values of a title, artist, album or genre are all kept
// (cnt_joined_values).
// Returns: 0, or -1 for a file of file_size above CNT_TAGLIB_MAX_FILE_SIZE or one neither
// reads.
int cnt_read_taglib_tags(const char *path, u64 file_size, DbSongRec *song);

// As cnt_add_id3_song_rec for the other formats: the format text from the extension; a ".wav"
// file below the drive's "Quilo4_Sessions" folder is a session. Returns: the store's result;
// -1 when TagLib cannot read the file.
int cnt_add_tag_song_rec(sqlite3 *ddb_con, sqlite3_stmt *insert_stmt, sqlite3_stmt *update_stmt,
                         const DbDevRec *drive, const char *file_path, u64 file_size, u32 m_time, u32 song_id,
                         bool modified);
