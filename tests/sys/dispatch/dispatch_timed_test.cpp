// Timed messages through the delivery thread: due order, cancel, broadcast, full targets.
#include "sys/dispatch_support.h"

#include "sys/dispatch/dispatch_timed.h"
#include "sys/dispatch/systime.h"
#include "support/wallclock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

using systest::named;
using systest::OwnedQueue;

u32 receiveTag(msgq *q) {
    msg m{};
    EXPECT_EQ(q_get(q, &m, nullptr, Q_WAIT_FOREVER), static_cast<int>(kMsgSize));
    return m.sysex.body.endofsong.index;
}

TEST(TimedPut, DeliversInDueOrder) {
    OwnedQueue q("@due", Q_TYPE_FAST, 16);
    const std::pair<u32, u32> puts[] = {{60, 60}, {20, 20}, {40, 40}, {0, 0}, {30, 30}};
    for (const auto &[delay, tag] : puts) {
        const msg m = named(mVUpdate, 0, tag);
        EXPECT_NE(q_timedput(q.get(), &m, Q_PRIORITY, delay), 0);
    }
    for (u32 expected : {0u, 20u, 30u, 40u, 60u}) EXPECT_EQ(receiveTag(q.get()), expected);
}

TEST(TimedPut, SameDelayKeepsPutOrderWithDistinctTickets) {
    OwnedQueue q("@same", Q_TYPE_FAST, 64);
    std::vector<qticket_t> tickets;
    for (u32 tag = 0; tag < 50; ++tag) {
        const msg m = named(mVUpdate, 0, tag);
        tickets.push_back(q_timedput(q.get(), &m, Q_PRIORITY, 30));
    }
    for (std::size_t i = 1; i < tickets.size(); ++i) EXPECT_LT(tickets[i - 1], tickets[i]);
    for (u32 tag = 0; tag < 50; ++tag) EXPECT_EQ(receiveTag(q.get()), tag);
}

