// A connection of the calling thread for the length of one library operation: opened on a
// database path (optionally with the local database attached) and closed when it goes.
#pragma once

#include "db/connect/db_connection.h"

class DbOpenCon {
  public:
    // Opens path (a null path gives -1); with attach, attaches the local database (dev_root for
    // space recovery).
    explicit DbOpenCon(const char *path, bool attach = false, const char *dev_root = nullptr) {
        result_ = path != nullptr ? db_open_connection(path, &con_) : DBRC_DB_NOT_FOUND;
        if (result_ == DBRC_OK && attach) result_ = db_attach_local_db(con_, dev_root);
    }
    DbOpenCon(const DbOpenCon &) = delete;
    DbOpenCon &operator=(const DbOpenCon &) = delete;
    ~DbOpenCon() { db_close_connection(con_); }

    // Returns: the open's (or the attach's) mapped result.
    dbRtnCode result() const { return result_; }
    sqlite3 *get() const { return con_; }

  private:
    sqlite3 *con_ = nullptr;
    dbRtnCode result_;
};
