// Which drive each entry of a drive's playlist names. A playlist's "devices" blob holds, for each
// entry, the drive id the unit that wrote the list used, and the drive's own entries carry the
// id of the drive database's Device row: the lists are kept under that id, whatever id this unit
// gives the drive, so a list written on one unit names the same songs on every other.
#pragma once

#include "db/records/db_records.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

// Returns: the id the drive database's playlists name the drive itself by: the id of its one
// Device row, when that is a drive id (1..1023); 0 when the table holds no such single row.
u32 db_get_ddb_lists_dev_id(sqlite3 *ddb_con);
u32 db_get_ddb_lists_dev_id_at(const char *ddb_path);

// Renames an entry's drive from one numbering of the drives to another, where own_from and
// own_to are the drive's own id in each (a 0 own_from: as own_to).
// Returns: own_to for the drive itself; another drive's id unchanged when both numberings give
// the drive the same id; false (*to untouched) when the entry's drive cannot be told: another
// drive under another numbering, or no drive id at all.
bool db_list_drive_renamed(u32 device, u32 own_from, u32 own_to, u16 *to);

// Turns the entries of rec, a playlist of drive rec->deviceID read from its drive database whose
// lists name the drive by written_under (0: unknown, as this unit's id), into this unit's song
// ids; an entry whose drive cannot be told is left out, with a line.
void db_songlist_from_drive(DbPlaylistRec *rec, u32 written_under);
