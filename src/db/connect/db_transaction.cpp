// Transactions that roll back on every path but a commit.
#include "db/connect/db_transaction.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_query.h"

DbTransaction::DbTransaction(sqlite3 *con, const char *begin)
    : con_(con), began_(db_run_query_on_con(con, begin, nullptr, false)), open_(began_ == DBRC_OK) {}

DbTransaction::~DbTransaction() {
    // Checking autocommit skips the ROLLBACK when the transaction has already ended on con.
    if (open_ && sqlite3_get_autocommit(con_) == 0) db_run_query_on_con(con_, "ROLLBACK;", nullptr, false);
}

dbRtnCode DbTransaction::commit() {
    // Without an open transaction this returns the begin's failure, or DBRC_DB_ERROR when the
    // begin had succeeded (after a commit).
    if (!open_) return began_ != DBRC_OK ? began_ : DBRC_DB_ERROR;
    const dbRtnCode result = db_run_query_on_con(con_, "COMMIT;", nullptr, false);
    // A failed commit leaves open_ set, so the destructor rolls the transaction back.
    if (result == DBRC_OK) open_ = false;
    return result;
}