TEST(TimedPut, CancelOnceThenNoLonger) {
    OwnedQueue q("@cancel", Q_TYPE_FAST, 4);
    const msg late = named(mVUpdate, 0, 1);
    const qticket_t ticket = q_timedput(q.get(), &late, Q_PRIORITY, 600000);
    const s64 now = sys_monotonic_ns();
    EXPECT_GT(ticket, now + 500'000'000'000LL); // due about ten minutes from now
    EXPECT_LT(ticket, now + 700'000'000'000LL);
    EXPECT_EQ(q_cancel_timedput(ticket), 0);
    EXPECT_EQ(q_cancel_timedput(ticket), -EINVAL);
    EXPECT_EQ(q_cancel_timedput(0), -EINVAL);

    // A delivered message can no longer be cancelled.
    const msg soon = named(mVUpdate, 0, 2);
    const qticket_t delivered = q_timedput(q.get(), &soon, Q_PRIORITY, 0);
    EXPECT_EQ(receiveTag(q.get()), 2u);
    EXPECT_EQ(q_cancel_timedput(delivered), -EINVAL);
    msg m{};
    EXPECT_EQ(q_get(q.get(), &m, nullptr, 0), -1);
}

TEST(TimedPut, WithoutTargetBroadcasts) {
    OwnedQueue a("@tb_a", Q_TYPE_FAST, 4);
    OwnedQueue b("@tb_b", Q_TYPE_FAST, 4);
    const u16 id = mForceShutdownCmd;
    q_register(a.get(), &id, 1);
    q_register(b.get(), &id, 1);
    const msg m = named(mForceShutdownCmd, 0, 9);
    q_timedput(nullptr, &m, Q_PRIORITY, 5);
    EXPECT_EQ(receiveTag(a.get()), 9u);
    EXPECT_EQ(receiveTag(b.get()), 9u);
    q_unregister(a.get(), &id, 1);
    q_unregister(b.get(), &id, 1);
}

// One queue stays full (its reader has gone quiet): the delivery never waits for it. The other
// queue gets its own messages and the broadcast at once; the full one gets its messages in
// order once it has room; puts and cancels never wait meanwhile.
TEST(TimedPut, AFullQueueHoldsBackOnlyItsOwnMessages) {
    OwnedQueue full("@tfull", Q_TYPE_FAST, 1);
    OwnedQueue other("@tother", Q_TYPE_FAST, 16);
    const u16 id = mForceShutdownCmd;
    q_register(full.get(), &id, 1);
    q_register(other.get(), &id, 1);
    const msg filler = named(mVUpdate, 0, 1);
    q_put(full.get(), &filler, Q_PRIORITY, 0);
    testing::internal::CaptureStderr();
    for (u32 tag : {2u, 3u}) {
        const msg kept = named(mVUpdate, 0, tag);
        q_timedput(full.get(), &kept, Q_PRIORITY, 0);
    }
    const msg mine = named(mVUpdate, 0, 10);
    q_timedput(other.get(), &mine, Q_PRIORITY, 0);
    const msg both = named(mForceShutdownCmd, 0, 4);
    q_timedput(nullptr, &both, Q_PRIORITY, 0);
    for (int i = 0; i < 20; ++i) {
        const msg later = named(mVUpdate, 0, 100);
        const qticket_t ticket = q_timedput(full.get(), &later, Q_PRIORITY, 600000);
        EXPECT_EQ(q_cancel_timedput(ticket), 0);
    }
    // Time limits only keep a broken delivery from hanging the test.
    msg m{};
    ASSERT_EQ(q_get(other.get(), &m, nullptr, 10000), static_cast<int>(kMsgSize));
    EXPECT_EQ(m.sysex.body.endofsong.index, 10u);
    ASSERT_EQ(q_get(other.get(), &m, nullptr, 10000), static_cast<int>(kMsgSize));
    EXPECT_EQ(m.sysex.body.endofsong.index, 4u);
    // The full queue's reader comes back: everything for it arrives, in the order it was put.
    for (u32 expected : {1u, 2u, 3u, 4u}) {
        ASSERT_EQ(q_get(full.get(), &m, nullptr, 10000), static_cast<int>(kMsgSize)) << expected;
        EXPECT_EQ(m.sysex.body.endofsong.index, expected);
    }
    EXPECT_EQ(q_get(full.get(), &m, nullptr, 100), -1);
    q_unregister(full.get(), &id, 1);
    q_unregister(other.get(), &id, 1);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("couldn't send"), std::string::npos) << printed;
    EXPECT_NE(printed.find("queue @tfull is full; the timed delivery keeps its messages"), std::string::npos)
        << printed;
}

// A queue that stays full keeps a bounded number of messages waiting for it; past the bound the
// newest are dropped, with a warning.
TEST(TimedPut, WhatWaitsForAFullQueueIsBounded) {
    constexpr u32 kDepth = 16, kPuts = 1100, kKept = 1024, kFiller = 5000;
    OwnedQueue full("@tbound", Q_TYPE_FAST, kDepth);
    for (u32 i = 0; i < kDepth; ++i) {
        const msg filler = named(mVUpdate, 0, kFiller + i);
        q_put(full.get(), &filler, Q_PRIORITY, 0);
    }
    testing::internal::CaptureStderr();
    for (u32 tag = 1; tag <= kPuts; ++tag) {
        const msg kept = named(mVUpdate, 0, tag);
        q_timedput(full.get(), &kept, Q_PRIORITY, 0);
    }
    // Put after them, delivered after them: once it is here, the others were delivered or kept.
    OwnedQueue marker("@tmark", Q_TYPE_FAST, 4);
    const msg last = named(mVUpdate, 0, 1);
    q_timedput(marker.get(), &last, Q_PRIORITY, 0);
    msg m{};
    ASSERT_EQ(q_get(marker.get(), &m, nullptr, 10000), static_cast<int>(kMsgSize));
    std::vector<u32> expected;
    for (u32 i = 0; i < kDepth; ++i) expected.push_back(kFiller + i);
    for (u32 tag = 1; tag <= kKept; ++tag) expected.push_back(tag);
    std::vector<u32> got;
    while (q_get(full.get(), &m, nullptr, 500) > 0) got.push_back(m.sysex.body.endofsong.index);
    EXPECT_EQ(got, expected);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("queue @tbound stays full; the timed delivery drops what it cannot keep"),
              std::string::npos)
        << printed;
}

