// The one way a file on a drive is opened. A drive is a stranger's stick and the unit runs as
// root: a link anywhere on the way to a file could lead a read or a write off the drive, and a
// named pipe or a device in a file's place would hold the opening thread for good. So every
// level between the drive's root and the file is walked without following a link
// (orv_drive_open_folder), and what stands at the file's name is looked at (O_PATH, no link
// followed) and opened for real only when it is a regular file on the drive's own file system:
// no pipe is waited on, no device node's driver ever sees an open.
//
// Readers that take a path only (the decoder's file operations, the analysis readers) reach this
// through ufopen: a program registers the roots of the drives it works on, and ufopen confines
// every path below a registered root to it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>

// Opens `path`, a file below the drive root `root` ("<root>/a/b.mp3"), with open(2)'s `flags`
// (O_CREAT with `mode`). Every level below root must be a real folder on root's file system;
// the file is opened as orv_walk_open_file opens it (drivewalk.h): looked at first, opened for
// real only as a regular file on that file system, O_CREAT making a missing one exclusively.
// O_TRUNC empties it only after that check. The descriptor returned blocks, as reads and writes
// of a regular file do. With O_PATH the file is only looked at: the same checks, and the O_PATH
// descriptor they were made on. Closing it releases none of this process's record locks on the
// file, where closing a real descriptor of a file releases them all (SQLite's on a database).
// Returns: the descriptor (the caller closes it), or -errno: -ELOOP for a link in the file's
// place or on the way, -EXDEV for another file system, -ENOTDIR for a level that is no folder,
// -ENXIO for a file that is no regular file (a pipe, a device, a socket, a folder), -EINVAL for
// a path not below root or with a "." or ".." level, or the failing call's (-ENOENT...).
// Each of those refusals (not a plain failure such as -ENOENT) prints a line that names the
// file and says why (orv_drive_refusal).
int orv_drive_open_file(const char *root, const char *path, int flags, mode_t mode = 0644);

// Opens `path` as ufopen does, as a descriptor: below a registered root (orv_drive_roots_add) as
// orv_drive_open_file opens it; elsewhere without waiting, only a regular file, and a write
// never through a link in the file's own place (-ELOOP). For the readers and writers that are
// handed a path only.
// Returns: the descriptor (close-on-exec, blocking), or -errno as orv_drive_open_file.
int orv_drive_open_path(const char *path, int flags, mode_t mode = 0644);

// Opens `folder` for the *at calls: below a registered root as orv_drive_open_folder opens an
// existing folder (no link at any level, the drive's own file system); elsewhere as it stands.
// Returns: the descriptor (close-on-exec), or -errno.
int orv_drive_open_path_folder(const char *folder);

// Returns: a path that names the open descriptor fd ("/proc/self/fd/<fd>"), for the libraries
// that open by path only (TagLib, the encoder): opened again, it is the file fd holds, whatever
// its own path names by then. Valid while fd stays open.
std::string orv_path_of_fd(int fd);

// orv_drive_open_file as a stdio stream with an fopen `mode` ("rb", "wb+", "a+b", "wbx"...).
// Returns: the stream, or null with errno set as above (positive).
FILE *orv_drive_fopen(const char *root, const char *path, const char *mode);

// Returns: why orv_drive_open_file or orv_drive_open_folder refused, for a line that names the
// file: "it is a symbolic link", "it is no regular file", "it lies on another file system"...
// `error` is the negative or positive errno.
const char *orv_drive_refusal(int error);

// Returns: a drive's path or name as a line shows it: control characters become '?', and it is cut
// after 200 bytes ("..." then). A name on a drive may hold anything, a line break included.
std::string orv_drive_shown(std::string_view path);

// Returns: true when `error` (an open's -errno; never a descriptor) is one by which the opens above turn
// down what stands at a path (a link, something that is no regular file, another file system, a
// path that leaves the drive), as against a file that is missing or cannot be read. Such a file
// stays what it is: trying it again gives the same.
bool orv_drive_refused(int error);

// The drives this process works on. A root is added when a drive comes into use and removed when
// it goes; adding a root twice needs removing it twice. Thread-safe.
void orv_drive_roots_add(const char *root);
void orv_drive_roots_remove(const char *root);

// Returns: the registered root that `path` lies below (the longest such root), or an empty
// string when it lies below none.
std::string orv_drive_root_of(const char *path);
