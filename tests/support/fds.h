// The descriptors a test process holds, as /proc lists them.
#pragma once

#include <cstdlib>
#include <dirent.h>
#include <set>

namespace orvtest {

// Returns: the numbers of the open descriptors (without the one the listing itself uses);
// empty where /proc is missing.
inline std::set<int> openFds() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (const dirent *e = readdir(dir))
        if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
    fds.erase(dirfd(dir));
    closedir(dir);
    return fds;
}

} // namespace orvtest
