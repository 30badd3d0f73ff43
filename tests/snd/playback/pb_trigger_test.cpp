// Triggers and their pinned windows, loops, and the jump state machine.
#include "snd/playback/pb_harness.h"

#include <gtest/gtest.h>

using namespace pbtest;

namespace {

// Runs until every set trigger has its window cached.
void cache_triggers(Deck &d, int max_periods = 400) {
    // Returns as soon as no trigger has an uncached page, or after max_periods periods. It never
    // fails on its own, so callers check the counts.
    for (int i = 0; i < max_periods; ++i) {
        bool missing = false;
        for (const pb_trigger &t : d.pb->triggers) missing |= t.uncached_pages != 0;
        if (!missing) return;
        d.period();
    }
}

// Linear search for a page with audio whose range holds the frame. It returns null when no page
// does.
const pb_page *page_at(const Deck &d, u32 frame) {
    for (u32 i = 0; i < d.pb->page_count; ++i) {
        const pb_page &p = d.pb->pages[i];
        if (p.vsong.len != 0 && frame >= p.vsong.start && frame < p.vsong.start + p.vsong.len) return &p;
    }
    return nullptr;
}

} // namespace

// Song frame 0 maps to frame 0x8000. The window is four 0x1000 pages from 0x6000, two before the
// song and two from its start, so 0x6000 + 0x4000 ends at 0xA000.
TEST(PbTrigger, FirstSongFramePinsTwoPagesOfPadding) {
    Deck d;
    d.load(40 * kSecond);
    ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER_CUE, 0));
    const pb_trigger &t = d.pb->triggers[PB_TRIGGER_CUE];
    EXPECT_EQ(t.vpos, 0x8000u);
    EXPECT_EQ(t.vsong.start, 0x6000u);
    EXPECT_EQ(t.vsong.len, 0x4000u);
    EXPECT_EQ(t.uncached_pages, 4);
    EXPECT_EQ(pb_controller_trigger_get(d.pb, PB_TRIGGER_CUE), 0u);
    // After settling at speed 0 and caching, each of the four window pages is CACHE with exactly
    // one reference.
    d.settle(0);
    cache_triggers(d);
    EXPECT_EQ(t.uncached_pages, 0);
    for (u32 f = 0x6000; f < 0xA000; f += kDecodeSize) {
        const pb_page *p = page_at(d, f);
        ASSERT_NE(p, nullptr) << f;
        EXPECT_EQ(p->state, PAGE_CACHE);
        EXPECT_EQ(p->refcnt, 1);
    }
}

// Each case is a song start offset, a requested position, and the expected frame and read-back
// position. Start 500 with position 1500 gives frame 0x8000 + 1000, and get returns 1500. Position
// 100 is before the start, so it clamps to 0x8000 and reads back 500. 0xFFFFFFFE clamps to the
// song end without wrapping.
TEST(PbTrigger, PositionsClampToTheSong) {
    struct Case {
        u32 start, pos;
        u32 vpos, back;
    };
    const Case cases[] = {
        {0, 1000, 0x8000 + 1000, 1000},       {0, 40 * kSecond + 5, 0x8000 + 40 * kSecond, 40 * kSecond},
        {500, 100, 0x8000, 500},               {500, 1500, 0x8000 + 1000, 1500},
        {0, 0xFFFFFFFE, 0x8000 + 40 * kSecond, 40 * kSecond},
    };
    for (const Case &c : cases) {
        Deck d;
        d.load(40 * kSecond, c.start);
        ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER1, c.pos));
        EXPECT_EQ(d.pb->triggers[PB_TRIGGER1].vpos, c.vpos) << c.pos;
        EXPECT_EQ(pb_controller_trigger_get(d.pb, PB_TRIGGER1), c.back);
        // In every case the window start stays page-aligned.
        EXPECT_EQ(d.pb->triggers[PB_TRIGGER1].vsong.start % kDecodeSize, 0u);
    }
}

