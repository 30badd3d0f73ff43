// Owning handles for SQLite statements, the library's result pages and heap texts.
#pragma once

#include "db/browse/db_list.h"

#include <sqlite3.h>

#include <cstdlib>
#include <memory>

struct DbStmtFinalize {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using DbStmt = std::unique_ptr<sqlite3_stmt, DbStmtFinalize>;

struct DbListFree {
    void operator()(DbList *list) const { db_free_list(list); }
};
using DbListPtr = std::unique_ptr<DbList, DbListFree>;

// A text made by sqlite3_mprintf.
struct DbSqlFree {
    void operator()(char *text) const { sqlite3_free(text); }
};
using DbSqlText = std::unique_ptr<char, DbSqlFree>;

// A text on the C heap (the library's path and record strings).
struct DbTextFree {
    void operator()(char *text) const { std::free(text); }
};
using DbText = std::unique_ptr<char, DbTextFree>;
