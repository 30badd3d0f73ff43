// A drive's set-up thread (folders, drive database, scan, merge) and the library thread's end
// of it, mFinishDevSetup.
#include "db/drives/db_devices.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_load.h"
#include "db/drives/db_paths.h"
#include "db/schema/db_schema.h"
#include "db/records/db_writers.h"
#include "db/analysis/db_analysis.h"
#include "db/scan/db_scan.h"
#include "db/thread/db_deck_store.h"
#include "db/thread/db_thread_internal.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/popupids.h"
#include "sys/hotplug/mounted.h"
#include "sys/proc/verbose.h"

#include "orvsys/driveopen.h"
#include "orvsys/uniquefd.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char *kUnhandled = "%s: Unhandled error during device database creation or setup\n";

// Brings the drive database to the current schema with this drive's Device row.
// Returns: OK when it may be scanned; else the failure, with *left_alone set when the check
// left the database untouched.
dbRtnCode prepareDriveDatabase(const char *ddb, DbDevRec *dr, const std::atomic<bool> &stop,
                               bool *left_alone) {
    switch (db_ddb_check(ddb, dr->deviceID)) {
    case DB_DDB_READY:
        if (db_get_ddb_dev_id(ddb, dr->dev_id_str, dr->name) != 0) {
            if (verbose) std::printf("DB: Recognized Device - Dev id = %i\n", static_cast<int>(dr->deviceID));
            return db_update_ddb_dev_rec(ddb, dr);
        }
        if (verbose) std::printf("DB: Database found, but no dev id for this unit.\n");
        return db_add_ddb_dev_rec(ddb, dr);
    case DB_DDB_CREATE:
        if (verbose) std::printf("DB: Creating new device DB...\n");
        return db_create_ddb(ddb, dr, &stop);
    case DB_DDB_SKIP:
        break;
    }
    *left_alone = true;
    return DBRC_DB_ERROR;
}

// Returns: a descriptor of the drive's mount point when the drive is still mounted there and
// its set-up was not stopped before it began; else -1, after the line that says why.
int openStillMounted(const DbDevRec *dr, const std::atomic<bool> &global_stop, const std::atomic<bool> &own_stop) {
    if (global_stop.load() || own_stop.load()) {
        std::printf("DB: %s was stopped before its set-up began\n", dr->device_root);
        return -1;
    }
    std::string why;
    const int fd = udev_open_mounted(dr->device_root, &why);
    if (fd < 0) std::printf("DB: %s is not mounted any more (%s): its set-up is cancelled\n", dr->device_root, why.c_str());
    return fd;
}

// Returns: the file system the folder fd lies on.
dev_t fileSystemOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_dev : 0;
}

// Returns: true when the mount the folder fd is the root of was taken away (a lazy unmount, as
// a pulled device's): it then hangs in no tree, and its ".." is the folder itself.
bool detached(int fd) {
    struct stat own {}, parent {};
    if (fstat(fd, &own) != 0 || fstatat(fd, "..", &parent, 0) != 0) return true;
    return own.st_dev == parent.st_dev && own.st_ino == parent.st_ino;
}

// Returns: true when the drive went while it was being set up (its removal is on its way): the
// set-up was stopped, the mount it began on (began, held open) was taken away, or its mount point
// holds another file system or none. The device number alone cannot tell: the same one put back
// may be mounted there by now under the number its last mount had.
bool leftMidway(const DbDevRec *dr, int began, const std::atomic<bool> &global_stop,
                const std::atomic<bool> &own_stop) {
    const bool stopped = global_stop.load() || own_stop.load() || detached(began);
    const orv::UniqueFd now(stopped ? -1 : udev_open_mounted(dr->device_root));
    if (now.get() >= 0 && fileSystemOf(now.get()) == fileSystemOf(began)) return false;
    std::printf("DB: %s went during its set-up\n", dr->device_root);
    return true;
}

// Tells the library thread that the set-up of slot index has ended.
void finish(std::size_t index, u16 dev_id, const std::atomic<bool> &global_stop, const std::atomic<bool> &own_stop) {
    msg m{};
    msg_stuff_db(&m, mFinishDevSetup, static_cast<u16>(index), dev_id, nullptr);
    dbPutToLibrary(m, global_stop, own_stop);
}

} // namespace

