// Schema scripts: reading them from the resource folder, running them, and the step loop.
#include "db/connect/db_connection.h"
#include "db/connect/db_connection_internal.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema_internal.h"

#include "platform/appdirs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above any schema script; a larger file is not one.
constexpr std::size_t kMaxScriptBytes = 16u << 20;

// Owns one descriptor and closes it when it goes out of scope. Copying is deleted so the
// descriptor is never closed twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads the whole file; the string keeps the terminating zero SQLite reads up to.
// Returns: false with errno set when it cannot be read.
bool readScript(const std::string &path, std::string *text) {
    // fd is closed by Fd on every return below, including the failures that set errno.
    const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return false;
    // Directories, devices and files over 16 MiB (16u << 20 = 16777216 bytes) are refused before
    // anything is read. EINVAL is set for them, which runScript reports as not missing.
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxScriptBytes) {
        errno = EINVAL;
        return false;
    }
    text->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        // End of file ends the read. text.c_str() then supplies the terminating zero that SQLite
        // reads up to.
        if (n == 0) return true;
        if (n < 0) {
            // A read cut by a signal is retried, not counted as a failure.
            if (errno == EINTR) continue;
            return false;
        }
        // The limit is checked again while reading, because the file can grow after fstat.
        if (text->size() + static_cast<std::size_t>(n) > kMaxScriptBytes) {
            errno = EINVAL;
            return false;
        }
        text->append(buffer, static_cast<std::size_t>(n));
    }
}

// A fault in the script or the file counts as a broken step. Every other code, including ones not
// listed here, counts as transient.
bool isTransient(dbRtnCode result) {
    switch (result) {
    case DBRC_DB_NOT_FOUND: // an SQL error in the script
    case DBRC_BAD_QUERY:
    case DBRC_FILE_IO_ERROR: // a damaged (or read-only) file
        return false;
    default:
        return true;
    }
}

} // namespace

namespace db_detail {

ScriptRun runScript(sqlite3 *con, const char *script_filename, const char *dev_root, bool fast_write) {
    const std::string folder = platform_resource_dir();
    // A null name or an unknown resource folder is reported as a missing file, so the step loop
    // ends with UpgradeEnd::missing.
    if (script_filename == nullptr || folder.empty()) return {DBRC_FILE_IO_ERROR, true};
    std::string text;
    const std::string path = folder + "/db/" + script_filename;
    if (!readScript(path, &text)) {
        const int error = errno;
        printf("DB: Error -- could not read the script %s: %s\n", path.c_str(), std::strerror(error));
        // Only ENOENT counts as missing. A file refused by type or size returns
        // DBRC_FILE_IO_ERROR, which upgradeSchema treats as broken.
        return {DBRC_FILE_IO_ERROR, error == ENOENT};
    }
    return {db_run_query_on_con(con, text.c_str(), dev_root, fast_write), false};
}

int readUserVersion(sqlite3 *con, u32 *version) {
    *version = 0;
    sqlite3_stmt *stmt = nullptr;
    // *version has already been set to 0, so any failure here leaves it at 0.
    int rc = db_wrap_sqlite3_prepare_v2(con, "PRAGMA user_version;", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            *version = static_cast<u32>(sqlite3_column_int64(stmt, 0));
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return damageCode(rc, con);
}

UpgradeOutcome upgradeSchema(sqlite3 *con, const char *dev_root, const char *prefix, u32 from, u32 target) {
    // The newer check comes first. With target 52, from 53 gives newer, from 38 gives too_old, and
    // from 52 runs no step and gives done.
    if (from > target) {
        printf("DB: Database schema is newer than application code version.\n");
        return {UpgradeEnd::newer, {}};
    }
    if (from < DB_OLDEST_UPGRADED_VERSION) {
        printf("DB: Database schema is too old to update.\n");
        return {UpgradeEnd::too_old, {}};
    }
    // Each pass runs one step. From 48 to 52 the loop runs 48_to_49 through 51_to_52, four
    // scripts, and the first failure stops it.
    for (u32 version = from; version < target; ++version) {
        char name[64];
        snprintf(name, sizeof name, "%s_schema_update_%u_to_%u.sql", prefix, version, version + 1);
        printf("DB: Updating %s with script %s\n", prefix, name);
        const ScriptRun run = runScript(con, name, dev_root, false);
        if (run.missing) return {UpgradeEnd::missing, name};
        if (run.result != DBRC_OK) return {isTransient(run.result) ? UpgradeEnd::transient : UpgradeEnd::broken, name};
        u32 reached = 0;
        const int rc = readUserVersion(con, &reached);
        // A user_version that cannot be read after a successful script counts as transient, not
        // broken.
        if (rc != SQLITE_OK) return {UpgradeEnd::transient, name};
        // A script that ran but left user_version anywhere but version + 1 is broken; this keeps
        // the loop from counting a step it did not make.
        if (reached != version + 1) {
            printf("DB: Script %s left the schema at version %u\n", name, reached);
            return {UpgradeEnd::broken, name};
        }
    }
    return {UpgradeEnd::done, {}};
}

} // namespace db_detail

// Drops the missing flag; a caller here sees only the result code.
dbRtnCode db_run_script_on_con(sqlite3 *con, const char *script_filename, const char *dev_root, bool fast_write) {
    return db_detail::runScript(con, script_filename, dev_root, fast_write).result;
}

bool db_schema_update(sqlite3 *db_con, const char *dev_root, const char *db_prefix, u32 dbFileVersion,
                      u32 dbTargetVersion) {
    // A null connection or prefix fails before any step runs.
    if (db_con == nullptr || db_prefix == nullptr) return false;
    const db_detail::UpgradeOutcome outcome =
        db_detail::upgradeSchema(db_con, dev_root, db_prefix, dbFileVersion, dbTargetVersion);
    // A missing step is a failed upgrade like any other: the caller moves the database aside
    // and makes a new one. Stopping here would stop the unit at every start.
    if (outcome.end == db_detail::UpgradeEnd::missing)
        printf("app/resources is out of date.  Required file app/resources/db/%s not found or broken.\n",
               outcome.script.c_str());
    return outcome.end == db_detail::UpgradeEnd::done;
}
