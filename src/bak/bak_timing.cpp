// The scheduler's clocks: the system's, unless a test gave its own.
#include "bak/bak_timing.h"

#include <ctime>

namespace {

// Returns -1 when the clock cannot be read; otherwise whole milliseconds, with the nanoseconds cut
// off (5 s and 999999999 ns give 5999).
s64 readMs(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<s64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

s64 monotonicMs() {
    return readMs(CLOCK_MONOTONIC);
}

s64 processCpuMs() {
    return readMs(CLOCK_PROCESS_CPUTIME_ID);
}

// A pid of zero or below, or one whose processor clock cannot be had, gives -1, which the watchdog
// keeps as unknown.
s64 childCpuMs(pid_t child) {
    clockid_t clock{};
    if (child <= 0 || clock_getcpuclockid(child, &clock) != 0) return -1;
    return readMs(clock);
}

// Fills each null clock with the system's, so that a test may replace any one clock alone and no
// caller of bak_get_timing needs to test for null.
bak_timing withClocks(bak_timing t) {
    if (t.monotonic_ms == nullptr) t.monotonic_ms = monotonicMs;
    if (t.process_cpu_ms == nullptr) t.process_cpu_ms = processCpuMs;
    if (t.child_cpu_ms == nullptr) t.child_cpu_ms = childCpuMs;
    return t;
}

bak_timing current = withClocks({});

} // namespace

const bak_timing &bak_get_timing() {
    return current;
}

void bak_set_timing(const bak_timing &timing) {
    current = withClocks(timing);
}
