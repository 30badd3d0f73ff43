// Drive arrival: the drive's local row is found or made, and its set-up thread started in a
// free slot of the table of 100.
#include "db/cnt/cnt_ipod.h"
#include "db/cnt/cnt_walk.h"
#include "db/drives/db_devices.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/drives/db_root_cache.h"
#include "db/schema/db_schema.h"
#include "db/records/db_settings.h"
#include "db/records/db_writers.h"
#include "db/thread/db_thread_internal.h"
#include "sys/proc/systhread.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// A demo drive's own database older than this version is deleted before the drive is inserted;
// version 44 or newer is kept.
constexpr u32 kDemoMinVersion = 44;

// A null text becomes an empty string, so each string field of a new record is its own strdup'd
// copy.
char *copyOf(const char *text) {
    return strdup(text != nullptr ? text : "");
}

bool isEmpty(const char *text) {
    return text == nullptr || text[0] == '\0';
}

// Nothing is deleted when the path cannot be built or no file is there; otherwise the database
// goes together with its companion files.
void dropOldDemoDatabase(const char *dev_root) {
    const DbText ddb(db_alloc_ddb_path(dev_root));
    if (ddb.get() == nullptr || !db_is_file(ddb.get())) return;
    if (db_get_ddb_version(ddb.get()) >= kDemoMinVersion) return;
    std::printf("Deleting demo database %s\n", ddb.get());
    db_delete_with_companions(ddb.get());
}

// Returns: the id for a new local row: 0 (the database takes the highest plus one) while that
// stays within DB_MAX_DEV_ID, else the lowest id no row and no song uses, 0 when none is left.
u32 newDriveId() {
    const std::string ldb = db_get_ldb_path();
    u32 highest = 0;
    // A failed read also returns 0. Example: with highest 5, 0 lets the database assign 6, which
    // is still within DB_MAX_DEV_ID.
    if (db_read_u32(ldb.c_str(), "SELECT MAX(id) FROM Devices;", &highest) != DBRC_OK || highest < DB_MAX_DEV_ID)
        return 0;
    // Counts n from 1 to DB_MAX_DEV_ID. Drive n owns the song ids from n << 22 up to (n + 1) <<
    // 22, so n = 3 owns 12582912 to 16777215. The first n with neither a Devices row nor such a
    // song is taken.
    const DbSqlText query(sqlite3_mprintf(
        "WITH RECURSIVE ids(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM ids WHERE n < %u) SELECT n FROM ids "
        "WHERE NOT EXISTS (SELECT 1 FROM Devices WHERE id = n) AND NOT EXISTS (SELECT 1 FROM Songs WHERE "
        "songid >= (n << 22) AND songid < ((n + 1) << 22)) ORDER BY n LIMIT 1;",
        DB_MAX_DEV_ID));
    u32 id = 0;
    // A failed query also gives 0. The database then assigns highest plus one, which lies above
    // DB_MAX_DEV_ID, and db_insert_dev deletes that row and refuses the drive.
    if (query.get() == nullptr || db_read_u32(ldb.c_str(), query.get(), &id) != DBRC_OK) return 0;
    return id;
}

// Adds the local row of a drive the local database does not know, taking the id its own
// database remembers where that is free. Returns: the add's result.
dbRtnCode addUnknownDrive(DbDevRec *dr, const char *dev_root, const char *dev_id_str,
                          const char *dev_name_str) {
    std::printf("DB: No matching device at %s found in the LDB, checking the DDB\n", dev_root);
    const DbText ddb(db_alloc_ddb_path(dev_root));
    const u32 ddb_id = ddb.get() != nullptr && db_is_file(ddb.get())
                           ? db_get_ddb_dev_id(ddb.get(), dev_id_str, dev_name_str)
                           : 0;
    // Either there is no drive database file or it has no matching row, so the drive gets a new
    // id.
    if (ddb_id == 0) {
        std::printf("DB: No matching device at %s found in the LDB or DDB, create a new LDB device entry\n",
                    dev_root);
        return db_add_ldb_dev_rec(dr, newDriveId());
    }
    std::printf("DB: Found a matching device at %s in the DDB, try using this dev_id to create a LDB entry\n",
                dev_root);
    DbDevRec *holder = db_get_ldb_dev_rec(ddb_id);
    if (holder == nullptr) {
        std::printf("DB: Using dev_id %u, in the LDB\n", ddb_id);
        return db_add_ldb_dev_rec(dr, ddb_id);
    }
    std::printf("DB: Need to assign a new dev_id in the LDB because we already have a device %u\n", ddb_id);
    // Only a holder that is not connected gives up the id: its row is deleted and this drive takes
    // the id. A connected holder keeps it, and this drive gets a new one.
    const bool take_over = holder->status == DB_DS_NOT_CONNECTED;
    db_free_dev_rec(holder);
    if (take_over && db_delete_ldb_dev_rec(ddb_id) == DBRC_OK) return db_add_ldb_dev_rec(dr, ddb_id);
    return db_add_ldb_dev_rec(dr, newDriveId());
}

// Returns: the index of a free slot, -1 when all are taken.
int freeSlot() {
    // A slot stays taken while its thread runs or while it still names a drive, until dbClearSlot
    // empties it at removal.
    const std::lock_guard guard(slotLock());
    for (int i = 0; i < DB_SETUP_SLOTS; ++i) {
        const DBSetupHandle &h = dbState().dev_tasks[static_cast<std::size_t>(i)];
        if (!h.running && h.dev_id == 0) return i;
    }
    return -1;
}

void refuse(const char *dev_root) {
    std::printf("DB: Cound not insert device at path %s, too many devices already!\n", dev_root);
}

} // namespace

