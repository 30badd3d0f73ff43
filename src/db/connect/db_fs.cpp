// Files and folders of the library's databases.
#include "db/connect/db_fs.h"

#include "db/drives/db_drive_fs.h"
#include "orvsys/driveopen.h"
#include "orvsys/uniquefd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned kMaxAsideNumber = 9999;

bool exists(int folder, const std::string &name) {
    struct stat st {};
    return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// prefix: the folder part of the paths as they are shown.
bool renameIfPresent(int folder, const std::string &from, const std::string &to, const std::string &prefix) {
    if (!exists(folder, from)) return true;
    if (renameat(folder, from.c_str(), folder, to.c_str()) == 0) return true;
    printf("DB: Error -- could not rename %s%s to %s%s\n", prefix.c_str(), from.c_str(), prefix.c_str(), to.c_str());
    return false;
}

bool unlinkIfPresent(int folder, const std::string &name) {
    return unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool isType(const char *path, mode_t type) {
    struct stat st {};
    return path != nullptr && lstat(path, &st) == 0 && (st.st_mode & S_IFMT) == type;
}

} // namespace

int db_open_folder_of(const std::string &path, std::string *name) {
    const std::size_t slash = path.rfind('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name->empty() || *name == "." || *name == "..") return -EINVAL;
    const std::string folder = orv_folder_of(path.c_str());
    // A drive database's folder is walked from its drive's root, whether or not the drive is
    // registered yet: it is checked before the drive comes into use.
    if (const std::string root = db_drive_root_of(path); !root.empty())
        return orv_drive_open_folder(root.c_str(), folder.c_str(), ORV_DRIVE_FOLDER_EXISTING);
    return orv_drive_open_path_folder(folder.c_str());
}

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
    std::string name;
    const orv::UniqueFd folder(db_open_folder_of(path, &name));
    return folder.get() >= 0 && db_sync_to_disk(folder.get()) == 0;
}

std::string db_move_aside(const std::string &path, const char *tag) {
    std::string name;
    const orv::UniqueFd folder(db_open_folder_of(path, &name));
    if (folder.get() < 0) {
        printf("DB: Error -- could not move %s aside: its folder %s\n", path.c_str(), orv_drive_refusal(folder.get()));
        return {};
    }
    const std::string prefix = path.substr(0, path.size() - name.size());
    for (unsigned n = 1; n <= kMaxAsideNumber; ++n) {
        const std::string aside = name + "." + tag + "-" + std::to_string(n);
        bool taken = exists(folder.get(), aside);
        for (const char *suffix : DB_COMPANION_SUFFIXES) taken = taken || exists(folder.get(), aside + suffix);
        if (taken) continue;
        // The database first: a crash between the renames leaves only stray companions at the
        // old name, which creation moves aside before it makes a new database there.
        if (!renameIfPresent(folder.get(), name, aside, prefix)) return {};
        bool moved = true;
        for (const char *suffix : DB_COMPANION_SUFFIXES)
            moved = renameIfPresent(folder.get(), name + suffix, aside + suffix, prefix) && moved;
        db_sync_to_disk(folder.get());
        return moved ? prefix + aside : std::string();
    }
    printf("DB: Error -- no free name to move %s aside\n", path.c_str());
    return {};
}

namespace {

// Deletes the names in the folder that holds path (nothing to delete where that folder is
// missing) and syncs it. Returns: false when a name that exists could not be deleted.
bool deleteInFolder(const std::string &path, bool withDatabase) {
    std::string name;
    const orv::UniqueFd folder(db_open_folder_of(path, &name));
    if (folder.get() < 0) return folder.get() == -ENOENT;
    bool deleted = !withDatabase || unlinkIfPresent(folder.get(), name);
    for (const char *suffix : DB_COMPANION_SUFFIXES) deleted = unlinkIfPresent(folder.get(), name + suffix) && deleted;
    db_sync_to_disk(folder.get());
    return deleted;
}

} // namespace

bool db_delete_companions(const std::string &path) {
    return deleteInFolder(path, false);
}

bool db_delete_with_companions(const std::string &path) {
    return deleteInFolder(path, true);
}

bool db_has_companions(const std::string &path) {
    for (const char *suffix : DB_COMPANION_SUFFIXES)
        if (exists(path + suffix)) return true;
    return false;
}

bool db_has_stray_companions(const std::string &path) {
    return !exists(path) && db_has_companions(path);
}
