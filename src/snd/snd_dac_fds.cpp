/*
 * Records which descriptors from 3 up are open. It lists /proc/self/fd or, where that directory
 * cannot be opened, asks fcntl about each number below the open-file limit, capped at kProbeLimit.
 * It then marks close-on-exec every descriptor that is open now but was absent from an earlier
 * snapshot. A caller takes snd_fds_open_now before a library call and passes the result to
 * snd_fds_cloexec_new afterwards.
 */
#include "snd/snd_dac_fds.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Descriptors 0 to 2 are never recorded, so they are never marked.
constexpr int kFirstFd = 3;
// Where /proc is missing the table is probed one descriptor at a time, up to this many.
constexpr rlim_t kProbeLimit = 65536;

void mark(std::vector<bool> *open, int fd) {
    if (fd < kFirstFd) return;
    const auto at = static_cast<std::size_t>(fd);
    if (open->size() <= at) open->resize(at + 1, false);
    (*open)[at] = true;
}

bool listFromProc(std::vector<bool> *open) {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return false;
    // The listing shows the directory's own descriptor, which closes right after, so it is
    // skipped.
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd < 0 || fd > INT_MAX || fd == own) continue;
        mark(open, static_cast<int>(fd));
    }
    closedir(dir);
    return true;
}

void probeEach(std::vector<bool> *open) {
    rlimit limit{};
    rlim_t top = kProbeLimit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        top = std::min(limit.rlim_cur, kProbeLimit);
    for (rlim_t fd = kFirstFd; fd < top; ++fd)
        if (fcntl(static_cast<int>(fd), F_GETFD) != -1) mark(open, static_cast<int>(fd));
}

} // namespace

std::vector<bool> snd_fds_open_now() {
    std::vector<bool> open;
    if (!listFromProc(&open)) probeEach(&open);
    return open;
}

int snd_fds_cloexec_new(const std::vector<bool> &before) {
    const std::vector<bool> now = snd_fds_open_now();
    int marked = 0;
    for (std::size_t fd = kFirstFd; fd < now.size(); ++fd) {
        // A number past the end of before counts as not open then: fd 40 with a before of size 10
        // gets marked.
        if (!now[fd] || (fd < before.size() && before[fd])) continue;
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags == -1) continue;
        if ((flags & FD_CLOEXEC) == 0 && fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) == 0) ++marked;
    }
    return marked;
}
