// The video thread: one playback from the player's start to mVideoFinished.
#include "dek/dek_data.h"
#include "dek/dek_video.h"
#include "dek/dek_thread.h"
#include "dek/dek_video_player.h"

#include "orvsys/driveopen.h"
#include "orvsys/uniquefd.h"
#include "platform/appdirs.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/proc/systhread.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <string>
#include <unistd.h>

std::atomic<int> video_demo{0};

namespace {

constexpr const char *kQueueName = "/video_in_q";
constexpr long kQueueDepth = 16;
constexpr std::size_t kStackSize = 131072;
constexpr u32 kWaitMs = 200;
constexpr u32 kForceQuitMs = 1000;
constexpr s64 kSeekGapMs = 200;
constexpr int kQuietPeriods = 3;
constexpr u16 video_msgs[] = {mShutdownCmd, mVideoCommand};

constexpr u32 kPutSliceMs = 100;
// A receiver whose queue stays full this long (its module has ended or is stuck) misses the
// report: the video thread never waits without bound.
constexpr u32 kOthersPutMs = 1000;

std::atomic<bool> running{false};
// Set while the controls thread (or the module's end) joins a video thread.
std::atomic<bool> joining{false};
std::mutex handleLock; // guards the handle below
pthread_t videoThread{};
bool joinable = false;

// The time of the last accepted seek, kept across playbacks; -1 before the first.
std::atomic<s64> lastSeekMs{-1};

s64 monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<s64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::atomic<dek_video_clock> clockFn{monotonicMs};

s64 nowMs() {
    return clockFn.load(std::memory_order_relaxed)();
}

bool seekTooSoon() {
    const s64 last = lastSeekMs.load(std::memory_order_relaxed);
    return last >= 0 && nowMs() - last < kSeekGapMs;
}

std::string videoFile(const char *relative) {
    return platform_app_dir() + "/" + relative;
}

// The chosen video: the application folder's link names a file on a drive, a stranger's. What
// it names is opened only on a drive in use and through the confined open, so a pipe there is
// never waited on and a device or a link planted there leads nowhere.
// Returns: the descriptor, or -errno.
int openChosen(const std::string &link) {
    std::array<char, PATH_MAX> target{};
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n <= 0) return n == 0 ? -ENOENT : -errno;
    if (static_cast<std::size_t>(n) >= target.size()) return -ENAMETOOLONG;
    const std::string path(target.data(), static_cast<std::size_t>(n));
    const std::string root = orv_drive_root_of(path.c_str());
    if (root.empty()) {
        std::printf("VID: Selected file is on no drive in use.\n");
        return -ENOENT;
    }
    return orv_drive_open_file(root.c_str(), path.c_str(), O_RDONLY);
}

// Returns: the opened file to play, or -1 with *result set when the video to fall back on
// cannot be opened.
int chooseFile(int demo, int *result) {
    if (demo != 2) {
        const int chosen = openChosen(videoFile("video_link.slink"));
        if (chosen >= 0) return chosen;
        std::printf("VID: Selected file missing, playing default.\n");
    }
    const std::string own = videoFile(demo == 2 ? "resources/video/countdown.avi" : "resources/video/default.avi");
    // The unit's own files: still only a regular file, and no wait.
    const int fd = orv_drive_open_path(own.c_str(), O_RDONLY);
    if (fd >= 0) return fd;
    *result = -fd > 0 ? -fd : 1;
    std::printf("VID: ERROR: Default file missing (%s).\n", own.c_str());
    return -1;
}

// The end report. The controls thread may be joining this thread (it starts the next playback,
// or ends) and then cannot take from its queue: every other receiver gets the report as usual,
// the controls queue 100 ms at a time until it goes in or a joiner says stop.
void reportEnd(u16 result) {
    msg m{};
    msg_stuff_sysex(&m, mVideoFinished, result);
    // Set before this thread started and cleared only after it was joined.
    msgq *controls = d.input_q;
    q_put_others(controls, &m, Q_PRIORITY, kOthersPutMs);
    if (controls == nullptr) return;
    while (!joining.load(std::memory_order_acquire))
        if (q_put_checked(controls, &m, Q_PRIORITY, kPutSliceMs)) return;
    std::printf("VID: mVideoFinished (%d) not delivered, the controls thread is joining\n", result);
}

// One playback's command loop.
class Playback {
  public:
    Playback(msgq *queue, dek_video_player &player, const std::string &file)
        : queue_(queue), player_(player), file_(file) {}

    // Returns: whether the loop ended by the forced quit.
    bool run() {
        while (!done_) {
            int ready = -1;
            const int fds[1] = {player_.out_fd};
            const q_poll_result r = q_poll_array(queue_, 1, fds, kWaitMs, &ready);
            if (r == Q_POLL_MSG_READY) {
                takeMessage();
            } else if (r == Q_POLL_FILE_READY) {
                playerOutput();
            } else if (r == Q_POLL_TIMEOUT) {
                quietPeriod();
            } else if (r == Q_POLL_FILE_ERROR) {
                done_ = true;
            }
        }
        if (!forced_ && forceTicket_ != 0) q_cancel_timedput(forceTicket_);
        return forced_;
    }

  private:
    // A player that has gone (EPIPE) ends the loop; a full pipe drops the command.
    void write(const std::string &text) {
        if (player_.cmd_fd < 0) return;
        const ssize_t n = ::write(player_.cmd_fd, text.data(), text.size());
        if (n < 0 && errno == EPIPE) done_ = true;
    }

