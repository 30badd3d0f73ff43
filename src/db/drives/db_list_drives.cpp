// The drive ids of a drive playlist's entries, between the drive database's numbering and this
// unit's.
#include "db/drives/db_list_drives.h"

#include "db/connect/db_query.h"
#include "db/drives/db_ids.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A Device table of several rows names the drive by no single id.
constexpr const char *kListsIdQuery = "SELECT CASE WHEN COUNT(*) = 1 AND MAX(id) BETWEEN 1 AND 1023 THEN MAX(id) "
                                      "ELSE 0 END FROM Device;";

u32 readListsId(dbRtnCode result, u32 id) {
    return result == DBRC_OK && id <= DB_MAX_DEVICE_ID ? id : 0;
}

} // namespace

u32 db_get_ddb_lists_dev_id(sqlite3 *ddb_con) {
    if (ddb_con == nullptr) return 0;
    u32 id = 0;
    const dbRtnCode result = db_read_u32_on_con(ddb_con, kListsIdQuery, &id);
    return readListsId(result, id);
}

u32 db_get_ddb_lists_dev_id_at(const char *ddb_path) {
    if (ddb_path == nullptr) return 0;
    u32 id = 0;
    const dbRtnCode result = db_read_u32(ddb_path, kListsIdQuery, &id);
    return readListsId(result, id);
}

bool db_list_drive_renamed(u32 device, u32 own_from, u32 own_to, u16 *to) {
    if (to == nullptr || device > DB_MAX_DEVICE_ID) return false;
    const u32 from = own_from != 0 ? own_from : own_to;
    if (device == from) {
        *to = static_cast<u16>(own_to);
        return true;
    }
    // Another drive's id means the same drive only in the numbering the list was written in.
    if (from != own_to) return false;
    *to = static_cast<u16>(device);
    return true;
}

void db_songlist_from_drive(DbPlaylistRec *rec, u32 written_under) {
    if (rec == nullptr || rec->songlist == nullptr || rec->devicelist == nullptr) return;
    u32 kept = 0;
    for (u32 i = 0; i < rec->list_length; ++i) {
        u16 device = 0;
        if (!db_list_drive_renamed(rec->devicelist[i], written_under, rec->deviceID, &device)) continue;
        rec->devicelist[kept] = device;
        rec->songlist[kept] = db_make_unique_id(db_get_id_on_device(rec->songlist[i]), device);
        ++kept;
    }
    if (kept < rec->list_length)
        std::printf("DB: playlist %u left out %u entries naming drives of another unit's numbering\n",
                    db_get_id_on_device(rec->plID), rec->list_length - kept);
    rec->list_length = kept;
    if (kept == 0) {
        db_free_songlist(&rec->songlist);
        std::free(rec->devicelist);
        rec->devicelist = nullptr;
    }
}
