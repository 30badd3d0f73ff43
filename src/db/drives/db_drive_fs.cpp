/*
 * Does file system work on a drive by reaching each folder or file through a descriptor of its
 * parent folder, opened by the core library's checked folder open, then acting on it by name with
 * the *at calls, so the path is never resolved again from the top. openParent splits a path into
 * that checked parent and its last name, and the delete and stat helpers build on it. The two
 * database-file opens use db_drive_root_of to decide whether a path lies in a drive's database
 * folder. Failures come back as -errno or false, and refusals and partial deletes are printed as
 * one line.
 */
#include "db/drives/db_drive_fs.h"

#include "db/drives/db_paths.h"
#include "orvsys/driveopen.h"
#include "orvsys/drivewalk.h"
#include "orvsys/uniquefd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns: a descriptor of the folder holding path, checked (quietly), or -errno; *name gets the
// file's own name.
int openParent(const char *root, const std::string &path, std::string *name) {
    // Rejects a path with no slash, one ending in a slash, or one whose last part is . or .., so
    // the name always names one entry inside the parent. For "/mnt/a/b/x.db" the folder opened is
    // "/mnt/a/b" and *name is "x.db".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return -EINVAL;
    *name = path.substr(slash + 1);
    if (*name == "." || *name == "..") return -EINVAL;
    return orv_drive_open_folder(root, path.substr(0, slash).c_str(), ORV_DRIVE_FOLDER_EXISTING);
}

// A path in a drive's database folder is opened relative to that drive's root through checked
// folders. Any other path, such as the local database, gets only O_NOFOLLOW on its last part.
int openDatabaseFile(const char *path, int flags) {
    const std::string root = db_drive_root_of(path);
    return !root.empty() ? orv_drive_open_file(root.c_str(), path, flags)
                         : orv_drive_open_path(path, flags | O_NOFOLLOW);
}

} // namespace

bool db_drive_folder_ok(const char *root, const char *folder, orv_drive_folder_mode mode) {
    std::string bad;
    const int rc = orv_drive_check_folder(root, folder, mode, &bad);
    if (rc == 0) return true;
    // A missing folder is silent when only checking, since absence is an ordinary answer there.
    // Any other refusal, and a missing folder when making, prints the failing level when the check
    // names one, else the whole folder.
    if (rc != -ENOENT || mode == ORV_DRIVE_FOLDER_MAKE)
        std::printf("DB: %s on the drive at %s is refused: %s\n",
                    bad.empty() ? (folder != nullptr ? folder : "") : bad.c_str(),
                    root != nullptr ? root : "", orv_drive_refusal(rc));
    return false;
}

int db_drive_unlink(const char *root, const std::string &path) {
    std::string name;
    const orv::UniqueFd folder(openParent(root, path, &name));
    if (folder.get() < 0) return folder.get();
    // unlinkat with flags 0 removes a file or a link itself, never a folder, and only the entry
    // inside the checked parent.
    return unlinkat(folder.get(), name.c_str(), 0) == 0 ? 0 : -errno;
}

int db_remove_folder_recursive(const char *root, const std::string &folder) {
    std::string name;
    const orv::UniqueFd parent(openParent(root, folder, &name));
    struct stat st {};
    int rc = parent.get();
    // The parent's device number goes to orv_walk_remove so the walk can stay on that file system.
    // A failed parent open or fstat carries its -errno on.
    if (rc >= 0) rc = fstat(parent.get(), &st) == 0 ? orv_walk_remove(parent.get(), name.c_str(), st.st_dev) : -errno;
    // A missing parent or target counts as done, so deleting the same folder twice returns 0 both
    // times.
    if (rc == -ENOENT) return 0;
    if (rc < 0)
        std::printf("DB: %s on the drive at %s was not deleted whole: %s\n", folder.c_str(), root != nullptr ? root : "",
                    orv_drive_refusal(rc));
    return rc;
}

bool db_drive_sync_folder(const char *root, const std::string &folder) {
    const orv::UniqueFd fd(orv_drive_open_folder(root, folder.c_str(), ORV_DRIVE_FOLDER_EXISTING));
    return fd.get() >= 0 && fsync(fd.get()) == 0;
}

// Accepts only a rel that starts with "/" and passes db_is_contained_path, then joins it to root.
// AT_SYMLINK_NOFOLLOW makes a link in the last place fail S_ISREG. Without st, the result goes
// into a local struct.
bool db_drive_is_file(const char *root, const char *rel, struct stat *st) {
    if (root == nullptr || rel == nullptr || rel[0] != '/' || !db_is_contained_path(rel)) return false;
    std::string name;
    const orv::UniqueFd folder(openParent(root, std::string(root) + rel, &name));
    struct stat own {};
    struct stat &info = st != nullptr ? *st : own;
    return folder.get() >= 0 && fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

std::string db_drive_root_of_ddb(std::string_view ddb_path) {
    const std::string tail = std::string("/") + DB_DDB_FOLDER + "/" + DB_DDB_FILE;
    // Refuses a path that is only the tail, which would give an empty root that looks like the
    // failure value. For example, "/mnt/a" followed by the tail gives "/mnt/a".
    if (!ddb_path.ends_with(tail) || ddb_path.size() == tail.size()) return {};
    return std::string(ddb_path.substr(0, ddb_path.size() - tail.size()));
}

// Only the folder part is checked, so any file name fits. A WAL or journal file beside the
// database maps to the same root as the database itself.
std::string db_drive_root_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    const std::string folder = std::string("/") + DB_DDB_FOLDER;
    const std::string_view parent = path.substr(0, slash);
    if (!parent.ends_with(folder) || parent.size() == folder.size()) return {};
    return std::string(parent.substr(0, parent.size() - folder.size()));
}

int db_drive_open_database_file(const char *path) {
    return openDatabaseFile(path, O_RDONLY);
}

int db_drive_look_database_file(const char *path) {
    // Reports only whether the open succeeded. The O_PATH descriptor is closed at once and never
    // read.
    const int fd = openDatabaseFile(path, O_PATH);
    if (fd < 0) return fd;
    close(fd);
    return 0;
}
