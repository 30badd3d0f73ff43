// The paths of one drive and of its songs, by drive or song id: the roots come from the
// set-up slots' cache (db_root_cache.h) while the drive is being set up or in use, else from
// the local Devices table. Every result is a new string that the caller frees (std::free).
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <cstddef>

// Returns: the drive database path of drive dev_id (its root folder, read on ldb_con when that
// is not null); null when the root folder is unknown or empty.
char *db_get_ddb_path(u32 dev_id, sqlite3 *ldb_con);

// Returns: the drive database path of the song's drive (all 10 bits of the drive id); null for
// a song whose id within the drive is 0, or when the path is unknown.
char *db_get_ddb_path_from_songid(u32 song_id);

// Returns: the drive's mount point / root folder; null when unknown or empty.
char *db_alloc_dev_root(u32 dev_id);
char *db_alloc_root_folder(u32 dev_id, sqlite3 *ldb_con);

// Returns: the song's absolute path, its drive's mount point followed by the song's file path
// in the local database; null when either is unknown.
char *db_alloc_abs_song_path(u32 song_id);

// The same into the caller's buffers: the mount point (from the local Devices table) into
// folder (root_size bytes), the absolute path into abs_path (path_size bytes).
// Returns: 0; 2 when a text does not fit (that buffer left empty); 1 when the drive or the song
// is unknown; else the mapped failure. Both buffers are empty after a failure.
dbRtnCode db_alloc_abs_song_path2(u32 song_id, char *folder, std::size_t root_size, char *abs_path,
                                  std::size_t path_size);

// Returns: the name of the drive whose mount point is the part of ddb_path before
// "/Quilo4_Database/Korvel_DJ_DB.db"; null when the path does not end so or no drive matches.
char *db_get_name_from_ddb_path(const char *ddb_path);
