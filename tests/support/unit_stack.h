// Runs a piece of work as the unit runs it: on a thread started by the unit's thread helper with
// the stack of the thread that does it there (multiplied under the sanitizers as the unit's is),
// so that work that recurses deeper than that stack holds is found in a test, not on a stick.
#pragma once

#include "sys/proc/systhread.h"

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace orvtest {

// The library thread's stack: local.db is checked and carried there.
inline constexpr std::size_t kLibraryStack = 256 * 1024;

inline void onUnitStack(std::size_t stack_size, const std::function<void()> &work) {
    const pthread_t thread = sys_thread_start(
        {"test_unit_stack", stack_size, SCHED_OTHER, 0},
        [](void *arg) -> void * {
            (*static_cast<const std::function<void()> *>(arg))();
            return nullptr;
        },
        const_cast<std::function<void()> *>(&work));
    pthread_join(thread, nullptr);
}

} // namespace orvtest
