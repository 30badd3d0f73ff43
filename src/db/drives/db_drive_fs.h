// Folders on a drive the library makes or checks, and files it looks at or deletes. A drive is a
// stranger's stick and the unit runs as root, so every folder between the drive's root and such a
// file must be a real folder on the drive (no symbolic link, no other file system), and the file
// itself is never reached through a link in its own place. A refused folder is named in a line.
// Files are opened through the core library's one confined open (orvsys/driveopen.h).
#pragma once

#include "orvsys/drivefolder.h"

#include <string>
#include <sys/stat.h>
#include <string_view>

// Returns: true when every level of folder below root is a real folder on root's file system
// (made when mode says so, see orv_drive_open_folder); else false after the line
// "DB: <level> on the drive at <root> is refused: <why>".
bool db_drive_folder_ok(const char *root, const char *folder,
                        orv_drive_folder_mode mode = ORV_DRIVE_FOLDER_EXISTING);

// Deletes the file (or the link itself) at path through its folder checked as above.
// Returns: 0, or -errno (-ENOENT when nothing is there).
int db_drive_unlink(const char *root, const std::string &path);

// Deletes folder (root itself excluded, or a folder below it) and everything in it, from folder
// descriptor to folder descriptor (orv_walk_remove): no link followed (a link is deleted as
// itself), no other file system entered, nothing off the drive reached even when a folder is
// swapped for a link while it runs; bounded in depth and work. What stays is named in a line
// "DB: <folder> on the drive at <root> was not deleted whole: <why>".
// Returns: 0 when the folder is gone or was not there, else -errno.
int db_remove_folder_recursive(const char *root, const std::string &folder);

// fsyncs folder below root, opened through checked folders, so that what was made or deleted in
// it is on the medium. Returns: true when synced.
bool db_drive_sync_folder(const char *root, const std::string &folder);

// Returns: true when rel (a path relative to root, beginning with "/") names a regular file on the
// drive through real folders: what a song, playlist or video row may name. *st, when given,
// receives its lstat.
bool db_drive_is_file(const char *root, const char *rel, struct stat *st = nullptr);

// Returns: the drive's root folder of a drive database path ("<root>/Quilo4_Database/
// Korvel_DJ_DB.db"); empty when the path does not have that layout.
std::string db_drive_root_of_ddb(std::string_view ddb_path);

// Returns: the drive's root folder of a file in a drive's database folder
// ("<root>/Quilo4_Database/<name>"); empty when the path does not have that layout.
std::string db_drive_root_of(std::string_view path_in_database_folder);

// Opens a database file for reading as a drive's file is opened: below its drive's root (a path
// in a drive's database folder) by orv_drive_open_file, no link at any level, only a regular
// file, no wait; any other path without following a link in its place and without waiting.
// Returns: the descriptor (the caller closes it), or -errno.
int db_drive_open_database_file(const char *path);

// Looks at a database file as db_drive_open_database_file would open it, without opening it: a
// connection's locks on the file belong to the process, and closing any real descriptor of the
// file would release them, letting another program take itself for the database's last reader
// and delete its log under the connection.
// Returns: 0 when a regular file stands there, or -errno as db_drive_open_database_file.
int db_drive_look_database_file(const char *path);
