// A fast queue whose senders never wait (q_hold_when_full): what does not fit its ring is held,
// in order, and handed out once the ring is empty; puts with time limit 0 are unchanged.
#include "sys/dispatch_support.h"

#include <gtest/gtest.h>

namespace {

using systest::drain;
using systest::named;
using systest::OwnedQueue;

// A time limit far too short to wait out a full ring: only holding gets these messages in.
constexpr u32 kShortLimitMs = 1;

void putSeqs(msgq *q, u32 first, u32 last, u32 time_limit) {
    for (u32 seq = first; seq <= last; ++seq) {
        const msg m = named(mLoadCmd, 0, seq);
        q_put(q, &m, Q_PRIORITY, time_limit);
    }
}

std::vector<u32> seqs(u32 first, u32 last) {
    std::vector<u32> out;
    for (u32 seq = first; seq <= last; ++seq) out.push_back(seq);
    return out;
}

TEST(HoldingQueue, WhatDoesNotFitIsHeldInOrder) {
    OwnedQueue q("@hold", Q_TYPE_FAST, 4);
    q_hold_when_full(q.get(), 100);
    putSeqs(q.get(), 1, 10, kShortLimitMs);
    EXPECT_EQ(q_held_count(q.get()), 6u);
    EXPECT_EQ(drain(q.get()), seqs(1, 10));
    EXPECT_EQ(q_held_count(q.get()), 0u);
}

TEST(HoldingQueue, APutWaitsBehindWhatIsHeldEvenWhenTheRingHasRoom) {
    OwnedQueue q("@behind", Q_TYPE_FAST, 2);
    q_hold_when_full(q.get(), 100);
    putSeqs(q.get(), 1, 4, kShortLimitMs);
    msg m{};
    ASSERT_GT(q_get(q.get(), &m, nullptr, 0), 0);
    EXPECT_EQ(m.sysex.body.endofsong.index, 1u);
    putSeqs(q.get(), 5, 5, kShortLimitMs);
    EXPECT_EQ(drain(q.get()), seqs(2, 5));
}

// The held messages' own storage grows as more are held and wraps as they are taken and held
// again: they keep their order throughout.
TEST(HoldingQueue, HeldMessagesKeepTheirOrderAsTheirStorageGrowsAndWraps) {
    OwnedQueue q("@grow", Q_TYPE_FAST, 2);
    q_hold_when_full(q.get(), 100);
    putSeqs(q.get(), 1, 20, kShortLimitMs);
    EXPECT_EQ(q_held_count(q.get()), 18u);
    msg m{};
    for (u32 expected = 1; expected <= 5; ++expected) {
        ASSERT_GT(q_get(q.get(), &m, nullptr, 0), 0);
        EXPECT_EQ(m.sysex.body.endofsong.index, expected);
    }
    putSeqs(q.get(), 21, 60, kShortLimitMs);
    EXPECT_EQ(drain(q.get()), seqs(6, 60));
}

// While messages are held, a put with time limit 0 would overtake them: it fails instead.
TEST(HoldingQueue, TimeLimitZeroNeverOvertakesWhatIsHeld) {
    OwnedQueue q("@overtake", Q_TYPE_FAST, 2);
    q_hold_when_full(q.get(), 100);
    putSeqs(q.get(), 1, 4, kShortLimitMs);
    msg m{};
    ASSERT_GT(q_get(q.get(), &m, nullptr, 0), 0);
    testing::internal::CaptureStderr();
    putSeqs(q.get(), 5, 5, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "couldn't send to queue @overtake");
    EXPECT_EQ(drain(q.get()), seqs(2, 4));
}

TEST(HoldingQueue, TimeLimitZeroStillFailsOnAFullRing) {
    OwnedQueue q("@zero", Q_TYPE_FAST, 2);
    q_hold_when_full(q.get(), 100);
    testing::internal::CaptureStderr();
    putSeqs(q.get(), 1, 3, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "couldn't send to queue @zero");
    EXPECT_EQ(q_held_count(q.get()), 0u);
    EXPECT_EQ(drain(q.get()), seqs(1, 2));
}

TEST(HoldingQueue, HoldsAtMostItsLimit) {
    OwnedQueue q("@limit", Q_TYPE_FAST, 2);
    q_hold_when_full(q.get(), 3);
    testing::internal::CaptureStderr();
    putSeqs(q.get(), 1, 6, kShortLimitMs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "couldn't send to queue @limit");
    EXPECT_EQ(drain(q.get()), seqs(1, 5));
}

TEST(HoldingQueue, BroadcastsToAHoldingQueueDoNotWaitForIt) {
    OwnedQueue q("@bcast", Q_TYPE_FAST, 2);
    q_hold_when_full(q.get(), 100);
    const u16 ids[] = {mLoadCmd};
    q_register(q.get(), ids, 1);
    putSeqs(nullptr, 1, 8, kShortLimitMs);
    q_unregister(q.get(), ids, 1);
    EXPECT_EQ(drain(q.get()), seqs(1, 8));
}

} // namespace
