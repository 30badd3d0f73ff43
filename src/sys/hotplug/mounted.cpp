#include "sys/hotplug/mounted.h"

#include "orvsys/uniquefd.h"
#include "platform/platform.h"
#include "sys/hotplug/mounttab.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

int udev_open_mounted(const std::string &mountpoint, std::string *why) {
    const auto refuse = [why](const char *reason) {
        if (why != nullptr) *why = reason;
        return -1;
    };
    // The folder first: what the checks below say holds for the descriptor, whatever the path
    // names by the time the caller uses it.
    orv::UniqueFd folder(open(mountpoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return refuse(errno == ENOENT ? "it is gone" : "it is no folder");
    udev_mount_entry entry;
    if (udev_mount_find_mountpoint(platform_path(PLATFORM_MOUNTS), mountpoint.c_str(), &entry) != UDEV_MOUNT_FOUND)
        return refuse("it is not in the mount table");
    // ".." of a file system's root is the folder that holds the mount point.
    struct stat own {}, parent {};
    if (fstat(folder.get(), &own) != 0 || fstatat(folder.get(), "..", &parent, 0) != 0)
        return refuse("it cannot be read");
    if (own.st_dev == parent.st_dev) return refuse("it lies on its parent's file system");
    if (why != nullptr) why->clear();
    return folder.release();
}

bool udev_is_mounted(const std::string &mountpoint, std::string *why) {
    const orv::UniqueFd folder(udev_open_mounted(mountpoint, why));
    return folder.get() >= 0;
}
