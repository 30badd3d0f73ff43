// The library thread's state record, its slot table and the sends every handler uses.
#include "db/drives/db_devices.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_root_cache.h"
#include "db/thread/db_thread_internal.h"
#include "lcd/lcd.h"
#include "sys/msg/msgnames.h"

#include <cstring>

namespace {

constexpr u32 kPutSliceMs = 100;
constexpr u32 kSelfPutMs = 100;

} // namespace

DbThreadState &dbState() {
    static DbThreadState state;
    return state;
}

std::mutex &slotLock() {
    static std::mutex lock;
    return lock;
}

void dbSetPending(u16 dev_id) {
    DbThreadState &st = dbState();
    if (st.pendingDevId != dev_id) {
        st.removeREC = false;
        st.removeBAK = false;
    }
    st.pendingDevId = dev_id;
}

void dbBroadcast(const msg &m) {
    // The library thread would wait for itself on its own full queue: an id it also receives
    // waits at most kSelfPutMs.
    const bool own = dbReceives(msg_get_name(&m)) && dbOnLibraryThread();
    q_put(nullptr, &m, Q_PRIORITY, own ? kSelfPutMs : Q_WAIT_FOREVER);
}

void dbBroadcastId(u16 name, u16 id, u32 value) {
    msg m{};
    msg_stuff_db(&m, name, id, value, nullptr);
    dbBroadcast(m);
}

void dbSendRefresh(u16 refresh_id) {
    dbBroadcastId(mRefreshScreenData, refresh_id, 0);
}

void dbPopup(unsigned id, const char *text) {
    lcd_send_popup_request(id, 0, text != nullptr ? strdup(text) : nullptr);
}

bool dbPutToLibrary(const msg &m, const std::atomic<bool> &stop_a, const std::atomic<bool> &stop_b) {
    msgq *queue = dbInQueue();
    // The other receivers first, so that they see it before what the library sends in answer.
    q_put_others(queue, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    // The first try is made whatever the flags: an eject or shutdown during the set-up must not
    // lose its end while the queue has room.
    do {
        if (q_put_checked(queue, &m, Q_PRIORITY, kPutSliceMs)) return true;
    } while (!stop_a.load() && !stop_b.load());
    return false;
}

int db_find_task_index(u32 dev_id) {
    if (dev_id == 0) return -1;
    const std::lock_guard guard(slotLock());
    for (int i = 0; i < DB_SETUP_SLOTS; ++i)
        if (dbState().dev_tasks[static_cast<std::size_t>(i)].dev_id == dev_id) return i;
    return -1;
}

void db_clear_setup_handle(DBSetupHandle *h) {
    if (h == nullptr) return;
    const std::lock_guard guard(slotLock());
    h->dev_id = 0;
    h->pid_umount = 0;
    h->umounted = 0;
    h->gone.store(false);
    h->mounted_drive = false;
    h->made_row = false;
    h->device_root.clear();
    h->root_folder.clear();
}

void dbClearSlot(int index) {
    db_clear_setup_handle(&dbState().dev_tasks[static_cast<std::size_t>(index)]);
    db_root_cache_clear(index);
}

void dbJoinSlot(int index) {
    DBSetupHandle &h = dbState().dev_tasks[static_cast<std::size_t>(index)];
    h.shutdown.store(true);
    pthread_t thread{};
    {
        const std::lock_guard guard(slotLock());
        if (!h.running) return;
        thread = h.thread_handle;
        h.running = false;
    }
    pthread_join(thread, nullptr);
}

std::string dbTextOf(char *heap) {
    const DbText owned(heap);
    return owned != nullptr ? owned.get() : "";
}

std::string dbDriveName(u32 dev_id) {
    DbDevRec *dr = db_get_ldb_dev_rec(dev_id);
    std::string name = dr != nullptr && dr->name != nullptr ? dr->name : "";
    db_free_dev_rec(dr);
    return name;
}