// Trigger numbers outside the enum, including -1 cast in, are refused by set, give PB_POS_NONE
// from get, and change nothing through clear, jump_now or special_jump.
TEST(PbTrigger, OutOfRangeNumbersAreRefused) {
    Deck d;
    d.load(40 * kSecond);
    EXPECT_FALSE(pb_controller_trigger_set(d.pb, static_cast<pb_triggers>(7), 10));
    EXPECT_FALSE(pb_controller_trigger_set(d.pb, static_cast<pb_triggers>(-1), 10));
    EXPECT_EQ(pb_controller_trigger_get(d.pb, static_cast<pb_triggers>(200)), PB_POS_NONE);
    pb_controller_trigger_clear(d.pb, static_cast<pb_triggers>(9));
    pb_controller_trigger_jump_now(d.pb, static_cast<pb_triggers>(9), false, false);
    pb_controller_special_jump(d.pb, 10, 200);
    EXPECT_EQ(d.pb->jump_state, JUMP_OFF);
}

// With false as the third load argument, only the cue can be set, and special jumps are refused.
TEST(PbTrigger, WithoutJumpsOnlyTheCue) {
    Deck d;
    d.load(40 * kSecond, 0, false);
    for (int t = 0; t < PB_TRIGGER_COUNT; ++t) {
        const bool set = pb_controller_trigger_set(d.pb, static_cast<pb_triggers>(t), 5 * kSecond);
        EXPECT_EQ(set, t == PB_TRIGGER_CUE) << t;
        EXPECT_EQ(pb_controller_trigger_get(d.pb, static_cast<pb_triggers>(t)) != PB_POS_NONE, t == PB_TRIGGER_CUE);
    }
    pb_controller_special_jump(d.pb, kSecond, PB_TRIGGER_SYNC);
    EXPECT_EQ(d.pb->jump_state, JUMP_OFF);
    // The cue can be jumped to.
    ASSERT_GT(d.settle(SND_SPEED_NORMAL), 0);
    pb_controller_trigger_jump_now(d.pb, PB_TRIGGER_CUE, false, false);
    for (int i = 0; i < 200 && d.pb->jump_state != JUMP_COMPLETED; ++i) d.period();
    EXPECT_EQ(d.pb->jump_state, JUMP_COMPLETED);
    // The jump lands exactly on the cue's frame, in 16.16.
    EXPECT_EQ(d.out.vpos, s64{d.vframe(5 * kSecond)} << 16);
}

// Song frames 100 and 200 fall in the same 0x1000 page, so both triggers pin it. Each clear
// removes one reference. The last clear returns the page to USED, and clearing an unset trigger
// changes nothing.
TEST(PbTrigger, SharedPageCarriesOneReferencePerTrigger) {
    Deck d;
    d.load(40 * kSecond);
    d.settle(0);
    ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER0, 100));
    ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER1, 200));
    const pb_page *p = page_at(d, d.vframe(100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->refcnt, 2);
    EXPECT_EQ(p->state, PAGE_CACHE);
    pb_controller_trigger_clear(d.pb, PB_TRIGGER0);
    EXPECT_EQ(p->refcnt, 1);
    EXPECT_EQ(p->state, PAGE_CACHE);
    EXPECT_EQ(pb_controller_trigger_get(d.pb, PB_TRIGGER0), PB_POS_NONE);
    pb_controller_trigger_clear(d.pb, PB_TRIGGER1);
    EXPECT_EQ(p->refcnt, 0);
    EXPECT_EQ(p->state, PAGE_USED); // it overlaps the active stretch
    pb_controller_trigger_clear(d.pb, PB_TRIGGER1);
}

