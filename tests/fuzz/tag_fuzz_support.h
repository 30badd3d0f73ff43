// Tag readers run as the unit runs them: on a thread with the stack of the drive set-up thread
// (the thread helper's size, larger under the sanitizers as the unit's is), so that a file that
// recurses deeper than that stack holds is found here and not on a stick.
#pragma once

#include "db/cnt/cnt_walk.h"
#include "sys/proc/systhread.h"

#include <pthread.h>

#include <functional>

namespace tagfuzz {

inline void on_reader_stack(const std::function<void()> &read) {
    const pthread_t thread = sys_thread_start({"fuzz_tags", CNT_TAG_READER_STACK, SCHED_OTHER, 0},
                                              [](void *arg) -> void * {
                                                  (*static_cast<const std::function<void()> *>(arg))();
                                                  return nullptr;
                                              },
                                              const_cast<std::function<void()> *>(&read));
    pthread_join(thread, nullptr);
}

} // namespace tagfuzz
