// M3U playlists on a drive: a playlist file found by the scan becomes a playlist record of the
// drive's songs that its lines point to; a playlist record is written back as an extended M3U
// file ("#EXTM3U", CR LF line ends, paths from the playlist folder "..\Folder\file").
#pragma once

#include "db/records/db_records.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

// Returns: for a regular file (a link is not followed; on a drive, opened as the import opens it,
// confined to the drive, a refusal printed): a new record (db_free_plist_rec) with
// the file path, the name (cnt_alloc_file_name), the modification time and its local-time text
// "%Y-%m-%d_%H-%M"; null otherwise.
DbPlaylistRec *cnt_build_m3u_plist_rec(const char *file_path);

// Builds the record of file_path, gives it playlist_id and adds its drive row without songs.
// Returns: 1 when the file is a playlist file (the row's insert printed when it failed); 0 when
// it is not a regular file.
int cnt_add_m3u_plist_rec(sqlite3 *ddb_con, const char *mount_point, const char *file_path, u32 playlist_id);

// Needs: playlist->filepath and playlist->deviceID set; ddb_con the drive's database.
// Replaces the record's song list with the drive's songs its file names, in the file's order,
// each a global id of the playlist's drive. Lines are read as UTF-8, and from the first line
// that is not as WINDOWS-1252 (printed to standard error). A path is looked for under the
// mount point (absolute, also behind a drive letter) or the playlist's folder (relative), then
// with its leading folders dropped one at a time; what resolves outside the mount point, is not
// a regular file or is not a song of the drive adds nothing. A file that cannot be read leaves
// the list empty; a read error keeps what was found before it.
void cnt_import_m3u_playlist(sqlite3 *ddb_con, const char *mount_point, DbPlaylistRec *playlist);

// Writes playlist->filepath (created or truncated; a link there is refused): "#EXTM3U" and, for
// every song of the list that can be read and lies on the playlist's drive, "#EXTINF:<whole
// seconds>,<title>" and "..<path below the mount point with "\" separators>". Control
// characters of a title are written as spaces, so a title cannot start a line of its own.
// Returns: DBRC_OK once the file is written and synced; DBRC_FILE_IO_ERROR (printed) when it
// cannot be opened, written, synced or closed; DBRC_DB_NOT_FOUND for a null record or path.
dbRtnCode cnt_create_m3u_playlist(const DbPlaylistRec *playlist);
