// A song's play time as a deck plays it: the library lists the length the deck's status bar
// will show, so that the list, the search results, the information screen and the deck round
// one number.
#pragma once

#include "orvsys/orvint.h"

struct CntDeckLength {
    u32 ms = 0;      // the length as a deck shows it
    u32 bitrate = 0; // the decoder's average bit rate (bit/s), cut to 32 bits
};

// Opens path with the decoder front end as a deck's decoder thread opens it (44100 Hz, two
// channels, decode mode, the seek-table file seek_path when not null) and takes its length by
// the deck's rule (snd_song_length_ms): exact where the file tells it or the seek table gives
// it, else the reader's estimate.
// Returns: true with *out filled; false (out untouched) when the file cannot be opened.
bool cnt_read_deck_length(const char *path, const char *seek_path, CntDeckLength *out);