u8 db_find_format(const char *dev_root) {
    return cnt_find_ipod_control_dir(dev_root) ? 3 : 1;
}

bool db_path_in_use(const char *dev_id_str, const char *dev_name_str) {
    // Matches by dev_id_str when one is given, else by name. With several rows, the highest status
    // wins.
    const DbSqlText query(
        !isEmpty(dev_id_str)
            ? sqlite3_mprintf(
                  "SELECT status FROM Devices WHERE dev_id_str='%q' ORDER BY status DESC LIMIT 1;",
                  dev_id_str)
            : sqlite3_mprintf("SELECT status FROM Devices WHERE name='%q' ORDER BY status DESC LIMIT 1;",
                              dev_name_str != nullptr ? dev_name_str : ""));
    u32 status = 0;
    if (query.get() == nullptr || db_read_u32(db_get_ldb_path().c_str(), query.get(), &status) != DBRC_OK)
        return false;
    // No row or a failed read counts as not in use, and so do statuses 0, 1 and 0xFFFFFFFF.
    return status > 1 && status != 0xFFFFFFFFu;
}

DbDevRec *db_default_dev_rec(const char *dev_root, const char *dev_id_str, const char *dev_name_str,
                             bool is_demo_device) {
    // calloc zeroes every field, so deviceID and the others not set below start at 0. A failed
    // allocation returns null, which db_insert_dev turns into -1.
    auto *dr = static_cast<DbDevRec *>(std::calloc(1, sizeof(DbDevRec)));
    if (dr == nullptr) return nullptr;
    dr->fileFormat = db_find_format(dev_root);
    // A null or empty name becomes "Unknown Device". root_folder starts equal to device_root.
    dr->name = copyOf(isEmpty(dev_name_str) ? "Unknown Device" : dev_name_str);
    dr->device_root = copyOf(dev_root);
    dr->root_folder = copyOf(dev_root);
    dr->status = DB_DS_SETTING_UP_DB;
    dr->is_demo_device = is_demo_device;
    dr->dev_id_str = copyOf(dev_id_str);
    return dr;
}

int db_insert_dev(const char *dev_root, const char *dev_id_str, const char *dev_name_str,
                  bool is_demo_device) {
    if (is_demo_device) dropOldDemoDatabase(dev_root);
    std::printf("DB: Inserting Device - %s\n", dev_root);
    DbDevRec *dr = db_default_dev_rec(dev_root, dev_id_str, dev_name_str, is_demo_device);
    if (dr == nullptr) return -1;
    u32 dev_id = db_get_ldb_dev_id(dev_root, dev_id_str, dev_name_str);
    const bool known = dev_id != 0;
    if (known) {
        std::printf("DB: Found a matching device in the LDB, update the entry to the correct paths\n");
        dr->deviceID = dev_id;
        db_update_ldb_dev_rec(dr);
    } else {
        addUnknownDrive(dr, dev_root, dev_id_str, dev_name_str);
    }
    // Copied before the record is freed, because the slot and the root cache take them afterwards.
    const std::string root_folder = dr->root_folder;
    const std::string device_root = dr->device_root;
    db_free_dev_rec(dr);
    // Looked up again because addUnknownDrive's result is not checked: whatever id the row got is
    // found here, and 0 means no row was added.
    dev_id = db_get_ldb_dev_id(dev_root, dev_id_str, dev_name_str);
    if (dev_id == 0) return -1;
    // A refused drive's row must not stay "setting up": no drive's end would be announced again.
    // Song ids keep the drive in 10 bits: a drive id above them could not be told apart.
    if (dev_id > DB_MAX_DEV_ID) {
        if (known) {
            db_set_dev_status(dev_id, "", DB_DS_NOT_CONNECTED);
        } else {
            db_delete_ldb_dev_rec(dev_id);
        }
        refuse(dev_root);
        return 0;
    }
    const int index = freeSlot();
    // A full table of slots leaves the row not connected. Like the refusal above, it returns 0,
    // the same value as a started set-up.
    if (index < 0) {
        db_set_dev_status(dev_id, "", DB_DS_NOT_CONNECTED);
        refuse(dev_root);
        return 0;
    }
    db_set_dev_status(dev_id, "", DB_DS_SETTING_UP_DB);
    db_update_free_space(dev_id);
    DBSetupHandle &h = dbState().dev_tasks[static_cast<std::size_t>(index)];
    {
        // Filled under the lock that db_dev_setup_task takes to read dev_id and mounted_drive.
        const std::lock_guard guard(slotLock());
        h.dev_id = static_cast<u16>(dev_id);
        h.device_root = device_root;
        h.root_folder = root_folder;
        h.shutdown.store(false);
        h.gone.store(false);
        // A demo drive skips the set-up thread's check that its mount point is still mounted.
        h.mounted_drive = !is_demo_device;
        // Lets db_remove_dev delete a row made for this arrival alone when the drive leaves before
        // its set-up begins.
        h.made_row = !known;
        h.umounted = 0;
        h.pid_umount = 0;
    }
    db_root_cache_set(index, dev_id, device_root.c_str(), root_folder.c_str());
    // The slot index travels as the thread argument and is cast back in db_dev_setup_task.
    const pthread_t thread = sys_thread_start({"db_setup", CNT_TAG_READER_STACK, SCHED_OTHER, 0}, db_dev_setup_task,
                                              reinterpret_cast<void *>(static_cast<intptr_t>(index)));
    // running is set only after the start. Until then the slot's non-zero dev_id already keeps
    // freeSlot from handing it out.
    const std::lock_guard guard(slotLock());
    h.thread_handle = thread;
    h.running = true;
    return 0;
}
