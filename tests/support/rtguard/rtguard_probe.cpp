// Marks its thread real-time through the guard's weak hooks, makes one call of each kind the
// guard watches (and one inside an allowed scope), then prints the guard's counts per kind,
// or "rtguard: not loaded" when nothing defines the hooks.
#include "support/rtguard.h"

#include <fcntl.h>
#include <mqueue.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char **environ;

namespace {

std::mutex g_lock;

void oneCallOfEachKind() {
    void *volatile p = std::malloc(32);
    std::free(p);
    g_lock.lock();
    g_lock.unlock();
    usleep(1);
    const int fd = open("/dev/null", O_RDONLY);
    if (fd >= 0) close(fd);
    std::printf("probe: marked\n");
    const mqd_t q = mq_open("/rtguard-probe-none", O_RDONLY);
    if (q != static_cast<mqd_t>(-1)) mq_close(q);
    char arg0[] = "true";
    char *argv[] = {arg0, nullptr};
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) == 0;
    rtguard_allow_begin();
    if (started) waitpid(pid, nullptr, 0);
    rtguard_allow_end();
}

} // namespace

int main() {
    if (!rtguard_thread_realtime) {
        std::printf("rtguard: not loaded\n");
        return 0;
    }
    rtguard_thread_realtime(1);
    oneCallOfEachKind();
    rtguard_thread_realtime(0);
    std::fflush(stdout);
    for (int kind = 0; kind < RTGUARD_KIND_COUNT; ++kind)
        std::printf("%s %lu\n", rtguard_kind_name(kind), rtguard_count(kind));
    std::fflush(stdout);
    rtguard_report(STDOUT_FILENO);
    return 0;
}
