// One entry for reading any audio file's tags, as a drive scan picks the reader.
#pragma once

#include "db/records/db_records.h"
#include "orvsys/orvint.h"

// Needs: a song record as a reader starts it (cnt_new_song_rec).
// Reads the tags of path (libid3tag for ".mp3", TagLib with the format text of the extension
// for the rest) and completes the record (cnt_check_song_rec with file_size).
// Returns: 0, or -1 when the file's tags cannot be read (the record then is not completed).
int cnt_read_file_tags(const char *path, u64 file_size, DbSongRec *song);
