// The drive's identity.
#include "db/scan/db_scan_internal.h"

#include "db/drives/db_paths.h"

#include <sys/stat.h>

namespace db_scan_detail {

// Records the drive root and its database folder, and their identities at the start; a null root
// becomes an empty path, which never gets a found identity.
DriveIdentity::DriveIdentity(const char *dev_root)
    : root_(dev_root != nullptr ? dev_root : ""), database_(root_ + "/" + DB_DDB_FOLDER), rootId_(of(root_)),
      databaseId_(of(database_)) {}

// stat follows links. An empty path or a failed stat returns the empty Id.
DriveIdentity::Id DriveIdentity::of(const std::string &path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

// True only when both folders were found at the start and now, with unchanged device and inode
// numbers; a remounted drive or a replaced folder reads as changed.
bool DriveIdentity::same() const {
    const Id root = of(root_), database = of(database_);
    return rootId_.ok && databaseId_.ok && root.ok && database.ok && root.dev == rootId_.dev &&
           root.ino == rootId_.ino && database.dev == databaseId_.dev && database.ino == databaseId_.ino;
}

} // namespace db_scan_detail
