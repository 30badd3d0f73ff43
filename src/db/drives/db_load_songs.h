// The song part of a drive's merge, on a drive connection with the local database attached.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <atomic>

namespace db_load_detail {

// The stop flags of a merge; either may be null.
struct StopFlags {
    const std::atomic<bool> *shutdown;
    const std::atomic<bool> *unload;
    bool set() const {
        return (shutdown != nullptr && shutdown->load(std::memory_order_relaxed)) ||
               (unload != nullptr && unload->load(std::memory_order_relaxed));
    }
};

// Copies the drive's good songs (only the marked ones with new_entries) in batches of 100, each
// batch one transaction with the clearing of its marks. Returns: 0, -6, -9 or DBRC_INTERRUPTED.
dbRtnCode copySongs(sqlite3 *con, u32 dev_id, bool new_entries, const StopFlags &stop);

// Makes the local songs of the drive equal to its good drive songs, in windows of 200 ids up to
// the higher of both highest ids. Returns: 0, -6, -9 or DBRC_INTERRUPTED.
dbRtnCode verifySongs(sqlite3 *con, u32 dev_id, const StopFlags &stop);

} // namespace db_load_detail
