// Files and folders of the library's databases.
#include "db/connect/db_fs.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned kMaxAsideNumber = 9999;

bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool renameIfPresent(const std::string &from, const std::string &to) {
    if (!exists(from)) return true;
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    printf("DB: Error -- could not rename %s to %s\n", from.c_str(), to.c_str());
    return false;
}

bool unlinkIfPresent(const std::string &path) {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool isType(const char *path, mode_t type) {
    struct stat st {};
    return path != nullptr && lstat(path, &st) == 0 && (st.st_mode & S_IFMT) == type;
}

} // namespace

int db_sync_to_disk(int fd) {
    return fsync(fd);
}

bool db_make_dir(const char *path) {
    if (path == nullptr) return false;
    if (mkdir(path, 0775) == 0) return true;
    return errno == EEXIST && db_is_directory(path);
}

bool db_is_file(const char *path) {
    return isType(path, S_IFREG);
}

bool db_is_directory(const char *path) {
    return isType(path, S_IFDIR);
}

bool db_sync_parent_dir(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = db_sync_to_disk(fd) == 0;
    return close(fd) == 0 && synced;
}

std::string db_move_aside(const std::string &path, const char *tag) {
    for (unsigned n = 1; n <= kMaxAsideNumber; ++n) {
        const std::string aside = path + "." + tag + "-" + std::to_string(n);
        if (exists(aside) || db_has_companions(aside)) continue;
        // The database first: a crash between the renames leaves only stray companions at the
        // old name, which creation moves aside before it makes a new database there.
        if (!renameIfPresent(path, aside)) return {};
        bool moved = true;
        for (const char *suffix : DB_COMPANION_SUFFIXES) moved = renameIfPresent(path + suffix, aside + suffix) && moved;
        db_sync_parent_dir(path);
        return moved ? aside : std::string();
    }
    printf("DB: Error -- no free name to move %s aside\n", path.c_str());
    return {};
}

bool db_delete_companions(const std::string &path) {
    bool deleted = true;
    for (const char *suffix : DB_COMPANION_SUFFIXES) deleted = unlinkIfPresent(path + suffix) && deleted;
    db_sync_parent_dir(path);
    return deleted;
}

bool db_delete_with_companions(const std::string &path) {
    const bool deleted = unlinkIfPresent(path);
    return db_delete_companions(path) && deleted;
}

bool db_has_companions(const std::string &path) {
    for (const char *suffix : DB_COMPANION_SUFFIXES)
        if (exists(path + suffix)) return true;
    return false;
}

bool db_has_stray_companions(const std::string &path) {
    return !exists(path) && db_has_companions(path);
}
