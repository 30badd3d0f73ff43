// Signals turned into messages: child ends (exited, killed, dumped, failed exec), merged
// SIGCHLD signals, the child's signal state, reaping of unwaited children, SIGQUIT.
#include "sys/sighand_support.h"
#include "support/tempdir.h"
#include "sys/proc/childproc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using systest::SignalListener;

// Collects the child's status as the owner of a child does after its end message.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

struct EndCase {
    const char *what;
    std::string script; // run by sh -c in a scratch folder
    u16 name;
    int return_code;
    int signal_code;
};

TEST(SignalHandling, EachKindOfChildEndGivesItsMessage) {
    orvtest::TempDir dir;
    const std::string cd = "cd '" + dir.path().string() + "' && ";
    const EndCase cases[] = {
        {"exit status 3", "exit 3", mChildProcessExited, 3, -1},
        {"exit status 0", "exit 0", mChildProcessExited, 0, -1},
        {"killed by SIGKILL", "kill -KILL $$", mChildProcessKilled, 0, 9},
        {"killed by SIGTERM", "kill -TERM $$", mChildProcessKilled, 0, 15},
        // With a core limit the kernel dumps: the end is "dumped", still reported as killed.
        {"dumped after SIGSEGV", "ulimit -c unlimited 2>/dev/null; kill -SEGV $$", mChildProcessKilled, 0,
         11},
    };
    SignalListener listener;
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = cd + c.script;
        const char *const argv[] = {"sh", "-c", script.c_str(), nullptr};
        const pid_t pid = sys_do_safe_vfork_exec("sh", argv);
        ASSERT_GT(pid, 0);
        const std::vector<msg> ends = listener.endsOf({pid});
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(msg_get_name(&ends[0]), c.name);
        EXPECT_EQ(ends[0].sysex.id, MSG_NO_ID);
        EXPECT_EQ(ends[0].sysex.body.process.return_code, c.return_code);
        EXPECT_EQ(ends[0].sysex.body.process.signal_code, c.signal_code);
        // The signal handling never collects the status: the owner still can.
        const int status = reap(pid);
        ASSERT_NE(status, -1);
        if (c.signal_code < 0) {
            EXPECT_TRUE(WIFEXITED(status));
        } else {
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal_code);
        }
    }
}

TEST(SignalHandling, FailedExecEndsTheChildWithSigabrt) {
    SignalListener listener;
    const char *const argv[] = {"no-such-program-here", nullptr};
    systest::StderrPipe printed;
    const pid_t pid = sys_do_safe_vfork_exec("no-such-program-here", argv);
    ASSERT_GT(pid, 0);
    const std::vector<msg> ends = listener.endsOf({pid});
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(msg_get_name(&ends[0]), mChildProcessKilled);
    EXPECT_EQ(ends[0].sysex.body.process.signal_code, SIGABRT);
    EXPECT_EQ(printed.restore(), "execvp: No such file or directory\n");
    reap(pid);
}

TEST(SignalHandling, TwentyChildrenEndingTogetherGiveTwentyMessages) {
    orvtest::TempDir dir;
    const std::string gate = dir.file("gate");
    // Every child waits for the gate, so they all end within a few milliseconds and most of
    // their SIGCHLD signals merge.
    const std::string script = "until [ -e '" + gate + "' ]; do sleep 0.01; done";
    const char *const argv[] = {"sh", "-c", script.c_str(), nullptr};
    SignalListener listener;
    std::set<int> pids;
    for (int i = 0; i < 20; ++i) pids.insert(sys_do_safe_vfork_exec("sh", argv));
    ASSERT_EQ(pids.size(), 20u);
    std::ofstream(gate).put('1');

    const std::vector<msg> ends = listener.endsOf(pids);
    EXPECT_EQ(ends.size(), 20u);
    for (const msg &m : ends) {
        EXPECT_EQ(msg_get_name(&m), mChildProcessExited);
        EXPECT_EQ(m.sysex.body.process.return_code, 0);
    }
    // Each child is reported once.
    EXPECT_FALSE(listener.next(200).has_value());
    for (int pid : pids) reap(pid);
}

// The SigBlk and SigIgn lines of a child's status, as the child itself printed them.
std::string childSignalState(bool unwaited) {
    orvtest::TempDir dir;
    const std::string out = dir.file("status");
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    const char *const argv[] = {"grep", "-E", "^(SigBlk|SigIgn):", "/proc/self/status", nullptr};
    SignalListener listener;
    const pid_t pid =
        unwaited ? sys_do_safe_vfork_exec_unwaited("grep", argv) : sys_do_safe_vfork_exec("grep", argv);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    listener.endsOf({pid});
    if (!unwaited) reap(pid);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SignalHandling, ChildrenStartWithAnEmptyMaskAndDefaultActions) {
    // This process blocks SIGQUIT, SIGUSR1 and SIGCHLD and ignores SIGPIPE; ignore one more.
    std::signal(SIGUSR2, SIG_IGN);
    for (bool unwaited : {false, true}) {
        SCOPED_TRACE(unwaited ? "unwaited" : "waited");
        EXPECT_EQ(childSignalState(unwaited), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    }
    std::signal(SIGUSR2, SIG_DFL);
}

TEST(SignalHandling, UnwaitedChildrenAreReportedAndReaped) {
    SignalListener listener;
    const char *const argv[] = {"sh", "-c", "exit 7", nullptr};
    const pid_t pid = sys_do_safe_vfork_exec_unwaited("sh", argv);
    const std::vector<msg> ends = listener.endsOf({pid});
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].sysex.body.process.return_code, 7);
    // Reaped before the message left: nothing is left to wait for.
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(SignalHandling, ChildrenOfOtherRunnersAreNotReported) {
    SignalListener listener;
    const char *const argv[] = {"sh", "-c", "echo hello; exit 4", nullptr};
    std::string out;
    ASSERT_TRUE(sys_run_read_output("sh", argv, 64, &out));
    EXPECT_EQ(out, "hello\n");
    EXPECT_FALSE(listener.next(200).has_value());
}

