// The real-time guard, linked in-process and preloaded into a program without sanitizers.
#include "support/rtguard.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The child's environment in runWithEnv starts from this one.
extern char **environ;

namespace {

// Marks the calling thread real-time for the scope's life, after a clean start.
class RealtimeScope {
  public:
    // The reset comes before the mark, so each scope starts with no kept events and zero counts,
    // whatever earlier tests did.
    RealtimeScope() {
        rtguard_reset();
        rtguard_thread_realtime(1);
    }
    // Unmarking at the end of the block keeps the test's own checks, and their allocations, out of
    // the record.
    ~RealtimeScope() { rtguard_thread_realtime(0); }
};

// rtguard_events fills at most the 64 slots it is given and returns how many it wrote, which the
// vector is shrunk to. This is the 64 that KeepsTheFirstCallsAndCountsAll expects.
std::vector<rtguard_event> recorded() {
    std::vector<rtguard_event> events(64);
    events.resize(rtguard_events(events.data(), events.size()));
    return events;
}

// Keep the compiler from dropping an allocation whose result is unused, or a print of a
// text it knows.
void *volatile g_sink;
// The volatile keeps the text unknown to the compiler, so printf("%s", g_text) stays a printf call
// and is not turned into another call.
const char *volatile g_text = "";

struct CallCase {
    const char *name;
    rtguard_kind kind;
    // Only events[0] is compared, so other calls a case makes after this one do not matter.
    const char *call; // the first call recorded
    std::function<void()> run;
};

// Each case runs alone inside a fresh RealtimeScope. Its first kept event must then have the
// expected kind and name and come from this thread.
TEST(RtGuard, RecordsEachKindOfCallOnAMarkedThread) {
    orvtest::TempDir dir;
    const std::string path = dir.file("f");
    // The lock is static so the lambda, which captures nothing, can still use it. An uncontended
    // lock is expected to be recorded as pthread_mutex_lock.
    static std::mutex lock;
    const std::vector<CallCase> cases = {
        {"malloc", RTGUARD_ALLOC, "malloc", [] { g_sink = std::malloc(16); }},
        {"free", RTGUARD_ALLOC, "free", [] { std::free(g_sink); }},
        {"new", RTGUARD_ALLOC, "operator new", [] { g_sink = new int[4]; }},
        {"delete", RTGUARD_ALLOC, "operator delete", [] { delete[] static_cast<int *>(g_sink); }},
        {"mutex", RTGUARD_LOCK, "pthread_mutex_lock",
         [] {
             lock.lock();
             lock.unlock();
         }},
        {"sleep", RTGUARD_SLEEP, "nanosleep",
         [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }},
        {"open", RTGUARD_FILE, "open", [&] { close(open(path.c_str(), O_WRONLY | O_CREAT, 0600)); }},
        {"fputs", RTGUARD_STDIO, "fputs", [] { std::fputs(g_text, stdout); }},
        {"mq_open", RTGUARD_MQUEUE, "mq_open", [] { mq_open("/rtguard-test-none", O_RDONLY); }},
        {"system", RTGUARD_PROCESS, "system", [] { EXPECT_EQ(std::system(nullptr) != 0, true); }},
    };
    for (const CallCase &c : cases) {
        {
            RealtimeScope rt;
            c.run();
        }
        const auto events = recorded();
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(events[0].kind, c.kind) << c.name;
        EXPECT_STREQ(events[0].call, c.call) << c.name;
        EXPECT_EQ(events[0].thread, static_cast<long>(gettid())) << c.name;
        EXPECT_GE(rtguard_count(c.kind), 1u) << c.name;
    }
}

TEST(RtGuard, LeavesUnmarkedThreadsAllowedScopesAndNonBlockingCallsAlone) {
    rtguard_reset();
    g_sink = std::malloc(8);
    std::free(g_sink);
    std::thread([] { g_sink = std::malloc(8); }).join();
    // This free runs on the unmarked main thread, and the block above it is allocated and freed on
    // a thread that was never marked.
    std::free(g_sink);
    {
        RealtimeScope rt;
        rtguard_allow_begin();
        rtguard_allow_begin(); // nests
        g_sink = std::malloc(8);
        rtguard_allow_end();
        // One allow_end has run, but the outer allowed scope is still open (depth 1), so this free
        // is not recorded either.
        std::free(g_sink);
        rtguard_allow_end();
        std::mutex lock;
        // try_lock and sem_trywait do not block and are expected to leave no record. A count of
        // zero also shows that the nested ends balanced the begins.
        ASSERT_TRUE(lock.try_lock());
        lock.unlock();
        sem_t sem;
        sem_init(&sem, 0, 0);
        sem_post(&sem);
        EXPECT_EQ(sem_trywait(&sem), 0);
        sem_destroy(&sem);
    }
    EXPECT_EQ(rtguard_count(RTGUARD_ANY), 0u) << recorded().size();
    // The allowed scope's own malloc is left alone, its free (outside the scope) is not.
}

TEST(RtGuard, RecordsACallOnceWhateverItCallsInside) {
    {
        RealtimeScope rt;
        // Whatever printf and fflush do inside happens at depth 1 or more. So each counts once as
        // stdio, for 2 in all, and adds no alloc.
        std::printf("%s", g_text); // stdio that may allocate inside
        std::fflush(stdout);
    }
    EXPECT_EQ(rtguard_count(RTGUARD_ALLOC), 0u);
    EXPECT_EQ(rtguard_count(RTGUARD_STDIO), 2u);
    EXPECT_EQ(rtguard_count(RTGUARD_ANY), 2u);
}

TEST(RtGuard, KeepsTheFirstCallsAndCountsAll) {
    {
        RealtimeScope rt;
        for (int i = 0; i < 100; ++i) {
            g_sink = std::malloc(4);
            std::free(g_sink);
        }
    }
    // 100 mallocs plus 100 frees make 200 counted calls. Only the first 64 events are kept, and
    // rtguard_reset clears both the count and the kept events.
    EXPECT_EQ(rtguard_count(RTGUARD_ALLOC), 200u);
    EXPECT_EQ(recorded().size(), 64u);
    rtguard_reset();
    EXPECT_EQ(rtguard_count(RTGUARD_ANY), 0u);
    EXPECT_TRUE(recorded().empty());
    EXPECT_STREQ(rtguard_kind_name(RTGUARD_PROCESS), "process");
    EXPECT_STREQ(rtguard_kind_name(RTGUARD_ANY), "any");
}

TEST(RtGuard, ReportsOneLinePerKeptCall) {
    {
        RealtimeScope rt;
        g_sink = std::malloc(4);
    }
    // The free runs after the scope ends, so the report holds just the malloc. The report is a
    // count line followed by one line per kept event, giving kind, call and thread id.
    std::free(g_sink);
    orvtest::TempDir dir;
    const std::string path = dir.file("report");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    rtguard_report(fd);
    close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "rtguard: 1 calls on real-time threads\nrtguard: alloc malloc thread " +
                              std::to_string(gettid()) + "\n");
}