TEST(PbTrigger, PageUnderDecodeIsPinnedWhenDone) {
    Deck d;
    d.load(40 * kSecond);
    // With hand_over off, the period leaves a decode in progress.
    d.hand_over = false;
    d.period();
    ASSERT_NE(d.pb->decode_page, nullptr);
    const pb_page *decoding = d.pb->decode_page;
    ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER2, 0));
    // A page still being decoded is not pinned: its reference count stays 0, and the trigger
    // counts all four pages as uncached.
    EXPECT_EQ(decoding->refcnt, 0);
    EXPECT_EQ(d.pb->triggers[PB_TRIGGER2].uncached_pages, 4);
    d.hand_over = true;
    d.run(3);
    // Once the decode completes, the page moves to CACHE and takes the trigger's reference.
    EXPECT_EQ(decoding->state, PAGE_CACHE);
    EXPECT_EQ(decoding->refcnt, 1);
    EXPECT_LT(d.pb->triggers[PB_TRIGGER2].uncached_pages, 4);
}

TEST(PbTrigger, JumpAtOnceKeepsItsMarker) {
    Deck d;
    d.load(40 * kSecond);
    ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER0, kSecond));
    // PB_POS_NONE arms the jump with no firing position. Later calls replace the position, with 90
    // s clamped to the song end at 0x8000 + 40 s.
    pb_controller_trigger_jump(d.pb, PB_TRIGGER0, PB_POS_NONE, false, false);
    EXPECT_EQ(d.pb->vjump_pos, PB_POS_NONE);
    EXPECT_EQ(d.pb->jump_state, JUMP_BUFFERING);
    pb_controller_trigger_jump(d.pb, PB_TRIGGER0, 90 * kSecond, false, false);
    EXPECT_EQ(d.pb->vjump_pos, 0x8000 + 40 * kSecond);
    pb_controller_trigger_jump(d.pb, PB_TRIGGER0, 2 * kSecond, false, false);
    EXPECT_EQ(d.pb->vjump_pos, d.vframe(2 * kSecond));
    // Unset triggers cannot be jumped to.
    pb_controller_trigger_jump_now(d.pb, PB_TRIGGER1, false, false);
    EXPECT_EQ(d.pb->jump_trigger, &d.pb->triggers[PB_TRIGGER0]);
    // Clearing the armed trigger drops the jump.
    pb_controller_trigger_clear(d.pb, PB_TRIGGER0);
    EXPECT_EQ(d.pb->jump_state, JUMP_OFF);
    EXPECT_EQ(d.pb->jump_trigger, nullptr);
}

TEST(PbJump, StopAfterJumpHoldsTheNewPosition) {
    struct Case {
        bool stop, play;
        pb_jump_state completed;
    };
    // Each case is stop, play and the expected completed state. Stop wins over play, so true/true
    // ends stopped.
    const Case cases[] = {{true, false, JUMP_COMPLETED_AND_STOPPED},
                          {false, true, JUMP_COMPLETED_AND_STARTED},
                          {false, false, JUMP_COMPLETED},
                          {true, true, JUMP_COMPLETED_AND_STOPPED}};
    for (const Case &c : cases) {
        Deck d;
        d.load(40 * kSecond);
        ASSERT_GT(d.settle(SND_SPEED_NORMAL), 0);
        ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER1, 20 * kSecond));
        pb_controller_trigger_jump_now(d.pb, PB_TRIGGER1, c.stop, c.play);
        int i = 0;
        // The loop runs until any completed state is reached, and every period's output must read
        // back clean.
        for (; i < 200 && d.pb->jump_state < JUMP_COMPLETED; ++i) {
            d.period();
            ASSERT_EQ(d.read_period(), "");
        }
        ASSERT_EQ(d.pb->jump_state, c.completed);
        const s64 target = s64{d.vframe(20 * kSecond)} << 16;
        EXPECT_EQ(d.out.vpos, target);
        EXPECT_EQ(d.out.bpos, pb_controller_bpos_from_vpos(d.pb, target));
        // When stopped, the position stays on the target. Otherwise it has already moved on by one
        // period at normal speed.
        if (c.stop) {
            EXPECT_EQ(d.out.speed, 0);
            EXPECT_EQ(d.pb->vpos, target);
        } else {
            EXPECT_EQ(d.pb->vpos, target + SND_SPEED_NORMAL);
        }
        // The completed state lasts one period, then falls back to off.
        d.period();
        EXPECT_EQ(d.pb->jump_state, JUMP_OFF);
    }
}

