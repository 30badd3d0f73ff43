// The wall clock moved through the clock seam, as the settings' clock page moves the unit's: a
// fixed shift from the system's clock, which keeps running.
#pragma once

#include "sys/dispatch/systime.h"

#include <atomic>
#include <ctime>

namespace orvtest {

inline std::atomic<s64> wall_shift_ns{0};

inline s64 shifted_wall_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return sys_timespec_to_ns(now) + wall_shift_ns.load(std::memory_order_relaxed);
}

// The wall clock reads the system's moved by seconds (negative: back).
inline void move_wall_clock(s64 seconds) {
    wall_shift_ns.store(seconds * 1'000'000'000, std::memory_order_relaxed);
    sys_set_wall_clock(shifted_wall_ns);
}

// The system's wall clock again.
inline void restore_wall_clock() {
    sys_set_wall_clock(nullptr);
    wall_shift_ns.store(0, std::memory_order_relaxed);
}

} // namespace orvtest
