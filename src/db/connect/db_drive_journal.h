// The side files found beside a drive database before the unit first opens it. The unit's own
// crash (power lost in the middle of a write) leaves a hot "-journal" or a "-wal" that SQLite
// must replay for the drive's last commits to survive, so these are replayed (through the
// drive VFS, which confines every file SQLite touches). What the unit never leaves is another
// matter: drive connections never write a super-journal (the local database they attach keeps a
// write-ahead log, so no commit spans two rollback journals), and SQLite makes its side files
// as regular files. A journal whose tail names a super-journal, or a side file that is a link, a
// folder or another special file, was left by someone else: the database is damaged.
#pragma once

#include <string>

namespace db_detail {

// The journal's header magic, which also closes a super-journal record at its tail.
inline constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

// Returns: why a side file of the drive database at ddb_path was not left by the unit ("its
// journal names a super-journal", "its -wal is not a regular file"), empty when none is found
// or none is there. Reads at most the journal's last 16 bytes.
std::string foreignSideFile(const std::string &ddb_path);

} // namespace db_detail
