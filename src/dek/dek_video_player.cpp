// The player's pipes and process. The thread opens every end of both pipes itself, so the
// player finds its standard input and output open when it starts: no open waits for the other
// side and none can fail for want of a reader.
#include "dek/dek_video_player.h"

#include "orvsys/driveopen.h"
#include "platform/platform.h"
#include "sys/proc/childproc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kEndWaitMs = 1000;
constexpr int kWaitStepMs = 10;

int errorNumber() {
    return errno > 0 ? errno : 1;
}

void closeEnd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// A pipe stays when it is one; anything else at its path goes (a link itself, never its target).
int makePipe(const std::string &path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode)) return 0;
        if (unlink(path.c_str()) != 0) return errorNumber();
    } else if (errno != ENOENT) {
        return errorNumber();
    }
    if (mkfifo(path.c_str(), 0666) != 0 && errno != EEXIST) return errorNumber();
    chmod(path.c_str(), 0666);
    return 0;
}

int openEnd(const std::string &path, int mode) {
    const int fd = open(path.c_str(), mode | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The player's own ends block, as a program expects of its standard input and output.
void makeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

struct Ends {
    int child_in = -1;  // the player's standard input
    int child_out = -1; // the player's standard output
};

// Readers first: a non-blocking open for writing fails without one.
int openEnds(dek_video_player &player, Ends &ends) {
    const std::string in = dek_video_cmd_pipe();
    const std::string out = dek_video_out_pipe();
    player.out_fd = openEnd(out, O_RDONLY);
    if (player.out_fd >= 0) ends.child_out = openEnd(out, O_WRONLY);
    if (ends.child_out >= 0) ends.child_in = openEnd(in, O_RDONLY);
    if (ends.child_in >= 0) player.cmd_fd = openEnd(in, O_WRONLY);
    if (player.cmd_fd >= 0) {
        makeBlocking(ends.child_in);
        makeBlocking(ends.child_out);
        return 0;
    }
    const int err = errorNumber();
    std::printf("VID: ERROR: Could not open FIFOs (%d %d err=%d)\n", player.cmd_fd, player.out_fd, err);
    closeEnd(player.out_fd);
    closeEnd(ends.child_in);
    closeEnd(ends.child_out);
    return err;
}

bool collected(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid || (r < 0 && errno == ECHILD);
}

bool waitEnd(pid_t pid, int ms) {
    for (int waited = 0;; waited += kWaitStepMs) {
        if (collected(pid)) return true;
        if (waited >= ms) return false;
        const timespec step{0, kWaitStepMs * 1000000L};
        nanosleep(&step, nullptr);
    }
}

} // namespace

std::string dek_video_cmd_pipe() {
    return std::string(platform_path(PLATFORM_VIDEO_FIFO_DIR)) + "/mp_in";
}

std::string dek_video_out_pipe() {
    return std::string(platform_path(PLATFORM_VIDEO_FIFO_DIR)) + "/mp_out";
}

std::string dek_video_player_file() {
    return orv_path_of_fd(SYS_SPAWN_PASSED_FD);
}

int dek_video_player_start(int file, bool idle, dek_video_player &player) {
    int err = makePipe(dek_video_cmd_pipe());
    if (err == 0) err = makePipe(dek_video_out_pipe());
    if (err != 0) {
        std::printf("VID: ERROR: Could not make FIFOs (err=%d)\n", err);
        return err;
    }
    Ends ends;
    err = openEnds(player, ends);
    if (err != 0) return err;
    const std::string program = platform_tool_path(PLATFORM_TOOL_MPLAYER);
    const char *args[16] = {"mplayer", "-vo",    "x11",        "-display", ":0", "-ao", "alsa:device=route2",
                            "-slave",  "-quiet", "-framedrop", "-autosync", "5"};
    int n = 12;
    if (idle) args[n++] = "-idle";
    const std::string named = dek_video_player_file();
    args[n++] = named.c_str();
    args[n] = nullptr;
    sys_spawn_options options;
    options.stdin_fd = ends.child_in;
    options.stdout_fd = ends.child_out;
    options.pass_fd = file;
    player.pid = sys_spawn(program.c_str(), args, options);
    err = player.pid > 0 ? 0 : errorNumber();
    closeEnd(ends.child_in);
    closeEnd(ends.child_out);
    if (err != 0) {
        closeEnd(player.cmd_fd);
        closeEnd(player.out_fd);
    }
    return err;
}

void dek_video_player_stop(dek_video_player &player, bool forced) {
    closeEnd(player.cmd_fd);
    closeEnd(player.out_fd);
    if (player.pid <= 0) return;
    if (forced || !waitEnd(player.pid, kEndWaitMs)) {
        kill(player.pid, SIGTERM);
        if (!waitEnd(player.pid, kEndWaitMs)) {
            kill(player.pid, SIGKILL);
            waitEnd(player.pid, kEndWaitMs * 10);
        }
    }
    player.pid = -1;
}
