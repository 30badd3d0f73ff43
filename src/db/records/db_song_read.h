// The full records of one song and of its stored analysis, read from the song's drive database
// on the calling thread. The caller frees them with db_free_song_rec / db_free_analysis_rec.
#pragma once

#include "db/records/db_records.h"
#include "orvsys/orvint.h"

// Returns: a new record of the song (global id song_id): absolute file and cover paths, tags,
// tempo, play time and flags; is_analysed when its analysis hash is a valid 32-digit hash.
// Null for song id 0, an unknown drive, a database that cannot be opened or read, no row, or a
// stored file path that would leave the drive (a ".." component).
DbSongRec *db_get_ddb_song_rec(u32 song_id);

// Returns: a new record of the song's analysis: hash, type, tempo, play time, bit rate, gains,
// the ten cursors (a trig blob that is not 40 bytes reads as ten unset cursors) and the
// result, seek-table and waveform paths under the drive's root folder. Null for a drive-local
// id of 0, a database that cannot be opened or read, no row, or a hash that is not 32 hex
// digits (such a song counts as not analysed: its hash names no files).
DbAnalysisRec *db_get_analysis_rec(u32 song_id);
