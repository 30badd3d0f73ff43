/*
 * Keeps each description under its key in a std::map guarded by one mutex; each public method
 * holds the lock for all of its work, and storeLocked is the shared insert reached only while the
 * lock is held. The table owns its records: replacing or removing one frees the old record, while
 * copy and take_all hand records out so the caller can use them after the lock is released.
 */
#include "sys/hotplug/hotplug_table.h"

#include "sys/proc/verbose.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The caller must hold lock_. try_emplace inserts only for a new key; for a repeated key the old
// record is freed and replaced, so it does not leak.
void udev_device_table::storeLocked(const std::string &key, usb_block_info *info) {
    auto [at, added] = records_.try_emplace(key, info);
    if (!added) {
        usb_block_info_destroy(at->second);
        at->second = info;
    }
}

void udev_device_table::put(const std::string &key, usb_block_info *info) {
    const std::lock_guard<std::mutex> hold(lock_);
    storeLocked(key, info);
}

std::string udev_device_table::put_distinct(const std::string &key, usb_block_info *info) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Every record except the one under key itself is checked, so storing a drive again under its
    // own key keeps its uuid unchanged.
    const auto takenByOther = [&](const std::string &id) {
        for (const auto &[k, stored] : records_) {
            if (k != key && id == stored->uuid) return true;
        }
        return false;
    };
    std::string id = info->uuid;
    if (takenByOther(id)) {
        const std::string base = id;
        unsigned n = 2;
        while (takenByOther(id = base + "#" + std::to_string(n))) ++n;
        // The old string is freed and replaced by a strdup copy, so usb_block_info_destroy can
        // free the new one like any other field.
        std::free(info->uuid);
        info->uuid = strdup(id.c_str());
    }
    storeLocked(key, info);
    return id;
}

usb_block_info *udev_device_table::copy(const std::string &key) const {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = records_.find(key);
    return at != records_.end() ? usb_block_info_copy(at->second) : nullptr;
}

bool udev_device_table::contains(const std::string &key) const {
    const std::lock_guard<std::mutex> hold(lock_);
    return records_.count(key) != 0;
}

bool udev_device_table::empty() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return records_.empty();
}

bool udev_device_table::find_uuid(const std::string &uuid, std::string *key) const {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto &[k, info] : records_) {
        if (uuid == info->uuid) {
            *key = k;
            return true;
        }
    }
    return false;
}

bool udev_device_table::remove(const std::string &key) {
    usb_block_info *gone = nullptr;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto at = records_.find(key);
        if (at == records_.end()) return false;
        gone = at->second;
        // The record is unlinked while the lock is held, but the verbose line and the free come
        // after the lock is released.
        records_.erase(at);
    }
    if (verbose) std::printf("%s: %s\n", "usb_block_info_destroy_callback", gone->mountpoint);
    usb_block_info_destroy(gone);
    return true;
}

void udev_device_table::clear() {
    const std::lock_guard<std::mutex> hold(lock_);
    for (auto &entry : records_) usb_block_info_destroy(entry.second);
    records_.clear();
}

// The pointers move to the caller without being copied; clearing the map afterwards keeps clear
// and the destructor from freeing them a second time.
std::vector<usb_block_info *> udev_device_table::take_all() {
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<usb_block_info *> taken;
    taken.reserve(records_.size());
    for (auto &entry : records_) taken.push_back(entry.second);
    records_.clear();
    return taken;
}

void udev_device_table::print() const {
    const std::lock_guard<std::mutex> hold(lock_);
    std::printf("Connected devices and types:\n");
    for (const auto &[key, info] : records_) {
        std::printf("Hash %s = {'mountpoint' : '%s', 'kernel' : '%s', 'friendly' : '%s', 'uuid' : '%s'}\n",
                    key.c_str(), info->mountpoint, info->kernel, info->friendly, info->uuid);
    }
}
