// The query runner, table reads and prepared statements.
#include "db/connect/db_query.h"

#include "db/connect/db_connection_internal.h"
#include "db/connect/db_ldb_memory.h"
#include "db/drives/db_paths.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Counts the first try too. With 2, the loop in db_run_query_on_con tries once more at most, and
// it returns the second result whatever it is.
constexpr int kRunTries = 2;
// The number of opens withOpenTries makes while the open gives DBRC_CONNECT_ERROR. Any other
// failure of the open ends the loop at once.
constexpr int kRunQueryOpenTries = 6;
constexpr int kSelectOpenTries = 5;
// Used only by db_wrap_sqlite3_prepare_v2. Nothing else in this file retries a prepare.
constexpr int kPrepareTries = 50;

// Returns: the connection's synchronous setting, or -1 when it cannot be read.
int synchronousLevel(sqlite3 *con) {
    // The finalize below runs on both paths, including when the prepare failed and left stmt null.
    sqlite3_stmt *stmt = nullptr;
    // -1 stands for "not read", and restoreSynchronous then leaves the connection's setting alone.
    int level = -1;
    if (sqlite3_prepare_v2(con, "PRAGMA synchronous;", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        level = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return level;
}

void restoreSynchronous(sqlite3 *con, int level) {
    if (level < 0) return;
    char pragma[40];
    snprintf(pragma, sizeof pragma, "PRAGMA synchronous=%d;", level);
    db_detail::execPlain(con, pragma);
}

// One try of the runner. Returns: the mapped result.
dbRtnCode runOnce(sqlite3 *con, const char *query, bool fast_write) {
    // Read before anything runs. When the caller already holds a transaction, a failure below must
    // not roll back the caller's earlier statements.
    const bool callersTransaction = sqlite3_get_autocommit(con) == 0;
    int savedLevel = -1;
    int rc = SQLITE_OK;
    if (fast_write) {
        // The level is saved before the switch so it can be put back. When the switch itself
        // fails, the query does not run and rc carries that failure.
        savedLevel = synchronousLevel(con);
        rc = db_detail::execPlain(con, "PRAGMA synchronous=NORMAL;");
    }
    if (rc == SQLITE_OK) rc = db_detail::execPlain(con, query);
    // The result is mapped before the ROLLBACK and the restore run on con, so that those later
    // statements do not change what is reported.
    const dbRtnCode result = db_interpret_sqlite_rc(rc, con, query, nullptr);
    // A batch that stopped between its BEGIN and its COMMIT would leave its transaction open,
    // and its second try would fail on the BEGIN.
    if (rc != SQLITE_OK && !callersTransaction && sqlite3_get_autocommit(con) == 0)
        db_detail::execPlain(con, "ROLLBACK;");
    // Runs on failure as well as on success, so a fast write never leaves the connection at NORMAL
    // when its old level could be read.
    restoreSynchronous(con, savedLevel);
    return result;
}

// Each failed open is closed before the next try, so no handle is left behind. When the last try
// still gives -6, that -6 is returned. Example: 6 tries that all give -6 make 6 waits of
// db_sleep(1) and return -6.
template <typename Run> dbRtnCode withOpenTries(const char *path, int tries, Run run) {
    sqlite3 *con = nullptr;
    dbRtnCode opened = DBRC_CONNECT_ERROR;
    for (int i = 0; i < tries; ++i) {
        opened = db_open_connection(path, &con);
        if (opened != DBRC_CONNECT_ERROR) break;
        db_close_connection(con);
        con = nullptr;
        db_sleep(1);
    }
    // An open that failed for any other reason has no connection to run on, so its code goes back
    // to the caller.
    if (opened != DBRC_OK) return opened;
    const dbRtnCode result = run(con);
    db_close_connection(con);
    return result;
}

} // namespace

dbRtnCode db_run_query_on_con(sqlite3 *con, const char *query, const char *dev_root, bool fast_write) {
    if (con == nullptr || query == nullptr) return DBRC_DB_NOT_FOUND;
    // Trace with a full drive and dev_root set. Try 1 gives DBRC_DB_FULL, so the reserve is
    // released and the runner waits. Try 2 hits attempt == kRunTries and returns its result,
    // whether it succeeded or failed.
    for (int attempt = 1;; ++attempt) {
        const dbRtnCode result = runOnce(con, query, fast_write);
        if (attempt == kRunTries) return result;
        // Without dev_root there is no reserve to release, so a full drive or a memory failure
        // returns at once.
        if ((result == DBRC_MEM_ERROR || result == DBRC_DB_FULL) && dev_root != nullptr) {
            // The reserve gives SQLite room to finish its journal on a full drive.
            db_detail::releaseReserve(db_reserve_file_path(dev_root));
            db_sleep(1);
        } else if (result == DBRC_FILE_IO_ERROR) {
            db_sleep(1);
        } else {
            return result;
        }
    }
}

dbRtnCode db_run_query(const char *dbPath, const char *query, const char *dev_root, bool fast_write) {
    // Unlike the runner's -1 for a null connection, a null path gives DBRC_DB_ERROR.
    if (dbPath == nullptr) return DBRC_DB_ERROR;
    // As the runner runs a failed text again, a text that met the card's failure runs again on
    // the copy in memory.
    return db_ldb_redo_on_copy([&] {
        // The open, the run and the close all sit inside the redo callback. A redo therefore opens
        // a fresh connection instead of reusing one.
        return withOpenTries(dbPath, kRunQueryOpenTries,
                             [&](sqlite3 *con) { return db_run_query_on_con(con, query, dev_root, fast_write); });
    });
}

dbRtnCode db_run_select_on_con(sqlite3 *con, const char *query, DbList *list) {
    if (con == nullptr || query == nullptr || list == nullptr) return DBRC_DB_NOT_FOUND;
    // Only a table made by sqlite3_get_table goes to sqlite3_free_table. A list built cell by cell
    // with plain malloc (is_sqlite false) is not freed here.
    if (list->is_sqlite)
        sqlite3_free_table(list->results);
    list->results = nullptr;
    list->rows = 0;
    list->cols = 0;
    // Set before the read, because whatever sqlite3_get_table leaves in results is SQLite's to
    // free.
    list->is_sqlite = true;
    char *errmsg = nullptr;
    const int rc = sqlite3_get_table(con, query, &list->results, &list->rows, &list->cols, &errmsg);
    // The error text is dropped here. The mapping below gets con and query instead.
    sqlite3_free(errmsg);
    // On failure the list is left empty, with 0 rows and 0 columns, so callers never see a partial
    // table.
    if (rc != SQLITE_OK) {
        sqlite3_free_table(list->results);
        list->results = nullptr;
        list->rows = 0;
        list->cols = 0;
    }
    return db_interpret_sqlite_rc(rc, con, query, nullptr);
}

dbRtnCode db_run_select(const char *db_path, const char *query, DbList *list) {
    if (db_path == nullptr) return DBRC_DB_ERROR;
    return withOpenTries(db_path, kSelectOpenTries,
                         [&](sqlite3 *con) { return db_run_select_on_con(con, query, list); });
}

DbList *db_get_query_list(const char *db_path, const char *query) {
    DbList *list = db_create_list();
    // The select's result is ignored. A failed query gives an empty list, not a null one.
    if (list != nullptr) db_run_select(db_path, query, list);
    return list;
}

DbList *db_get_query_list_on_connection(sqlite3 *con, const char *query) {
    DbList *list = db_create_list();
    if (list != nullptr) db_run_select_on_con(con, query, list);
    return list;
}

int db_wrap_sqlite3_prepare_v2(sqlite3 *db, const char *zSql, int nByte, sqlite3_stmt **ppStmt, const char **pzTail) {
    int rc = SQLITE_PROTOCOL;
    for (int attempt = 1; attempt <= kPrepareTries; ++attempt) {
        rc = sqlite3_prepare_v2(db, zSql, nByte, ppStmt, pzTail);
        // Masking with 0xFF strips the extended code, so every SQLITE_PROTOCOL variant is retried.
        // After 50 tries the last code is returned as it is.
        if ((rc & 0xFF) != SQLITE_PROTOCOL) break;
        printf("DB: Locking Protocol retry %d\n", attempt);
        // The wait grows with each try and adds 0 to 7 at random. Example: try 3 waits between 6
        // and 13.
        db_sleep((db_detail::threadRandom() & 7) + 2 * static_cast<u32>(attempt));
    }
    return rc;
}

int db_int_stmt_query(sqlite3 *con, const char *query, int params_c, const s64 *params_a, sqlite3_stmt **p_stmt) {
    if (p_stmt == nullptr) return SQLITE_MISUSE;
    *p_stmt = nullptr;
    if (con == nullptr || query == nullptr || params_c < 0 || (params_c > 0 && params_a == nullptr))
        return SQLITE_MISUSE;
    sqlite3_stmt *stmt = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(con, query, -1, &stmt, nullptr);
    // A successful prepare that yields no statement (empty text or only a comment) is reported as
    // SQLITE_MISUSE.
    if (rc != SQLITE_OK || stmt == nullptr) {
        sqlite3_finalize(stmt);
        return rc != SQLITE_OK ? rc : SQLITE_MISUSE;
    }
    for (int i = 0; i < params_c; ++i) {
        // SQLite parameters are numbered from 1, so params_a[0] binds to ?1.
        rc = sqlite3_bind_int64(stmt, i + 1, params_a[i]);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return rc;
        }
    }
    *p_stmt = stmt;
    return sqlite3_step(stmt);
}
