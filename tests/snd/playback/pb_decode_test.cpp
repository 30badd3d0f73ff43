// Decode scheduling: the decision, page selection, the request and the decoder's answers.
#include "snd/playback/pb_harness.h"

#include <gtest/gtest.h>

using namespace pbtest;

namespace {

const pb_page *page_of_trg(const Deck &d, u32 trg) {
    return &d.pb->pages[trg / kDecodeSize];
}

bool chain_is_contiguous(const Deck &d) {
    for (u32 i = 0; i < d.pb->page_count; ++i) {
        const pb_page &p = d.pb->pages[i];
        if (p.idx_next == i) continue;
        const pb_page &n = d.pb->pages[p.idx_next];
        if (n.idx_prev != i || p.vsong.start + p.vsong.len != n.vsong.start) return false;
    }
    return true;
}

} // namespace

TEST(PbDecode, FirstRequestsAfterALoad) {
    Deck d;
    d.dec.keep_history = true;
    d.load(40 * kSecond);
    d.period();
    ASSERT_EQ(d.dec.history.size(), 1u);
    EXPECT_EQ(d.dec.history[0].pos, 0u);
    EXPECT_EQ(d.dec.history[0].trg, 0u);
    EXPECT_EQ(d.dec.history[0].len, 4096u);
    EXPECT_EQ(d.pb->pages[0].vsong.start, 0x8000u);
    d.run(20);
    // The left padding comes as silence, a page at a time, ahead of the song's start.
    u32 silent = 0;
    for (const FakeDecoder::Request &r : d.dec.history) {
        if (r.pos != PB_DECODE_SILENCE) continue;
        ++silent;
        EXPECT_EQ(r.len, 4096u);
        const pb_page *p = page_of_trg(d, r.trg);
        EXPECT_LT(p->vsong.start, 0x8000u);
        EXPECT_EQ(p->vsong.start % kDecodeSize, 0u);
    }
    EXPECT_GE(silent, 2u);
    EXPECT_TRUE(chain_is_contiguous(d));
}

TEST(PbDecode, ReadyWithinTwentyPeriodsForEveryDirection) {
    for (const s64 speed : {s64{0}, SND_SPEED_NORMAL, -SND_SPEED_NORMAL, 6 * SND_SPEED_NORMAL, s64{0x4000}}) {
        Deck d;
        d.load(40 * kSecond);
        pb_controller_special_jump(d.pb, 20 * kSecond, PB_TRIGGER_SYNC);
        d.pb->speed = speed;
        int periods = 0;
        while (d.pb->buffer_state != BUFFER_READY && periods < 100) {
            d.period();
            ++periods;
        }
        EXPECT_LE(periods, 20) << speed;
    }
}

TEST(PbDecode, BackwardScratchFromAFreshPositionJoinsInFront) {
    // The first page is the one holding the frame before the play position: the page before
    // the position's own page when the position is page-aligned (as after a load).
    struct Case {
        u32 frame;
        u32 first_page, second_page;
    };
    constexpr u32 mid = (0x8000 + 10 * kSecond) & ~(kDecodeSize - 1);
    const Case cases[] = {{0x8000, 0x7000, 0x6000},
                          {0x8000 + 10 * kSecond, mid, mid - kDecodeSize},
                          {0x74000, 0x73000, 0x72000},
                          {0x74001, 0x74000, 0x73000}};
    for (const Case &c : cases) {
        Deck d;
        d.dec.keep_history = true;
        d.load(40 * kSecond);
        d.pb->vpos = s64{c.frame} << 16;
        d.pb->speed = -SND_SPEED_NORMAL / 2;
        d.period();
        ASSERT_EQ(d.dec.history.size(), 1u);
        EXPECT_EQ(d.pb->pages[d.dec.history[0].trg / kDecodeSize].vsong.start, c.first_page) << c.frame;
        EXPECT_EQ(d.dec.history[0].len, kDecodeSize);
        d.run(2);
        ASSERT_GE(d.dec.history.size(), 2u);
        EXPECT_EQ(d.pb->pages[d.dec.history[1].trg / kDecodeSize].vsong.start, c.second_page) << c.frame;
        d.run(8);
        EXPECT_TRUE(chain_is_contiguous(d));
        EXPECT_EQ(d.pb->vactive.start % kDecodeSize, 0u);
        EXPECT_LE(d.pb->vactive.start, c.first_page);
    }
}