// The live heap follows every allocator, operator new included, on any thread.
TEST(RtGuard, CountsTheLiveHeap) {
    // The live heap follows every thread, marked or not. The test therefore measures differences
    // from `before` rather than absolute values.
    const long long before = rtguard_heap_bytes();
    const unsigned long calls = rtguard_heap_allocations();
    // make_unique<char[]> allocates through operator new[], which is counted once even if it
    // reaches malloc inside.
    auto block = std::make_unique<char[]>(1 << 20);
    EXPECT_GE(rtguard_heap_bytes() - before, 1 << 20);
    block.reset();
    EXPECT_EQ(rtguard_heap_bytes(), before);

    void *p = std::malloc(100);
    p = std::realloc(p, 100000);
    EXPECT_GE(rtguard_heap_bytes() - before, 100000);
    std::free(p);
    char *copy = strdup("text");
    void *aligned = nullptr;
    ASSERT_EQ(posix_memalign(&aligned, 64, 4096), 0);
    // strdup("text") holds 5 bytes including the terminator. Together with the 4096 aligned bytes,
    // the heap is at least 4101 bytes above `before`.
    EXPECT_GE(rtguard_heap_bytes() - before, 4096 + 5);
    std::free(copy);
    std::free(aligned);
    std::thread([] { std::free(std::calloc(10, 1000)); }).join();
    EXPECT_EQ(rtguard_heap_bytes(), before);
    // The test makes six allocations: make_unique, malloc, realloc, strdup, posix_memalign and
    // calloc. It asks for at least five more counted allocations.
    EXPECT_GE(rtguard_heap_allocations() - calls, 5u);
}

