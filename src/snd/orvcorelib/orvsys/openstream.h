// The stream opening that ufopen and ufopenat share. Each lives in a file of its own, so that
// a test that puts its own ufopen in place of the unit's still links with ufopenat.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

// ufopen of `filename` relative to folderFd (AT_FDCWD: the working folder).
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
    const int fd = openat(folderFd, filename, flags, 0666);
    if (fd < 0) return nullptr;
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

} // namespace orv::detail
