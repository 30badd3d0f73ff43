// Several of a song's cursors and its gain stored as one: a loop is three cursors, a deck's
// save its cue point, hot cues and gain, and a cut (a pulled plug, a pulled drive) must leave
// either all of them or none.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

// One cursor of the song's triggers blob and the value to store in it.
struct DbCursorChange {
    u32 index; // DbCursorCode of the Songs part, DB_CURSOR_CUE .. DB_CURSOR_LOOP_END
    u32 value; // as the decks hold it: 0xFFFFFFFF is not set
};

// Needs: song_id a global song id; changes[0 .. count) each of a cursor 0..7; gain null, or the
// gain (Songs.volume_adj) to store with them.
// Stores the values and the gain in one transaction of the song's drive database, each where
// the database holds another; a store that repeats what is there writes nothing. A triggers
// value that cannot hold ten cursors (NULL, not a blob, not 40 bytes) is replaced by one in
// which only the given cursors are set.
// Returns: 0 with everything stored; else the failure with nothing stored: -1 for a drive-local
// id of 0, a drive without a database or a song the database does not hold, -9 for an index
// above 7, else the database's mapped failure.
dbRtnCode db_store_cursors(u32 song_id, const DbCursorChange *changes, int count, const u32 *gain);
