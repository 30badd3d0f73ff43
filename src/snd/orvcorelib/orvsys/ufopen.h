// The open operation of the decoder front end's file operations.
#pragma once

#include <cstdio>

// Opens a file as fopen does (null on failure with errno set). The descriptor is
// close-on-exec, so children started by the unit never inherit song files. A mode that writes
// ("w", "a" or "+") never follows a symbolic link in the file's own place (ELOOP): the files
// written this way lie on drives, where a planted link would point a write anywhere.
FILE *ufopen(const char *filename, const char *mode);

// ufopen for `name` inside the folder open as `folderFd` (AT_FDCWD: the working folder), so a
// folder checked once is the folder written, whatever its path names by then. `name` is a
// plain name or a path below the folder; the same rules as ufopen hold for its last part.
FILE *ufopenat(int folderFd, const char *name, const char *mode);
