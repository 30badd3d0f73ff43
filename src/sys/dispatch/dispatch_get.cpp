// Taking messages: the owner's side of its queue.
#include "sys/proc/complain.h"
#include "sys/dispatch/dispatch_internal.h"

#include <cstdio>

// The type is read once; each live type goes to its own getter, and a dead queue falls through to
// the warning below.
int q_get(msgq *queue, msg *message, unsigned *priority, u32 time_limit) {
    if (queue == nullptr || message == nullptr) {
        xcp_complain_fn("q_get", 0, "no queue or no message given");
        return -1;
    }
    switch (queue->type.load(std::memory_order_acquire)) {
    case Q_TYPE_FAST:
        return dispatch_detail::ringGet(*queue, message, priority, time_limit);
    case Q_TYPE_POLLABLE:
        return dispatch_detail::posixGet(*queue, message, priority, time_limit);
    case Q_TYPE_DEAD:
        break;
    }
    // The first %s is empty, so the line starts ": trying to q_get…", and a destroyed queue's name
    // shows with '^' first.
    std::fprintf(stderr, "%s: trying to q_get from queue named '%s' after it was destroyed\n", "",
                 queue->name);
    return -1;
}

// A null queue counts as 0 refused.
u32 q_refused_count(const msgq *queue) {
    return queue != nullptr ? queue->refused.load(std::memory_order_relaxed) : 0;
}