TEST(PbDecode, HotCueFilledOnceBothSidesHoldTwoPages) {
    Deck d;
    d.load(60 * kSecond);
    pb_controller_special_jump(d.pb, 10 * kSecond, PB_TRIGGER_SYNC);
    d.pb->speed = SND_SPEED_NORMAL;
    for (int i = 0; i < 100 && d.pb->jump_state != JUMP_COMPLETED; ++i) d.period();
    ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER0, 45 * kSecond));
    const pb_trigger &t = d.pb->triggers[PB_TRIGGER0];
    for (int i = 0; i < 200 && t.uncached_pages != 0; ++i) {
        const u8 before = t.uncached_pages;
        d.period();
        if (t.uncached_pages != before) {
            s32 behind = 0, ahead = 0;
            pb_controller_get_reserve(d.pb, &behind, &ahead);
            // The side that needed audio most held two pages, counting the look-ahead bias.
            EXPECT_GE(ahead, s32{2 * kDecodeSize} - 600);
            EXPECT_GE(behind + 5292, s32{2 * kDecodeSize} - 600);
        }
    }
    EXPECT_EQ(t.uncached_pages, 0);
}

TEST(PbDecode, ArmedJumpTakesItsPagesFirst) {
    Deck d;
    d.load(60 * kSecond);
    ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER0, 45 * kSecond));
    ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER1, 30 * kSecond));
    d.pb->speed = SND_SPEED_NORMAL;
    d.run(8);
    pb_controller_trigger_jump(d.pb, PB_TRIGGER1, 50 * kSecond, false, false);
    const u8 other = d.pb->triggers[PB_TRIGGER0].uncached_pages;
    for (int i = 0; i < 40 && d.pb->triggers[PB_TRIGGER1].uncached_pages != 0; ++i) {
        d.period();
        EXPECT_EQ(d.pb->jump_state, d.pb->triggers[PB_TRIGGER1].uncached_pages ? JUMP_BUFFERING : JUMP_READY);
        EXPECT_EQ(d.pb->triggers[PB_TRIGGER0].uncached_pages, other);
    }
    EXPECT_EQ(d.pb->triggers[PB_TRIGGER1].uncached_pages, 0);
}

TEST(PbDecode, RightPaddingComesAsSilence) {
    Deck d;
    d.dec.keep_history = true;
    d.load(5 * kSecond);
    d.pb->speed = 4 * SND_SPEED_NORMAL;
    for (int i = 0; i < 400 && d.pb->region != REGION_END; ++i) {
        d.period();
        ASSERT_EQ(d.read_period(), "") << i;
    }
    const u32 song_end = 0x8000 + 5 * kSecond;
    bool right = false;
    for (const FakeDecoder::Request &r : d.dec.history) {
        const u32 start = d.pb->pages[r.trg / kDecodeSize].vsong.start;
        if (r.pos != PB_DECODE_SILENCE && r.pos + r.len > 5 * kSecond) ADD_FAILURE() << "request past the song end";
        if (r.pos == PB_DECODE_SILENCE && start >= song_end) right = true;
    }
    EXPECT_TRUE(right);
}

TEST(PbDecode, RestartWhileDecodingAbortsTheLateAnswer) {
    Deck d;
    d.load(40 * kSecond);
    d.dec.latency = 3;
    d.period();
    ASSERT_EQ(d.pb->decode_state, DECODE_PENDING);
    const u32 failures = pb_assert_failures();
    d.load(30 * kSecond);
    EXPECT_EQ(d.pb->decode_page, nullptr);
    // The late completion arrives before the next decision: it finds DECODE_OFF, is thrown
    // away, and decisions go on.
    d.dec.countdown = 0;
    d.dec.work();
    d.dec.latency = 0;
    d.period();
    EXPECT_EQ(d.pb->decode_state, DECODE_PENDING);
    EXPECT_EQ(d.dec.requests, 2u);
    d.run(5);
    EXPECT_EQ(pb_assert_failures(), failures);
    for (u32 i = 0; i < d.pb->page_count; ++i)
        EXPECT_EQ(d.pb->pages[i].state == PAGE_FREE, d.pb->pages[i].vsong.len == 0) << i;
}

TEST(PbDecode, StopThrowsAwayTheDecodeInFlight) {
    Deck d;
    d.load(40 * kSecond);
    d.dec.latency = 2;
    d.period();
    ASSERT_EQ(d.pb->decode_state, DECODE_PENDING);
    pb_page *page = d.pb->decode_page;
    pb_controller_event_stop_song(d.pb);
    EXPECT_EQ(d.pb->decode_state, DECODE_ABORTING);
    d.run(2);
    EXPECT_EQ(d.pb->decode_state, DECODE_ABORTING);
    EXPECT_EQ(page->state, PAGE_DECODING);
    d.period(); // completion: ABORTED, then the next decision frees the page
    EXPECT_NE(d.pb->decode_state, DECODE_ABORTING);
    EXPECT_TRUE(page->state == PAGE_FREE || page == d.pb->decode_page);
}

