// A transaction on one connection that is rolled back unless it was committed.
#pragma once

#include "db/connect/db_rtn.h"

#include <sqlite3.h>

class DbTransaction {
  public:
    // Needs: con open and not in a transaction. Begins with begin ("BEGIN IMMEDIATE;" takes the
    // write lock at once, so that a busy database fails here and not halfway).
    explicit DbTransaction(sqlite3 *con, const char *begin = "BEGIN IMMEDIATE;");
    DbTransaction(const DbTransaction &) = delete;
    DbTransaction &operator=(const DbTransaction &) = delete;
    // Rolls back what was not committed.
    ~DbTransaction();

    // Returns: the mapped result of the begin.
    dbRtnCode began() const { return began_; }
    // Commits. Returns: the mapped result; a failed commit is rolled back by the destructor.
    dbRtnCode commit();

  private:
    sqlite3 *con_;
    dbRtnCode began_;
    bool open_;
};
