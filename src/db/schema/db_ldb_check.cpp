// The local database at library start: made, upgraded, remade or moved aside until it is at
// the version the program needs.
#include "db/connect/db_connection_internal.h"
#include "db/connect/db_fs.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_carry_over.h"
#include "db/schema/db_schema_internal.h"
#include "sys/msg/notice.h"
#include "sys/msg/translate.h"
#include "sys/proc/verbose.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

std::string g_rebuild_notice;

// A database that could not be upgraded goes aside under a free name. One that cannot be moved
// (a write-protected or full card) stays as it is: deleting it instead would throw away what
// the DJ made, and a new one could not be written in its place either.
// Returns: where it went; empty when it stays.
std::string moveAside(const std::string &path, const char *tag) {
    const std::string aside = db_move_aside(path, tag);
    if (aside.empty()) {
        printf("DB: Could not move the local database aside (%s); it is kept as it is\n", std::strerror(errno));
        return aside;
    }
    if (std::strcmp(tag, "old") == 0) printf("DB: Moved the local database aside to %s\n", aside.c_str());
    else printf("DB: Local database is damaged; moved it to %s and creating a new one\n", aside.c_str());
    return aside;
}

// What the user knows the tables by; the interface shows them in its language.
const char *keptName(const std::string &table) {
    if (table == "Config") return sys_gettext_noop("settings");
    if (table == "Playlists") return sys_gettext_noop("playlists");
    if (table == "RBox") return sys_gettext_noop("the play queue");
    if (table == "Devices") return sys_gettext_noop("drives");
    if (table == "Songs") return sys_gettext_noop("songs");
    return nullptr;
}

// The new database takes what the old one aside holds in the columns both versions have.
void carryOver(const std::string &path, const std::string &aside) {
    sqlite3 *con = nullptr;
    if (db_open_connection(path.c_str(), &con) != DBRC_OK) return;
    // The stamp belongs to the indexes this program built; the new file's is the right one.
    const std::vector<DbCarried> carried = db_carry_over(con, aside, {"CollationStamp"});
    db_close_connection(con);
    std::vector<const char *> kept;
    for (const DbCarried &c : carried) {
        const char *name = keptName(c.table);
        if (name != nullptr) kept.push_back(name);
    }
    printf("DB: Kept from the old local database: %s\n", carried.empty() ? "nothing" : db_carried_line(carried).c_str());
    g_rebuild_notice = sys_notice(sys_notice_id::rebuilt) +
                       (kept.empty() ? sys_notice(sys_notice_id::nothing_kept)
                                     : sys_notice_list(sys_notice_id::kept, kept));
}

// A new database that cannot be made (a full, write-protected or failing card) leaves the
// library without one: the unit goes on without saving and says so, rather than stopping at
// every start.
dbRtnCode cannotMake(const char *line) {
    printf("%s\n", line);
    fflush(stdout);
    return DBRC_FILE_IO_ERROR;
}

} // namespace

std::string db_take_ldb_rebuild_notice() {
    std::string notice;
    notice.swap(g_rebuild_notice);
    return notice;
}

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
        if (!created) return cannotMake("DB: Error creating local DB.");
        const Probe p = probe(path);
        if (p.kind == Probe::damaged) {
            if (fresh) return cannotMake("DB: Error creating local DB.");
            if (moveAside(path, "corrupt").empty()) return DBRC_FILE_IO_ERROR;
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
        if (fresh) return cannotMake("DB: Failed to update a fresh database to the latest schema!");
        // The local database is rebuilt from the drives, so a new one loses only the play
        // queue and the settings; the old file is kept beside it for whoever wants them back.
        printf("DB: Failed to update local database.  Creating a new one...\n");
        const std::string aside = moveAside(path, "old");
        if (aside.empty()) return DBRC_FILE_IO_ERROR;
        created = db_create_ldb() == DBRC_OK;
        if (created) carryOver(path, aside);
        fresh = true;
    }
}
