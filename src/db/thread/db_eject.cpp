// Drive arrival and removal events, and the eject handshake: the player, then the recorder and
// the analysis scheduler let go of the drive, the library unmounts it with a child, and the
// child's end decides between the safe-removal and the unsafe-eject pop-up.
#include "db/drives/db_devices.h"
#include "db/connect/db_fs.h"
#include "db/thread/db_thread_internal.h"
#include "platform/platform.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/popupids.h"
#include "sys/hotplug/mounted.h"
#include "sys/hotplug/usbblock.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// Returns: true when the child was collected (or there was none).
bool reap(pid_t pid) {
    return pid <= 0 || waitpid(pid, nullptr, WNOHANG) != 0;
}

// Returns: true when pid was an unmount child whose drive had left; it is collected now.
bool reapOrphan(pid_t pid) {
    std::vector<pid_t> &orphans = dbState().orphanUnmounts;
    const auto it = std::find(orphans.begin(), orphans.end(), pid);
    if (it == orphans.end()) return false;
    orphans.erase(it);
    reap(pid);
    return true;
}

// Returns: the slot whose unmount child is pid, -1 when none.
int slotOfChild(pid_t pid) {
    if (pid <= 0) return -1;
    const std::lock_guard guard(slotLock());
    for (int i = 0; i < DB_SETUP_SLOTS; ++i)
        if (dbState().dev_tasks[static_cast<std::size_t>(i)].pid_umount == pid) return i;
    return -1;
}

// Records the end of slot index's unmount child. Returns: the slot's drive.
u16 endUnmount(int index, bool unmounted) {
    DBSetupHandle &h = dbState().dev_tasks[static_cast<std::size_t>(index)];
    const std::lock_guard guard(slotLock());
    h.pid_umount = 0;
    if (unmounted) h.umounted = 1;
    return h.dev_id;
}

void startUnmount(u16 dev_id, const char *who) {
    const int index = db_find_task_index(dev_id);
    if (index < 0) return;
    DBSetupHandle &h = dbState().dev_tasks[static_cast<std::size_t>(index)];
    pid_t running = 0;
    {
        const std::lock_guard guard(slotLock());
        running = h.pid_umount;
    }
    if (running != 0) {
        std::printf("DB: received message to unload device when already waiting for a previous unload\n");
        return;
    }
    const pid_t pid = db_umount_device(dev_id);
    {
        const std::lock_guard guard(slotLock());
        h.pid_umount = pid;
    }
    if (verbose)
        std::printf("DB: Triggered umount on dev_id %d, index %d.  pid=%d\n (%s)", static_cast<int>(dev_id),
                    index, static_cast<int>(pid), who);
}

} // namespace

void dbHandleDevAdded(usb_block_info *info) {
    if (info != nullptr && info->mountpoint != nullptr && dbState().shutdownPending) {
        // A set-up begun now would only be stopped again: the end waits for nothing new.
        std::printf("DB: %s came during the shutdown: not set up\n", info->mountpoint);
    } else if (info != nullptr && info->mountpoint != nullptr) {
        const char *root = info->mountpoint;
        if (info->readonly) {
            dbPopup(POPUP_ID_READ_ONLY, nullptr);
            db_remove_dev(root, info->uuid, false);
            db_umount_dev_mnt_point(root);
        } else {
            if (verbose) std::printf("DB: Device mounted message correctly received.\n");
            std::string why;
            if (db_is_directory(root) && !udev_is_mounted(root, &why)) {
                // Pulled before its arrival came through: its removal follows, and nothing may
                // be made in the bare folder it left.
                std::printf("DB: %s is not mounted any more (%s): not set up\n", root, why.c_str());
            } else if (db_is_directory(root)) {
                dbBroadcastId(mDeviceStartedScanning, MSG_NO_ID, 0);
                db_insert_dev(root, info->uuid, info->friendly, false);
            } else {
                dbPopup(POPUP_ID_READ_ONLY, nullptr);
                std::printf("DB: Error -- device root %s does not appear to be a directory\n", root);
                db_remove_dev(root, info->uuid, true);
            }
        }
    }
    usb_block_info_destroy(info);
}

