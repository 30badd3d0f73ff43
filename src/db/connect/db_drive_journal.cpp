#include "db/connect/db_drive_journal.h"

#include "db/connect/db_fs.h"
#include "orvsys/driveopen.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace db_detail {
namespace {

// The tail of a journal that names a super-journal: the name's length and checksum (4 bytes
// each, big-endian), then the magic.
constexpr off_t kTailBytes = 16;

// Returns: true when the journal at path ends in a super-journal record with a name: its last
// 8 bytes are the magic and the length before them is not 0. A journal too short for a tail, or
// that cannot be read, names none.
bool namesSuperJournal(const std::string &path) {
    const int fd = orv_drive_open_path(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    unsigned char tail[kTailBytes]{};
    const bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kTailBytes &&
                      pread(fd, tail, sizeof tail, st.st_size - kTailBytes) == kTailBytes;
    close(fd);
    if (!read || std::memcmp(tail + 8, kJournalMagic, sizeof kJournalMagic) != 0) return false;
    return tail[0] != 0 || tail[1] != 0 || tail[2] != 0 || tail[3] != 0;
}

} // namespace

std::string foreignSideFile(const std::string &ddb_path) {
    for (const char *suffix : DB_COMPANION_SUFFIXES) {
        const std::string path = ddb_path + suffix;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) return std::string("its ") + suffix + " is not a regular file";
    }
    if (namesSuperJournal(ddb_path + "-journal")) return "its journal names a super-journal";
    return {};
}

} // namespace db_detail
