// Songs that cannot be played or analysed: the bad flag on the drive, the song's local rows.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

// Flags global song song_id bad on its drive with error_text, removes its local row and every
// queue entry of it (stopping at the first failed delete), and broadcasts a list refresh.
// Returns: the last result (the local connection's failure when it cannot be opened).
dbRtnCode db_mark_song_bad(u32 song_id, const char *error_text);

// Counts one more failure of the song on its drive; at 3 the song is marked bad with err_desc.
// Returns: the mapped result.
dbRtnCode db_inc_song_error_count(u32 song_id, const char *err_desc);

// Clears the song's bad flag, error text and count on its drive and copies it back into the
// local Songs table; broadcasts a list refresh.
void db_remove_bad_flag(u32 song_id);
