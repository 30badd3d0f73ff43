// A drive's database merged into the local one (copied in full, as new entries only, or
// verified against what the local database kept from an earlier run), a drive's rows removed
// again, and the screen refreshes these long jobs send.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <atomic>

// Needs: drive dev_id has a root folder (a set-up slot or its local Devices row).
// Sets the drive's status to loading, then merges its songs: with new_entries only the rows
// the scan marked (regen_confirm=1), clearing each batch's marks in the batch's own
// transaction; without, all good songs when the local database holds none of the drive's,
// else a verification window by window up to the higher of the local and the drive's highest
// id. Then the videos and the playlists with their song lists. The stop flags (either may be
// null) are read between batches.
// Returns: 0; -9 without a drive database path or on a failed step; -6 on a failed prepare;
// DBRC_INTERRUPTED when a flag stopped it (what was copied stays); else the first failure.
dbRtnCode db_load_device(u32 dev_id, bool new_entries, const std::atomic<bool> *p_shutdown = nullptr,
                         const std::atomic<bool> *unload_flag = nullptr);

// Removes every local row of drive dev_id (queue entries, songs, playlists with their songs,
// videos). Below 60 % of the local songs the rows are deleted; from 60 % on the Songs table is
// rebuilt from the other drives' rows (faster than deleting through the full-text triggers).
// Either way it is one transaction: a failure or a kill leaves the local database as it was.
// Returns: the mapped result.
dbRtnCode db_clean_ldb_st(u32 dev_id);

// Broadcasts mRefreshScreenData with id (a DbRefreshID).
void db_send_refresh(u16 id);

// Broadcasts mRefreshScreenData (REFRESH_ALL) unless the last throttled one left 4 s ago or
// less (one stamp shared by every caller).
void db_send_throttled_refresh();

// Returns: true when a throttled refresh may leave at now_s after one at last_s (seconds).
constexpr bool db_refresh_due(s64 last_s, s64 now_s) {
    return now_s - last_s > 4;
}
