// The scan of one drive: the drive database is brought up to date with the files on the drive
// (checks of the listed rows, a walk for new files, playlist song lists), loaded into the local
// database as it goes, and a reserve file is written for the day the drive is full.
#pragma once

#include "db/records/db_records.h"
#include "db/connect/db_rtn.h"
#include "db/drives/db_setup_stmts.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <atomic>
#include <set>
#include <string>

enum DbFileType {
    DB_FILE_TYPE_UNKNOWN = 0,
    DB_FILE_TYPE_SONG = 1,
    DB_FILE_TYPE_PLAYLIST = 2,
    DB_FILE_TYPE_ALBUM_ART = 4,
    DB_FILE_TYPE_VIDEO = 5,
};

// Returns: the class of filepath by the text after its last "." (any case); unknown for a null
// or empty path or one without ".".
DbFileType db_get_storage_type(const char *filepath);

// Makes the drive's "Quilo4_Database", "Quilo4_Database/analysis", "Quilo4_Playlists" and
// "Quilo4_Sessions" under root_folder (0775; existing ones count).
// Returns: true when all four exist; else false after "DB: db creation failed, erase local.db ...".
bool db_create_device_folders(const char *root_folder);

// What a walk left out: it stopped at its most files with more left, or passed over folders
// nested too deep. The user is told (db_scan_limits_text).
struct DbScanLimits {
    bool files = false;
    bool depth = false;
};

// Returns: the notice (sys/msg/notice.h) that tells the user what the scan of the drive named
// name left out; empty when it left nothing out.
std::string db_scan_limits_text(const DbScanLimits &limits, const char *name);

// Needs: dr with its id, mount point, root folder and format (3 a portable player); ddb_path its
// drive database, made and upgraded.
// Scans the drive (see the file's header) until a stop flag is set (either may be null).
// Returns: 0; -1 when the database or a statement cannot be opened; -4 when the drive's root or
// database folder changed identity during the scan (nothing was deleted then); -9 when a
// playlist fill failed (no reserve file then); else the stamp's store result.
// limits, when given, receives what the walks left out.
dbRtnCode db_setup_ddb(const char *ddb_path, DbDevRec *dr, const std::atomic<bool> *p_shutdown,
                       const std::atomic<bool> *unload_flag, DbScanLimits *limits = nullptr);

// Catalogues one file found on the drive (modified: it replaces a listed row). Songs go to the
// tag importers, playlists to the M3U importer, videos to the video writer; each success takes
// the next id of its kind.
// Returns: true when a row was stored.
bool db_catalogue_file(DbSetupStmts *dss, const DbDevRec *dr, const char *filepath, u64 file_size, u32 m_time,
                       bool modified);

// Checks the drive's listed playlists: a missing file deletes its row (unless the drive's
// folders changed identity), a file whose time moved more than 5 s is catalogued again.
void db_pre_scan_plists(DbSetupStmts *dss, DbDevRec *dr, const std::atomic<bool> *shutdown,
                        const std::atomic<bool> *unload_flag);

// Walks dir and its sub-folders for files the drive database does not list and catalogues
// them, as the scan's walk does (skipped names, no link followed, at most 50,000 added), until
// a stop flag is set (either may be null). Returns: added_count plus the files added.
u32 db_index_files(DbSetupStmts *dss, DbDevRec *dr, const char *dir, const std::atomic<bool> *p_shutdown,
                   u32 added_count, const std::atomic<bool> *unload_flag);

// Fills the song lists of the drive's playlists that have none (with new_entries only of the
// ones this scan marked) from their files. A playlist whose list cannot be stored is added to
// failed (when given) and not tried again while failed lives. The imports take their steps from
// *steps_left (when given; else from CNT_M3U_MAX_STEPS of their own); once none is
// left, the playlists not reached keep no list. A playlist whose import a stop flag ended keeps
// no list either.
// Returns: 0; 1 when a stop flag ended it; the failed store's result of the last playlist.
dbRtnCode db_fill_playlists(sqlite3 *ddb_con, const DbDevRec *dr, const std::atomic<bool> *p_shutdown_flag,
                            bool new_entries, const std::atomic<bool> *unload_flag, std::set<u32> *failed = nullptr,
                            u64 *steps_left = nullptr);

// Reads the next playlist without a song list (id above after) into pr: its drive id, id and
// absolute path. Returns: 0 when one was found; 1 when none is left.
int db_next_unpopulated_plist(sqlite3 *ddb_con, const char *dev_root, DbPlaylistRec *pr, bool new_entries,
                              u32 after = 0);

// Writes the drive's 100 KiB reserve file "Quilo4_Database/db_reserved_space" under dev_root
// (a link there is refused), synced. Returns: true when written.
bool db_write_reserve_file(const char *dev_root);

// Returns: true when the analysis of unanalysed_ms of audio (3.2 bytes a ms) fits in
// free_bytes.
constexpr bool db_analysis_fits(u64 unanalysed_ms, u64 free_bytes) {
    // sum x 3.2 < free, in integers: 16 x sum < 5 x free.
    return unanalysed_ms * 16 < free_bytes * 5;
}

// Turns the drive's analysis on when its unanalysed good songs fit in its free space, else off
// with pop-up POPUP_ID_DEVICE_FULL_NOANALYSIS (the drive's name). Stored in the local Devices row.
void db_enable_analysis_if_disk_not_full(DbDevRec *dr);
