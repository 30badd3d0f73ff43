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

// listener (null for none) runs right after a later switch to the copy, on the thread that made
// it: the DJ is told when the card fails, not at the library's next message.
void db_ldb_on_switch(void (*listener)());

// Returns: how often a connection of the calling thread met the card's failure: local.db on the
// card refused a write for the medium, or a commit after the library went over to the copy.
unsigned db_ldb_card_failures_here();

// Needs: write is one library operation that commits local.db at most once, on connections it
// opens itself (none given by its caller), and reports failures in its result.
// Runs write; when the card failed under it, runs it once more, now on the copy in memory, so
// that what the DJ did is not lost with the card.
// Returns: the result of the last run.
template <class Write> auto db_ldb_redo_on_copy(Write &&write) -> decltype(write()) {
    const unsigned before = db_ldb_card_failures_here();
    auto result = write();
    if (db_ldb_card_failures_here() != before && db_ldb_in_memory()) result = write();
    return result;
}

namespace db_detail {

// Returns: true when the card holding the file at path takes no writes (mounted read-only, or
// its folder cannot be looked at) or has no room left (under 1 MiB).
bool cardCannotWrite(const std::string &path);

// Returns: true when rc (SQLite's code on con, null for none) is a fault of the medium the
// database lies on: it is write-protected, full, failing, or its files cannot be opened.
bool isMediumFailure(int rc, sqlite3 *con);

// Returns: true when path names the unit's local.db.
bool isLocalDatabasePath(const char *path);

// Needs: con a new connection to local.db on the card.
// Guarantees: once the library works on the copy, con commits nothing more to the card; such a
// commit fails with SQLITE_CONSTRAINT_COMMITHOOK, a failure of the card for its caller.
void guardCardCommits(sqlite3 *con);

// Called for every failed statement (rc, SQLite's code) of a connection to local.db (con).
// On the card, a failure of the medium moves the library to the copy in memory, and that or a
// commit refused after the move is counted against the calling thread.
void noteLocalFailure(int rc, sqlite3 *con);

// Opens the copy in memory with flags (SQLITE_OPEN_URI and SQLITE_OPEN_CREATE added).
// Returns: SQLite's result.
int openMemoryCopy(sqlite3 **con, int flags);

// Returns: the name an ATTACH reaches the copy in memory by.
const char *memoryCopyUri();

} // namespace db_detail