TEST(SignalHandling, SigquitBroadcastsTheShutdownCommand) {
    SignalListener listener;
    kill(getpid(), SIGQUIT);
    const std::optional<msg> m = listener.next();
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(msg_is_sysex(&*m));
    EXPECT_EQ(msg_get_name(&*m), mShutdownCmd);
    EXPECT_EQ(m->sysex.id, 0);
}

TEST(SignalHandling, SigusrFromOutsideDoesNotStopTheSignalThread) {
    SignalListener listener;
    kill(getpid(), SIGUSR1);
    const char *const argv[] = {"true", nullptr};
    const pid_t pid = sys_do_safe_vfork_exec("true", argv);
    EXPECT_EQ(listener.endsOf({pid}).size(), 1u);
    reap(pid);
}

} // namespace

// sys_spawn hands descriptors over as the child's standard input and output and waits out its
// delay in the child; its children are reported like the others'.
TEST(SignalHandling, SpawnHandsOverDescriptorsAndDelaysInTheChild) {
    struct Case {
        const char *what;
        bool input;        // the child reads its input from a pipe
        unsigned delay_ms; // the child's delay
        bool unwaited;
    };
    const Case cases[] = {{"output only", false, 0, false},
                          {"input and output", true, 0, false},
                          {"delayed, unwaited", true, 300, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SignalListener listener;
        int out[2], in[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(write(in[1], "from the pipe\n", 14), 14);
        close(in[1]);
        const char *const argv[] = {"sh", "-c", c.input ? "cat; exit 3" : "echo alone; exit 3", nullptr};
        sys_spawn_options options;
        options.stdin_fd = c.input ? in[0] : -1;
        options.stdout_fd = out[1];
        options.delay_ms = c.delay_ms;
        options.unwaited = c.unwaited;
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = sys_spawn("sh", argv, options);
        ASSERT_GT(pid, 0);
        close(out[1]);
        close(in[0]);
        std::string got;
        char buf[64];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        // Only a lower bound: the delay ran before the program did.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(c.delay_ms));
        EXPECT_EQ(got, c.input ? "from the pipe\n" : "alone\n");
        const std::vector<msg> ends = listener.endsOf({pid});
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].sysex.body.process.return_code, 3);
        if (!c.unwaited) {
            EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
        }
    }
}

// A file handed to a child (pass_fd) is its descriptor 3 and names the file opened here; no other
// descriptor of this process reaches the child, not even one a library left open across exec.
TEST(SignalHandling, SpawnHandsOneFileAsDescriptor3AndNothingElse) {
    orvtest::TempDir dir;
    {
        std::ofstream(dir.file("passed")) << "the opened file\n";
        std::ofstream(dir.file("leaked")) << "not for the child\n";
    }
    const int passed = open(dir.file("passed").c_str(), O_RDONLY | O_CLOEXEC);
    const int leaked = open(dir.file("leaked").c_str(), O_RDONLY); // as a careless library would
    ASSERT_GE(passed, 0);
    ASSERT_GE(leaked, 0);
    ASSERT_NE(passed, SYS_SPAWN_PASSED_FD);
    // The file the child reads as descriptor 3, then which of this process's own numbers of the
    // two files the child has open.
    const std::string script = "if [ -e /proc/$$/fd/3 ]; then cat <&3; else echo none; fi; for n in " +
                               std::to_string(passed) + " " + std::to_string(leaked) +
                               "; do [ -e /proc/$$/fd/$n ] && echo open $n; done; true";
    struct Case {
        const char *what;
        int pass_fd;
        std::string expected;
    };
    const Case cases[] = {{"a file handed over", passed, "the opened file\n"}, {"nothing handed over", -1, "none\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SignalListener listener;
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const char *const argv[] = {"sh", "-c", script.c_str(), nullptr};
        sys_spawn_options options;
        options.stdout_fd = out[1];
        options.pass_fd = c.pass_fd;
        const pid_t pid = sys_spawn("sh", argv, options);
        ASSERT_GT(pid, 0);
        close(out[1]);
        std::string got;
        char buf[256];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(listener.endsOf({pid}).size(), 1u);
        EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
    }
    close(passed);
    close(leaked);
}
