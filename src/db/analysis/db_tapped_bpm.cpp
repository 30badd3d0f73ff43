// A tempo the controls tap or edit, stored in the drive database and in the local one.
#include "db/records/db_tempo.h"

#include "db/connect/db_handles.h"
#include "db/connect/db_query.h"
#include "db/drives/db_drive_paths.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msg.h"

#include <string>

namespace {
// The caller may receive the refresh itself: a full queue must not stop it.
constexpr u32 kBroadcastMs = 100;
} // namespace

dbRtnCode db_set_tapped_bpm(u32 song_id, float bpm, bpmType type, bool *drive_refused) {
    if (drive_refused != nullptr) *drive_refused = true;
    const DbText ddb(db_get_ddb_path_from_songid(song_id));
    if (!ddb) return DBRC_DB_NOT_FOUND;
    const DbText root(db_alloc_dev_root(db_get_device_id(song_id)));
    // SQLite commits a transaction over two databases in WAL mode file by file, so a cut can
    // split it whatever it promises; two stores, each whole, in an order that a cut cannot turn
    // against the DJ: the drive's row first, as it is the one the local copy is checked against
    // when the drive is set up next, then the local copy, only once the drive took it.
    const DbSqlText drive(sqlite3_mprintf("UPDATE Songs SET bpm_tapped=%f, bpm_type=%u WHERE songid=%u;",
                                          static_cast<double>(bpm), static_cast<unsigned>(type),
                                          db_get_id_on_device(song_id)));
    dbRtnCode result = db_run_query(ddb.get(), drive.get(), root.get(), false);
    if (drive_refused != nullptr) *drive_refused = result != DBRC_OK;
    if (result == DBRC_OK) {
        const DbSqlText local(sqlite3_mprintf("UPDATE Songs SET bpm_tapped=%f, bpm_type=%u WHERE songid=%u;",
                                              static_cast<double>(bpm), static_cast<unsigned>(type), song_id));
        result = db_run_query(db_get_ldb_path().c_str(), local.get(), nullptr, false);
    }
    msg m{};
    msg_stuff_track(&m, mRefreshData, 0, song_id, 0);
    q_put(nullptr, &m, Q_PRIORITY, kBroadcastMs);
    return result;
}
