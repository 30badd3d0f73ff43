// crashvfs: a SQLite VFS over "unix" that plays a power cut. Tools register it; the library
// never does. It counts every write, sync, truncate and delete; per file it remembers, for each
// 4096-byte sector written since the file's last sync, the bytes those writes replaced.
//
// Environment (read once, by crashvfs_register):
//   CRASHVFS_AT=N           at the N-th operation (1-based), before it runs: the cut
//   CRASHVFS_SEED=S         the cut restores each unsynced sector with probability 0.5, drawn
//                           from S (default 1); only bytes within written ranges are restored
//   CRASHVFS_KILL=1         the cut restores nothing: the process is killed (SIGKILL), and
//                           what it wrote stays, as after a crash of the program alone
//   CRASHVFS_EIO_AFTER=N    after N operations every read and write fails with an I/O error
//   CRASHVFS_SYNC_DELAY_MS=D  every sync sleeps D ms first, like a slow USB stick
//   CRASHVFS_NOSYNC=1       syncs do nothing: what was written stays unsynced
// A power cut ends the process with status 99 after restoring.
#pragma once

#include <cstdint>

// Registers "crashvfs" as SQLite's default VFS. Returns: false when "unix" is missing or the
// registration fails.
bool crashvfs_register();

// Returns: the operations counted so far.
std::uint64_t crashvfs_operations();