TEST(PbJump, UncachedTargetWaitsInUnderrun) {
    Deck d;
    d.load(40 * kSecond);
    ASSERT_GT(d.settle(SND_SPEED_NORMAL), 0);
    // A slow decoder: the target's pages are not there when the jump is due at once.
    d.dec.latency = 1000;
    d.run(2);
    ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER2, 30 * kSecond));
    pb_controller_trigger_jump_now(d.pb, PB_TRIGGER2, false, false);
    d.run(3);
    EXPECT_EQ(d.pb->jump_state, JUMP_UNDERRUN);
    EXPECT_NE(d.pb->vpos, d.out.vpos); // the deck plays on meanwhile
    // Zeroing latency and countdown lets the outstanding decode finish on the next periods.
    d.dec.latency = 0;
    d.dec.countdown = 0;
    for (int i = 0; i < 50 && d.pb->jump_state != JUMP_COMPLETED; ++i) d.period();
    EXPECT_EQ(d.pb->jump_state, JUMP_COMPLETED);
    EXPECT_EQ(d.out.vpos, s64{d.vframe(30 * kSecond)} << 16);
}

TEST(PbJump, LeavingTheActiveChainDropsIt) {
    Deck d;
    d.load(40 * kSecond);
    ASSERT_GT(d.settle(SND_SPEED_NORMAL), 0);
    d.run(40);
    u32 used = 0;
    for (u32 i = 0; i < d.pb->page_count; ++i) used += d.pb->pages[i].state == PAGE_USED;
    // More than four USED pages means an old chain exists to be dropped.
    ASSERT_GT(used, 4u);
    pb_controller_special_jump(d.pb, 30 * kSecond, PB_TRIGGER_SYNC);
    for (int i = 0; i < 50 && d.pb->jump_state != JUMP_COMPLETED; ++i) d.period();
    ASSERT_EQ(d.pb->jump_state, JUMP_COMPLETED);
    // The old chain is unlinked; the new active stretch is the target's pages.
    for (u32 i = 0; i < d.pb->page_count; ++i) {
        const pb_page &p = d.pb->pages[i];
        if (p.state == PAGE_USED) {
            // Every page still USED ends at or after 29 s, so the pages of the old chain near the
            // start were released.
            EXPECT_TRUE(p.vsong.start + p.vsong.len >= d.vframe(29 * kSecond)) << i;
        }
    }
    EXPECT_TRUE(d.pb->vactive.start <= d.vframe(30 * kSecond) &&
                d.vframe(30 * kSecond) < d.pb->vactive.start + d.pb->vactive.len);
}

