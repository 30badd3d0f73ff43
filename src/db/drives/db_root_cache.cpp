// The table of drive roots by set-up slot, under one mutex.
#include "db/drives/db_root_cache.h"

#include "orvsys/driveopen.h"

#include <array>
#include <mutex>

namespace {

// dev_id 0 marks an empty slot; lookUp never searches for 0.
struct Slot {
    u32 dev_id = 0;
    std::string device_root;
    std::string root_folder;
};

std::mutex &cacheLock() {
    static std::mutex lock;
    return lock;
}

std::array<Slot, DB_ROOT_CACHE_SLOTS> &slots() {
    static std::array<Slot, DB_ROOT_CACHE_SLOTS> table;
    return table;
}

bool validSlot(int slot) {
    return slot >= 0 && slot < DB_ROOT_CACHE_SLOTS;
}

// The member is copied out while the lock is held, so the caller's string stays valid after the
// slot changes.
template <typename Field> std::string lookUp(u32 dev_id, Field field) {
    if (dev_id == 0) return {};
    const std::lock_guard guard(cacheLock());
    for (const Slot &slot : slots())
        if (slot.dev_id == dev_id) return slot.*field;
    return {};
}

} // namespace

void db_root_cache_set(int slot, u32 dev_id, const char *device_root, const char *root_folder) {
    if (!validSlot(slot) || dev_id == 0) return;
    Slot fresh{dev_id, device_root != nullptr ? device_root : "", root_folder != nullptr ? root_folder : ""};
    // Every reader of the process that takes a path only is confined to the drive from now on.
    orv_drive_roots_add(fresh.device_root.c_str());
    {
        const std::lock_guard guard(cacheLock());
        std::swap(slots()[static_cast<std::size_t>(slot)], fresh);
    }
    // After the swap fresh holds the slot's old contents, whose mount point is let go outside the
    // lock.
    orv_drive_roots_remove(fresh.device_root.c_str());
}

void db_root_cache_clear(int slot) {
    if (!validSlot(slot)) return;
    Slot empty;
    {
        const std::lock_guard guard(cacheLock());
        std::swap(slots()[static_cast<std::size_t>(slot)], empty);
    }
    // empty now holds what the slot had; its mount point is let go after the lock is released.
    orv_drive_roots_remove(empty.device_root.c_str());
}

std::string db_get_cached_device_root(u32 dev_id) {
    return lookUp(dev_id, &Slot::device_root);
}

std::string db_get_cached_root_folder(u32 dev_id) {
    return lookUp(dev_id, &Slot::root_folder);
}
