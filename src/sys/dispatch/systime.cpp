/*
 * Reads the wall clock through an atomic function pointer that tests swap, and does all deadline
 * arithmetic on CLOCK_MONOTONIC: sys_millisecs_to_timespec builds an absolute deadline, which
 * sys_ms_until turns back into the rounded-up milliseconds that sys_wait_fd hands to poll on each
 * pass.
 */
#include "sys/dispatch/systime.h"

#include "sys/proc/complain.h"

#include <atomic>
#include <cerrno>
#include <poll.h>

namespace {
constexpr long kNsPerSecond = 1000000000L;
constexpr long kNsPerMs = 1000000L;

s64 systemWallNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return sys_timespec_to_ns(now);
}

std::atomic<s64 (*)()> wall_clock{systemWallNs};
} // namespace

s64 sys_realtime_ns() {
    return wall_clock.load(std::memory_order_relaxed)();
}

void sys_set_wall_clock(s64 (*wall_ns)()) {
    // Null restores systemWallNs, so the loaded pointer is never null and sys_realtime_ns calls it
    // unchecked.
    wall_clock.store(wall_ns != nullptr ? wall_ns : systemWallNs, std::memory_order_relaxed);
}

s64 sys_monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return sys_timespec_to_ns(now);
}

timespec sys_ns_to_timespec(s64 ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return ts;
}

s64 sys_timespec_to_ns(const timespec &ts) {
    return static_cast<s64>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

void sys_millisecs_to_timespec(timespec *ts, u32 millisecs) {
    clock_gettime(CLOCK_MONOTONIC, ts);
    ts->tv_sec += static_cast<time_t>(millisecs / 1000);
    ts->tv_nsec += static_cast<long>(millisecs % 1000) * kNsPerMs;
    // Both parts are below one second, so one carry suffices: 0.9 s now plus 250 ms gives 1.15e9
    // ns, stored as one more second and 150000000 ns.
    if (ts->tv_nsec >= kNsPerSecond) {
        ts->tv_sec += 1;
        ts->tv_nsec -= kNsPerSecond;
    }
}

u32 sys_ms_until(const timespec &deadline) {
    const s64 left = sys_timespec_to_ns(deadline) - sys_monotonic_ns();
    if (left <= 0) return 0;
    // Rounds up so a wait never ends early: 1 ns left gives 1 ms, 2000001 ns gives 3 ms.
    const s64 ms = (left + kNsPerMs - 1) / kNsPerMs;
    return ms >= 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<u32>(ms);
}

bool sys_wait_fd(int fd, short events, const timespec &deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        // poll's time-out is an interval on the monotonic clock, as the deadline is.
        const u32 left = sys_ms_until(deadline);
        const int rc = poll(&entry, 1, static_cast<int>(left));
        if (rc > 0) return true;
        // Any other poll error counts as ready, so the caller's own call on fd reports it.
        if (rc < 0 && errno != EINTR) return true;
        if (rc == 0 && left == 0) return false;
    }
}

void sys_sleep(u32 millisecs) {
    timespec remaining{};
    remaining.tv_sec = static_cast<time_t>(millisecs / 1000);
    remaining.tv_nsec = static_cast<long>(millisecs % 1000) * kNsPerMs;
    // nanosleep writes what is left into remaining, so a signal resumes the rest of the sleep
    // rather than restarting it.
    while (nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR) {
            xcp_complain_fn("sys_sleep", errno, "aborted nanosleep");
            return;
        }
    }
}