// A walk through the loop state machine. Engage or set_end with no start is refused. An end 1024
// frames past the start is stored, but engaging refuses it and drops back to waiting for an end.
// 1025 frames engages. While engaged, start and end changes are refused. engage(false) returns
// false even though it disengages.
TEST(PbLoop, StateTable) {
    Deck d;
    d.load(40 * kSecond);
    pb_controller *pb = d.pb;
    EXPECT_FALSE(pb_controller_loop_engage(pb, true));
    EXPECT_FALSE(pb_controller_loop_set_end(pb, 5000));
    EXPECT_EQ(pb->loop_state, LOOP_OFF);
    EXPECT_TRUE(pb_controller_loop_set_start(pb, 10000));
    EXPECT_EQ(pb->loop_state, LOOP_GOT_START_NEED_END);
    EXPECT_FALSE(pb_controller_loop_engage(pb, true));
    // 1024 frames is too short; the loop waits for a new end.
    EXPECT_TRUE(pb_controller_loop_set_end(pb, 11024));
    EXPECT_EQ(pb->loop_state, LOOP_DISENGAGED);
    EXPECT_FALSE(pb_controller_loop_engage(pb, true));
    EXPECT_EQ(pb->loop_state, LOOP_GOT_START_NEED_END);
    EXPECT_EQ(pb_controller_loop_get_end(pb), 11024u);
    EXPECT_TRUE(pb_controller_loop_set_end(pb, 11025));
    EXPECT_TRUE(pb_controller_loop_engage(pb, true));
    EXPECT_EQ(pb->loop_state, LOOP_ENGAGED);
    EXPECT_EQ(pb->vloop.start, d.vframe(10000));
    EXPECT_EQ(pb->vloop.len, 1025u);
    EXPECT_FALSE(pb_controller_loop_set_start(pb, 500));
    EXPECT_FALSE(pb_controller_loop_set_end(pb, 50000));
    EXPECT_FALSE(pb_controller_loop_engage(pb, false));
    EXPECT_EQ(pb->loop_state, LOOP_DISENGAGED);
    EXPECT_TRUE(pb_controller_loop_engage(pb, true));
    // After re-engaging, a new start is refused again.
    EXPECT_TRUE(pb_controller_loop_set_start(pb, 500) == false);
    pb_controller_loop_clear(pb);
    EXPECT_EQ(pb->loop_state, LOOP_OFF);
    EXPECT_EQ(pb->vloop.len, 0u);
    EXPECT_EQ(pb_controller_loop_get_start(pb), PB_POS_NONE);
    EXPECT_EQ(pb_controller_loop_get_end(pb), PB_POS_NONE);
}

TEST(PbLoop, EndBeforeStartNeverEngages) {
    Deck d;
    d.load(40 * kSecond);
    ASSERT_TRUE(pb_controller_loop_set_start(d.pb, 100000));
    // An end before the start is accepted as a value, but the loop still cannot engage.
    ASSERT_TRUE(pb_controller_loop_set_end(d.pb, 50000));
    EXPECT_FALSE(pb_controller_loop_engage(d.pb, true));
    EXPECT_EQ(d.pb->loop_state, LOOP_GOT_START_NEED_END);
    // A loop whose end trigger was cleared by hand does not engage either.
    ASSERT_TRUE(pb_controller_loop_set_end(d.pb, 150000));
    pb_controller_trigger_clear(d.pb, PB_LOOP_END);
    const u32 failures = pb_assert_failures();
    // With its end trigger gone, engage reports one assertion failure, refuses, and empties the
    // loop range.
    EXPECT_FALSE(pb_controller_loop_engage(d.pb, true));
    EXPECT_EQ(pb_assert_failures(), failures + 1);
    EXPECT_EQ(d.pb->vloop.len, 0u);
}

// A 500-frame replacement asked to engage fails and restores the previous loop and state, engaged
// or not.
TEST(PbLoop, FailedReplacementRestoresTheOldLoop) {
    struct Case {
        bool engaged;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        Deck d;
        d.load(40 * kSecond);
        ASSERT_TRUE(pb_controller_loop_replace(d.pb, 10000, 30000, c.engaged));
        const pb_loop_state before = d.pb->loop_state;
        EXPECT_EQ(before, c.engaged ? LOOP_ENGAGED : LOOP_DISENGAGED);
        EXPECT_FALSE(pb_controller_loop_replace(d.pb, 50000, 50500, true));
        EXPECT_EQ(d.pb->loop_state, before);
        EXPECT_EQ(pb_controller_loop_get_start(d.pb), 10000u);
        EXPECT_EQ(pb_controller_loop_get_end(d.pb), 30000u);
        // A short loop is fine when it need not engage.
        EXPECT_TRUE(pb_controller_loop_replace(d.pb, 50000, 50500, false));
        EXPECT_EQ(d.pb->loop_state, LOOP_DISENGAGED);
    }
    // Without jump permission nothing can replace a waiting start.
    Deck d;
    d.load(40 * kSecond);
    ASSERT_TRUE(pb_controller_loop_set_start(d.pb, 7000));
    pb_controller_event_new_analysis(d.pb, false, SEEK_FULL);
    // Without jump permission, the replacement fails, and the waiting start is dropped to
    // LOOP_OFF.
    EXPECT_FALSE(pb_controller_loop_replace(d.pb, 9000, 20000, false));
    EXPECT_EQ(d.pb->loop_state, LOOP_OFF);
}

