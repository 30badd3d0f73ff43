// The local database at library start: made, upgraded, remade or moved aside until it is at
// the version the program needs.
#include "db/connect/db_connection_internal.h"
#include "db/connect/db_fs.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema_internal.h"
#include "sys/proc/verbose.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Probe {
    enum Kind { version, damaged, unreadable } kind;
    u32 value;         // the version, for kind version
    dbRtnCode result;  // the mapped failure, for kind unreadable
};

// Returns: the quick check's verdict: SQLITE_OK when it answered "ok", SQLITE_CORRUPT when it
// found faults, else the failure that kept it from answering.
int quickCheck(sqlite3 *con) {
    sqlite3_stmt *stmt = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(con, "PRAGMA quick_check;", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto *first = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            rc = first != nullptr && std::strcmp(first, "ok") == 0 ? SQLITE_OK : SQLITE_CORRUPT;
        }
    }
    sqlite3_finalize(stmt);
    return db_detail::damageCode(rc, con);
}

Probe probe(const std::string &path) {
    sqlite3 *con = nullptr;
    int raw = SQLITE_OK;
    const dbRtnCode opened = db_detail::openConnection(path.c_str(), &con, false, db_detail::ConnKind::local, &raw);
    if (opened != DBRC_OK) return {db_detail::isDamage(raw) ? Probe::damaged : Probe::unreadable, 0, opened};
    u32 version = 0;
    int rc = db_detail::readUserVersion(con, &version);
    if (rc == SQLITE_OK) rc = quickCheck(con);
    const dbRtnCode result = db_interpret_sqlite_rc(rc, con, "PRAGMA quick_check;", nullptr);
    db_close_connection(con);
    if (rc == SQLITE_OK) return {Probe::version, version, DBRC_OK};
    return {db_detail::isDamage(rc) ? Probe::damaged : Probe::unreadable, 0, result};
}

dbRtnCode finishAtVersion(const std::string &path) {
    if (verbose) printf("DB: Valid local database found - DB schema version is %i\n", DB_LDB_VERSION);
    sqlite3 *con = nullptr;
    if (db_open_connection(path.c_str(), &con) == DBRC_OK) {
        // An index left in the old order only sorts some rows wrongly; the next start tries again.
        db_detail::checkCollationStamp(con);
        db_close_connection(con);
    }
    return DBRC_OK;
}

// A database that could not be upgraded goes aside under a free name; when no name is free or
// the rename fails, it is deleted, so that the unit still starts.
void moveAsideOrDelete(const std::string &path) {
    const std::string aside = db_move_aside(path, "old");
    if (!aside.empty()) {
        printf("DB: Moved the local database aside to %s\n", aside.c_str());
        return;
    }
    printf("DB: Could not move the local database aside; deleting it\n");
    db_delete_with_companions(path);
}

[[noreturn]] void giveUp(const char *line) {
    printf("%s\n", line);
    fflush(stdout);
    raise(SIGABRT);
    abort();
}

} // namespace

bool db_ldb_schema_update(u32 dbFileVersion) {
    sqlite3 *con = nullptr;
    if (db_open_connection(db_get_ldb_path().c_str(), &con) != DBRC_OK) return false;
    const bool updated = db_schema_update(con, nullptr, "ldb", dbFileVersion, DB_LDB_VERSION);
    db_close_connection(con);
    return updated;
}

dbRtnCode db_check_ldb_version() {
    const std::string path = db_get_ldb_path();
    bool fresh = false;
    bool created = true;
    if (!db_is_file(path.c_str())) {
        printf("DB: Creating new local database\n");
        created = db_create_ldb() == DBRC_OK;
        fresh = true;
    }
    for (;;) {
        if (!created) giveUp("DB: Error creating local DB.");
        const Probe p = probe(path);
        if (p.kind == Probe::damaged) {
            if (fresh) giveUp("DB: Error creating local DB.");
            const std::string aside = db_move_aside(path, "corrupt");
            if (aside.empty()) giveUp("DB: Error creating local DB.");
            printf("DB: Local database is damaged; moved it to %s and creating a new one\n", aside.c_str());
            created = db_create_ldb() == DBRC_OK;
            fresh = true;
            continue;
        }
        if (p.kind == Probe::unreadable) {
            printf("DB: Error reading local DB version. rc = %i\n", p.result);
            return p.result;
        }
        if (p.value == DB_LDB_VERSION) return finishAtVersion(path);
        if (verbose) printf("DB: Local database needs to be updated...\n");
        if (db_ldb_schema_update(p.value)) continue;
        if (fresh) giveUp("DB: Failed to update a fresh database to the latest schema!");
        // The local database is rebuilt from the drives, so a new one loses only the play
        // queue and the settings; the old file is kept beside it for whoever wants them back.
        printf("DB: Failed to update local database.  Creating a new one...\n");
        moveAsideOrDelete(path);
        created = db_create_ldb() == DBRC_OK;
        fresh = true;
    }
}
