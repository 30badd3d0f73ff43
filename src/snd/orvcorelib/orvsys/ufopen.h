// The open operation of the decoder front end's file operations.
#pragma once

#include <cstdio>

// Opens a file as fopen does (null on failure with errno set). The descriptor is
// close-on-exec, so children started by the unit never inherit song files. A mode that writes
// ("w", "a" or "+") never follows a symbolic link in the file's own place (ELOOP): the files
// written this way lie on drives, where a planted link would point a write anywhere. The open
// never waits and keeps only a regular file (ENXIO for a pipe, a device or a folder). A path
// below a registered drive root (orv_drive_roots_add) is opened as orv_drive_open_file opens it:
// no link followed at any level below the root, for reading too.
FILE *ufopen(const char *filename, const char *mode);

// ufopen for `name` inside the folder open as `folderFd` (AT_FDCWD: the working folder), so a
// folder checked once is the folder written, whatever its path names by then. `name` is a
// plain name or a path below the folder; it is never reached through a link in its own place,
// and the open never waits and keeps only a regular file, as ufopen's.
FILE *ufopenat(int folderFd, const char *name, const char *mode);
