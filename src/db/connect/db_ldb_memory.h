// A card that cannot be written (write-protected, full, failing) must not stop the library: the
// local database then lives on as a copy in memory for the rest of the run. Every connection to
// local.db, and every attach of it, reaches that copy from then on; the connection layer alone
// decides which one it is.
#pragma once

#include <sqlite3.h>

#include <string>

// Returns: true once the library works on the copy in memory.
bool db_ldb_in_memory();

// Makes the copy in memory, once a run: from local.db as the card holds it when it can be read
// (the file is only read), else empty for the creation to fill; from then on every connection
// to local.db opens the copy. why goes to the log.
// Returns: true when the library works on the copy (made now or before).
bool db_ldb_use_memory(const char *why);

// For a failure of work that touched local.db on a connection that also holds a drive's
// database: tells the card's fault from the drive's by one write to local.db, and on the card's
// fault switches to the copy in memory.
// Returns: true when the library works on the copy in memory (switched now or before).
bool db_ldb_card_failed();

// Returns: true the first time it is called after the switch, so that the DJ is told once.
bool db_ldb_take_memory_notice();

namespace db_detail {

// Returns: true when the card holding the file at path takes no writes (mounted read-only, or
// its folder cannot be looked at) or has no room left (under 1 MiB).
bool cardCannotWrite(const std::string &path);

// Returns: true when rc (SQLite's code on con, null for none) is a fault of the medium the
// database lies on: it is write-protected, full, failing, or its files cannot be opened.
bool isMediumFailure(int rc, sqlite3 *con);

// Returns: true when path names the unit's local.db.
bool isLocalDatabasePath(const char *path);

// Opens the copy in memory with flags (SQLITE_OPEN_URI and SQLITE_OPEN_CREATE added).
// Returns: SQLite's result.
int openMemoryCopy(sqlite3 **con, int flags);

// Returns: the name an ATTACH reaches the copy in memory by.
const char *memoryCopyUri();

} // namespace db_detail
