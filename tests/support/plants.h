// What the tests of a stranger's drive need around the files they plant: access times set two
// days back, so that any read of a file outside the drive moves its time even under "relatime";
// a check that reads move access times here at all; the real opens a planted device node saw;
// and a bounded wait for a reader that a pipe in a file's place would hold.
#pragma once

#include "support/tempdir.h"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvtest {

inline void ageAccess(const std::string &path) {
    const struct timespec times[2] = {{time(nullptr) - 2 * 86400, 0}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Returns: true while path's access time is still more than a day back (it was not read since
// ageAccess).
inline bool unreadSinceAged(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_atime < time(nullptr) - 86400;
}

// Returns: true when a read in folder moves an access time two days old: on a "noatime" mount an
// unchanged access time proves nothing.
inline bool readsMoveAccessTimes(const std::string &folder) {
    const std::string probe = folder + "/atime-probe";
    writeFileBytes(probe, {'p'});
    ageAccess(probe);
    readFileBytes(probe);
    const bool moved = !unreadSinceAged(probe);
    std::filesystem::remove(probe);
    return moved;
}

// Runs work. Returns: how many times something opened `path` for real (its inode's IN_OPEN
// events; an O_PATH look is none) while work ran. A device node's driver sees each such open.
// inotify counts two like opens in a row as one.
inline int realOpensDuring(const std::string &path, const std::function<void()> &work) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_DONT_FOLLOW);
    work();
    int opens = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
        for (char *p = buf; p < buf + n;) {
            const auto *event = reinterpret_cast<inotify_event *>(p);
            if ((event->mask & IN_OPEN) != 0) ++opens; // not IN_IGNORED, IN_DELETE_SELF...
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    return opens;
}

// Runs work. Returns: false when it still waits after 30 s on the pipe at `pipe` (opened to read
// or to write, waiting for the other end); the other end is then opened and closed on the pipe
// until the work ends, each time letting one such open go.
inline bool endsWithoutWaiting(const std::function<void()> &work, const std::string &pipe) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
    do {
        for (const int mode : {O_WRONLY, O_RDONLY}) {
            const int other = open(pipe.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
            if (other >= 0) close(other);
        }
    } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    return false;
}

} // namespace orvtest