TEST(PbDecode, DoneOrAbortedWithoutAPageTouchesNothing) {
    for (const pb_decode_state s : {DECODE_DONE, DECODE_ABORTED}) {
        Deck d;
        d.load(40 * kSecond);
        d.pb->decode_state = s;
        const u32 failures = pb_assert_failures();
        pb_controller_setup_decode(d.pb);
        EXPECT_EQ(pb_assert_failures(), failures);
        EXPECT_EQ(d.pb->decode_state, DECODE_REQUESTED); // a new decision followed
    }
}

TEST(PbDecode, DecoderDoneByState) {
    struct Case {
        pb_decode_state from, to;
        bool failure;
    };
    const Case cases[] = {
        {DECODE_OFF, DECODE_ABORTED, false},       {DECODE_REQUESTED, DECODE_DONE, false},
        {DECODE_PENDING, DECODE_DONE, false},      {DECODE_ABORTING, DECODE_ABORTED, false},
        {DECODE_ABORTED, DECODE_ABORTED, false},   {DECODE_REQUIRED, DECODE_REQUIRED, true},
        {DECODE_DONE, DECODE_DONE, true},
    };
    for (const Case &c : cases) {
        Deck d;
        d.load(40 * kSecond);
        d.pb->decode_state = c.from;
        d.out.decode_pos = 8192;
        d.out.decode_len = 4096;
        d.out.decode_trg = 4096;
        const u32 failures = pb_assert_failures();
        pb_controller_event_decoder_done(d.pb);
        EXPECT_EQ(d.pb->decode_state, c.to) << c.from;
        EXPECT_EQ(pb_assert_failures() - failures, c.failure ? 1u : 0u);
        EXPECT_EQ(d.out.decode_pos, 0u);
        EXPECT_EQ(d.out.decode_len, 0u);
        EXPECT_EQ(d.out.decode_trg, 0u);
        const bool done = c.to == DECODE_DONE && !c.failure;
        EXPECT_EQ(d.pb->max_decode_vpos, done ? 0x8000u + 8192 + 4096 : 0x8000u);
    }
}

TEST(PbDecode, SilenceDoesNotMoveTheDecodedEnd) {
    Deck d;
    d.load(40 * kSecond);
    d.pb->decode_state = DECODE_PENDING;
    d.out.decode_pos = PB_DECODE_SILENCE;
    d.out.decode_len = 4096;
    pb_controller_event_decoder_done(d.pb);
    EXPECT_EQ(d.pb->max_decode_vpos, 0x8000u);
}

TEST(PbDecode, RequestedWarningIsThrottled) {
    LogCapture log;
    Deck d;
    d.load(40 * kSecond);
    d.hand_over = false;
    d.run(1000);
    EXPECT_EQ(log.count("pb_control WARNING: DECODE_REQUESTED in decode_state_machine (line "), 5u) << log.text();
}

TEST(PbDecode, BackwardsOnlySeekNeverFetchesBeyondTheDecodedEnd) {
    Deck d;
    d.dec.keep_history = true;
    d.load(60 * kSecond, 0, true, SEEK_BACKWARDS_ONLY);
    ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER_CUE, 40 * kSecond));
    d.pb->speed = SND_SPEED_NORMAL;
    d.run(60);
    pb_controller_trigger_jump_now(d.pb, PB_TRIGGER_CUE, false, false);
    for (int i = 0; i < 500; ++i) {
        d.period();
        ASSERT_EQ(d.read_period(), "") << i;
        ASSERT_NE(d.pb->jump_state, JUMP_IMMINENT);
        ASSERT_EQ(d.pb->triggers[PB_TRIGGER_CUE].uncached_pages, 4);
    }
    // Song requests went forward in file order, each where the last one ended.
    u32 decoded_end = 0;
    for (const FakeDecoder::Request &r : d.dec.history) {
        if (r.pos == PB_DECODE_SILENCE) continue;
        EXPECT_LE(r.pos, decoded_end);
        if (r.pos + r.len > decoded_end) {
            EXPECT_EQ(r.pos, decoded_end);
            decoded_end = r.pos + r.len;
        }
    }
    EXPECT_LT(decoded_end, 10 * kSecond);
    // The jump waits for pages it can never have, and the deck plays on meanwhile.
    EXPECT_EQ(d.pb->jump_state, JUMP_UNDERRUN);
    EXPECT_GT(d.frame(), s64{0x8000 + 500 * 256});
}

TEST(PbDecode, DisabledSeekDecodesOnlySilence) {
    Deck d;
    d.dec.keep_history = true;
    d.load(40 * kSecond, 0, true, SEEK_DISABLED);
    d.pb->speed = SND_SPEED_NORMAL;
    d.run(100);
    for (const FakeDecoder::Request &r : d.dec.history) EXPECT_EQ(r.pos, PB_DECODE_SILENCE);
    EXPECT_EQ(d.pb->vpos, s64{0x8000} << 16);
    EXPECT_EQ(d.pb->audio_source, SOURCE_SILENCE);
}

