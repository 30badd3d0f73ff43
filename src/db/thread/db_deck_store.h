// What the decks store of a song: its cue point, hot cues, loop and gain, each save as one
// transaction, its tapped or edited tempo, and a save the drive refuses told to the DJ.
#pragma once

#include "db/connect/db_rtn.h"
#include "db/drives/db_cursor_store.h"
#include "orvsys/orvint.h"
#include "sys/msg/msgvocab.h"

// Stores as db_store_cursors. When that fails (the drive pulled, read-only, full), prints why
// and, with tell, tells the DJ on screen, once for the song's drive until it is set up again.
// The saves at the shutdown do not tell: the interface may be gone, and a pop-up nobody takes
// would be lost with its text.
// Returns: db_store_cursors's result.
dbRtnCode db_store_deck_cursors(u32 song_id, const DbCursorChange *changes, int count, const u32 *gain, bool tell);

// The drive's next failed store is told again: called as the drive is set up.
void db_deck_store_rearm(u32 dev_id);

// Stores a tapped or edited tempo as db_set_tapped_bpm. When the song's drive refuses it, prints
// why and tells the DJ on screen, once for the drive with the cursor stores' notice (a failure of
// the local copy alone is the card's, told as the card's).
// Returns: db_set_tapped_bpm's result.
dbRtnCode db_store_deck_tempo(u32 song_id, float bpm, bpmType type);
