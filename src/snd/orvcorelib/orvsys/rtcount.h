// Counters of events that happen inside a real-time step (an underrun, a near-saturated
// value): the step only counts, and a normal thread reads the counts later and prints what the
// step could not. The counters are plain u32 fields of the object, so objects stay trivially
// copyable; every access from either side goes through these helpers.
#pragma once

#include "orvsys/orvint.h"

#include <atomic>

namespace orv {

// Adds one (wrapping after 2^32). Real-time safe.
inline void rtcountAdd(u32 &counter) {
    std::atomic_ref<u32>(counter).fetch_add(1, std::memory_order_relaxed);
}

// The count so far, from any thread.
inline u32 rtcountRead(u32 &counter) {
    return std::atomic_ref<u32>(counter).load(std::memory_order_relaxed);
}

// The count so far, set back to 0: for the one thread that reports the events.
inline u32 rtcountTake(u32 &counter) {
    return std::atomic_ref<u32>(counter).exchange(0, std::memory_order_relaxed);
}

} // namespace orv
