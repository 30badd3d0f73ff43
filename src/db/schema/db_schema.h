// Creating the local and drive databases, checking their schema versions and upgrading them
// step by step with the scripts in the resource folder ("<resources>/db/<name>").
#pragma once

#include "db/records/db_records.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <atomic>
#include <string>

inline constexpr u32 DB_LDB_VERSION = 52;
inline constexpr u32 DB_DDB_VERSION = 45;
// The oldest version either database is upgraded from; an older one is made again.
inline constexpr u32 DB_OLDEST_UPGRADED_VERSION = 40;

// The local database at library start: first makes the library's folder when it is missing,
// finishes or undoes a replacement cut short (db_replace_recover), creates local.db when it is
// missing and upgrades an older one. One that is newer, older than 40 or cannot be upgraded (a
// step failed or its script is missing) is made anew: a new database built beside it takes the
// rows of the columns both versions have, and only then does the old one move aside to
// "local.db.old-N". One that fails the quick check has its indexes rebuilt in place when the
// damage lies in them alone; otherwise it is made anew the same way, with the rows that can still
// be read, and kept aside as "local.db.corrupt-N" (one that is not a database at all gives
// nothing). So is one at version 52 whose schema is not the one the program's script makes, one
// whose schema SQLite cannot read or that holds nothing, and anything but a regular file in its
// place (set aside by its own name, never followed; the rows of a regular file a link names are
// carried over). A line says which; the user is told what was kept (db_take_ldb_rebuild_notice).
// At version 52 it rebuilds the EURO indexes when the collation's locale or the C library changed
// since they were built.
// A database is never deleted and never replaced by one that holds less than could be carried:
// on a write-protected or full card, or one whose library folder cannot be made or is a file, the
// card is left as it is and the library goes on with a database made anew in memory (the
// program's schema and settings, and the rows the card's file gives), which the notice says.
// Returns: 0 when local.db (or the database in memory) is at version 52; the mapped failure when
// its version cannot be read for another reason (a lock, an I/O error); DBRC_FILE_IO_ERROR when a
// new database cannot be made or brought to 52 for another cause than the card.
dbRtnCode db_check_ldb_version();

// Returns, once: the notice (sys/msg/notice.h) for the user when the last db_check_ldb_version
// made the library's folder, made local.db anew in place of an older, newer or damaged one or of
// something else (what it kept of it), or left the library on a database in memory (why); else
// empty.
std::string db_take_ldb_rebuild_notice();

// Makes a new local.db: the creation script, the theme "GrayRed480x272" and the 35 Config
// rows are built in "local.db.new" and take local.db's place only when all are in, so local.db
// is never seen at version 52 without its settings. Returns: the first failure, or 0.
dbRtnCode db_create_ldb();

// Drops the local database's tables (Devices, Songs, SongSearch, Videos, Playlists, ListSongs,
// RBox, Config, Themes, in that order), then deletes local.db with its companions and syncs its
// folder. Returns: the first failure (of the connection, a drop or the deletion), or 0.
dbRtnCode db_delete_ldb();

// Runs "ldb_schema_create.sql" on the connection. Returns: its result.
dbRtnCode db_ldb_schema_create(sqlite3 *ldb_con);

// Upgrades local.db from dbFileVersion to 52. Returns: false when its connection cannot be
// opened or a step fails or is missing.
bool db_ldb_schema_update(u32 dbFileVersion);

// The step loop: runs "<prefix>_schema_update_<n>_to_<n+1>.sql" from dbFileVersion up to
// dbTargetVersion, each step checked to have set user_version to n+1.
// Returns: true at the target; false for a newer or too old (below 40) file, or a failed step.
// A missing script prints "app/resources is out of date.  Required file app/resources/db/<name>
// not found or broken." and counts as a failed step.
bool db_schema_update(sqlite3 *db_con, const char *dev_root, const char *db_prefix, u32 dbFileVersion,
                      u32 dbTargetVersion);

// Reads the script script_filename from the resource folder into memory and runs it whole
// through the query runner. Returns: its result; -4 when the file cannot be read (or is not a
// regular file, or is larger than 16 MiB).
dbRtnCode db_run_script_on_con(sqlite3 *con, const char *script_filename, const char *dev_root, bool fast_write);