void dbHandleDevRemoved(usb_block_info *info) {
    if (verbose) std::printf("DB: Device removal message received.\n");
    if (info != nullptr && info->mountpoint != nullptr) {
        DbThreadState &st = dbState();
        const u32 dev_id = db_get_ldb_dev_id(info->mountpoint, info->uuid, info->friendly);
        const int index = db_find_task_index(dev_id);
        bool unmounted = false;
        if (index >= 0) {
            const std::lock_guard guard(slotLock());
            unmounted = st.dev_tasks[static_cast<std::size_t>(index)].umounted != 0;
        }
        bool forced = true;
        if (unmounted) {
            forced = false;
        } else if (dev_id != 0 && dev_id == st.pendingDevId) {
            forced = st.removeREC || st.removeBAK;
        }
        db_remove_dev(info->mountpoint, info->uuid, forced);
        // Another drive's eject goes on.
        if (dev_id != 0 && dev_id == st.pendingDevId) dbSetPending(0);
    }
    usb_block_info_destroy(info);
}

void db_remove_dev(const char *dev_root, const char *dev_id_str, bool forced_removal) {
    if (verbose) std::printf("DB: Removing Device - %s\n", dev_root);
    const u32 dev_id = db_get_ldb_dev_id(dev_root, dev_id_str, "");
    if (dev_id == 0) {
        std::printf("Error: DB could not remove device at path: %s", dev_root);
        return;
    }
    bool never_used = false;
    bool made_row = false;
    const int index = db_find_task_index(dev_id);
    if (index >= 0) {
        const DBSetupHandle &h = dbState().dev_tasks[static_cast<std::size_t>(index)];
        pid_t child = 0;
        {
            const std::lock_guard guard(slotLock());
            child = h.pid_umount;
        }
        dbJoinSlot(index);
        {
            const std::lock_guard guard(slotLock());
            never_used = h.gone.load();
            made_row = h.made_row;
        }
        dbClearSlot(index);
        // An unmount child still running has lost its slot: it is collected when it ends.
        if (!reap(child)) dbState().orphanUnmounts.push_back(child);
    }
    if (never_used) {
        // The drive left before its set-up began: nothing of it was in use, and a row made for
        // this arrival alone would only stand for a drive that never came.
        std::printf("DB: %s left before its set-up began\n", dev_root);
        if (made_row) {
            db_delete_ldb_dev_rec(dev_id);
        } else {
            db_set_dev_status(dev_id, "", DB_DS_NOT_CONNECTED);
        }
        return;
    }
    if (forced_removal) dbPopup(POPUP_ID_UNSAFE_EJECT, nullptr);
    db_unload_device(dev_id, forced_removal);
    db_set_dev_status(dev_id, "", DB_DS_NOT_CONNECTED);
    if (forced_removal) dbBroadcastId(mRemovalNotification, 0, dev_id);
}

void dbHandleUnloadStorage(u16 dev_id, bool forced) {
    DbThreadState &st = dbState();
    if (st.pendingDevId != 0) {
        if (verbose)
            std::printf("DB: WARNING: Unload of dev %d ignored, pending was %d, posting pop-up\n",
                        static_cast<int>(dev_id), static_cast<int>(st.pendingDevId));
        dbPopup(POPUP_ID_EJECT_TOO_SOON, nullptr);
        return;
    }
    const int index = db_find_task_index(dev_id);
    if (index < 0) {
        // Nothing of the drive is in use: there is nothing to hand over or unmount.
        db_send_safe_to_remove_popup(dev_id);
        return;
    }
    const u16 was = st.pendingDevId;
    dbSetPending(dev_id);
    DbDevRec *dr = db_get_ldb_dev_rec(dev_id);
    if (dr != nullptr) {
        dr->deviceID = dev_id;
        db_set_analysis_state(dr, 0);
    }
    db_free_dev_rec(dr);
    for (DBSetupHandle &h : st.dev_tasks)
        if (h.dev_id == dev_id) h.shutdown.store(true);
    if (verbose)
        std::printf("DB: Unload device %d (pending %d, was %d), dev_task index %d\n",
                    static_cast<int>(dev_id), static_cast<int>(st.pendingDevId), static_cast<int>(was),
                    index);
    dbBroadcastId(mRequestDevRemovalPLY, dev_id, forced ? 1 : 0);
}

