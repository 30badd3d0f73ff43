/*
 * Finds the descriptors opened between two points in time by taking snapshots of which numbers
 * from 3 up answer fcntl(F_GETFD). It then marks the new ones close-on-exec. Each snapshot stops
 * at the lower of SND_FDS_TABLE and the soft RLIMIT_NOFILE, so it never probes numbers the process
 * cannot hold.
 */
#include "snd/engine/snd_dac_fds.h"

#include <fcntl.h>
#include <sys/resource.h>

namespace {

constexpr int kFirstFd = 3;

// The first descriptor number the process cannot have.
int tableEnd() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(SND_FDS_TABLE))
        return static_cast<int>(limit.rlim_cur);
    return SND_FDS_TABLE;
}

} // namespace

snd_fd_table snd_fds_open_now() {
    snd_fd_table open;
    const int end = tableEnd();
    for (int fd = kFirstFd; fd < end; ++fd)
        if (fcntl(fd, F_GETFD) != -1) open.set(static_cast<std::size_t>(fd));
    return open;
}

int snd_fds_cloexec_new(const snd_fd_table &before) {
    const snd_fd_table now = snd_fds_open_now();
    int marked = 0;
    for (int fd = kFirstFd; fd < SND_FDS_TABLE; ++fd) {
        const auto at = static_cast<std::size_t>(fd);
        // Only descriptors open now and absent from before are touched, so ones the caller already
        // had keep their flags.
        if (!now[at] || before[at]) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags == -1) continue;
        if ((flags & FD_CLOEXEC) == 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0) ++marked;
    }
    return marked;
}
