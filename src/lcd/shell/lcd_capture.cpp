#include "lcd/shell/lcd_capture.h"

#include "db/connect/db_handles.h"
#include "db/records/db_settings.h"
#include "orvsys/driveopen.h"
#include "platform/platform.h"
#include "sys/proc/systhread.h"
#include "sys/proc/verbose.h"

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
    std::string screen;  // of=... of the screen
    std::string overlay; // of=... of the overlay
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
// the file is made (or emptied) through the confined open first, which refuses either with a
// line, so that dd only ever opens a regular file of the drive's own.
bool placeTarget(const Capture &c, const std::string &to) {
    const int fd = orv_drive_open_file(c.dir.c_str(), to.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void copy(const Capture &c, const std::string &from, const std::string &to, const char *bs, const char *count) {
    if (!mounted(c.dir) || !placeTarget(c, to)) return;
    const std::string in = "if=" + from;
    const std::string out = "of=" + to;
    const char *args[] = {"dd", in.c_str(), out.c_str(), bs, count, nullptr};
    if (verbose) std::printf("LCD: dd %s %s %s %s\n", in.c_str(), out.c_str(), bs, count);
    platform_run_wait(PLATFORM_TOOL_DD, args);
}

void *captureThread(void *arg) {
    const std::unique_ptr<Capture> c(static_cast<Capture *>(arg));
    copy(*c, c->fb0, c->screen, "bs=960", "count=272");
    copy(*c, c->fb1, c->overlay, "bs=840", "count=120");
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
