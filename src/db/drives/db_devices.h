// The drives' rows: look-ups by id string, name or root in the local Devices table and in a
// drive database's Device table, a drive's local record, and its status and analysis switch.
#pragma once

#include "db/records/db_records.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

// Returns: the drive id from the local Devices table, found by dev_id_str when it is not
// empty, else by dev_name_str when that is not empty, else by dev_root; the first of several;
// 0 when none matches or the read fails.
u32 db_get_ldb_dev_id(const char *dev_root, const char *dev_id_str, const char *dev_name_str);

// The same on the Device table of the drive database at ddb_path.
u32 db_get_ddb_dev_id(const char *ddb_path, const char *dev_id_str, const char *dev_name_str);

// Returns: a new record (db_free_dev_rec) of the drive's local row: mount point, root folder,
// name, format, id string and status (do_analysis left 0); null when there is no row or the
// local database cannot be read.
DbDevRec *db_get_ldb_dev_rec(u32 dev_id);

// Sets the status of the drive found by dev_id_str when it is not empty, else by dev_id
// (synchronous=NORMAL). Returns: the mapped result.
dbRtnCode db_set_dev_status(u32 dev_id, const char *dev_id_str, int status);

// Returns: the drive's status as a signed byte; 0 when it cannot be read.
s8 db_get_dev_status(u32 dev_id);

// Deletes the drive's local row. Returns: the mapped result.
dbRtnCode db_delete_ldb_dev_rec(u32 dev_id);

// Returns: true when a drive is being set up (status 2) or loaded (status 4).
bool db_is_scanning_any_device();

// Stores the drive's analysis switch (to_analyse 0 or 1, synchronous=NORMAL, the drive's mount
// point for space recovery). Returns: the mapped result; -1 for a null record.
int db_set_analysis_state(const DbDevRec *dr, u32 to_analyse);

// Moves the drive's root folder (the folder that holds its database folder) to new_root, or,
// for the application folder's "read-only-ddbs", to that folder's "<drive id>" sub-folder;
// makes the folder and stores it in the drive's local row and in dr.
// Returns: the update's result; -4 when the folder cannot be made; -9 for null arguments.
dbRtnCode db_update_ldb_root_folder(DbDevRec *dr, const char *new_root);

// Returns: true when the song's drive has its analysis switch on.
bool db_get_analysis_state(u32 song_id);
