// A drive set up again from its local row, as if it had just arrived.
#include "db/drives/db_devices.h"
#include "db/thread/db_thread_internal.h"
#include "sys/proc/verbose.h"

#include <cstdio>

int db_reinsert_device(u32 dev_id) {
    const int index = db_find_task_index(dev_id);
    if (index >= 0) {
        if (verbose) {
            std::printf("DB: attention!!! Reinsert, task %d already in service for %d device\n", index,
                        static_cast<int>(dev_id));
            std::printf("DB: dangerous action !!! \n");
        }
        // The slot's scan is stopped and joined first: a second set-up of the drive beside a
        // running one would scan it twice at once.
        DBSetupHandle &h = dbState().dev_tasks[static_cast<std::size_t>(index)];
        pid_t child = 0;
        {
            const std::lock_guard guard(slotLock());
            child = h.pid_umount;
        }
        dbJoinSlot(index);
        dbClearSlot(index);
        // An unmount child that loses its slot is collected when its end arrives.
        if (child > 0) dbState().orphanUnmounts.push_back(child);
    }
    DbDevRec *dr = db_get_ldb_dev_rec(dev_id);
    if (dr != nullptr && dr->device_root != nullptr) {
        if (verbose)
            std::printf("DB: ReInsert %s UUID %s Friendly %s \n", dr->device_root,
                        dr->dev_id_str != nullptr ? dr->dev_id_str : "", dr->name != nullptr ? dr->name : "");
        db_insert_dev(dr->device_root, dr->dev_id_str, dr->name, dr->is_demo_device);
    }
    db_free_dev_rec(dr);
    return 1;
}
