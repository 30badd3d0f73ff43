// M3U playlists on a drive: a playlist file found by the scan becomes a playlist record of the
// drive's songs that its lines point to; a playlist record is written back as an extended M3U
// file ("#EXTM3U", CR LF line ends, paths from the playlist folder "..\Folder\file").
#pragma once

#include "db/records/db_records.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <atomic>

// Returns: for a regular file (a link is not followed; on a drive, opened as the import opens it,
// confined to the drive, a refusal printed): a new record (db_free_plist_rec) with
// the file path, the name (cnt_alloc_file_name), the modification time and its local-time text
// "%Y-%m-%d_%H-%M"; null otherwise.
DbPlaylistRec *cnt_build_m3u_plist_rec(const char *file_path);

// Builds the record of file_path, gives it playlist_id and adds its drive row without songs.
// Returns: 1 when the file is a playlist file (the row's insert printed when it failed); 0 when
// it is not a regular file.
int cnt_add_m3u_plist_rec(sqlite3 *ddb_con, const char *mount_point, const char *file_path, u32 playlist_id);

// The work the imports of one drive's playlists may do together, in steps: a folder or a file
// looked at on the drive, a line read, 64 bytes of a playlist read. A line the walk lists takes
// its own step, a step per level of its path (a few; at most DB_DRIVE_PATH_MAX_LEVELS) and one
// per folder of another computer dropped from its front: with its "#EXTINF" line and its bytes,
// ten steps a song is a lot. So two million steps read four playlists of every song a walk lists
// (50,000) whole, and a drive of a few hundred playlists of a few hundred songs many times over;
// a crafted drive costs its set-up seconds, not hours.
inline constexpr u64 CNT_M3U_MAX_STEPS = 2'000'000;

// What the imports of one drive's playlists share: the set-up's stop flags (either may be null)
// and the steps left.
struct CntM3uWork {
    const std::atomic<bool> *shutdown = nullptr;
    const std::atomic<bool> *unload = nullptr;
    u64 steps_left = CNT_M3U_MAX_STEPS;
};

enum class CntM3uEnd {
    Read,      // every line was read (or the file could not be)
    Stopped,   // a stop flag was set: the list holds the songs of the lines before
    OutOfSteps // the steps ran out: the list holds the songs of the lines before (printed)
};

// Needs: playlist->filepath and playlist->deviceID set; ddb_con the drive's database.
// Replaces the record's song list with the drive's songs its file names, in the file's order,
// each a global id of the playlist's drive. Lines are read as UTF-8, and from the first line
// that is not as WINDOWS-1252 (printed to standard error); only the first CNT_M3U_MAX_LINES
// (printed when there are more). A path is looked for under the mount point (absolute, also
// behind a drive letter) or the playlist's folder (relative), then with its leading folders
// dropped one at a time: as text, "." and ".." folded, never above the mount point, and on the
// drive level by level without following a link (cnt_m3u_locate.h). What climbs above the mount
// point, has a link or another file system on its way, is not a regular file or is not a song of
// the drive adds nothing. A file that cannot be read leaves the list empty; a read error keeps
// what was found before it. The stop flags are read before each line; the steps taken come off
// work->steps_left. Without work, the import has CNT_M3U_MAX_STEPS of its own and no stop flag.
CntM3uEnd cnt_import_m3u_playlist(sqlite3 *ddb_con, const char *mount_point, DbPlaylistRec *playlist,
                                  CntM3uWork *work = nullptr);

// Writes playlist->filepath (created or truncated; a link there is refused): "#EXTM3U" and, for
// every song of the list that can be read and lies on the playlist's drive, "#EXTINF:<whole
// seconds>,<title>" and "..<path below the mount point with "\" separators>". Control
// characters of a title are written as spaces, so a title cannot start a line of its own.
// Returns: DBRC_OK once the file is written and synced; DBRC_FILE_IO_ERROR (printed) when it
// cannot be opened, written, synced or closed; DBRC_DB_NOT_FOUND for a null record or path.
dbRtnCode cnt_create_m3u_playlist(const DbPlaylistRec *playlist);