// Upgrades the database of drive dev_id (all 10 bits of the id; its path from the drive's
// roots, db_get_ddb_path) from dbVersion to 45. Returns: true at 45; false when the drive's
// path is unknown, its database cannot be opened, or a step fails or is missing. A failed
// upgrade deletes nothing: db_ddb_check makes such a database anew.
bool db_ddb_schema_update(u32 dbVersion, u32 dev_id);

// Returns: the user_version of the drive database, 0 when it cannot be read.
u32 db_get_ddb_version(const char *ddb_path);

// What the drive's set-up does with its database after the check.
enum DbDdbCheck {
    DB_DDB_READY = 0,  // usable at version 45
    DB_DDB_CREATE = 1, // none there (no file, an empty one, or side files of a gone one moved aside): create one
    DB_DDB_SKIP = 2    // left untouched (locked, unreadable for now): skip the drive
};

// Checks the drive database at ddb_path (drive dev_id) and upgrades it from 40..44, after
// finishing or undoing a replacement cut short (db_replace_recover). A drive database is never
// deleted: one older than 40, newer than 45, at version 0 with tables, whose upgrade step fails or
// is missing, that is not the unit's own make, or that is damaged, is made anew: a new database
// built beside it takes the rows of the columns both have (the Device row is written anew by the
// set-up), damaged tables read row by row, and only then does the old one move aside with its
// side files to "Korvel_DJ_DB.db.old-N" (the analysis folder stays); the user is told what was
// kept (db_take_ddb_rebuild_notice). A database at 45 has its pages checked within
// driveCheckMs(); damage in its indexes alone is mended in place. One that cannot be read for now
// (busy, I/O, cannot be opened), or cannot be made anew now (a full drive), is left alone.
// Returns: what the set-up should do (READY after a database was made anew).
DbDdbCheck db_ddb_check(const char *ddb_path, u32 dev_id);

// Returns, once: the notice (sys/msg/notice.h) for the user when the drive database at ddb_path,
// of the drive named name, was made anew in place of one of another version or make, or of a
// damaged one (what it kept of it); else empty.
std::string db_take_ddb_rebuild_notice(const char *ddb_path, const char *name);

// Returns: true when the drive database is usable at version 45 (db_ddb_check gave READY).
bool db_ddb_do_update_if_needed(const char *ddb_path, u32 dev_id);

// Makes a new drive database at ddb_path (where none is): moves stray companions of a missing
// database aside, then runs "ddb_schema_create.sql" (device_root for space recovery).
// Returns: its result.
dbRtnCode db_ddb_schema_create(const char *ddb_path, const char *device_root);

// Makes a drive database and its Device row for dr. Returns: 0 and nothing done while
// *p_shutdown is set; -9 after "DB: Device not found in local db" without dr; else the first
// failure or 0, with dr's do_analysis 0 and status DB_DS_SETTING_UP_DB.
dbRtnCode db_create_ddb(const char *ddb_path, DbDevRec *dr, const std::atomic<bool> *p_shutdown);

// Replaces the drive database's Device row with one for dr, in one transaction.
// Returns: the mapped result.
dbRtnCode db_add_ddb_dev_rec(const char *ddb_path, const DbDevRec *dr);

// Writes one Config row through the prepared insert statement (?1 code, ?2 value and default,
// ?3 minimum, ?4 maximum) and resets it. Returns: the mapped step result.
dbRtnCode db_add_ldb_conf_rec(sqlite3_stmt *statement, u32 code, s64 value, s64 minimum, s64 maximum);

// Adds a theme. Returns: its row id, or 0 after "DB: Theme Record insertion failed for theme
// '<name>'".
u16 db_add_ldb_theme_rec(sqlite3 *ldb_con, const char *name, const char *path);

// The local Songs table with its three full-text triggers and seven indexes, in that order.
// Returns: the first failure, or 0.
dbRtnCode db_recreate_songs_table(sqlite3 *ldb_con);

// The scratch table SongsTemp, Songs' twin. Returns: the mapped result.
dbRtnCode db_create_songs_temp(sqlite3 *ldb_con);
