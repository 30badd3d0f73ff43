/*
 * Starts threads through a named start block. The attributes carry the stack size and, for a
 * real-time thread, an explicit policy and priority. The new thread copies and frees the
 * heap-allocated block, sets its own name, then runs the entry. When the system refuses real-time
 * scheduling with EPERM, the thread is created again with normal attributes and one warning per
 * process; any other failure complains and raises SIGABRT.
 */
#include "sys/proc/systhread.h"

#include "sys/proc/complain.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#ifdef ORV_SANITIZED
// Sanitizers keep shadow frames and redzones on the stack.
constexpr std::size_t kStackFactor = 4;
#else
constexpr std::size_t kStackFactor = 1;
#endif

constexpr std::size_t kThreadNameMax = 15;

std::atomic<bool> realtimeRefusalReported{false};

// What the new thread needs before it runs its entry: it names itself first, so that the
// name is in place before any of its own code runs.
struct StartBlock {
    void *(*entry)(void *);
    void *arg;
    char name[kThreadNameMax + 1];
};

void *startNamed(void *raw) {
    // Copied to the stack before the delete, so the new thread owns and frees the block once it
    // runs; the creator frees it only when creation fails.
    StartBlock block = *static_cast<StartBlock *>(raw);
    delete static_cast<StartBlock *>(raw);
    pthread_setname_np(pthread_self(), block.name);
    return block.entry(block.arg);
}

std::size_t effectiveStackSize(std::size_t asked) {
    // For example, 32 KB with factor 4 gives 128 KB; a result below PTHREAD_STACK_MIN is raised to
    // it.
    return std::max<std::size_t>(asked * kStackFactor, PTHREAD_STACK_MIN);
}

// Returns 0 or the pthread error of the attribute call that failed.
int makeAttributes(pthread_attr_t *attr, const sys_thread_config &config, bool realtime) {
    int rc = pthread_attr_init(attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setstacksize(attr, effectiveStackSize(config.stack_size));
    if (rc == 0 && realtime) {
        sched_param param{};
        param.sched_priority = config.priority;
        rc = pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED);
        if (rc == 0) rc = pthread_attr_setschedpolicy(attr, config.policy);
        if (rc == 0) rc = pthread_attr_setschedparam(attr, &param);
    }
    // On failure the attributes are destroyed here, so the caller destroys them only after
    // success.
    if (rc != 0) pthread_attr_destroy(attr);
    return rc;
}

int createThread(pthread_t *thread, const sys_thread_config &config, bool realtime, void *(*entry)(void *),
                 void *arg) {
    pthread_attr_t attr;
    int rc = makeAttributes(&attr, config, realtime);
    if (rc != 0) return rc;
    auto *block = new StartBlock{entry, arg, {}};
    // The name buffer is zeroed and one byte longer than the copy, so a longer name is cut to 15
    // characters and stays terminated.
    std::strncpy(block->name, config.name, kThreadNameMax);
    rc = pthread_create(thread, &attr, startNamed, block);
    if (rc != 0) delete block;
    pthread_attr_destroy(&attr);
    return rc;
}

void reportRealtimeRefusal(const sys_thread_config &config, int rc) {
    if (realtimeRefusalReported.exchange(true)) return;
    std::fprintf(stderr,
                 "Warning: real-time scheduling refused for thread %s (%s); running with normal scheduling\n",
                 config.name, strerrordesc_np(rc));
}

} // namespace

bool sys_rt_sched_enabled() {
    const char *v = std::getenv("DECKHOST_RT_SCHED");
    return v == nullptr || std::strcmp(v, "0") != 0;
}

pthread_t sys_thread_start(const sys_thread_config &config, void *(*entry)(void *), void *arg) {
    const bool realtime = config.policy != SCHED_OTHER && sys_rt_sched_enabled();
    pthread_t thread{};
    int rc = createThread(&thread, config, realtime, entry, arg);
    if (rc == EPERM && realtime) {
        reportRealtimeRefusal(config, rc);
        rc = createThread(&thread, config, false, entry, arg);
    }
    if (rc != 0) {
        xcp_complain_fn("sys_thread_start", rc, "can't start thread %s", config.name);
        raise(SIGABRT);
    }
    return thread;
}
