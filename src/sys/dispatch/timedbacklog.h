// What the timed delivery could not put yet: for each queue slot, in order, the messages that
// found that queue full. The delivery never waits for room: a full queue holds back only its own
// messages, which are offered again later, while every other queue gets its own at once. Used
// by the delivery thread alone.
#pragma once

#include "sys/dispatch/dispatch.h"

#include <array>
#include <deque>

class delivery_backlog {
  public:
    // offer: one put to a slot that never waits for room (dispatch_detail::offerToSlot's
    // results). max_per_slot: how many messages wait for one queue at most; past it the newest
    // are dropped with a warning.
    using offer_fn = int (*)(int slot, const msg &message, unsigned priority, char (&name)[Q_NAME_SIZE]);
    delivery_backlog(offer_fn offer, u32 max_per_slot) : offer_(offer), max_(max_per_slot) {}

    // Delivers to each slot of slots, lowest first: behind what already waits for it, else
    // offered now and kept when the queue has no room. targeted: a put to one queue (its
    // failure says "couldn't send to queue <name>"), else a broadcast (failures are counted in
    // one "Warning: sends to <n> queues failed"). A queue being made or destroyed drops it.
    void deliver(u32 slots, const msg &message, unsigned priority, bool targeted);

    // Offers what waits again, oldest first for each slot, until a queue has no room. What
    // waits for a queue that has gone is dropped.
    void retry();

    bool empty() const { return waiting_ == 0; }
    // Returns: how many messages wait for slot.
    u32 waiting(int slot) const { return static_cast<u32>(slots_[slot].size()); }

    void clear();

  private:
    struct kept {
        msg message;
        unsigned priority;
        bool targeted;
    };
    enum class outcome { taken, full, failed };
    outcome offer(int slot, const kept &k, char (&name)[Q_NAME_SIZE]);
    void keep(int slot, const kept &k, const char *name);

    offer_fn offer_;
    u32 max_;
    u32 waiting_ = 0;
    u32 broadcast_failures_ = 0;
    std::array<std::deque<kept>, Q_MAX_QUEUES> slots_{};
    std::array<u32, Q_MAX_QUEUES> dropped_{};
    char names_[Q_MAX_QUEUES][Q_NAME_SIZE]{}; // of the queue each slot's messages wait for
};
