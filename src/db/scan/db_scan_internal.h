// What the parts of one drive scan share: its statements, stop flags, the batching of its
// writes and the identity of the drive it started on.
#pragma once

#include "db/scan/db_scan.h"

#include "db/cnt/cnt_m3u.h"
#include "db/connect/db_batch.h"

#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <set>
#include <string>

namespace db_scan_detail {

// Writes of the scan committed in batches.
using BatchCommit = DbBatchCommit;

// The device and inode of the drive's root and database folder at the scan's start. A drive
// pulled (or lazily unmounted) under the scan shows other folders at the same paths, whose
// missing files must not delete the drive's rows.
class DriveIdentity {
  public:
    explicit DriveIdentity(const char *dev_root);
    // Returns: true when both folders still have the identity they had at the start.
    bool same() const;

  private:
    struct Id {
        dev_t dev = 0;
        ino_t ino = 0;
        bool ok = false;
    };
    static Id of(const std::string &path);
    std::string root_, database_;
    Id rootId_, databaseId_;
};

struct ScanContext {
    ScanContext(DbSetupStmts *stmts, DbDevRec *drive, const std::atomic<bool> *shutdown_flag,
                const std::atomic<bool> *unload)
        : dss(stmts), dr(drive), shutdown(shutdown_flag), unload_flag(unload), batch(stmts->ddb_con),
          identity(drive->device_root) {}

    DbSetupStmts *dss;
    DbDevRec *dr;
    const std::atomic<bool> *shutdown;
    const std::atomic<bool> *unload_flag;
    BatchCommit batch;
    DriveIdentity identity;
    bool drive_gone = false;     // the identity changed: delete nothing more
    std::set<u32> failed_plists; // song lists that could not be stored in this scan
    u64 playlist_steps = CNT_M3U_MAX_STEPS; // the work the playlists' imports may still do
    bool file_limit = false;     // the walk stopped at its most files with more left
    bool depth_limit = false;    // the walk passed over folders nested too deep

    bool stopped() const {
        return drive_gone || (shutdown != nullptr && shutdown->load(std::memory_order_relaxed)) ||
               (unload_flag != nullptr && unload_flag->load(std::memory_order_relaxed));
    }
    // Returns: true when a row of a file found missing may be deleted; else marks the drive gone.
    bool mayDelete() {
        if (!drive_gone && !identity.same()) drive_gone = true;
        return !drive_gone;
    }
};

// Checks the listed songs, playlists and videos page by page: missing files lose their rows,
// changed ones are catalogued again.
void checkListedRows(ScanContext &ctx);
void checkPlaylists(ScanContext &ctx);

// Walks folder and its sub-folders for new files, adding to count (at most 50,000 a walk).
void indexFiles(ScanContext &ctx, const char *folder, u32 &count);

// The highest ids a drive's rows may have: a song's is carried in the 22 bits of a global id,
// a playlist's and a video's counters have 16 bits.
inline constexpr s64 kMaxSongId = 0x3FFFFF;
inline constexpr s64 kMaxListId = 0xFFFF;

// Deletes the drive's song, playlist and video rows whose ids lie outside those ranges (or are
// no integers), with a line per kind.
void dropUncarriedRows(sqlite3 *con, const char *dev_root);

// Returns: one above the highest id of table in 1..limit, or, when that is limit, the lowest id
// no row has; 0 when every id is taken.
u32 nextFreeId(sqlite3 *con, const char *table, const char *column, s64 limit);

// Returns: true when a row of table has id (or it cannot be told).
bool idTaken(sqlite3 *con, const char *table, const char *column, s64 id);

} // namespace db_scan_detail
