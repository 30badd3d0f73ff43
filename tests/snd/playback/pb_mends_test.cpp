// Damaged page links never make the controller loop or read outside its page array, and
// page selection never decodes over a pinned page or the page being played.
#include "playback/pb_decode_internal.h"
#include "snd/playback/pb_harness.h"

#include <gtest/gtest.h>

using namespace pbtest;

namespace {

// Fills one page entry positionally: its index, the prev and next link arguments, state, reference
// count, and a range of kDecodeSize frames from start. With the starts used below, 0x8000, 0x9000
// and 0xA000 are neighbouring pages, so kDecodeSize is 0x1000.
void set_page(Deck &d, u8 idx, pb_page_state state, u32 start, u8 prev, u8 next, u8 refcnt = 0) {
    d.pb->pages[idx] = {idx, prev, next, state, refcnt, {start, kDecodeSize}};
}

// Members initialise in declaration order, so the failure count is taken after the deck is built
// and before the constructor body loads the 40-second song. Tests compare pb_assert_failures()
// against this snapshot.
struct Fixture {
    LogCapture log;
    Deck d;
    u32 failures = pb_assert_failures();
    Fixture() { d.load(40 * kSecond); }
    // Counts the captured log lines that begin with the circular-reference message.
    std::size_t circular() const { return log.count("PB: Circular page ref: "); }
};

} // namespace

// The prev and next links both run around the ring 0, 1, 2. vpos 0x9800 in 16.16 lies inside page
// 1, so walks start mid-ring.
TEST(PbMends, BackwardCycleToTheChainStartStops) {
    Fixture fx;
    set_page(fx.d, 0, PAGE_USED, 0x8000, 2, 1);
    set_page(fx.d, 1, PAGE_USED, 0x9000, 0, 2);
    set_page(fx.d, 2, PAGE_USED, 0xA000, 1, 0);
    fx.d.pb->vpos = s64{0x9800} << 16;
    fx.d.pb->decode_state = DECODE_PENDING; // rebuilds the active stretch each period
    pb_controller_setup_decode(fx.d.pb);
    EXPECT_EQ(fx.circular(), 1u);
    // Each call rebuilds the stretch again. After the first line, these 300 more calls add only
    // one line.
    for (int i = 0; i < 300; ++i) pb_controller_setup_decode(fx.d.pb);
    EXPECT_EQ(fx.circular(), 2u); // one line per 201 walks
}

// Page 0's prev links to itself, so the backward walk from page 1 ends at 0. The forward walk
// 1→2→0→1 is the only one that meets the cycle.
TEST(PbMends, ForwardCycleWhileVisitingStops) {
    Fixture fx;
    set_page(fx.d, 0, PAGE_USED, 0x8000, 0, 1);
    set_page(fx.d, 1, PAGE_USED, 0x9000, 0, 2);
    set_page(fx.d, 2, PAGE_USED, 0xA000, 1, 0);
    fx.d.pb->vpos = s64{0x9800} << 16;
    pb_controller_setup_decode(fx.d.pb);
    EXPECT_EQ(fx.circular(), 1u);
}

// All n pages chain in a ring whose next links wrap from the highest start back to 0x8000. A
// forward walk therefore never reaches a self-linked end.
TEST(PbMends, RoomWalkStopsAroundARingOfChainedPages) {
    Fixture fx;
    const u32 n = fx.d.pb->page_count;
    for (u32 i = 0; i < n; ++i)
        set_page(fx.d, static_cast<u8>(i), PAGE_USED, 0x8000 + i * kDecodeSize, static_cast<u8>((i + n - 1) % n),
                 static_cast<u8>((i + 1) % n));
    fx.d.pb->region = REGION_SONG;
    // 0x7FFFFFF frames asks for far more than exists. The answer is capped at kBufferFrames, and
    // one circular-reference line is logged.
    const s32 room = pb_controller_contig_samples_available(fx.d.pb, s64{0x8000} << 16, 0x7FFFFFF);
    EXPECT_EQ(room, s32{kBufferFrames});
    EXPECT_EQ(fx.circular(), 1u);
    // Going backwards from 100 frames into page 0, the ring must also be cut within the buffer
    // size. The result is negative, so it is negated for the bound.
    const s32 back = pb_controller_contig_samples_available(fx.d.pb, s64{0x8000 + 100} << 16, -0x7FFFFFF);
    EXPECT_LE(-back, s32{kBufferFrames});
}

// Three pinned CACHE pages form a ring, and vactive covers them (0x8000 to 0xB000). The sync
// trigger's target 0x40000 and its window 0x3E000 to 0x42000 lie outside them. With the jump
// already imminent, the setup call must finish the jump while dropping a chain it cannot release.
TEST(PbMends, JumpDropWalkStopsOnACycleOfPinnedPages) {
    Fixture fx;
    set_page(fx.d, 0, PAGE_CACHE, 0x8000, 2, 1, 1);
    set_page(fx.d, 1, PAGE_CACHE, 0x9000, 0, 2, 1);
    set_page(fx.d, 2, PAGE_CACHE, 0xA000, 1, 0, 1);
    pb_controller *pb = fx.d.pb;
    pb->vactive = {0x8000, 0x3000};
    pb_trigger &t = pb->triggers[PB_TRIGGER_SYNC];
    t = pb_trigger{0x40000, 0, false, false, {0x3E000, 0x4000}};
    pb->jump_trigger = &t;
    pb->jump_state = JUMP_IMMINENT;
    pb_controller_setup_decode(pb);
    EXPECT_EQ(pb->jump_state, JUMP_COMPLETED);
    // The position is in 16.16, so frame 0x40000 is stored as 0x40000 << 16.
    EXPECT_EQ(pb->vpos, s64{0x40000} << 16);
    EXPECT_GE(fx.circular(), 1u);
}

