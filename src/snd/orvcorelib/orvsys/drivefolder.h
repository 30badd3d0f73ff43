// Folders on a drive that the unit writes into. A drive is a stranger's stick and the unit runs
// as root: a symbolic link planted on it (a folder that is a link to /etc, to the application
// folder) would lead every file made "on the drive" somewhere else. So each level between the
// drive's root and a file is opened without following links and must be a real folder on the
// root's own file system; what is made there is made through those opened levels.
#pragma once

#include <string>

enum orv_drive_folder_mode {
    ORV_DRIVE_FOLDER_EXISTING, // every level must exist
    ORV_DRIVE_FOLDER_MAKE,     // missing levels are made (mode 0775), one by one
    ORV_DRIVE_FOLDER_PRESENT,  // the levels that exist are checked; the first missing one ends the check
};

// Opens `folder`, which must be `root` itself or lie below it ("<root>/a/b"), level by level
// from root: each level below root is opened with O_NOFOLLOW and must be a folder on the file
// system of root (root itself, the drive's mount point, is trusted as it is).
// Returns: a descriptor of the folder (close-on-exec; the caller closes it), or -errno: -ELOOP
// for a level that is a symbolic link, -EXDEV for one on another file system, -ENOTDIR for one
// that is no folder, -EINVAL when folder is not under root or has a "." or ".." level, -ENOENT
// for a missing level (ORV_DRIVE_FOLDER_EXISTING), or the failing call's. With
// ORV_DRIVE_FOLDER_PRESENT a missing level gives -ENOENT after the levels above it passed.
// `bad`, when not null, receives the level that failed (a path), or is cleared.
int orv_drive_open_folder(const char *root, const char *folder, orv_drive_folder_mode mode,
                          std::string *bad = nullptr);

// Returns: 0 when orv_drive_open_folder succeeds (the descriptor is closed again), else its
// -errno. With ORV_DRIVE_FOLDER_PRESENT a missing level counts as success.
int orv_drive_check_folder(const char *root, const char *folder, orv_drive_folder_mode mode,
                           std::string *bad = nullptr);

// Returns: the folder part of path (up to its last '/'); "/" for a path in the root folder,
// "." for a path without a '/'.
std::string orv_folder_of(const char *path);

// Returns: the last part of path (after its last '/'); path itself when it has no '/'.
std::string orv_name_of(const char *path);

// Returns: a path that reaches `name` inside the folder open as `folderFd` through the
// process's own descriptor table, for the writers that take a path only: it goes on naming
// that folder when its old path is taken away and a link put in its place.
std::string orv_path_in_folder(int folderFd, const std::string &name);
