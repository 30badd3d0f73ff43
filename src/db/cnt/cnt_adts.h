// Songs in raw ADTS streams (".aac" files without an MP4 container), which TagLib does not
// read but the decks play.
#pragma once

#include "db/records/db_records.h"

// Returns: true when the file's first audio bytes, after an ID3v2 tag at its start if it has
// one, are two ADTS frame headers in a row (or one that ends the file).
bool cnt_is_adts_file(const char *path);

// Needs: a song record as a reader starts it, song->filepath set.
// Reads the ID3 tag the stream may carry (cnt_read_id3_tags; none leaves the fields empty, so
// the title becomes the file name) and takes play time and bit rate from the decoder.
// Returns: 0, or -1 when the file is not an ADTS stream.
int cnt_read_adts_tags(const char *path, DbSongRec *song);
