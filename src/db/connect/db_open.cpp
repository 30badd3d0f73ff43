// Opening and closing connections, each with the library's policy.
#include "db/text/db_collation.h"
#include "db/connect/db_connection_internal.h"
#include "db/drives/db_drive_fs.h"
#include "db/connect/db_drive_journal.h"
#include "db/connect/db_drive_policy.h"
#include "db/connect/db_drive_vfs.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_ldb_memory.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/text/db_unaccent.h"
#include "sys/proc/globals.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr const char *kConnectQuery = "Connection Request";

int traceStatement(unsigned type, void *, void *statement, void *text) {
    if (type != SQLITE_TRACE_STMT || statement == nullptr) return 0;
    auto *stmt = static_cast<sqlite3_stmt *>(statement);
    const auto *sql = static_cast<const char *>(text);
    // Statements run inside triggers and FTS3 arrive as "-- ..." comments; others with their
    // parameters filled in.
    const bool inner = sql != nullptr && std::string_view(sql).starts_with("--");
    if (!inner) db_detail::restartStatementClock();
    if (!print_queries) return 0;
    if (inner) {
        db_trace_fnc(sqlite3_db_handle(stmt), sql);
        return 0;
    }
    char *expanded = sqlite3_expanded_sql(stmt);
    db_trace_fnc(sqlite3_db_handle(stmt), expanded != nullptr ? expanded : sql);
    sqlite3_free(expanded);
    return 0;
}

// The policy every connection gets before its first statement.
int applyPolicy(sqlite3 *con, db_detail::ConnKind kind) {
    sqlite3_extended_result_codes(con, 1);
    sqlite3_busy_handler(con, db_busy_handler, nullptr);
    sqlite3_collation_needed(con, nullptr, db_collation_reg);
    // The full-text triggers write SongSearch, a virtual table, which needs a trusted schema.
    sqlite3_db_config(con, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, nullptr);
    // Drives may be pulled at any moment: their commits reach the medium before they return.
    const char *pragmas = kind == db_detail::ConnKind::drive ? "PRAGMA temp_store=MEMORY; PRAGMA synchronous=FULL;"
                                                             : "PRAGMA temp_store=MEMORY;";
    int rc = kind == db_detail::ConnKind::drive ? db_detail::applyDrivePolicy(con) : SQLITE_OK;
    if (rc == SQLITE_OK) rc = db_detail::execPlain(con, pragmas);
    if (rc == SQLITE_OK && kind == db_detail::ConnKind::local) rc = db_register_tokenizer(con);
    // After the set-up, so that the log shows the caller's statements. A drive connection's
    // statements start its time bound's clock.
    if (print_queries || kind == db_detail::ConnKind::drive)
        sqlite3_trace_v2(con, SQLITE_TRACE_STMT, traceStatement, nullptr);
    return rc;
}

// Returns: false when path lies in a drive's database folder (the database, or one built beside
// it) and that folder is no real folder on the drive (a line says so).
bool driveFolderUsable(const char *path) {
    const std::string root = db_drive_root_of(path);
    if (root.empty()) return true;
    const std::string_view p(path);
    return db_drive_folder_ok(root.c_str(), std::string(p.substr(0, p.rfind('/'))).c_str(),
                              ORV_DRIVE_FOLDER_PRESENT);
}

// Returns: false when something other than a regular file of the drive stands in the place of
// the drive database at path (a link on the way, a device node, a pipe): SQLite follows no link
// there, but would open a device or a pipe as a database. A line names it. A missing file is
// SQLite's to make or to report. The file is only looked at: this process's other connections to
// it keep their locks.
bool driveFileUsable(const char *path) {
    const int looked = db_drive_look_database_file(path);
    return looked == 0 || looked == -ENOENT;
}

} // namespace

