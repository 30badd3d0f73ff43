// Connections, transactions, statement helpers and the refresh broadcast of the play queue.
#include "db/queue/db_rbox_internal.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msg.h"
#include "sys/msg/msgvocab.h"

#include <cstdio>
#include <string>

namespace db_rbox_detail {

// A given connection is borrowed and never closed. With none given, the local database is opened
// and owned, and if that fails con_ stays null.
RboxCon::RboxCon(sqlite3 *given) : con_(given), owned_(false) {
    if (con_ != nullptr) return;
    const std::string ldb = db_get_ldb_path();
    if (db_open_connection(ldb.c_str(), &con_) == DBRC_OK) {
        owned_ = true;
    } else {
        con_ = nullptr;
    }
}

RboxCon::~RboxCon() {
    if (owned_) db_close_connection(con_);
}

// A transaction begins only when the connection is in autocommit mode. Inside a caller's
// transaction the object joins it, and commit then returns DBRC_OK without committing.
RboxTxn::RboxTxn(sqlite3 *con) : con_(con), began_(DBRC_OK), own_(false) {
    if (con_ == nullptr) {
        began_ = DBRC_DB_NOT_FOUND;
    } else if (sqlite3_get_autocommit(con_) != 0) {
        began_ = db_run_query_on_con(con_, "BEGIN IMMEDIATE;", nullptr, false);
        own_ = began_ == DBRC_OK;
    }
}

// An owned transaction still open at destruction is rolled back, so an early return undoes partial
// writes.
RboxTxn::~RboxTxn() {
    if (own_ && sqlite3_get_autocommit(con_) == 0) db_run_query_on_con(con_, "ROLLBACK;", nullptr, false);
}

dbRtnCode RboxTxn::commit() {
    if (began_ != DBRC_OK) return began_;
    if (!own_) return DBRC_OK;
    const dbRtnCode result = db_run_query_on_con(con_, "COMMIT;", nullptr, false);
    // Clearing own_ after a successful COMMIT keeps the destructor from rolling back.
    if (result == DBRC_OK) own_ = false;
    return result;
}

dbRtnCode exec(sqlite3 *con, const char *sql) {
    if (sql == nullptr) return DBRC_DB_ERROR;
    return db_run_query_on_con(con, sql, nullptr, false);
}

// More than one row still counts as success; value is 0 when nothing was read.
dbRtnCode readU32(sqlite3 *con, const char *sql, u32 *value) {
    *value = 0;
    if (sql == nullptr) return DBRC_DB_ERROR;
    const dbRtnCode result = db_read_u32_on_con(con, sql, value);
    return result == DBRC_TOO_MUCH_DATA ? DBRC_OK : result;
}

// Collects column 0 of every row and returns true only when stepping reached SQLITE_DONE. Rows
// pushed before an error stay in ids while false is returned.
bool readIds(sqlite3 *con, const char *sql, std::vector<u32> *ids) {
    ids->clear();
    if (con == nullptr || sql == nullptr) return false;
    sqlite3_stmt *raw = nullptr;
    if (db_wrap_sqlite3_prepare_v2(con, sql, -1, &raw, nullptr) != SQLITE_OK) return false;
    const DbStmt stmt(raw);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
        ids->push_back(static_cast<u32>(sqlite3_column_int64(raw, 0)));
    return rc == SQLITE_DONE;
}

// Writes positions[i] to ids[i] in one transaction, so positions needs at least as many elements
// as ids. The first failing row returns early, and the RboxTxn destructor rolls back the rows
// already written.
dbRtnCode writePositions(sqlite3 *con, const std::vector<u32> &ids, const std::vector<u32> &positions,
                         const char *update_sql) {
    RboxTxn txn(con);
    if (txn.began() != DBRC_OK) return txn.began();
    sqlite3_stmt *raw = nullptr;
    const int prepared = db_wrap_sqlite3_prepare_v2(con, update_sql, -1, &raw, nullptr);
    const DbStmt stmt(raw);
    if (prepared != SQLITE_OK) {
        std::printf("Error preparing statement: sql_rc = %i\n", prepared);
        return db_interpret_sqlite_rc(prepared, con, update_sql, nullptr);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (sqlite3_bind_int64(raw, 1, positions[i]) != SQLITE_OK ||
            sqlite3_bind_int64(raw, 2, ids[i]) != SQLITE_OK)
            return DBRC_DB_ERROR;
        const int rc = sqlite3_step(raw);
        // The statement is reset before the check so that it can be rebound for the next row.
        sqlite3_reset(raw);
        if (rc != SQLITE_DONE) return db_interpret_sqlite_rc(rc, con, update_sql, nullptr);
    }
    return txn.commit();
}

void refresh() {
    msg m{};
    msg_stuff_sysex(&m, mRefreshScreenData, REFRESH_RBOX);
    // The library does not take this broadcast, so a short limit only guards against a full queue.
    q_put(nullptr, &m, Q_PRIORITY, 100);
}

} // namespace db_rbox_detail
