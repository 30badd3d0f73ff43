// The ring that carries the simulated card's work to its thread: records come out whole and in
// order however the ring's end cuts them, a full ring refuses what does not fit, and one that
// was emptied takes records again. And the microphone's feed, which wraps the same way.
#include "platform/pcm/sim_mic.h"
#include "platform/pcm/sim_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using pcmsim::MicFeed;
using pcmsim::RecordRing;

// A record of n bytes, each its sequence number plus its index.
std::vector<unsigned char> recordOf(unsigned seq, std::size_t n) {
    std::vector<unsigned char> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<unsigned char>(seq + i);
    return r;
}

TEST(SimRing, RecordsComeOutWholeAndInOrderAcrossTheEnd) {
    // Sizes that leave every possible stub at the ring's end over many rounds.
    RecordRing ring(256);
    std::deque<std::pair<unsigned, std::vector<unsigned char>>> sent;
    unsigned seq = 0, received = 0;
    const std::size_t sizes[] = {1, 16, 17, 40, 3, 64, 100, 8};
    for (int round = 0; round < 200; ++round) {
        // Fill until the ring refuses, then take a few out.
        for (;;) {
            const std::vector<unsigned char> r = recordOf(seq, sizes[seq % 8]);
            void *at = ring.reserve(r.size());
            if (at == nullptr) break;
            std::memcpy(at, r.data(), r.size());
            ring.commit(1 + seq % 3);
            sent.emplace_back(seq, r);
            ++seq;
        }
        ASSERT_FALSE(sent.empty()) << "an emptied ring takes records again";
        for (int i = 0; i < 1 + round % 4 && !sent.empty(); ++i) {
            std::uint32_t kind = 0;
            const void *payload = nullptr;
            std::size_t bytes = 0;
            ASSERT_TRUE(ring.peek(&kind, &payload, &bytes));
            const auto &[want, data] = sent.front();
            EXPECT_EQ(kind, 1 + want % 3);
            ASSERT_GE(bytes, data.size()) << want;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(payload) % 16, 0u);
            EXPECT_EQ(std::memcmp(payload, data.data(), data.size()), 0) << want;
            ring.pop();
            sent.pop_front();
            ++received;
        }
    }
    while (!sent.empty()) {
        std::uint32_t kind = 0;
        const void *payload = nullptr;
        std::size_t bytes = 0;
        ASSERT_TRUE(ring.peek(&kind, &payload, &bytes));
        EXPECT_EQ(std::memcmp(payload, sent.front().second.data(), sent.front().second.size()), 0);
        ring.pop();
        sent.pop_front();
        ++received;
    }
    std::uint32_t kind = 0;
    const void *payload = nullptr;
    std::size_t bytes = 0;
    EXPECT_FALSE(ring.peek(&kind, &payload, &bytes));
    EXPECT_EQ(received, seq);
    EXPECT_GT(seq, 300u);
}

TEST(SimRing, ARecordLargerThanHalfTheRingNeverFits) {
    RecordRing ring(256);
    EXPECT_TRUE(ring.fits(112));
    EXPECT_FALSE(ring.fits(113));
    EXPECT_EQ(ring.reserve(113), nullptr);
    EXPECT_NE(ring.reserve(112), nullptr);
}

TEST(SimMicFeed, FramesComeOutInOrderAcrossTheEndAndRoomIsKept) {
    MicFeed feed;
    std::vector<std::int16_t> chunk(2 * 1000);
    std::vector<std::int16_t> out(3 * 700);
    std::uint64_t put = 0, taken = 0;
    for (int round = 0; round < 100; ++round) {
        while (feed.room() >= 1000) {
            for (std::size_t f = 0; f < 1000; ++f) {
                chunk[2 * f] = static_cast<std::int16_t>((put + f) % 30000);
                chunk[2 * f + 1] = static_cast<std::int16_t>(-static_cast<int>((put + f) % 30000));
            }
            feed.put(chunk.data(), 1000);
            put += 1000;
        }
        EXPECT_EQ(feed.room(), MicFeed::kFrames - (put - taken));
        const std::size_t n = feed.take(out.data(), 3, 700);
        ASSERT_EQ(n, 700u);
        for (std::size_t f = 0; f < n; ++f) {
            ASSERT_EQ(out[3 * f], static_cast<std::int16_t>((taken + f) % 30000)) << taken + f;
            ASSERT_EQ(out[3 * f + 1], static_cast<std::int16_t>(-static_cast<int>((taken + f) % 30000)));
            ASSERT_EQ(out[3 * f + 2], 0);
        }
        taken += n;
    }
    EXPECT_GT(put, 4 * MicFeed::kFrames);
    // What is left comes out, then nothing.
    const auto left = static_cast<std::size_t>(put - taken);
    std::vector<std::int16_t> rest(2 * (left + 10));
    EXPECT_EQ(feed.take(rest.data(), 2, left + 10), left);
    EXPECT_FALSE(feed.ended());
    feed.end();
    EXPECT_TRUE(feed.ended());
}

} // namespace
