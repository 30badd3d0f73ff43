// What the connection layer's files share: the registry's records by value, and the open with
// an explicit kind for the paths that build a local database under another name.
#pragma once

#include "db/connect/db_connection.h"

#include <string>

namespace db_detail {

enum class ConnKind { local, drive };

// Returns: the kind a path stands for: local when it ends in "local.db".
ConnKind kindOfPath(const char *path);

// Returns: rc, or SQLITE_NOTADB when rc is SQLite's "unsupported file format" on con: a header
// this library can never read is damage to move aside, not a failure that may pass.
int damageCode(int rc, sqlite3 *con);

// Returns: true when rc (after damageCode) says the file is not a usable database.
bool isDamage(int rc);

// Opens, registers and sets up a connection as db_open_connection describes; create adds
// SQLITE_OPEN_CREATE. raw_rc, when given, receives SQLite's own code of a failure.
dbRtnCode openConnection(const char *path, sqlite3 **con, bool create, ConnKind kind, int *raw_rc = nullptr);

// A registry record copied under the lock, so that it can be printed without it.
struct ConnSnapshot {
    bool found = false;
    bool local = false;
    std::string path;
    std::string thread_name;
    bool ldb_attached = false;
};

// Returns: false when memory ran out (nothing registered).
bool registerConnection(sqlite3 *con, const char *path, ConnKind kind);
void unregisterConnection(sqlite3 *con);

ConnSnapshot snapshotOf(sqlite3 *con);

// Needs: con registered (nothing happens otherwise).
void markAttached(sqlite3 *con);

// Returns: a random number from the calling thread's own generator.
u32 threadRandom();

// Runs sql (no result rows) straight through sqlite3_exec, without the runner's retries and
// mapping. Returns: SQLite's result code.
int execPlain(sqlite3 *con, const char *sql);

// Deletes a drive's reserve file (the path of DB_RESERVE_FILE in its database folder), so that
// SQLite finds room on a full drive. Returns: true when a file was deleted ("DB: reserve file
// released: <path>" printed).
bool releaseReserve(const std::string &reserve_path);

// Returns: true when rc (on con) says the medium is full: SQLITE_FULL, or an I/O error with
// ENOSPC, or no room for the shared-memory index.
bool isFull(int rc, sqlite3 *con);

} // namespace db_detail