TEST(PbLoop, ForwardJumpIsImminentWhenTheWindowHoldsTheEnd) {
    // At normal speed, and at a pitch whose steps carry a fraction the landing keeps.
    for (const s64 speed : {s64{SND_SPEED_NORMAL}, s64{SND_SPEED_NORMAL} * 108 / 100 + 0x1235}) {
        SCOPED_TRACE(speed);
        Deck d;
        d.load(40 * kSecond);
        const u32 start = 10 * kSecond, end = 12 * kSecond;
        pb_controller_special_jump(d.pb, start - kSecond, PB_TRIGGER_SYNC);
        ASSERT_GT(d.settle(speed), 0);
        for (int i = 0; i < 100 && d.pb->jump_state != JUMP_OFF; ++i) d.period();
        ASSERT_EQ(d.pb->jump_state, JUMP_OFF);
        ASSERT_TRUE(pb_controller_loop_replace(d.pb, start, end, true));
        int imminent = -1;
        int jumps = 0;
        for (int i = 0; i < 2000 && jumps < 3; ++i) {
            const pb_jump_state before = d.pb->jump_state;
            const s64 from = d.pb->vpos; // where the jump, due now, finds the position
            d.period();
            ASSERT_EQ(d.read_period(), "") << i;
            const s64 f = sample_from_fracpos(d.out.vpos);
            const s64 n = sample_from_fracpos(d.pb->speed);
            // The jump may become imminent only in a period where the loop end lies between 16
            // frames behind the output frame and 2 * (n + 1) frames ahead, with n the whole frames
            // per period.
            const bool window_holds = f - 16 <= d.vframe(end) && d.vframe(end) < f + 2 * (n + 1);
            if (d.pb->jump_state == JUMP_IMMINENT) {
                EXPECT_TRUE(window_holds) << i;
                EXPECT_NE(before, JUMP_IMMINENT);
                imminent = i;
            } else if (d.pb->jump_state == JUMP_COMPLETED && d.pb->jump_trigger == nullptr && before == JUMP_IMMINENT) {
                // The jump completes in the period right after it became imminent.
                EXPECT_EQ(i, imminent + 1);
                // It lands as far before the start as it fired before the end, fraction and
                // all: every round lasts the loop's length.
                EXPECT_EQ(d.out.vpos, (s64{d.vframe(start)} << 16) + from - (s64{d.vframe(end)} << 16));
                EXPECT_LE(d.out.vpos, s64{d.vframe(start)} << 16);
                EXPECT_GT(d.out.vpos, (s64{d.vframe(start)} - 2 * (n + 1)) << 16);
                ++jumps;
            }
            // Playback never reaches the loop end itself.
            EXPECT_LT(f, d.vframe(end));
        }
        EXPECT_EQ(jumps, 3);
    }
}