// The peak keeps the highest live heap since its reset, after the blocks are gone.
TEST(RtGuard, KeepsThePeakOfTheLiveHeap) {
    rtguard_heap_peak_reset();
    const long long before = rtguard_heap_bytes();
    EXPECT_GE(rtguard_heap_peak_bytes(), before);
    g_sink = std::malloc(1 << 20);
    void *first = g_sink;
    g_sink = std::malloc(100);
    // The 100-byte block grows to 3 MiB while the first 1 MiB is still live, so the peak reaches
    // at least 4 MiB above `before`. The later 2 MiB calloc comes after both are freed, so it
    // stays under that peak, which keeps the peak below 5 MiB.
    g_sink = std::realloc(g_sink, 3 << 20);
    void *second = g_sink;
    std::free(first);
    std::free(second);
    std::thread([] {
        g_sink = std::calloc(1 << 20, 2);
        std::free(g_sink);
    }).join();
    EXPECT_GE(rtguard_heap_peak_bytes() - before, 4 << 20);
    EXPECT_LT(rtguard_heap_peak_bytes() - before, 5 << 20);
    rtguard_heap_peak_reset();
    // After a reset the peak starts again from the live heap, which is back near `before`.
    EXPECT_LT(rtguard_heap_peak_bytes() - before, 1 << 20);
}

TEST(RtGuardDeathTest, AbortsAtTheFirstCallWhenAsked) {
    // The threadsafe style runs the death statement in a fresh run of the test binary. The setenv
    // of RTGUARD=abort therefore reaches only the child, and the abort's message is matched on its
    // stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setenv("RTGUARD", "abort", 1);
            rtguard_thread_realtime(1);
            g_sink = std::malloc(4);
        },
        "rtguard: malloc on a real-time thread");
}

// Runs a program with extra environment entries; its standard output goes to outPath.
// Returns the wait status, or -1 when it could not start.
int runWithEnv(const std::string &program, const std::vector<std::string> &extra,
               const std::string &outPath) {
    // Inherited RTGUARD= and LD_PRELOAD= entries are dropped, 8 and 11 being the lengths of those
    // prefixes. Only `extra` then decides whether the probe is guarded, even when this test itself
    // runs preloaded.
    std::vector<std::string> env(extra);
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "RTGUARD=", 8) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*e);
    std::vector<char *> envp;
    // The pointers come from env's strings, which are not touched again before the spawn, so they
    // stay valid for posix_spawn.
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char *argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ORV_BINARY_DIR comes from the build, and the probe and the library are looked up under it.
const std::string kProbe = std::string(ORV_BINARY_DIR) + "/tests/rtguard_probe";
const std::string kPreload = "LD_PRELOAD=" + std::string(ORV_BINARY_DIR) + "/lib/librtguard.so";

TEST(RtGuardPreload, WatchesAProgramThroughItsWeakHooks) {
    orvtest::TempDir dir;
    const std::string out = dir.file("out");
    // With no preload, the probe's weak hooks stay null and it only prints that the guard is not
    // loaded.
    int status = runWithEnv(kProbe, {}, out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readAll(out), "rtguard: not loaded\n");

    status = runWithEnv(kProbe, {kPreload}, out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string text = readAll(out);
    // The probe's marked calls add up as alloc 2 (malloc, free), lock 1, sleep 1 (usleep), file 2
    // (open, close), stdio 1 (printf), mqueue 1 (mq_open on a name that is not opened, so mq_close
    // is skipped) and process 1 (posix_spawnp). That makes the 9 on the report line, with waitpid
    // in an allowed scope. The text is searched with find because the report ends with a thread id
    // that changes from run to run.
    EXPECT_NE(text.find("probe: marked\nalloc 2\nlock 1\nsleep 1\nfile 2\nstdio 1\nmqueue 1\nprocess 1\n"
                        "rtguard: 9 calls on real-time threads\nrtguard: alloc malloc thread "),
              std::string::npos)
        << text;
}

TEST(RtGuardPreload, AbortsTheProgramWhenAsked) {
    orvtest::TempDir dir;
    // With RTGUARD=abort the probe's first marked call ends it by SIGABRT, so the wait status
    // shows a signal and not an exit.
    const int status = runWithEnv(kProbe, {kPreload, "RTGUARD=abort"}, dir.file("out"));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

} // namespace