    void quit() {
        video_demo.store(0, std::memory_order_relaxed);
        write("quit\n");
        // A second quit moves the deadline: the pending forced quit goes.
        if (forceTicket_ != 0) q_cancel_timedput(forceTicket_);
        msg m{};
        msg_stuff_sysex(&m, mVideoCommand, VIDEO_CMD_FORCEQUIT);
        forceTicket_ = q_timedput(queue_, &m, Q_PRIORITY, kForceQuitMs);
    }

    void seek(const char *text) {
        if (seekTooSoon()) return;
        lastSeekMs.store(nowMs(), std::memory_order_relaxed);
        write(text);
    }

    void takeMessage() {
        msg m{};
        if (q_get(queue_, &m, nullptr, 0) < 0) return;
        if (msg_get_name(&m) == mShutdownCmd) {
            quit();
            return;
        }
        if (msg_get_name(&m) != mVideoCommand) return;
        switch (m.sysex.id) {
        case VIDEO_CMD_QUIT: quit(); break;
        case VIDEO_CMD_PAUSE: write("pause\n"); break;
        case VIDEO_CMD_RESTART:
            write("seek 0 1\n");
            write("volume 100 1\n");
            first_ = true;
            if (!seekTooSoon()) lastSeekMs.store(nowMs(), std::memory_order_relaxed);
            break;
        case VIDEO_CMD_FF: seek("seek 1\n"); break;
        case VIDEO_CMD_REW: seek("seek -1\n"); break;
        case VIDEO_CMD_FORCEQUIT:
            forced_ = true;
            done_ = true;
            break;
        case VIDEO_CMD_MUTE: write("volume 0 1\n"); break;
        default: break;
        }
    }

    // Two bytes or more are the player talking; fewer mean its video ended (a lone line end
    // under "-idle") or its output closed.
    void playerOutput() {
        char buf[255];
        const ssize_t n = read(player_.out_fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n >= 2) {
            quiet_ = kQuietPeriods;
            return;
        }
        if (video_demo.load(std::memory_order_relaxed) == 1) {
            write("loadfile " + file_ + "\n");
            quiet_ = kQuietPeriods;
            first_ = false;
            return;
        }
        done_ = true;
    }

    // The first playback runs at full volume, the demo loop's repeats muted.
    void quietPeriod() {
        if (quiet_ == 0) return;
        if (first_) {
            write("volume 100 1\n");
            quiet_ = 0;
        } else {
            write("volume 0 1\n");
            --quiet_;
        }
    }

    msgq *queue_;
    dek_video_player &player_;
    const std::string &file_;
    qticket_t forceTicket_ = 0;
    int quiet_ = 0;
    bool first_ = true;
    bool forced_ = false;
    bool done_ = false;
};

void *videoMain(void *) {
    msgq *queue = q_create(kQueueName, Q_TYPE_POLLABLE, kQueueDepth);
    q_register(queue, video_msgs, static_cast<int>(std::size(video_msgs)));
    const int demo = video_demo.load(std::memory_order_relaxed);
    int result = 0;
    orv::UniqueFd file(chooseFile(demo, &result));
    dek_video_player player;
    bool forced = false;
    // No player is started for a file that cannot be read.
    if (result == 0) result = dek_video_player_start(file.get(), demo == 1, player);
    // The player holds the file now; this thread has no more use for it.
    file.reset(-1);
    if (result == 0) {
        const std::string named = dek_video_player_file();
        Playback playback(queue, player, named);
        forced = playback.run();
        const timespec settle{0, 200 * 1000000L};
        nanosleep(&settle, nullptr);
    }
    dek_video_player_stop(player, forced);
    q_unregister(queue, video_msgs, static_cast<int>(std::size(video_msgs)));
    q_destroy(queue);
    std::printf("VID: Terminated, sending mVideoFinished (%d)\n", result);
    // The next playback may start as soon as the control thread hears of this one's end.
    running.store(false, std::memory_order_release);
    reportEnd(static_cast<u16>(result));
    return nullptr;
}

// Needs: handleLock held.
void joinLocked() {
    if (!joinable) return;
    joining.store(true, std::memory_order_release);
    pthread_join(videoThread, nullptr);
    joining.store(false, std::memory_order_relaxed);
    joinable = false;
}

} // namespace

void dek_video_start(int demo) {
    if (running.exchange(true, std::memory_order_acq_rel)) return;
    std::lock_guard guard(handleLock);
    joinLocked();
    video_demo.store(demo, std::memory_order_relaxed);
    videoThread = sys_thread_start({"dek_video", kStackSize, SCHED_OTHER, 0}, videoMain, nullptr);
    joinable = true;
}

void dek_video_join() {
    std::lock_guard guard(handleLock);
    joinLocked();
}

s64 dek_now_ms() {
    return nowMs();
}

void dek_video_set_clock(dek_video_clock clock) {
    clockFn.store(clock != nullptr ? clock : monotonicMs, std::memory_order_relaxed);
}

void dek_video_pause() {
    dek_send_named(mVideoCommand, VIDEO_CMD_PAUSE);
}

void dek_video_quit() {
    dek_send_named(mVideoCommand, VIDEO_CMD_QUIT);
}

void dek_video_restart() {
    dek_send_named(mVideoCommand, VIDEO_CMD_RESTART);
}

void dek_video_ff() {
    dek_send_named(mVideoCommand, VIDEO_CMD_FF);
}

void dek_video_rew() {
    dek_send_named(mVideoCommand, VIDEO_CMD_REW);
}
