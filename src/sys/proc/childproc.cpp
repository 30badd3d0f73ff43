// The launcher and its record of children. The children are made with fork rather than vfork:
// the child resets its signal state before exec, which must not touch the parent's memory.
#include "sys/proc/childproc.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <ctime>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Older C library headers lack the flag; the call itself falls back below.
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

struct ChildRecord {
    pid_t pid;
    bool reap; // nobody else waits for it
};

// Guards the record. The launcher holds it from fork until the child is recorded, so a child
// that ends at once is never looked for before it is in the list.
pthread_mutex_t children_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<ChildRecord> children;

void writeAll(int fd, const char *text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Makes fd the child's descriptor target, open across exec. Async-signal-safe.
void handOver(int fd, int target) {
    if (fd < 0) return;
    if (fd == target) {
        fcntl(fd, F_SETFD, 0);
    } else {
        dup2(fd, target);
    }
}

// Above every descriptor number a child is handed, so that a copy taken there is never
// overwritten by another hand-over.
constexpr int kSpareFloor = SYS_SPAWN_PASSED_FD + 1;

// Returns: fd itself, or a copy of it above the targets when it stands on a target that another
// descriptor is handed to first. Async-signal-safe.
int outOfTheWay(int fd, int own_target) {
    if (fd < 0 || fd == own_target || fd >= kSpareFloor) return fd;
    return fcntl(fd, F_DUPFD, kSpareFloor);
}

// Lets every descriptor from `first` up be closed at exec. Async-signal-safe.
void closeOthersOnExec(int first) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    // A kernel before close_range's flag: one by one, up to the descriptor limit.
    rlimit limit{};
    rlim_t last = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) last = limit.rlim_cur;
    last = std::min<rlim_t>(last, 65536);
    for (int fd = first; static_cast<rlim_t>(fd) < last; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// In the child, before the program runs: the delay and the descriptors. Async-signal-safe.
[[noreturn]] void startChild(const char *path, const char *const argv[], const sys_spawn_options &options) {
    if (options.delay_ms > 0) {
        timespec left{static_cast<time_t>(options.delay_ms / 1000), static_cast<long>(options.delay_ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    // No hand-over may take the place of a descriptor still to be handed over.
    const int in = outOfTheWay(options.stdin_fd, STDIN_FILENO);
    const int out = outOfTheWay(options.stdout_fd, STDOUT_FILENO);
    const int passed = outOfTheWay(options.pass_fd, SYS_SPAWN_PASSED_FD);
    handOver(in, STDIN_FILENO);
    handOver(out, STDOUT_FILENO);
    handOver(passed, SYS_SPAWN_PASSED_FD);
    if (options.nice_inc != 0) setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + options.nice_inc);
    sys_exec_child(path, argv, passed >= 0 ? SYS_SPAWN_PASSED_FD + 1 : SYS_SPAWN_PASSED_FD);
}

// Returns: the pid, or -1 with errno set after the complaint.
pid_t spawn(const char *path, const char *const argv[], const sys_spawn_options &options) {
    pthread_mutex_lock(&children_lock);
    const pid_t pid = fork();
    if (pid == 0) startChild(path, argv, options);
    if (pid < 0) {
        const int saved = errno;
        pthread_mutex_unlock(&children_lock);
        std::fprintf(stderr, "Failed to create child process: %s\n", path);
        errno = saved;
        return -1;
    }
    children.push_back({pid, options.unwaited});
    pthread_mutex_unlock(&children_lock);
    return pid;
}

pid_t launch(const char *path, const char *const argv[], bool reap) {
    sys_spawn_options options;
    options.unwaited = reap;
    const pid_t pid = spawn(path, argv, options);
    if (pid < 0) raise(SIGABRT);
    return pid;
}

// The message for an ended child, from the status waitid reported.
msg endMessage(pid_t pid, const siginfo_t &info) {
    msg m{};
    if (info.si_code == CLD_EXITED) {
        msg_stuff_sysex0(&m, mChildProcessExited);
        m.sysex.body.process.return_code = info.si_status;
        m.sysex.body.process.signal_code = -1;
    } else {
        msg_stuff_sysex0(&m, mChildProcessKilled);
        m.sysex.body.process.return_code = 0;
        m.sysex.body.process.signal_code = info.si_status;
    }
    m.sysex.body.process.pid_child = pid;
    return m;
}

enum class ChildState { Running, Ended, Gone };

// Looks at a child without collecting it (WNOWAIT), so its owner can still wait for it.
ChildState peekChild(pid_t pid, siginfo_t *info) {
    for (;;) {
        *info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info->si_pid == pid ? ChildState::Ended : ChildState::Running;
        if (errno != EINTR) return ChildState::Gone;
    }
}

void reapChild(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Closes a pipe end when it is open; keeps errno.
void closeFd(int fd) {
    const int saved = errno;
    if (fd >= 0) close(fd);
    errno = saved;
}

// In the child of sys_run_read_output: the pipe's write end becomes standard output.
[[noreturn]] void execWithOutput(int in_fd, int write_fd, const char *path, const char *const argv[]) {
    handOver(in_fd, STDIN_FILENO);
    handOver(write_fd, STDOUT_FILENO);
    sys_exec_child(path, argv);
}

void readAtMost(int fd, std::size_t cap, std::string *out) {
    char buf[256];
    while (out->size() < cap) {
        const std::size_t want = std::min(sizeof buf, cap - out->size());
        const ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        out->append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace

void sys_exec_child(const char *path, const char *const argv[], int first_closed) {
    closeOthersOnExec(first_closed);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    execvp(path, const_cast<char *const *>(argv));

    const char *reason = strerrordesc_np(errno);
    writeAll(STDERR_FILENO, "execvp: ");
    writeAll(STDERR_FILENO, reason != nullptr ? reason : "Unknown error");
    writeAll(STDERR_FILENO, "\n");
    raise(SIGABRT);
    _exit(127);
}

pid_t sys_spawn(const char *path, const char *const argv[], const sys_spawn_options &options) {
    return spawn(path, argv, options);
}

pid_t sys_do_safe_vfork_exec(const char *path, const char *const argv[]) {
    return launch(path, argv, false);
}

pid_t sys_do_safe_vfork_exec_unwaited(const char *path, const char *const argv[]) {
    return launch(path, argv, true);
}

bool sys_end_child(pid_t pid, int grace_ms) {
    if (pid <= 0) return true;
    // Returns: true once pid is collected here or is nobody's to collect.
    const auto collected = [pid] {
        for (;;) {
            const pid_t r = waitpid(pid, nullptr, WNOHANG);
            if (r < 0 && errno == EINTR) continue;
            return r == pid || (r < 0 && errno == ECHILD);
        }
    };
    const auto endsWithin = [&collected](int ms) {
        constexpr int kStepMs = 10;
        for (int waited = 0;; waited += kStepMs) {
            if (collected()) return true;
            if (waited >= ms) return false;
            const timespec step{0, kStepMs * 1000000L};
            nanosleep(&step, nullptr);
        }
    };
    if (collected()) return true;
    kill(pid, SIGTERM);
    if (endsWithin(grace_ms)) return true;
    kill(pid, SIGKILL);
    return endsWithin(grace_ms);
}

void sys_collect_ended_children(std::vector<msg> &ended) {
    pthread_mutex_lock(&children_lock);
    for (std::size_t i = 0; i < children.size();) {
        const ChildRecord child = children[i];
        siginfo_t info;
        const ChildState state = peekChild(child.pid, &info);
        if (state == ChildState::Running) {
            ++i;
            continue;
        }
        if (state == ChildState::Ended) {
            ended.push_back(endMessage(child.pid, info));
            if (child.reap) reapChild(child.pid);
        }
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    }
    pthread_mutex_unlock(&children_lock);
}

bool sys_run_read_output(const char *path, const char *const argv[], std::size_t cap, std::string *out,
                         int in_fd) {
    out->clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) execWithOutput(in_fd, fds[1], path, argv);
    closeFd(fds[1]);
    if (pid < 0) {
        closeFd(fds[0]);
        return false;
    }
    readAtMost(fds[0], cap, out);
    close(fds[0]);
    reapChild(pid);
    return true;
}
