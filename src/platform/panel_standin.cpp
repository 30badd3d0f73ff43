// A silent panel board on a pseudo-terminal, for hosts without one.
#include "platform/panel_standin.h"

#include "platform/platform.h"
#include "sys/proc/systhread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kDrainStack = 32 * 1024;

std::once_flag made;
std::string standinPath;

void *drain(void *arg) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    char buf[256];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The line is closed for now (EIO): look again later rather than spin.
            sleep(1);
        }
    }
    return nullptr;
}

// Replaces a link (or nothing) at path with a link to target; leaves anything else alone.
void linkTo(const char *path, const char *target) {
    struct stat st{};
    if (lstat(path, &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return;
        unlink(path);
    }
    if (symlink(target, path) != 0) std::fprintf(stderr, "HOST: no link to the panel stand-in at %s\n", path);
}

void makeStandin() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        if (master >= 0) close(master);
        return;
    }
    pthread_t thread = sys_thread_start({"panel_standin", kDrainStack, SCHED_OTHER, 0}, drain,
                                        reinterpret_cast<void *>(static_cast<intptr_t>(master)));
    pthread_detach(thread);
    standinPath = name;
    linkTo(platform_path(PLATFORM_PANEL_TTY), name);
    std::printf("HOST: no panel board; a silent one stands in on %s\n", name);
}

} // namespace

std::string platform_panel_tty() {
    const char *named = std::getenv("DECKHOST_PANEL_TTY");
    if (platform_is_board() || (named != nullptr && *named != '\0')) return platform_path(PLATFORM_PANEL_TTY);
    std::call_once(made, makeStandin);
    return standinPath.empty() ? platform_path(PLATFORM_PANEL_TTY) : standinPath;
}
