// fakeplayer: plays the media player in slave mode for the video control's tests. Started
// under the player's name with the player's arguments (the file last), it:
//   - logs its pid and arguments and every command line it reads, each with the monotonic time in ms,
//     to the file FAKEPLAYER_LOG (nothing when unset);
//   - prints a start line, "Playing <file>.", and logs the first bytes the file named reads as
//     ("read <bytes>", or "read failed: <reason>"), opened without waiting, so that a test sees
//     which file it was handed (the unit hands its file open, as "/proc/self/fd/3");
//   - ends its video FAKEPLAYER_LENGTH_MS (default 300) later: under "-idle" with one "\n" in a
//     single write, then it waits for commands; else with "Exiting... (End of file)" and exits 0;
//   - obeys "quit" (exits 0), "pause" (stops and resumes the video's clock) and "loadfile F"
//     (starts F from its beginning); it exits when its standard input ends.
// FAKEPLAYER_HOLD names a file: while it is missing the video does not end (a test lets it end
// by making the file).
// FAKEPLAYER_MODE changes it: "ignore-quit" ignores "quit", SIGTERM and the end of its input;
// "crash" aborts right after its start line; "late" waits FAKEPLAYER_START_MS (default 500)
// before its start line; "close-input" closes its standard input right after its start line
// (logging "input closed") and plays on, so that writes to its command pipe find no reader.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

long long nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

long envNumber(const char *name, long fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

std::FILE *logFile = nullptr;

void logLine(const std::string &text) {
    if (logFile == nullptr) return;
    std::fprintf(logFile, "%lld %s\n", nowMs(), text.c_str());
    std::fflush(logFile);
}

// One write, so the reader sees the bytes together.
void say(const std::string &text) {
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The first bytes of the file, control characters as '?'.
std::string firstBytes(const std::string &file) {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::string("failed: ") + std::strerror(errno);
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    const int error = errno;
    close(fd);
    if (n < 0) return std::string("failed: ") + std::strerror(error);
    std::string text(buf, static_cast<std::size_t>(n));
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

// The video may end only once this file exists (none: at once).
bool held() {
    const char *hold = std::getenv("FAKEPLAYER_HOLD");
    return hold != nullptr && *hold != '\0' && access(hold, F_OK) != 0;
}

struct Player {
    bool idle = false;
    bool ignoreQuit = false;
    long lengthMs = 300;
    bool playing = false;
    bool paused = false;
    long long endAt = 0;  // while playing and not paused
    long long leftMs = 0; // while paused
    std::string pending;  // a command line not yet complete

    void start(const std::string &file) {
        say("Playing " + file + ".\n");
        logLine("start " + file);
        logLine("read " + firstBytes(file));
        playing = true;
        paused = false;
        endAt = nowMs() + lengthMs;
    }

    // Returns: false when the player is to exit.
    bool command(const std::string &line) {
        logLine("cmd " + line);
        if (line == "quit") return ignoreQuit;
        if (line == "pause" && playing) {
            if (paused) {
                endAt = nowMs() + leftMs;
            } else {
                leftMs = endAt - nowMs();
            }
            paused = !paused;
        } else if (line.rfind("loadfile ", 0) == 0) {
            start(line.substr(9));
        }
        return true;
    }

    // Returns: false when the player is to exit.
    bool videoEnded() {
        playing = false;
        logLine("end");
        if (idle) {
            say("\n");
            return true;
        }
        say("Exiting... (End of file)\n");
        return false;
    }

    // Returns: false when the player is to exit.
    bool input() {
        char buf[256];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) {
            logLine("input closed");
            return ignoreQuit;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!command(line)) return false;
        }
        return true;
    }
};

} // namespace

int main(int argc, char **argv) {
    if (const char *path = std::getenv("FAKEPLAYER_LOG")) logFile = std::fopen(path, "a");
    std::string args;
    for (int i = 0; i < argc; ++i) args += (i ? " " : "") + std::string(argv[i]);
    logLine("pid " + std::to_string(getpid()));
    logLine("args " + args);
    Player player;
    player.lengthMs = envNumber("FAKEPLAYER_LENGTH_MS", 300);
    const std::string mode = std::getenv("FAKEPLAYER_MODE") ? std::getenv("FAKEPLAYER_MODE") : "";
    player.ignoreQuit = mode == "ignore-quit";
    if (player.ignoreQuit) signal(SIGTERM, SIG_IGN);
    for (int i = 1; i < argc; ++i) player.idle = player.idle || std::strcmp(argv[i], "-idle") == 0;
    if (mode == "late") {
        const long ms = envNumber("FAKEPLAYER_START_MS", 500);
        const timespec wait{ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&wait, nullptr);
    }
    player.start(argc > 1 ? argv[argc - 1] : "");
    if (mode == "crash") {
        logLine("crash");
        std::abort();
    }
    bool inputOpen = true;
    if (mode == "close-input") {
        close(STDIN_FILENO);
        logLine("input closed");
        inputOpen = false;
    }
    for (;;) {
        int timeout = -1;
        if (player.playing && !player.paused) timeout = static_cast<int>(std::max(0LL, player.endAt - nowMs()));
        if (held()) timeout = 100;
        if (!inputOpen) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
        pollfd p{inputOpen ? STDIN_FILENO : -1, POLLIN, 0};
        const int r = poll(&p, 1, timeout);
        if (r > 0 && (p.revents & (POLLIN | POLLHUP))) {
            if (!player.input()) break;
            if (p.revents & POLLHUP && !(p.revents & POLLIN)) inputOpen = false;
        }
        if (player.playing && !player.paused && nowMs() >= player.endAt && !held() && !player.videoEnded()) break;
    }
    logLine("exit");
    return 0;
}
