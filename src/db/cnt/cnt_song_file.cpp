/*
 * Opens a song file once through the drive's confined open and keeps a path naming that descriptor
 * until the object is destroyed.
 */
#include "db/cnt/cnt_song_file.h"

#include "orvsys/driveopen.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CntSongFile::CntSongFile(const char *path) : fd_(path != nullptr ? orv_drive_open_path(path, O_RDONLY) : -EINVAL) {
    if (fd_ >= 0) path_ = orv_path_of_fd(fd_);
}

CntSongFile::~CntSongFile() {
    if (fd_ >= 0) close(fd_);
}

bool CntSongFile::refused() const {
    // A failed open leaves fd_ negative (-EINVAL for a null path), and orv_drive_refused
    // classifies that value.
    return fd_ < 0 && orv_drive_refused(fd_);
}
