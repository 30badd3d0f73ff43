// Completing a song record read from a file's tags before it is stored: placeholders for what
// the tags left out, the format from the file name, and the play time.
#pragma once

#include "db/records/db_records.h"
#include "orvsys/orvint.h"

// What a missing artist, album or genre is stored as.
inline constexpr char CNT_UNKNOWN[] = "~~Unknown~~";
// What a missing tempo is stored as (type BPM_NotAn_NoTag).
inline constexpr float CNT_NO_BPM = 9999.0f;

// Returns: the format text of path's extension, compared without regard to case: "MP4" for
// ".m4a", ".mp4" and ".aac", "WAV", "AIFF" for ".aif" and ".aiff", "MP3", "FLAC"; null for
// any other.
const char *cnt_format_of(const char *path);

// Needs: song->filepath set (absolute).
// Play time (exact, in ms) and average bit rate of the file as the decoder front end opens it
// for a deck; both 0 when it cannot be opened.
void cnt_read_decoder_times(DbSongRec *song);

// Needs: song->filepath set (absolute).
// Completes the record: a missing format becomes the file name's extension in upper case (""
// without one); an empty title "~~Unknown~~ by <artist>" when the artist is known, else the
// file name (cnt_alloc_file_name); empty artist, album and genre "~~Unknown~~"; a missing
// cover path ""; empty comments " ". The play time is the song's length as a deck plays it
// (cnt_read_deck_length); a "WAV" file takes the decoder's average bit rate too (both 0 when it
// cannot be opened). A file of another format that the decoder cannot open keeps the play time
// of its tags; without one it gets file_size / (bit rate / 8000) ms (at least 1 byte a ms; 24
// bytes a ms without a bit rate), at most 0xFFFFFFFF. The tapped tempo becomes the tempo.
// Returns: true when a field other than the play time changed. A text that cannot be made
// (memory out) leaves the field as it was.
bool cnt_check_song_rec(DbSongRec *song, u64 file_size);