TEST(PbDecode, AnIdleDeckStopsDecoding) {
    Deck d;
    d.load(60 * kSecond);
    pb_controller_special_jump(d.pb, 30 * kSecond, PB_TRIGGER_SYNC);
    d.pb->speed = 0;
    d.run(300);
    const u32 requests = d.dec.requests;
    d.run(100);
    EXPECT_EQ(d.dec.requests, requests);
    s32 behind = 0, ahead = 0;
    pb_controller_get_reserve(d.pb, &behind, &ahead);
    // A resting deck keeps each side just under a sixth of the buffer's pages (with the
    // look-ahead bias): 8 pages less 5292 frames.
    EXPECT_GT(behind, 24000);
    EXPECT_GT(ahead, 24000);
    EXPECT_TRUE(chain_is_contiguous(d));
}

TEST(PbDecode, LongerSongDecodesItsFormerPaddingAgain) {
    for (const pb_seek_mode seek : {SEEK_FULL, SEEK_BACKWARDS_ONLY}) {
        Deck d;
        d.load(3 * kSecond + 1000, 0, true, seek);
        ASSERT_TRUE(pb_controller_trigger_set(d.pb, PB_TRIGGER0, 3 * kSecond));
        d.pb->speed = SND_SPEED_NORMAL;
        // Play until the right padding has been decoded as silence.
        for (int i = 0; i < 2000 && d.pb->region != REGION_PADDING_RIGHT; ++i) d.period();
        d.run(10);
        const u32 failures = pb_assert_failures();
        // The decoder finds more audio: the padding pages past the old end are given back.
        pb_controller_event_update_length(d.pb, 4 * kSecond);
        for (u32 i = 0; i < d.pb->page_count; ++i) {
            const pb_page &p = d.pb->pages[i];
            if (p.state == PAGE_FREE || p.state == PAGE_DECODING) continue;
            EXPECT_FALSE(p.vsong.start + p.vsong.len > 0x8000 + 3 * kSecond + 1000 && p.vsong.start < 0x8000 + 4 * kSecond)
                << i;
        }
        // Its page across the old end and the padding page after it.
        EXPECT_EQ(d.pb->triggers[PB_TRIGGER0].uncached_pages, 2) << seek;
        // Play back over it: every frame read is the song's.
        pb_controller_special_jump(d.pb, 2 * kSecond, PB_TRIGGER_SYNC);
        for (int i = 0; i < 2000 && d.pb->region != REGION_END; ++i) {
            d.period();
            ASSERT_EQ(d.read_period(), "") << i;
        }
        EXPECT_EQ(d.pb->region, REGION_END);
        EXPECT_EQ(d.pb->triggers[PB_TRIGGER0].uncached_pages, 0);
        EXPECT_EQ(pb_assert_failures(), failures);
    }
}

TEST(PbDecode, AStandingDeckWithEqualAudioOnBothSidesDecodesForward) {
    // A deck at rest after a jump, the jump's pages around it: whenever the decoded audio
    // behind and ahead of it are equal (the rest's look-ahead counts on both sides), the next
    // page joins in front; otherwise the smaller side is filled first.
    Deck d;
    d.dec.keep_history = true;
    d.load(60 * kSecond);
    // Half a page into a page: the jump's pages end up as far behind as ahead.
    const u32 target = 1351680 + 2048 - kPadding;
    pb_controller_special_jump(d.pb, target, PB_TRIGGER_SYNC);
    d.pb->speed = 0;
    int ties = 0;
    int sides = 0;
    for (int i = 0; i < 300; ++i) {
        s32 behind = 0, ahead = 0;
        pb_controller_get_reserve(d.pb, &behind, &ahead);
        const range active = d.pb->vactive;
        const std::size_t before = d.dec.history.size();
        d.period();
        if (d.dec.history.size() == before || behind <= 0 || ahead <= 0) continue;
        const pb_page &page = d.pb->pages[d.dec.history.back().trg / kDecodeSize];
        const bool front = page.vsong.start == active.start + active.len;
        const bool back = page.vsong.start + page.vsong.len == active.start;
        if (!front && !back) continue; // a page of the jump's own window
        ++sides;
        if (behind == ahead) {
            ++ties;
            EXPECT_TRUE(front) << "tie at " << behind << " frames each side";
        } else {
            EXPECT_EQ(front, ahead < behind) << behind << " behind, " << ahead << " ahead";
        }
    }
    EXPECT_GE(ties, 1);
    EXPECT_GE(sides, 4);
}
