// The drive's reserve file: 100 KiB the query runner deletes when the drive is full, so that
// SQLite can still finish its journal.
#include "db/scan/db_scan.h"

#include "db/drives/db_drive_fs.h"
#include "db/connect/db_fs.h"
#include "db/drives/db_paths.h"
#include "orvsys/driveopen.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr std::size_t kReserveBytes = 100 * 1024;
}

bool db_write_reserve_file(const char *dev_root) {
    if (dev_root == nullptr) return false;
    const std::string path = db_reserve_file_path(dev_root);
    // A link planted there, or in the database folder's place, must not make the unit overwrite
    // another file; a pipe there must not hold the set-up until somebody reads it.
    const int fd = orv_drive_open_file(dev_root, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        printf("DB: reserve file %s: %s\n", path.c_str(), orv_drive_refusal(fd));
        return false;
    }
    static constexpr std::array<char, 4096> zeros{};
    bool ok = true;
    for (std::size_t written = 0; ok && written < kReserveBytes;) {
        const ssize_t n = write(fd, zeros.data(), std::min(zeros.size(), kReserveBytes - written));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    ok = ok && db_sync_to_disk(fd) == 0;
    const int closed = close(fd);
    ok = ok && closed == 0;
    if (!ok) {
        printf("DB: reserve file %s: %s\n", path.c_str(), strerror(errno));
        db_drive_unlink(dev_root, path);
    }
    return ok;
}
