#include "lcd/shell/lcd_capture.h"

#include "db/connect/db_handles.h"
#include "db/records/db_settings.h"
#include "orvsys/driveopen.h"
#include "orvsys/uniquefd.h"
#include "platform/platform.h"
#include "sys/proc/childproc.h"
#include "sys/proc/systhread.h"
#include "sys/proc/verbose.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kCaptures = 10;

int captureNumber = 0;

struct Capture {
    std::string dir;
    std::string screen;  // the screen's file
    std::string overlay; // the overlay's file
    std::string fb0;
    std::string fb1;
};

bool ranOk(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folder must be a mounted drive: a copy into the bare mount point would fill the root file
// system.
bool mounted(const std::string &dir) {
    const char *args[] = {"mountpoint", "-q", dir.c_str(), nullptr};
    return ranOk(platform_run_wait(PLATFORM_TOOL_MOUNTPOINT, args));
}

// The capture goes onto a stranger's drive, where its name may already be a link or a pipe:
// the file is made (or emptied) through the confined open, which refuses either with a line,
// and dd writes to that open file as its standard output, never opening a path of the drive.
// Returns: false when the copy failed (the line says why), so that no more is written.
bool copy(const Capture &c, const std::string &from, const std::string &to, const char *bs, const char *count) {
    if (!mounted(c.dir)) return true;
    const orv::UniqueFd target(orv_drive_open_file(c.dir.c_str(), to.c_str(), O_WRONLY | O_CREAT | O_TRUNC));
    if (target.get() < 0) return true;
    const std::string in = "if=" + from;
    const char *args[] = {"dd", in.c_str(), bs, count, nullptr};
    if (verbose) std::printf("LCD: dd %s %s %s > %s\n", in.c_str(), bs, count, to.c_str());
    sys_spawn_options options;
    options.stdout_fd = target.get();
    const pid_t pid = sys_spawn(platform_tool_path(PLATFORM_TOOL_DD).c_str(), args, options);
    int status = -1;
    if (pid > 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (!ranOk(status) || fsync(target.get()) != 0) {
        std::printf("LCD: capture %s failed\n", to.c_str());
        return false;
    }
    return true;
}

void *captureThread(void *arg) {
    const std::unique_ptr<Capture> c(static_cast<Capture *>(arg));
    if (copy(*c, c->fb0, c->screen, "bs=960", "count=272")) copy(*c, c->fb1, c->overlay, "bs=840", "count=120");
    const char *args[] = {"sync", nullptr};
    platform_run_wait(PLATFORM_TOOL_SYNC, args);
    return nullptr;
}

} // namespace

std::string lcd_capture_dir() {
    if (const char *env = std::getenv("DECKHOST_CAPTURE_DIR"); env && *env) return env;
    if (platform_is_board()) return "/mnt/sda1";
    return std::string(platform_host_dir()) + "/mnt/sda1";
}

void lcd_screen_cap() {
    const DbListPtr drives(db_get_dev_list(nullptr, nullptr));
    if (!drives || drives->rows <= 0) return;
    auto c = std::make_unique<Capture>();
    c->dir = lcd_capture_dir();
    c->screen = c->dir + "/quiloset_screen_" + std::to_string(captureNumber) + ".rgb565";
    c->overlay = c->dir + "/quiloset_wavescreen_" + std::to_string(captureNumber) + ".rgb565";
    c->fb0 = platform_path(PLATFORM_FB0);
    c->fb1 = platform_path(PLATFORM_FB1);
    captureNumber = (captureNumber + 1) % kCaptures;
    // The copies take a while on a slow drive: the interface goes on drawing meanwhile.
    const pthread_t thread = sys_thread_start({"lcd_capture", 64u << 10, SCHED_OTHER, 0}, captureThread, c.release());
    pthread_detach(thread);
}