void dbHandleConfirmPly(u16 dev_id) {
    const u16 pending = dbState().pendingDevId;
    if (pending == 0) return;
    if (dev_id != pending)
        std::printf("DB: WARNING: PLY Confirmed wrong pending id: msg: %d, pending: %d\n",
                    static_cast<int>(dev_id), static_cast<int>(pending));
    dbBroadcastId(mRequestDevRemovalREC, pending, pending);
    dbBroadcastId(mRequestDevRemovalBAK, pending, pending);
}

void dbHandleConfirmRecBak(u16 dev_id, bool from_rec) {
    DbThreadState &st = dbState();
    const char *who = from_rec ? "REC" : "BAK";
    if (dev_id != st.pendingDevId) {
        std::printf("DB: WARNING: %s Confirmed wrong pending id: msg: %d, pending: %d\n", who,
                    static_cast<int>(dev_id), static_cast<int>(st.pendingDevId));
        dbSetPending(0);
        return;
    }
    (from_rec ? st.removeREC : st.removeBAK) = true;
    if (!st.removeREC || !st.removeBAK) return;
    // The drive's set-up thread was told to stop when the eject began; it must have ended, its
    // drive connection closed, before the unmount, or "safe to remove" could come while the
    // stick is still being written.
    if (const int index = db_find_task_index(dev_id); index >= 0) dbJoinSlot(index);
    db_set_dev_status(dev_id, "", DB_DS_NOT_CONNECTED);
    startUnmount(dev_id, who);
    st.removeREC = false;
    st.removeBAK = false;
    db_unload_device(dev_id, false);
}

void dbHandleChildExited(pid_t pid, int status) {
    const int index = slotOfChild(pid);
    if (index < 0) {
        reapOrphan(pid);
        return;
    }
    DbThreadState &st = dbState();
    reap(pid);
    if (verbose) std::printf("DB: Checking for safely removed device\n");
    bool unmounted = status == 0;
    // What the unmount left in the caches reaches the drive before it may be pulled.
    if (unmounted) {
        const char *const args[] = {"sync", nullptr};
        unmounted = platform_run_wait(PLATFORM_TOOL_SYNC, args) == 0;
    }
    const u16 dev_id = endUnmount(index, unmounted);
    if (st.pendingDevId != 0) {
        if (!unmounted || st.removeREC || st.removeBAK) {
            dbPopup(POPUP_ID_UNSAFE_EJECT, nullptr);
        } else {
            if (verbose) std::printf("DB: Found which device was unmounted, sending popup request\n");
            db_send_safe_to_remove_popup(dev_id);
        }
    }
    if (st.pendingDevId == dev_id) dbSetPending(0);
}

void dbHandleChildKilled(pid_t pid) {
    const int index = slotOfChild(pid);
    if (index < 0) {
        reapOrphan(pid);
        return;
    }
    reap(pid);
    std::printf("DB: ERROR -- child process died while trying to unmount a device!\n");
    // Nobody knows how far it got: a later unplug counts as unsafe.
    const u16 dev_id = endUnmount(index, false);
    if (dbState().pendingDevId == dev_id) dbSetPending(0);
}

void db_send_safe_to_remove_popup(u32 dev_id) {
    dbPopup(POPUP_ID_SAFE_DEV_REMOVAL, dbDriveName(dev_id).c_str());
}
