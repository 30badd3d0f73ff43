// A tempo the controls tap or edit, stored in the local and the drive database at once.
#include "db/records/db_tempo.h"

#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/connect/db_open_con.h"
#include "db/connect/db_query.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msg.h"

namespace {
// The caller may receive the refresh itself: a full queue must not stop it.
constexpr u32 kBroadcastMs = 100;
} // namespace

dbRtnCode db_set_tapped_bpm(u32 song_id, float bpm, bpmType type) {
    const DbText ddb(db_get_ddb_path_from_songid(song_id));
    if (!ddb) return DBRC_DB_NOT_FOUND;
    const DbText root(db_alloc_dev_root(db_get_device_id(song_id)));
    dbRtnCode result;
    {
        DbOpenCon con(ddb.get(), true, root.get());
        result = con.result();
        if (result != DBRC_OK) return result;
        const DbSqlText sql(
            sqlite3_mprintf("BEGIN; UPDATE ldb.Songs SET bpm_tapped=%f, bpm_type=%u WHERE songid=%i;\n"
                            "UPDATE main.Songs SET bpm_tapped=%f, bpm_type=%u WHERE songid=%i;\n"
                            "COMMIT; ",
                            static_cast<double>(bpm), static_cast<unsigned>(type), static_cast<int>(song_id),
                            static_cast<double>(bpm), static_cast<unsigned>(type),
                            static_cast<int>(db_get_id_on_device(song_id))));
        result = db_run_query_on_con(con.get(), sql.get(), root.get(), false);
    }
    msg m{};
    msg_stuff_track(&m, mRefreshData, 0, song_id, 0);
    q_put(nullptr, &m, Q_PRIORITY, kBroadcastMs);
    return result;
}
