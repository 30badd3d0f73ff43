// Portable players: the player's own music database (read with libgpod) turned into the songs
// and playlists of its drive database. Only entries changed since the last scan are written;
// the others are marked as still present. The master playlist and podcasts are not imported.
#pragma once

#include "db/records/db_records.h"
#include "db/drives/db_setup_stmts.h"
#include "orvsys/orvint.h"

#include <atomic>
#include <ctime>

struct _Itdb_iTunesDB;
struct _Itdb_Track;
struct _Itdb_Playlist;

// Needs: stmts prepared on the drive's database, not in a transaction; drive with its id and
// mount point.
// Stores every track and playlist changed after last_scan (advancing stmts->ids) and marks the
// others found, committed many at a time, until shutting_down or unload_requested is set (read
// between entries and between a playlist's members).
// Returns: the stamp for the next scan: the latest change time seen; last_scan itself when a
// flag stopped the import, so that what it did not reach is imported next time; 0 when the
// player's database cannot be read or is invalid (printed).
time_t cnt_index_ipod(DbSetupStmts *stmts, const DbDevRec *drive, time_t last_scan,
                      const std::atomic<bool> *shutting_down, const std::atomic<bool> *unload_requested);

// Parses a private copy of the player's database (cnt_ipod_copy.h), made until either flag is set.
// Returns: the parsed database (itdb_free), or null; prints its model, or why a file of the
// player was not read.
_Itdb_iTunesDB *cnt_open_ipod(const char *mount_point, const std::atomic<bool> *shutting_down = nullptr,
                              const std::atomic<bool> *unload_requested = nullptr);

// Stores one track with the next song id. Returns: db_run_add_ddb_song_stmt's result.
int cnt_store_ipod_song(DbSetupStmts *stmts, const DbDevRec *drive, const _Itdb_Track *track);

// Stores one playlist with the next playlist id and its songs (looked up by path on the drive),
// the flags read before each member.
// Returns: the song list's store result; DBRC_INTERRUPTED, nothing stored, when a flag was set.
int cnt_store_ipod_plist(DbSetupStmts *stmts, const DbDevRec *drive, const _Itdb_Playlist *playlist,
                         time_t change_time, const std::atomic<bool> *shutting_down = nullptr,
                         const std::atomic<bool> *unload_requested = nullptr);

// Returns: a new string (std::free): the track's player path below mount_point as a file path;
// null for a track without one or a path that would leave the mount point.
char *cnt_alloc_ipod_song_path(const char *mount_point, const _Itdb_Track *track);

// Returns: true when the player's control folder is a real folder below mount_point (no link, on
// the player's own file system).
bool cnt_find_ipod_control_dir(const char *mount_point);

// Returns: a new string (std::free): text trimmed, or "~~Unknown~~" for null or blank.
char *cnt_copy_metadata(const char *text);

// The change times: a track's later of added and modified, a playlist's timestamp.
time_t cnt_get_ipod_song_mod_time(const _Itdb_Track *track);
time_t cnt_get_ipod_plist_mod_time(const _Itdb_Playlist *playlist);

// No artwork is read from players: the track comes back unchanged, and there is no picture (0).
const _Itdb_Track *cnt_store_ipod_artwork(const _Itdb_Track *track);
int cnt_get_ipod_album_art();
