// Where drives are mounted: "/mnt/" on the unit, each drive in a folder of its own below it.
//   DECKHOST_MOUNT_ROOT  replaces the prefix (read at every call, so that a test may move it)
#pragma once

#include <string>

// Returns: the mount prefix, always ending in "/".
std::string platform_mount_root();
