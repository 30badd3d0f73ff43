// Files and folders of the library's databases.
#pragma once

#include <string>

// Opens the folder that holds path for the *at calls, so that what is renamed, deleted or synced
// in it happens in that folder even when its path is swapped for a link meanwhile: a drive
// database's folder ("<root>/Quilo4_Database/...") level by level from its drive's root (no
// link, the drive's own file system), any other as orv_drive_open_path_folder opens it.
// Returns: the descriptor (the caller closes it), or -errno; *name gets path's last part.
int db_open_folder_of(const std::string &path, std::string *name);

// fsync of fd. Returns: 0, or -1 with errno.
int db_sync_to_disk(int fd);

// Returns: true when path is a folder afterwards: made now (mode 0775) or there already.
bool db_make_dir(const char *path);

// By lstat: a regular file, a folder. A symbolic link is neither; null is neither.
bool db_is_file(const char *path);
bool db_is_directory(const char *path);

// The files SQLite keeps beside a database, by the suffix added to its path.
inline constexpr const char *DB_COMPANION_SUFFIXES[] = {"-journal", "-wal", "-shm"};

// Renames the database at path and the companions it has to "<path>.<tag>-N" (companions keep
// their suffix after it), N the first number from 1 that names none of them; then syncs the
// folder. Every rename goes by name inside the folder opened once (db_open_folder_of); nothing
// is renamed when it is refused. Nothing is deleted; a missing database file with companions
// left moves the companions. Returns: the new path of the database, empty when a rename failed.
std::string db_move_aside(const std::string &path, const char *tag);

// Deletes the database at path and its companions (a link itself, never its target) by name
// inside their folder opened once (db_open_folder_of), and syncs the folder; a refused folder
// keeps them. Returns: false when a file that exists could not be deleted.
bool db_delete_with_companions(const std::string &path);

// Deletes the companions of the database at path, and syncs the folder. Returns: false when
// one that exists could not be deleted.
bool db_delete_companions(const std::string &path);

// Returns: true when one of the companions of the database at path exists.
bool db_has_companions(const std::string &path);

// Returns: true when the database file at path is missing but one of its companions exists.
bool db_has_stray_companions(const std::string &path);

// Syncs the folder that holds path, so that a rename or deletion in it is on the medium.
// Returns: false when the folder cannot be opened or synced.
bool db_sync_parent_dir(const std::string &path);
