// Many writes on one connection committed together: one transaction per row would sync the drive
// for every row.
#pragma once

#include "db/connect/db_rtn.h"

#include <sqlite3.h>

#include <ctime>

// Commits every 100 changes or every 250 ms, whichever comes first, so that what a long run of
// writes has done reaches the drive in steps.
class DbBatchCommit {
  public:
    explicit DbBatchCommit(sqlite3 *con) : con_(con) {}
    DbBatchCommit(const DbBatchCommit &) = delete;
    DbBatchCommit &operator=(const DbBatchCommit &) = delete;
    ~DbBatchCommit() { flush(); }

    // Opens a transaction unless one is open.
    void begin();
    // Counts one change; commits when the batch is full or old enough.
    void tick();
    // Commits what is open. Returns: the mapped result (0 when nothing was open).
    dbRtnCode flush();

  private:
    sqlite3 *con_;
    bool open_ = false;
    unsigned changes_ = 0;
    timespec opened_{};
};
