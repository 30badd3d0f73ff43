// The file layer of drive-database connections. SQLite's side files of a drive database (its
// rollback journal, its write-ahead log, a super-journal that a journal names) are written by
// whoever had the drive last: a journal's tail can name any file of the unit, which SQLite
// would open and delete while it rolls the journal back. Drive connections therefore open
// their files through a VFS of their own, wrapping the default one, that lets SQLite touch
// only the database file a connection was opened on and that file's "-journal", "-wal" and
// "-shm"; every other path (a super-journal anywhere included) is refused with a line: it is
// not opened, not deleted, and looked at it is absent. Names are compared as bytes with the
// full path SQLite made of the database's name; a side file that is a link is not opened.
#pragma once

#include <sqlite3.h>

#include <string>

namespace db_detail {

// Returns: the name of the drive VFS (registered on the first call, wrapping the default VFS
// of that moment), or null when it cannot be registered.
const char *driveVfsName();

// Returns: the name of the VFS the drive VFS wraps (the default one at its registration), for
// the unit's own files opened on a drive connection (the local database it attaches); null
// before driveVfsName succeeded.
const char *driveVfsBaseName();

// Lets the database at path (as given to sqlite3_open_v2) be opened as a main database through
// the drive VFS, with its side files. Returns: the key to pass to driveVfsRevoke, empty when
// the path has no full name (nothing granted then).
std::string driveVfsGrant(const char *path);

// Ends one grant of key (from driveVfsGrant; an empty key does nothing).
void driveVfsRevoke(const std::string &key);

// Ties the grant key to con, which holds it until driveVfsRelease(con).
void driveVfsKeep(sqlite3 *con, std::string key);

// Revokes the grant con holds, if any.
void driveVfsRelease(sqlite3 *con);

// Returns: a "file:" URI that opens path through the VFS the drive VFS wraps, for an ATTACH on a
// drive connection (opened with SQLITE_OPEN_URI).
std::string driveVfsBaseUri(const std::string &path);

} // namespace db_detail
