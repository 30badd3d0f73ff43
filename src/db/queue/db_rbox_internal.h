// Shared pieces of the play-queue files: the local connection they open when none is given, a
// transaction that joins one already open, statement helpers and the refresh broadcast.
#pragma once

#include "db/connect/db_ldb_memory.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <vector>

namespace db_rbox_detail {

// The caller's connection, or a local connection of its own closed on scope exit.
class RboxCon {
  public:
    explicit RboxCon(sqlite3 *given = nullptr);
    RboxCon(const RboxCon &) = delete;
    RboxCon &operator=(const RboxCon &) = delete;
    ~RboxCon();
    sqlite3 *get() const { return con_; }
    explicit operator bool() const { return con_ != nullptr; }

  private:
    sqlite3 *con_;
    bool owned_;
};

// Runs change, a change of the queue that commits once: on the caller's connection (given), as
// part of the caller's operation; else as an operation of its own on a local connection, run
// again on the copy in memory when the card failed under it. change takes null for a connection
// that could not be opened. Returns: change's result.
template <class Change> auto changeQueue(sqlite3 *given, Change &&change) -> decltype(change(given)) {
    if (given != nullptr) return change(given);
    return db_ldb_redo_on_copy([&] {
        const RboxCon con;
        return change(con.get());
    });
}

// An immediate transaction, or nothing when con is already inside one (the outer one decides).
class RboxTxn {
  public:
    explicit RboxTxn(sqlite3 *con);
    RboxTxn(const RboxTxn &) = delete;
    RboxTxn &operator=(const RboxTxn &) = delete;
    ~RboxTxn();
    dbRtnCode began() const { return began_; }
    // Returns: the commit's mapped result (DBRC_OK when the outer transaction decides).
    dbRtnCode commit();

  private:
    sqlite3 *con_;
    dbRtnCode began_;
    bool own_;
};

// Runs sql (one or more statements). Returns: the mapped result; -9 for a null text.
dbRtnCode exec(sqlite3 *con, const char *sql);

// Reads the first column of the first row as u32. Returns: DBRC_OK, DBRC_NOT_ENOUGH_DATA (no
// row, *value 0) or the failure.
dbRtnCode readU32(sqlite3 *con, const char *sql, u32 *value);

// Returns: the first column of every row (NULL as 0); false when the query failed.
bool readIds(sqlite3 *con, const char *sql, std::vector<u32> *ids);

// Gives each id in ids position start + index (or start + perm[index]) in one transaction.
dbRtnCode writePositions(sqlite3 *con, const std::vector<u32> &ids, const std::vector<u32> &positions,
                         const char *update_sql);

// Broadcasts mRefreshScreenData with REFRESH_RBOX.
void refresh();

} // namespace db_rbox_detail
