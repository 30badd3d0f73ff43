// Where the decoder threads get a song's record and its analysis record: the library's reads
// by default; a tool or a test picks another source at run time (a table of its own).
#pragma once

#include "orvsys/orvint.h"

struct DbSongRec;
struct DbAnalysisRec;

// Both calls run on a decoder thread and return heap records the caller frees with
// db_free_song_rec / db_free_analysis_rec, or null when there is none.
struct snd_song_source {
    DbSongRec *(*song)(u32 song_id);
    DbAnalysisRec *(*analysis)(u32 song_id);
};

// Needs: no song loading while it changes (set it before the engine starts). Null restores the
// library's reads. The source must outlive every later load.
void snd_song_source_set(const snd_song_source *source);

// Returns: the source in use (never null).
const snd_song_source *snd_song_source_get();
