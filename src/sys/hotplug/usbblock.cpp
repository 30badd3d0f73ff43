/*
 * Builds, copies and frees usb_block_info records. New and copy both go through make, so a copy
 * gets fresh heap strings and the same null defaults but prints no verbose line. The strings come
 * from strdup and are released with free, while the record itself is made with new and released
 * with delete.
 */
#include "sys/hotplug/usbblock.h"

#include "sys/proc/verbose.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char *copyOr(const char *text, const char *fallback) {
    return strdup(text != nullptr ? text : fallback);
}

usb_block_info *make(const char *dev_path, const char *mnt_path, const char *friendly, const char *uuid,
                     bool readonly) {
    auto *ubi = new usb_block_info{};
    ubi->readonly = readonly;
    // The defaults are filled in here, so no field is left null because its input was null.
    ubi->uuid = copyOr(uuid, "0000-0000");
    ubi->friendly = copyOr(friendly, "Unknown Device");
    ubi->kernel = copyOr(dev_path, "/dev/null");
    ubi->mountpoint = copyOr(mnt_path, "/dev/null");
    return ubi;
}

} // namespace

usb_block_info *usb_block_info_new(const char *dev_path, const char *mnt_path, const char *friendly,
                                   const char *uuid, int readonly) {
    if (verbose) {
        std::printf("%s\n", readonly != 0 ? "HOTPLUG: USB block device set to read only"
                                          : "HOTPLUG: USB block device set to writable");
    }
    return make(dev_path, mnt_path, friendly, uuid, readonly != 0);
}

usb_block_info *usb_block_info_copy(const usb_block_info *ubi) {
    if (ubi == nullptr) return nullptr;
    return make(ubi->kernel, ubi->mountpoint, ubi->friendly, ubi->uuid, ubi->readonly);
}

usb_block_info *usb_block_info_destroy(usb_block_info *ubi) {
    if (ubi == nullptr) return nullptr;
    std::free(ubi->uuid);
    std::free(ubi->friendly);
    std::free(ubi->kernel);
    std::free(ubi->mountpoint);
    delete ubi;
    // Returning null lets a caller clear its pointer in the same statement, as in p =
    // usb_block_info_destroy(p).
    return nullptr;
}