void *db_dev_setup_task(void *arg) {
    const auto index = static_cast<std::size_t>(reinterpret_cast<intptr_t>(arg));
    DbThreadState &st = dbState();
    DBSetupHandle &h = st.dev_tasks[index];
    u16 dev_id = 0;
    bool mounted_drive = false;
    {
        const std::lock_guard guard(slotLock());
        dev_id = h.dev_id;
        mounted_drive = h.mounted_drive;
    }
    const std::atomic<bool> &global_stop = st.shut_down_scanning_threads;
    const std::atomic<bool> &own_stop = h.shutdown;
    // A drive back again (or another in its place) may take the decks' stores: tell anew.
    db_deck_store_rearm(dev_id);

    bool ok = false;
    DbDevRec *dr = db_get_ldb_dev_rec(dev_id);
    if (dr != nullptr) dr->deviceID = dev_id;
    orv::UniqueFd mounted;
    if (dr != nullptr && mounted_drive) {
        mounted.reset(openStillMounted(dr, global_stop, own_stop));
        if (mounted.get() < 0) {
            h.gone.store(true);
            db_set_dev_status(dev_id, "", DB_DS_NOT_CONNECTED);
            db_free_dev_rec(dr);
            finish(index, dev_id, global_stop, own_stop);
            return nullptr;
        }
    }
    if (dr != nullptr) {
        // The folders are made through the mount point opened and checked above: on the drive,
        // never in the bare folder a pulled drive leaves behind.
        const std::string folders_root = mounted.get() >= 0 && std::strcmp(dr->root_folder, dr->device_root) == 0
                                             ? orv_path_of_fd(mounted.get())
                                             : std::string(dr->root_folder);
        bool fs_error =
            !db_create_device_folders(folders_root.c_str()) && !db_create_device_folders(folders_root.c_str());
        // A drive pulled while it was being set up is no broken drive: its removal follows.
        // Whether it went is asked of the mount it began on, held open to the set-up's end.
        std::optional<bool> went;
        const auto wentMidway = [&] {
            if (!went) went = mounted_drive && leftMidway(dr, mounted.get(), global_stop, own_stop);
            return *went;
        };
        dbRtnCode result = DBRC_FILE_IO_ERROR;
        if (!fs_error) {
            const DbText ddb(db_alloc_ddb_path(dr->root_folder));
            bool left_alone = false;
            result = ddb.get() != nullptr ? prepareDriveDatabase(ddb.get(), dr, global_stop, &left_alone)
                                          : DBRC_MEM_ERROR;
            // A database made anew in place of another version's says so once, and what it kept.
            if (const std::string rebuilt = db_take_ddb_rebuild_notice(ddb.get(), dr->name); !rebuilt.empty())
                dbPopup(POPUP_ID_LOAD_ERROR, rebuilt.c_str());
            if (left_alone) {
                // A database the check left alone (newer, locked) is not ours to scan.
                if (!wentMidway()) dbPopup(POPUP_ID_FS_ERROR, dr->name);
            } else if (result == DBRC_OK) {
                DbScanLimits limits;
                result = db_setup_ddb(ddb.get(), dr, &global_stop, &own_stop, &limits);
                // What the walk left out is told once a scan, not only in a log line.
                if (const std::string text = db_scan_limits_text(limits, dr->name); !text.empty())
                    dbPopup(POPUP_ID_LOAD_ERROR, text.c_str());
                // A scan some of whose songs the database refused still merges those it stored;
                // the set-up keeps the scan's failure.
                if (result == DBRC_OK || result == DBRC_DB_ERROR) {
                    const dbRtnCode merged = db_load_device(dev_id, true, &global_stop, &own_stop);
                    if (result == DBRC_OK) result = merged;
                }
                // A card that failed under the merge is not the drive's fault.
                result = dbMergeAfterCardFailure(dev_id, result, global_stop, own_stop);
            }
        }
        const bool failed = fs_error || result == DBRC_FILE_IO_ERROR || result == DBRC_DB_NOT_FOUND;
        if (failed && !wentMidway()) {
            dbPopup(POPUP_ID_FS_ERROR, dr->name);
            msg unload{};
            msg_stuff_db(&unload, mUnloadStorageDev, dev_id, 1, nullptr);
            dbPutToLibrary(unload, global_stop, own_stop);
            dbSendRefresh(REFRESH_LIST);
        }
        ok = result == DBRC_OK && !fs_error;
        mounted.reset(-1);
        db_free_dev_rec(dr);
    }
    // Hashes a desktop program left on the drive let songs take over analysis files already
    // there, whatever became of the set-up.
    db_analysis_process_hash_helper(dev_id, &global_stop, &own_stop);
    if (!ok) {
        std::printf(kUnhandled, "db_dev_setup_task");
        // A failed set-up counts as loaded, so the other drives' end is still announced.
        db_set_dev_status(dev_id, "", DB_DS_ERROR);
    }
    finish(index, dev_id, global_stop, own_stop);
    return nullptr;
}

void dbHandleFinishDevSetup(u16 slot, u32 dev_id) {
    if (slot >= DB_SETUP_SLOTS || dev_id == 0) return;
    {
        // A late end of a drive that has left: the slot may hold another drive by now.
        const std::lock_guard guard(slotLock());
        if (dbState().dev_tasks[slot].dev_id != dev_id) return;
    }
    DbDevRec *dr = db_get_ldb_dev_rec(dev_id);
    // Only a drive still being set up comes into use: an eject may have unloaded it already.
    const s8 status = dr != nullptr ? static_cast<s8>(dr->status) : static_cast<s8>(DB_DS_ERROR);
    if (status == DB_DS_SETTING_UP_DB || status == DB_DS_LOADING_DB) {
        dr->deviceID = dev_id;
        db_enable_analysis_if_disk_not_full(dr);
        db_set_dev_status(dev_id, "", DB_DS_IN_USE);
        std::printf("DB: New device loaded and ready.  dev_id=%d, index=%d)\n", static_cast<int>(dev_id),
                    static_cast<int>(slot));
    }
    db_free_dev_rec(dr);
    if (!db_is_scanning_any_device()) {
        dbBroadcastId(mAllDevicesLoaded, MSG_NO_ID, 0);
        dbBroadcastId(mUpdateDeviceSpace, MSG_NO_ID, 0);
    }
    dbBroadcastId(mStartSongAnalysis, MSG_NO_ID, 0);
    dbSendRefresh(REFRESH_LIST);
}
