// Batched commits and the drive's identity.
#include "db/scan/db_scan_internal.h"

#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"

#include <sys/stat.h>

namespace db_scan_detail {
namespace {
constexpr unsigned kBatchChanges = 100;
constexpr long kBatchAgeMs = 250;

long msSince(const timespec &start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}
} // namespace

void BatchCommit::begin() {
    if (open_ && sqlite3_get_autocommit(con_) == 0) return;
    // A failed statement may have ended the transaction under us; a new one starts then.
    open_ = db_run_query_on_con(con_, "BEGIN;", nullptr, false) == DBRC_OK;
    changes_ = 0;
    clock_gettime(CLOCK_MONOTONIC, &opened_);
}

void BatchCommit::tick() {
    ++changes_;
    if (changes_ >= kBatchChanges || msSince(opened_) >= kBatchAgeMs) flush();
}

dbRtnCode BatchCommit::flush() {
    if (!open_) return DBRC_OK;
    open_ = false;
    changes_ = 0;
    if (sqlite3_get_autocommit(con_) != 0) return DBRC_OK;
    const dbRtnCode result = db_run_query_on_con(con_, "COMMIT;", nullptr, false);
    if (result != DBRC_OK && sqlite3_get_autocommit(con_) == 0) db_run_query_on_con(con_, "ROLLBACK;", nullptr, false);
    return result;
}

DriveIdentity::DriveIdentity(const char *dev_root)
    : root_(dev_root != nullptr ? dev_root : ""), database_(root_ + "/" + DB_DDB_FOLDER), rootId_(of(root_)),
      databaseId_(of(database_)) {}

DriveIdentity::Id DriveIdentity::of(const std::string &path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

bool DriveIdentity::same() const {
    const Id root = of(root_), database = of(database_);
    return rootId_.ok && databaseId_.ok && root.ok && database.ok && root.dev == rootId_.dev &&
           root.ino == rootId_.ino && database.dev == databaseId_.dev && database.ino == databaseId_.ino;
}

} // namespace db_scan_detail
