// The stream opening that ufopen and ufopenat share. Each lives in a file of its own, so that
// a test that puts its own ufopen in place of the unit's still links with ufopenat.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvsys/driveopen.h"

namespace orv::detail {

// Returns: the open(2) flags of an fopen mode, or -1 for a mode fopen does not take.
inline int flagsOf(const char *mode) {
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    for (const char *c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (*c == 'x') flags |= O_EXCL;
    }
    if ((flags & O_ACCMODE) != O_RDONLY) flags |= O_NOFOLLOW;
    return flags | O_CLOEXEC;
}

// Returns: a stream of fd opened with the fopen `mode`; on failure fd is closed and null returned
// with errno set.
inline FILE *streamOf(int fd, const char *mode) {
    // fdopen takes the mode without the letters that only matter to the open.
    char streamMode[4] = {mode[0], '\0', '\0', '\0'};
    if (std::strchr(mode, '+') != nullptr) streamMode[1] = '+';
    FILE *file = fdopen(fd, streamMode);
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

// Opens filename relative to folderFd without waiting and keeps it only when it is a regular
// file: a pipe or a device in a song's or an analysis file's place must not hold the reader.
// A write never goes through a link in the file's own place; with `noFollow` a read does not
// either. O_TRUNC empties the file only once it is known to be regular. With O_PATH the file is
// only looked at (orv_drive_open_file).
// Returns: the descriptor, or -errno (-ENXIO for a file that is no regular file).
inline int openRegular(int folderFd, const char *filename, int flags, bool noFollow, mode_t mode = 0666) {
    const bool truncate = (flags & O_TRUNC) != 0;
    int openFlags = (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (noFollow) openFlags |= O_NOFOLLOW;
    const int fd = openat(folderFd, filename, openFlags, mode);
    if (fd < 0) return errno == EISDIR ? -ENXIO : -errno;
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISLNK(st.st_mode))
        error = ELOOP; // an O_PATH look holds a link itself
    else if (!S_ISREG(st.st_mode))
        error = ENXIO;
    else if ((flags & O_PATH) != 0)
        ; // a look only: nothing to empty, no file status to set
    else if (truncate && (flags & O_ACCMODE) != O_RDONLY && ftruncate(fd, 0) != 0)
        error = errno;
    else {
        const int status = fcntl(fd, F_GETFL);
        if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0) {
        close(fd);
        return -error;
    }
    return fd;
}

// ufopen of `filename` relative to folderFd (AT_FDCWD: the working folder). A path below a
// registered drive root is confined to that drive (orv_drive_open_file). A name inside an
// opened folder (ufopenat: a folder on a drive, checked once) never follows a link.
inline FILE *openStream(int folderFd, const char *filename, const char *mode) {
    if (filename == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const int flags = flagsOf(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = folderFd == AT_FDCWD ? orv_drive_open_path(filename, flags, 0666)
                                        : openRegular(folderFd, filename, flags, true);
    if (fd < 0) {
        errno = -fd;
        return nullptr;
    }
    return streamOf(fd, mode);
}

} // namespace orv::detail
