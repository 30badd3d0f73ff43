// dbctl's drive commands: a folder scanned as a drive arriving at the unit (scan and merge on the
// calling thread), its local rows verified against its database, or removed.
#include "dbctl.h"
#include "dbctl_popups.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_devices.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_load.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"
#include "db/records/db_writers.h"
#include "db/scan/db_scan.h"
#include "orvsys/driveopen.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/notice.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void useStagedScripts() {
    setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCE_DIR, 0);
    db_connection_registry_init();
}

// Returns: the drive's absolute path, empty when it is not a folder.
std::string absoluteRoot(const char *drive) {
    char resolved[PATH_MAX];
    if (realpath(drive, resolved) == nullptr) return {};
    return resolved;
}

// Returns: the drive's local id (its row added when missing), 0 on failure.
u32 driveId(const std::string &root) {
    u32 id = db_get_ldb_dev_id(root.c_str(), "", "");
    if (id != 0) return id;
    DbDevRec dr{};
    dr.device_root = const_cast<char *>(root.c_str());
    dr.root_folder = dr.device_root;
    dr.name = const_cast<char *>(root.c_str() + root.rfind('/') + 1);
    dr.dev_id_str = const_cast<char *>("");
    dr.fileFormat = 1;
    if (db_add_ldb_dev_rec(&dr, 0) != DBRC_OK) return 0;
    return db_get_ldb_dev_id(root.c_str(), "", "");
}

u32 count(const char *db, const char *sql) {
    u32 value = 0;
    db_read_u32(db, sql, &value);
    return value;
}

// Opens the library and finds the drive. Returns: its id, 0 after a message.
u32 openDrive(const char *drive, std::string &root, bool add) {
    useStagedScripts();
    if (db_check_ldb_version() != DBRC_OK) {
        fprintf(stderr, "dbctl: %s cannot be used\n", db_get_ldb_path().c_str());
        return 0;
    }
    root = absoluteRoot(drive);
    dbctl_use_drive(root.c_str());
    const u32 id = root.empty() ? 0 : add ? driveId(root) : db_get_ldb_dev_id(root.c_str(), "", "");
    if (id == 0) fprintf(stderr, "dbctl: no drive %s in the library\n", drive);
    return id;
}

int reportResult(const char *what, dbRtnCode result) {
    printf("%s: %d\n", what, result);
    return result == DBRC_OK ? 0 : 1;
}

} // namespace

void dbctl_use_drive(const char *root) {
    // The drive goes when dbctl ends: the registration is never taken back.
    if (root != nullptr && root[0] != '\0') orv_drive_roots_add(root);
}

int dbctl_scan(const char *drive) {
    std::string root;
    const u32 id = openDrive(drive, root, true);
    if (id == 0) return 1;
    if (!db_create_device_folders(root.c_str())) return 1;
    DbDevRec *dr = db_get_ldb_dev_rec(id);
    if (dr == nullptr) return 1;
    dr->deviceID = id;
    const DbText ddb(db_alloc_ddb_path(root.c_str()));
    switch (db_ddb_check(ddb.get(), id)) {
    case DB_DDB_READY:
        break;
    case DB_DDB_CREATE:
        if (db_create_ddb(ddb.get(), dr, nullptr) == DBRC_OK) break;
        [[fallthrough]];
    case DB_DDB_SKIP:
        fprintf(stderr, "dbctl: the drive database %s cannot be used\n", ddb.get());
        db_free_dev_rec(dr);
        return 1;
    }
    // What the unit would tell the user of a database made anew, as the screen shows it.
    if (const std::string rebuilt = db_take_ddb_rebuild_notice(ddb.get(), dr->name); !rebuilt.empty())
        printf("notice %s\n", sys_notice_text(rebuilt.c_str(), nullptr).c_str());
    db_set_dev_status(id, "", DB_DS_SETTING_UP_DB);
    const Popups popups;
    dbRtnCode result = db_setup_ddb(ddb.get(), dr, nullptr, nullptr);
    // As the unit's set-up: what the drive database stored is merged, whatever else failed.
    if (result == DBRC_OK || result == DBRC_DB_ERROR) {
        const dbRtnCode merged = db_load_device(id, true);
        if (result == DBRC_OK) result = merged;
    }
    if (result == DBRC_OK) db_enable_analysis_if_disk_not_full(dr);
    db_set_dev_status(id, "", DB_DS_IN_USE);
    printf("drive=%u songs=%u bad=%u playlists=%u videos=%u local=%u analysis=%u\n", id,
           count(ddb.get(), "SELECT count(*) FROM Songs;"), count(ddb.get(), "SELECT count(*) FROM Songs WHERE is_bad=1;"),
           count(ddb.get(), "SELECT count(*) FROM Playlists;"), count(ddb.get(), "SELECT count(*) FROM Videos;"),
           count(db_get_ldb_path().c_str(), "SELECT count(*) FROM Songs;"), dr->do_analysis);
    db_free_dev_rec(dr);
    return reportResult("scan", result);
}

int dbctl_verify(const char *drive) {
    std::string root;
    const u32 id = openDrive(drive, root, false);
    if (id == 0) return 1;
    const dbRtnCode result = db_load_device(id, false);
    db_set_dev_status(id, "", DB_DS_IN_USE);
    return reportResult("verify", result);
}

int dbctl_remove(const char *drive) {
    std::string root;
    const u32 id = openDrive(drive, root, false);
    if (id == 0) return 1;
    return reportResult("remove", db_clean_ldb_st(id));
}
