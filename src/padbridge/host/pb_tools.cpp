/*
 * Runs external tools without a shell. toolPath resolves the name, and start spawns the child with
 * a cleared signal mask and SIGPIPE at its default. waitFor then collects the child's raw wait
 * status. pb_tool_output also connects the child's standard output to a pipe and reads it until
 * the child closes it.
 */
#include "padbridge/host/pb_host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

#ifdef ORV_BOARD
constexpr bool kBoard = true;
constexpr const char *kHostDir = "";
#else
constexpr bool kBoard = false;
constexpr const char *kHostDir = ORV_HOST_DIR;
#endif

constexpr size_t kOutputMax = 64 * 1024;
// This is the wait status of an exit with code 127, that is 32512, returned when the tool could
// not be run.
constexpr int kNotRunnable = 127 << 8;

// A path names a script of the resource folder; a base name a tool of the table's folder.
std::string toolPath(const std::string &tool) {
    if (tool.find('/') != std::string::npos) return tool;
    const char *dir = std::getenv("DECKHOST_TOOL_DIR");
    if (dir != nullptr && *dir != '\0') return std::string(dir) + "/" + tool;
    if (!kBoard) return std::string(kHostDir) + "/tools/" + tool;
    // On the board a bare name stays bare, and start then searches PATH for it with posix_spawnp.
    return tool;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// Starts the tool with stdout on out_fd (-1: inherited). Returns: the child's pid or -1.
pid_t start(const std::string &tool, const std::vector<std::string> &args, int out_fd) {
    const std::string path = toolPath(tool);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(tool.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A SIGPIPE ignored in this process would otherwise stay ignored in the child; listing it in
    // the defaults resets it.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const bool search = path.find('/') == std::string::npos;
    const int rc = search ? posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), environ)
                          : posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // These codes mean the file is missing or not executable. The value 0 tells the callers to
    // report kNotRunnable, while any other failure gives -1.
    if (rc == ENOENT || rc == EACCES || rc == ENOEXEC || rc == ENOTDIR) return 0;
    return rc == 0 ? pid : -1;
}

} // namespace

bool pb_host_standins() { return !kBoard; }

int pb_tool_run(const std::string &tool, const std::vector<std::string> &args) {
    const pid_t pid = start(tool, args, -1);
    if (pid == 0) return kNotRunnable;
    if (pid < 0) return -1;
    return waitFor(pid);
}

int pb_tool_output(const std::string &tool, const std::vector<std::string> &args, std::string &output) {
    output.clear();
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child; the dup2 onto STDOUT_FILENO gives the child a
    // copy without that flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = start(tool, args, fds[1]);
    // The parent's write end must be closed, or read would never see end of file after the child
    // exits.
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        return pid == 0 ? kNotRunnable : -1;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past 64 KB, room is 0 and the reads go on, discarding the data, so the child is never
        // left blocked on a full pipe.
        const size_t room = kOutputMax - output.size();
        output.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    close(fds[0]);
    return waitFor(pid);
}
