// The walk of one folder for new files, on its own.
#include "db/scan/db_scan_internal.h"

u32 db_index_files(DbSetupStmts *dss, DbDevRec *dr, const char *dir, const std::atomic<bool> *p_shutdown,
                   u32 added_count, const std::atomic<bool> *unload_flag) {
    if (dss == nullptr || dss->ddb_con == nullptr || dr == nullptr || dr->device_root == nullptr) return added_count;
    db_scan_detail::ScanContext ctx(dss, dr, p_shutdown, unload_flag);
    db_scan_detail::indexFiles(ctx, dir, added_count);
    ctx.batch.flush();
    return added_count;
}
