/*
 * Groups writes on one connection into transactions: begin opens one, tick counts each change and
 * flushes at either threshold, and flush commits.
 */
#include "db/connect/db_batch.h"

#include "db/connect/db_query.h"

namespace {

constexpr unsigned kBatchChanges = 100;
constexpr long kBatchAgeMs = 250;

long msSince(const timespec &start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

} // namespace

void DbBatchCommit::begin() {
    if (open_ && sqlite3_get_autocommit(con_) == 0) return;
    // A failed statement may have ended the transaction under us; a new one starts then.
    open_ = db_run_query_on_con(con_, "BEGIN;", nullptr, false) == DBRC_OK;
    changes_ = 0;
    clock_gettime(CLOCK_MONOTONIC, &opened_);
}

void DbBatchCommit::tick() {
    ++changes_;
    if (changes_ >= kBatchChanges || msSince(opened_) >= kBatchAgeMs) flush();
}

dbRtnCode DbBatchCommit::flush() {
    if (!open_) return DBRC_OK;
    open_ = false;
    changes_ = 0;
    // The flag is cleared first; if SQLite has already left the transaction (autocommit on), there
    // is nothing to commit.
    if (sqlite3_get_autocommit(con_) != 0) return DBRC_OK;
    const dbRtnCode result = db_run_query_on_con(con_, "COMMIT;", nullptr, false);
    // A failed COMMIT that leaves the transaction open is rolled back.
    if (result != DBRC_OK && sqlite3_get_autocommit(con_) == 0) db_run_query_on_con(con_, "ROLLBACK;", nullptr, false);
    return result;
}
