// Jumps in the sorted song lists: from the row the user is on to the first row of the next (or
// previous) first-letter group, or tempo group of 10 BPM. They count rows with one statement
// re-bound per step instead of reading the list.
#pragma once

#include "orvsys/orvint.h"

#include <sqlite3.h>

// The steps of one jump walk at most this many characters: one full cycle of the printable ones.
inline constexpr int DB_AZ_MAX_STEPS = 95;

// current_char: the first code point of the row's text; current_tempo: its tempo, for the
// tempo orders. step_up: on through the list (to the next group down the screen), else back.
// Returns: the 0-based row to jump to in song order sort_order (DbSortByCode 0..13); 0 for an
// order without jumps; -1 when the local database cannot be read, the character is above 0xFF,
// or a descending list has nothing further.
int db_get_a_z_offset(u32 current_char, int current_tempo, u32 sort_order, bool step_up, bool sort_ascending);

// The letter walk on con by primary then secondary column. Returns: as above.
int db_get_text_sort_offset(sqlite3 *con, u32 current_char, bool step_up, bool sort_ascending,
                            const char *primary, const char *secondary);

// Returns: the count of stmt with character bound as one UTF-8 character (0 counts as "~");
// 0 when no row comes.
int get_az_offset(sqlite3_stmt *stmt, u32 character);