TEST(PbLoop, ReversingCancelsAndArmsTheOtherWay) {
    Deck d;
    d.load(40 * kSecond);
    const u32 start = 10 * kSecond, end = 12 * kSecond;
    ASSERT_TRUE(pb_controller_loop_replace(d.pb, start, end, true));
    pb_controller_special_jump(d.pb, start + kSecond / 2, PB_TRIGGER_SYNC);
    ASSERT_GT(d.settle(SND_SPEED_NORMAL), 0);
    d.run(5);
    // Going forward inside the engaged loop, the armed trigger is the loop start, firing at the
    // loop end.
    ASSERT_EQ(d.pb->jump_trigger, &d.pb->triggers[PB_LOOP_START]);
    EXPECT_EQ(d.pb->vjump_pos, d.vframe(end));
    d.pb->speed = -SND_SPEED_NORMAL;
    d.period();
    // Reversing swaps to the loop end trigger, which fires at the loop start.
    EXPECT_EQ(d.pb->jump_trigger, &d.pb->triggers[PB_LOOP_END]);
    EXPECT_EQ(d.pb->vjump_pos, d.vframe(start));
    bool jumped = false;
    s64 from = 0;
    for (int i = 0; i < 400 && !jumped; ++i) {
        from = d.pb->vpos;
        d.period();
        ASSERT_EQ(d.read_period(), "") << i;
        jumped = d.pb->jump_state == JUMP_COMPLETED;
    }
    ASSERT_TRUE(jumped);
    // Fired a little after the start going backwards, it lands as far after the end.
    EXPECT_EQ(d.out.vpos, (s64{d.vframe(end)} << 16) + from - (s64{d.vframe(start)} << 16));
    EXPECT_GE(d.out.vpos, s64{d.vframe(end)} << 16);
    EXPECT_LT(d.out.vpos, s64{d.vframe(end) + 2 * 257} << 16);
}

// Two rounds of a loop starting at song frame 0 each land exactly on it, with no offset carried
// over.
TEST(PbLoop, ALoopFromTheFirstSongFrameLandsOnIt) {
    // Nothing lies before the song to land on: the return lands on the start itself.
    Deck d;
    d.load(40 * kSecond);
    ASSERT_GT(d.settle(SND_SPEED_NORMAL), 0);
    ASSERT_TRUE(pb_controller_loop_replace(d.pb, 0, 2 * kSecond, true));
    int jumps = 0;
    for (int i = 0; i < 2000 && jumps < 2; ++i) {
        d.period();
        ASSERT_EQ(d.read_period(), "") << i;
        if (d.pb->jump_state == JUMP_COMPLETED) {
            EXPECT_EQ(d.out.vpos, s64{d.vframe(0)} << 16) << i;
            ++jumps;
        }
    }
    EXPECT_EQ(jumps, 2);
}

// A jump already armed to a loop trigger is dropped when the loop engages, and the jump state
// returns to off.
TEST(PbLoop, EngagingDropsAJumpToALoopTrigger) {
    Deck d;
    d.load(40 * kSecond);
    ASSERT_TRUE(pb_controller_loop_replace(d.pb, 10000, 90000, false));
    pb_controller_trigger_jump_now(d.pb, PB_LOOP_START, false, false);
    ASSERT_EQ(d.pb->jump_state, JUMP_BUFFERING);
    ASSERT_TRUE(pb_controller_loop_engage(d.pb, true));
    EXPECT_EQ(d.pb->jump_trigger, nullptr);
    EXPECT_EQ(d.pb->jump_state, JUMP_OFF);
}

TEST(PbLoop, JumpStateWithoutItsTriggerEnds) {
    Deck d;
    d.load(40 * kSecond);
    ASSERT_TRUE(pb_controller_loop_replace(d.pb, 10000, 90000, false));
    pb_controller_trigger_jump_now(d.pb, PB_LOOP_START, false, false);
    // Without jump permission engaging drops the trigger but leaves the state.
    pb_controller_event_new_analysis(d.pb, false, SEEK_FULL);
    ASSERT_TRUE(pb_controller_loop_engage(d.pb, true));
    EXPECT_EQ(d.pb->jump_trigger, nullptr);
    EXPECT_EQ(d.pb->jump_state, JUMP_BUFFERING);
    const u32 failures = pb_assert_failures();
    // The state left without a trigger ends within three periods, and no assertion fires.
    d.run(3);
    EXPECT_EQ(d.pb->jump_state, JUMP_OFF);
    EXPECT_EQ(pb_assert_failures(), failures);
}
