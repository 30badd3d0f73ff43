/*
 * Keeps, for each queue slot, a FIFO of messages whose non-waiting offer found that queue full.
 * deliver offers a fresh message only to slots with nothing waiting, so order per slot holds;
 * retry drains each slot from the front until its queue is full again. Broadcast failures are
 * tallied over one call and reported once at its end.
 */
#include "sys/dispatch/timedbacklog.h"

#include "sys/dispatch/dispatch_internal.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

delivery_backlog::outcome delivery_backlog::offer(int slot, const kept &k, char (&name)[Q_NAME_SIZE]) {
    const int rc = offer_(slot, k.message, k.priority, name);
    // A send reported as dropped still counts as taken, so it is neither kept nor retried.
    if (rc == 0 || rc == dispatch_detail::kSendDropped) return outcome::taken;
    if (rc == -EAGAIN || rc == -EBUSY) return outcome::full;
    // A queue that was unregistered and destroyed after its bit was read is no failure.
    const bool gone = rc == dispatch_detail::kSendDead &&
                      (k.targeted || (dispatch_detail::routeMask(msg_get_name(&k.message)) & (1u << slot)) == 0);
    // A dead broadcast target is not counted when its slot is no longer routed for this message
    // name; a targeted failure is always printed.
    if (k.targeted) {
        std::fprintf(stderr, "couldn't send to queue %s", name);
    } else if (!gone) {
        ++broadcast_failures_;
    }
    return outcome::failed;
}

void delivery_backlog::keep(int slot, const kept &k, const char *name) {
    std::deque<kept> &waiting = slots_[slot];
    // Past max_ the message is dropped; the warning prints only on the first drop since the slot
    // last emptied, as retry then resets dropped_.
    if (waiting.size() >= max_) {
        if (dropped_[slot]++ == 0)
            std::fprintf(stderr, "Warning: queue %s stays full; the timed delivery drops what it cannot keep\n", name);
        return;
    }
    if (waiting.empty())
        std::fprintf(stderr, "Warning: queue %s is full; the timed delivery keeps its messages until it has room\n",
                     name);
    waiting.push_back(k);
    ++waiting_;
}

void delivery_backlog::deliver(u32 slots, const msg &message, unsigned priority, bool targeted) {
    const kept k{message, priority, targeted};
    while (slots != 0) {
        const int slot = std::countr_zero(slots);
        // Clears the lowest set bit: 0b1010 becomes 0b1000, so slots go lowest first.
        slots &= slots - 1;
        char name[Q_NAME_SIZE] = "?";
        // Anything already waiting means no offer, so the new message cannot overtake it.
        if (!slots_[slot].empty()) {
            keep(slot, k, names_[slot]);
        } else if (offer(slot, k, name) == outcome::full) {
            std::memcpy(names_[slot], name, Q_NAME_SIZE);
            keep(slot, k, name);
        }
    }
    if (broadcast_failures_ > 0) {
        std::fprintf(stderr, "Warning: sends to %u queues failed", broadcast_failures_);
        broadcast_failures_ = 0;
    }
}

void delivery_backlog::retry() {
    for (int slot = 0; slot < Q_MAX_QUEUES; ++slot) {
        std::deque<kept> &waiting = slots_[slot];
        while (!waiting.empty()) {
            char name[Q_NAME_SIZE] = "?";
            const outcome o = offer(slot, waiting.front(), name);
            // A full queue stops only this slot; later slots are still tried.
            if (o == outcome::full) break;
            waiting.pop_front();
            --waiting_;
            // The queue went: nothing kept for it can reach it.
            if (o == outcome::failed) {
                // waiting_ counts all slots together, so it also drops by what is discarded here.
                waiting_ -= static_cast<u32>(waiting.size());
                waiting.clear();
            }
        }
        if (waiting.empty()) dropped_[slot] = 0;
    }
    if (broadcast_failures_ > 0) {
        std::fprintf(stderr, "Warning: sends to %u queues failed", broadcast_failures_);
        broadcast_failures_ = 0;
    }
}

void delivery_backlog::clear() {
    for (std::deque<kept> &waiting : slots_) waiting.clear();
    dropped_.fill(0);
    waiting_ = 0;
}