namespace db_detail {

int damageCode(int rc, sqlite3 *con) {
    if ((rc & 0xFF) != SQLITE_ERROR || con == nullptr) return rc;
    return std::string_view(sqlite3_errmsg(con)) == "unsupported file format" ? SQLITE_NOTADB : rc;
}

bool releaseReserve(const std::string &reserve_path) {
    // Deleted through the drive's real database folder only.
    const std::string root = db_drive_root_of(reserve_path);
    if (root.empty() || db_drive_unlink(root.c_str(), reserve_path) != 0) return false;
    printf("DB: reserve file released: %s\n", reserve_path.c_str());
    return true;
}

bool isFull(int rc, sqlite3 *con) {
    const int primary = rc & 0xFF;
    if (primary == SQLITE_FULL || rc == SQLITE_IOERR_SHMSIZE) return true;
    return primary == SQLITE_IOERR && con != nullptr && sqlite3_system_errno(con) == ENOSPC;
}

bool isDamage(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

ConnKind kindOfPath(const char *path) {
    return std::string_view(path).ends_with("local.db") ? ConnKind::local : ConnKind::drive;
}

int execPlain(sqlite3 *con, const char *sql) {
    return sqlite3_exec(con, sql, nullptr, nullptr, nullptr);
}

dbRtnCode openConnection(const char *path, sqlite3 **con, bool create, ConnKind kind, int *raw_rc) {
    int ignored = SQLITE_OK;
    int &raw_result = raw_rc != nullptr ? *raw_rc : ignored;
    raw_result = SQLITE_MISUSE;
    if (path == nullptr || con == nullptr) return DBRC_DB_ERROR;
    *con = nullptr;
    if (kind == ConnKind::drive && (!driveFolderUsable(path) || !driveFileUsable(path))) {
        raw_result = SQLITE_CANTOPEN;
        return DBRC_FILE_IO_ERROR;
    }
    sqlite3 *raw = nullptr;
    // A drive database is a stranger's: a link in its place (to local.db, to any file) is not
    // opened; SQLite opens its journal and log files without following links too. Its files
    // are opened through the drive VFS, which lets SQLite touch this database and its side
    // files only (URIs so that the local database can be attached through the default VFS).
    const bool drive = kind == ConnKind::drive;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0) |
                      (drive ? SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_URI : 0);
    // Side files someone else left are damage, before SQLite reads them.
    if (drive) {
        if (const std::string foreign = foreignSideFile(path); !foreign.empty()) {
            printf("DB: The device database was left by another writer: %s\n", foreign.c_str());
            raw_result = SQLITE_CORRUPT;
            return db_interpret_sqlite_rc(SQLITE_CORRUPT, nullptr, kConnectQuery, path);
        }
    }
    const std::string grant = drive ? driveVfsGrant(path) : std::string();
    if (drive && grant.empty()) {
        raw_result = SQLITE_CANTOPEN;
        return db_interpret_sqlite_rc(SQLITE_CANTOPEN, nullptr, kConnectQuery, path);
    }
    // Once the card has failed, local.db is the copy in memory for the rest of the run.
    const bool card = kind == ConnKind::local && isLocalDatabasePath(path);
    const bool copy = card && db_ldb_in_memory();
    const int opened =
        copy ? openMemoryCopy(&raw, flags) : sqlite3_open_v2(path, &raw, flags, drive ? driveVfsName() : nullptr);
    raw_result = opened;
    // SQLite opens a file it may not write read-only without a word: the card is then
    // write-protected as surely as when the open fails for the medium.
    if (card && !copy &&
        ((opened == SQLITE_OK && sqlite3_db_readonly(raw, "main") == 1) ||
         (opened != SQLITE_OK && isMediumFailure(opened, nullptr) && (create || db_is_file(path))))) {
        sqlite3_close_v2(raw);
        if (db_ldb_use_memory(opened == SQLITE_OK ? "local.db opens read-only" : sqlite3_errstr(opened)))
            return openConnection(path, con, create, kind, raw_rc);
        return db_interpret_sqlite_rc(opened == SQLITE_OK ? SQLITE_READONLY : opened, nullptr, kConnectQuery, path);
    }
    if (opened != SQLITE_OK) {
        sqlite3_close_v2(raw);
        driveVfsRevoke(grant);
        return db_interpret_sqlite_rc(opened, nullptr, kConnectQuery, path);
    }
    driveVfsKeep(raw, grant);
    if (!registerConnection(raw, path, kind)) {
        db_close_connection(raw);
        return DBRC_MEM_ERROR;
    }
    if (card && !copy) guardCardCommits(raw);
    int policy = applyPolicy(raw, kind);
    // On a full drive the first statement finds no room for the shared-memory index or the log:
    // the drive's reserve file beside its database is released once for them.
    if (kind == ConnKind::drive && isFull(policy, raw)) {
        const std::string_view text(path);
        const std::size_t slash = text.rfind('/');
        if (slash != std::string_view::npos &&
            releaseReserve(std::string(text.substr(0, slash + 1)) + DB_RESERVE_FILE))
            policy = applyPolicy(raw, kind);
    }
    raw_result = damageCode(policy, raw);
    if (card && !copy && isMediumFailure(raw_result, raw)) {
        db_close_connection(raw);
        if (db_ldb_use_memory(sqlite3_errstr(raw_result))) return openConnection(path, con, create, kind, raw_rc);
        return db_interpret_sqlite_rc(raw_result, nullptr, kConnectQuery, path);
    }
    const dbRtnCode result = db_interpret_sqlite_rc(raw_result, raw, kConnectQuery, path);
    if (result != DBRC_OK) {
        db_close_connection(raw);
        return result;
    }
    *con = raw;
    return DBRC_OK;
}

} // namespace db_detail

