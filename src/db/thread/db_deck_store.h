// What the decks store of a song: its cue point, hot cues, loop and gain, each save as one
// transaction, and a save the drive refuses told to the DJ.
#pragma once

#include "db/connect/db_rtn.h"
#include "db/drives/db_cursor_store.h"
#include "orvsys/orvint.h"

// Stores as db_store_cursors. When that fails (the drive pulled, read-only, full), prints why
// and, with tell, tells the DJ on screen, once for the song's drive until it is set up again.
// The saves at the shutdown do not tell: the interface may be gone, and a pop-up nobody takes
// would be lost with its text.
// Returns: db_store_cursors's result.
dbRtnCode db_store_deck_cursors(u32 song_id, const DbCursorChange *changes, int count, const u32 *gain, bool tell);

// The drive's next failed store is told again: called as the drive is set up.
void db_deck_store_rearm(u32 dev_id);