TEST(PbMends, PinnedChainAtTheRangesFarEndStops) {
    Fixture fx;
    pb_controller *pb = fx.d.pb;
    const u32 n = pb->page_count;
    // Every page pinned and chained in a ring: nothing can be taken.
    for (u32 i = 0; i < n; ++i)
        set_page(fx.d, static_cast<u8>(i), PAGE_CACHE, 0x8000 + i * kDecodeSize, static_cast<u8>((i + n - 1) % n),
                 static_cast<u8>((i + 1) % n), 1);
    // The active range covers all n pinned pages. A page is requested at its end with nothing free
    // to take. The expected result is null, an unchanged range length, and every page still CACHE.
    range active{0x8000, n * kDecodeSize};
    pb_page *join = nullptr;
    EXPECT_EQ(select_page_for_decode(pb, range_end(active), 1, &join, &active), nullptr);
    EXPECT_EQ(fx.circular(), 1u);
    EXPECT_EQ(active.len, n * kDecodeSize);
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(pb->pages[i].state, PAGE_CACHE);
}

TEST(PbMends, LinksOutsideThePageArrayAreNeverFollowed) {
    Fixture fx;
    pb_controller *pb = fx.d.pb;
    // Next link 200 and prev link 250 point outside the page array.
    set_page(fx.d, 0, PAGE_USED, 0x8000, 0, 200);
    set_page(fx.d, 1, PAGE_USED, 0x9000, 250, 1);
    pb->vpos = s64{0x8800} << 16;
    pb->region = REGION_SONG;
    pb_controller_setup_decode(pb);
    // Forward from 0x8000 only page 0's 4096 frames count, since its next link is not followed.
    // Backward from 0x9800, page 1 gives 0x9800 - 0x9000 = 2048 frames, returned as -2048.
    EXPECT_EQ(pb_controller_contig_samples_available(pb, s64{0x8000} << 16, 10000), 4096);
    EXPECT_EQ(pb_controller_contig_samples_available(pb, s64{0x9800} << 16, -10000), -2048);
    s64 bpos = s64{100} << 16;
    u32 blen = 7;
    fx.d.out.speed = SND_SPEED_NORMAL;
    // Stitching at buffer frame 100 over the damaged links reports a length of 0.
    pb_controller_postprocess_stitch(pb, 100, &bpos, &blen);
    EXPECT_EQ(blen, 0u);
    // A buffer position beyond the pages, and missing pointers.
    bpos = s64{kBufferFrames + 5} << 16;
    pb_controller_postprocess_stitch(pb, 100, &bpos, &blen);
    EXPECT_EQ(blen, 0u);
    // A null bpos must return without touching blen. The state print then walks the damaged links.
    // The final check shows these cases were reported as assertion failures.
    pb_controller_postprocess_stitch(pb, 100, nullptr, &blen);
    pb_controller_print_state(pb);
    EXPECT_GT(pb_assert_failures(), fx.failures);
}

// Page 0 is the pinned first page of the active range 0x8000 to 0xA000, and the last page holds
// its end. Page 0 is also the next ring neighbour past the last page's self-link. Selection at
// 0xA000 must join onto the last page and take some other page, leaving page 0's state, reference
// and link as they were.
TEST(PbMends, PinnedNeighbourIsPassedOver) {
    Fixture fx;
    pb_controller *pb = fx.d.pb;
    const u8 last = static_cast<u8>(pb->page_count - 1);
    // The ring neighbour of the join page is the pinned chain start of the active range.
    set_page(fx.d, 0, PAGE_CACHE, 0x8000, 0, last, 1);
    set_page(fx.d, last, PAGE_USED, 0x9000, 0, last);
    pb->vpos = s64{0x9800} << 16;
    range active{0x8000, 0x2000};
    pb_page *join = nullptr;
    pb_page *page = select_page_for_decode(pb, 0xA000, 1, &join, &active);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(join, &pb->pages[last]);
    EXPECT_NE(page, &pb->pages[0]);
    EXPECT_EQ(pb->pages[0].state, PAGE_CACHE);
    EXPECT_EQ(pb->pages[0].refcnt, 1);
    EXPECT_EQ(pb->pages[0].idx_next, last);
    EXPECT_EQ(active.start, 0x8000u);
    // Passing over a pinned page is normal work, so no assertion may fire.
    EXPECT_EQ(pb_assert_failures(), fx.failures);
}

TEST(PbMends, PageUnderThePlayPositionIsPassedOver) {
    Fixture fx;
    pb_controller *pb = fx.d.pb;
    const u8 last = static_cast<u8>(pb->page_count - 1);
    set_page(fx.d, 0, PAGE_USED, 0x8000, 0, last);
    set_page(fx.d, last, PAGE_USED, 0x9000, 0, last);
    // vpos 0x8100 lies in page 0, the range's first page, so page 0 is being played and cannot be
    // reused.
    pb->vpos = s64{0x8100} << 16;
    range active{0x8000, 0x2000};
    pb_page *join = nullptr;
    pb_page *page = select_page_for_decode(pb, 0xA000, 1, &join, &active);
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page, &pb->pages[0]);
    EXPECT_EQ(pb->pages[0].state, PAGE_USED);
    EXPECT_EQ(active.start, 0x8000u);
    // Without the play position there, the ring goes on through the range's first page.
    pb->vpos = s64{0x9800} << 16;
    active = {0x8000, 0x2000};
    page = select_page_for_decode(pb, 0xA000, 1, &join, &active);
    EXPECT_EQ(page, &pb->pages[0]);
    // Taking page 0 drops it from the front of the active range, so the start moves up one page to
    // 0x9000.
    EXPECT_EQ(active.start, 0x9000u);
}
