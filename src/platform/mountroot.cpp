// The mount prefix of drives.
#include "platform/mountroot.h"

#include <cstdlib>

std::string platform_mount_root() {
    const char *value = std::getenv("DECKHOST_MOUNT_ROOT");
    // An unset or empty variable gives "/mnt/", and "/tmp/m" becomes "/tmp/m/". root is never
    // empty, so back() is valid.
    std::string root = value != nullptr && *value != '\0' ? value : "/mnt/";
    if (root.back() != '/') root += '/';
    return root;
}