// The wall clock, as the settings set it on the unit, moved back and forward by an hour through
// the clock seam: timed messages keep their intervals.
class WallClockMoved : public testing::Test {
  protected:
    static void move(s64 seconds) { orvtest::move_wall_clock(seconds); }
    void TearDown() override { orvtest::restore_wall_clock(); }
};

TEST_F(WallClockMoved, BackAnHourAfterThePutTheMessageStillComesOnTime) {
    OwnedQueue q("@wback", Q_TYPE_FAST, 4);
    const msg tick = named(mVUpdate, 0, 1);
    q_timedput(q.get(), &tick, Q_PRIORITY, 300);
    move(-3600);
    // Another put wakes the delivery thread, which reads the clocks again.
    const msg nudge = named(mVUpdate, 0, 2);
    q_timedput(q.get(), &nudge, Q_PRIORITY, 100);
    msg m{};
    // Due in 0.3 s; an hour late would be the wall clock's due time.
    ASSERT_EQ(q_get(q.get(), &m, nullptr, 5000), static_cast<int>(kMsgSize));
    EXPECT_EQ(m.sysex.body.endofsong.index, 2u);
    ASSERT_EQ(q_get(q.get(), &m, nullptr, 5000), static_cast<int>(kMsgSize));
    EXPECT_EQ(m.sysex.body.endofsong.index, 1u);
}

TEST_F(WallClockMoved, ForwardAnHourAfterThePutTheMessageIsNotEarly) {
    OwnedQueue q("@wfwd", Q_TYPE_FAST, 4);
    const msg late = named(mVUpdate, 0, 1);
    const s64 put_at = sys_monotonic_ns();
    q_timedput(q.get(), &late, Q_PRIORITY, 1500);
    move(3600);
    const msg nudge = named(mVUpdate, 0, 2);
    q_timedput(q.get(), &nudge, Q_PRIORITY, 0);
    msg m{};
    ASSERT_EQ(q_get(q.get(), &m, nullptr, 5000), static_cast<int>(kMsgSize));
    EXPECT_EQ(m.sysex.body.endofsong.index, 2u);
    ASSERT_EQ(q_get(q.get(), &m, nullptr, 10000), static_cast<int>(kMsgSize));
    EXPECT_EQ(m.sysex.body.endofsong.index, 1u);
    EXPECT_GE(sys_monotonic_ns() - put_at, 1'500'000'000LL) << "delivered before it was due";
}

// Queue time limits are intervals too: a timed get keeps its limit whatever the wall clock does.
TEST_F(WallClockMoved, QueueTimeLimitsKeepTheirLength) {
    OwnedQueue fast("@wlimit", Q_TYPE_FAST, 4);
    OwnedQueue pollable(systest::pollName("wlimit"), Q_TYPE_POLLABLE, 4);
    for (s64 shift : {-3600, 3600}) {
        move(shift);
        for (msgq *q : {fast.get(), pollable.get()}) {
            const s64 began = sys_monotonic_ns();
            msg m{};
            EXPECT_EQ(q_get(q, &m, nullptr, 200), -1);
            const s64 took = sys_monotonic_ns() - began;
            EXPECT_GE(took, 200'000'000LL) << q->name << " " << shift;
        }
    }
}

} // namespace