dbRtnCode db_open_connection(const char *db_path, sqlite3 **db_con) {
    if (db_path == nullptr || db_con == nullptr) return DBRC_DB_ERROR;
    return db_detail::openConnection(db_path, db_con, false, db_detail::kindOfPath(db_path));
}

dbRtnCode db_create_connection(const char *db_path, sqlite3 **db_con) {
    if (db_path == nullptr || db_con == nullptr) return DBRC_DB_ERROR;
    return db_detail::openConnection(db_path, db_con, true, db_detail::kindOfPath(db_path));
}

dbRtnCode db_close_connection(sqlite3 *db_con) {
    if (db_con == nullptr) return DBRC_OK;
    db_detail::unregisterConnection(db_con);
    const int closed = sqlite3_close_v2(db_con);
    db_detail::driveVfsRelease(db_con);
    return db_interpret_sqlite_rc(closed, nullptr, "Connection Close", nullptr);
}

dbRtnCode db_attach_local_db(sqlite3 *ddb_con, const char *ddb_dev_root) {
    if (ddb_con == nullptr) return DBRC_DB_NOT_FOUND;
    if (db_detail::allowLocalTriggers(ddb_con) != SQLITE_OK) return DBRC_FILE_IO_ERROR;
    // The local database is the unit's own file: it is opened through the default VFS.
    const std::string ldb = db_get_ldb_path();
    const db_detail::ConnSnapshot snapshot = db_detail::snapshotOf(ddb_con);
    const bool drive = snapshot.found && !snapshot.local;
    const std::string name = db_ldb_in_memory() ? db_detail::memoryCopyUri()
                             : drive            ? db_detail::driveVfsBaseUri(ldb)
                                                : ldb;
    char *attach = sqlite3_mprintf("ATTACH DATABASE '%q' AS ldb;", name.c_str());
    if (attach == nullptr) return DBRC_MEM_ERROR;
    const dbRtnCode result = db_run_query_on_con(ddb_con, attach, ddb_dev_root, false);
    sqlite3_free(attach);
    if (result != DBRC_OK) return result;
    db_register_tokenizer(ddb_con);
    db_detail::markAttached(ddb_con);
    return result;
}
