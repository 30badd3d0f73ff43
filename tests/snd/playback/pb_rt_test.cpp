// The controller runs on the audio thread: once built, nothing it does allocates. Every
// allocation of this process is counted (its own program, as operator new is replaced).
#include "snd/playback/pb_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Relaxed ordering is enough, since only the total is read, after the work.
std::atomic<u64> g_allocations{0};

// Counts, then mallocs. A zero-byte request becomes one byte so a distinct non-null pointer comes
// back. On failure it throws bad_alloc, as a throwing operator new must.
void *counted(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

u64 g_lines = 0;
// The log sink ignores its context and the line, and only counts. The counting itself allocates
// nothing, so the test can let the controller log.
void count_line(void *, const char *, std::span<const pb_log_arg>) {
    ++g_lines;
}

} // namespace

// These replacements cover every plain, array and nothrow new in the process, including those made
// by gtest and the harness.
void *operator new(std::size_t n) {
    return counted(n);
}
void *operator new[](std::size_t n) {
    return counted(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
// Every new above gets its memory from malloc, so each delete form, sized or not, hands it to
// free.
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

TEST(PbRealTime, NothingAllocatesAfterConstruction) {
    using namespace pbtest;
    const pb_log_sink sink{count_line, nullptr};
    pb_log_bind(&sink);
    Deck d;
    d.load(3 * 60 * kSecond);
    d.pb->speed = SND_SPEED_NORMAL;
    d.run(200);
    // This snapshot is taken after the deck is built and has run 200 warm-up periods. Only
    // allocations from here on fail the test.
    const u64 before = g_allocations.load();
    ASSERT_GT(before, 0u); // the deck itself was counted
    // Play, scratch, jump, loop, reverse and run out of buffer: every path of a deck's life.
    for (int i = 0; i < 20000; ++i) {
        // Each 2500-iteration cycle plays the same script. Across 20000 iterations that makes 8
        // cycles, with the first trigger set at 10, 20, ..., 80 s of the 3-minute song.
        switch (i % 2500) {
        case 0: pb_controller_trigger_set(d.pb, PB_TRIGGER0, (i / 2500 + 1) * 10 * kSecond); break;
        case 100: pb_controller_trigger_jump_now(d.pb, PB_TRIGGER0, false, true); break;
        case 400: pb_controller_loop_replace(d.pb, 20 * kSecond, 21 * kSecond, true); break;
        case 900: pb_controller_loop_engage(d.pb, false); break;
        case 1000: d.pb->speed = -3 * SND_SPEED_NORMAL; break;
        case 1300: d.pb->speed = 6 * SND_SPEED_NORMAL; break;
        case 1500: d.hand_over = false; break;
        case 1700: d.hand_over = true; break;
        case 2000: pb_controller_special_jump(d.pb, 5 * kSecond, PB_TRIGGER_SYNC); break;
        case 2100: d.pb->speed = SND_SPEED_NORMAL; break;
        case 2200: pb_controller_print_state(d.pb); break;
        // Every seventh iteration otherwise raises the speed by 0x10000.
        default: d.pb->speed += (i % 7 == 0) ? 0x10000 : 0; break;
        }
        d.period();
    }
    EXPECT_EQ(g_allocations.load(), before);
    // At least one line was logged, so logging on the periodic path ran without allocating.
    EXPECT_GT(g_lines, 0u);
    pb_log_bind(nullptr);
}
