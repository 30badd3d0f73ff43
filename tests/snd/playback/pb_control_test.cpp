// Construction, the per-period step (regions, buffer states, signals) and the reader's
// queries.
#include "snd/playback/pb_harness.h"

#include "sys/proc/verbose.h"

#include <gtest/gtest.h>

using namespace pbtest;

namespace {

// One period as the signal tests see it, taken from the published output and the controller after
// d.period().
struct PeriodRecord {
    pb_signal signal;
    s64 end; // v of the period: the frame after the last one passed
    // The change of the deck's position over the period, in the fractional units of vpos (frame <<
    // 16). It is zero when the deck held still and negative when it moved back.
    s64 step;
    pb_region region;
    pb_audio_source source;
};

// For a forward step of n whole frames from frame f, end is f + n. A step of less than one frame
// (including none) still counts frame f, giving f + 1. A backward step gives f, so it never
// reaches a point ahead of the deck.
PeriodRecord record(const Deck &d) {
    const s64 step = d.pb->vpos - d.out.vpos;
    s64 n = sample_from_fracpos(step);
    const s64 f = sample_from_fracpos(d.out.vpos);
    const s64 end = step >= 0 ? f + (n == 0 ? 1 : n) : f;
    return {d.out.signal, end, step, d.pb->region, d.pb->audio_source};
}

} // namespace

// In the accepted rows, the page count is the buffer divided by the decode size, rounded down:
// (0x30000 + 100) / 2048 gives 96, and the same buffer over 8192 gives 24. log2 is that of the
// decode size. The refused rows include 256 pages where 255 pass, decode sizes of 0, 1 and 3000,
// and a 2048 buffer smaller than one 4096 page.
TEST(PbNew, SizesAndRefusals) {
    struct Case {
        u32 buffer, trans, decode;
        bool ok;
        u32 pages, log2;
    };
    const Case cases[] = {
        {0x30000, 16384, 4096, true, 48, 12}, {255 * 4096, 16384, 4096, true, 255, 12},
        {256 * 4096, 16384, 4096, false, 0, 0}, {0x30000, 16384, 0, false, 0, 0},
        {0x30000, 16384, 3000, false, 0, 0},   {2048, 16384, 4096, false, 0, 0},
        {0x30000, 16384, 1, false, 0, 0},      {0x30000 + 100, 8192, 2048, true, 96, 11},
        {0x30000 + 100, 8192, 8192, true, 24, 13},
    };
    for (const Case &c : cases) {
        pb_controller *pb = pb_controller_new(c.buffer, c.trans, c.decode);
        EXPECT_EQ(pb != nullptr, c.ok) << c.buffer << " " << c.decode;
        if (!pb) continue;
        EXPECT_EQ(pb->page_count, c.pages);
        EXPECT_EQ(pb->log2_decode_size, c.log2);
        // buffer_min takes the second argument as given.
        EXPECT_EQ(pb->buffer_min, c.trans);
        EXPECT_EQ(pb->buffer_length, c.buffer);
        EXPECT_EQ(pb->decode_state, DECODE_OFF);
        EXPECT_EQ(pb->vplay.len, 0u);
        // Outputs publish somewhere before the deck binds them.
        pb_controller_process(pb);
        pb_controller_destroy(pb);
    }
    // Destroy is called with null and must return without touching anything.
    pb_controller_destroy(nullptr);
}

// After load(len, start) the virtual time line pads the song with 0x8000 frames on each side:
// vsong spans len + 0x10000 and vplay begins at 0x8000. The play position and the decode limit
// start at that frame. Load keeps the speed set before it, and every page starts free and linked
// to itself.
TEST(PbSong, StartSetsTheTimeLine) {
    Deck d;
    d.pb->speed = 0x123;
    d.load(1000000, 500);
    const pb_controller &pb = *d.pb;
    EXPECT_EQ(pb.vsong.start, 0u);
    EXPECT_EQ(pb.vsong.len, 1000000u + 0x10000);
    EXPECT_EQ(pb.vplay.start, 0x8000u);
    EXPECT_EQ(pb.vplay.len, 1000000u);
    EXPECT_EQ(pb.rsong.start, 500u);
    EXPECT_EQ(pb.vpos, s64{0x8000} << 16);
    EXPECT_EQ(pb.near_end, 5);
    const s32 end = 0x8000 + 1000000;
    // The near-end points are listed nearest the end first: near_end_pts[0] lies 88200 frames
    // before the end and near_end_pts[4] lies 1323000 before it. near_end counts all five as still
    // pending.
    EXPECT_EQ(pb.near_end_pts[0], end - 88200);
    EXPECT_EQ(pb.near_end_pts[4], end - 1323000);
    EXPECT_EQ(pb.speed, 0x123);
    EXPECT_EQ(pb.max_decode_vpos, 0x8000u);
    EXPECT_EQ(pb_controller_get_position(&pb), 0u);
    for (u32 i = 0; i < pb.page_count; ++i) {
        EXPECT_EQ(pb.pages[i].idx, i);
        EXPECT_EQ(pb.pages[i].idx_next, i);
        EXPECT_EQ(pb.pages[i].state, PAGE_FREE);
    }
}

// Both load and a later length update cap the length at PB_MAX_SONG_LEN. With the padding added,
// vsong still stays below 0x7FFFFFFF.
TEST(PbSong, OverlongLengthIsCut) {
    Deck d;
    d.load(0xFFFFFFFF);
    EXPECT_EQ(d.pb->vplay.len, PB_MAX_SONG_LEN);
    EXPECT_LT(s64{d.pb->vsong.len}, s64{0x7FFFFFFF});
    pb_controller_event_update_length(d.pb, 0xFFFFFFF0);
    EXPECT_EQ(d.pb->rsong.len, PB_MAX_SONG_LEN);
    EXPECT_EQ(d.pb->vsong.len, PB_MAX_SONG_LEN + 0x10000);
}

// Without a loaded song, a period publishes no speed, position or signal and asks nothing of the
// decoder, even with a speed set.
TEST(PbProcess, NoSongPublishesNothing) {
    Deck d;
    d.pb->speed = 0x1000000;
    for (int i = 0; i < 5; ++i) {
        d.period();
        EXPECT_EQ(d.out.speed, 0);
        EXPECT_EQ(d.out.pos, 0u);
        EXPECT_EQ(d.out.signal, PB_SIGNAL_NONE);
        EXPECT_EQ(d.dec.requests, 0u);
    }
    EXPECT_EQ(d.out.bpos, PB_BPOS_NO_AUDIO);
}

// While the buffer underruns, the deck plays silence, publishes speed 0 and keeps vpos where it
// was. It moves only after a period finds the buffer ready.
TEST(PbProcess, UnderrunHoldsThePositionUntilReady) {
    LogCapture log;
    Deck d;
    d.load(40 * kSecond);
    d.pb->speed = SND_SPEED_NORMAL;
    const s64 start = d.pb->vpos;
    int periods = 0;
    for (; periods < 100; ++periods) {
        d.period();
        if (d.pb->buffer_state == BUFFER_READY) break;
        EXPECT_EQ(d.pb->vpos, start);
        EXPECT_EQ(d.pb->audio_source, SOURCE_SILENCE);
        EXPECT_EQ(d.out.speed, 0);
    }
    ASSERT_EQ(d.pb->buffer_state, BUFFER_READY);
    // Once a side holds two pages a deck decodes a page per five periods: 23 periods here.
    EXPECT_LE(periods, 25);
    // Both sides hold at least the low-water mark now.
    s32 behind = 0, ahead = 0;
    // behind and ahead are the frames buffered on either side of the play position, measured over
    // vactive.
    pb_controller_get_reserve(d.pb, &behind, &ahead);
    EXPECT_GE(behind, 8192);
    EXPECT_GE(ahead, 8192);
    EXPECT_EQ(log.count("pb-recover\n"), 1u);
    // It plays from the period that found the buffer ready, at the same position.
    EXPECT_EQ(d.out.vpos, start);
    // In the period that found the buffer ready, out.vpos is still the held start and vpos has
    // moved by one SND_SPEED_NORMAL. That step is the advance of one period at normal speed.
    EXPECT_EQ(d.pb->vpos, start + SND_SPEED_NORMAL);
    EXPECT_EQ(d.pb->audio_source, SOURCE_MAIN);
    EXPECT_EQ(d.out.speed, SND_SPEED_NORMAL);
}

// With hand_over cleared, the buffer runs down until an underrun. The xrun line is printed once,
// not once per period, and the position holds until hand_over is set again.
TEST(PbProcess, XrunWhenTheDecoderStops) {
    LogCapture log;
    Deck d;
    d.load(40 * kSecond);
    ASSERT_GT(d.settle(SND_SPEED_NORMAL), 0);
    d.hand_over = false;
    int periods = 0;
    while (d.pb->buffer_state != BUFFER_UNDERRUN && periods < 2000) {
        d.period();
        ++periods;
        EXPECT_EQ(d.read_period(), "");
    }
    ASSERT_EQ(d.pb->buffer_state, BUFFER_UNDERRUN);
    EXPECT_EQ(log.count("pb-xrun!\n"), 1u);
    const s64 held = d.pb->vpos;
    d.run(10);
    EXPECT_EQ(d.pb->vpos, held);
    EXPECT_EQ(log.count("pb-xrun!"), 1u);
    d.hand_over = true;
    d.run(40);
    EXPECT_GT(d.pb->vpos, held);
}

// verbose is set before the deck is made and cleared after settle, so only lines from that span
// carry the time prefix.
TEST(PbProcess, VerboseLinesCarryTheWallClock) {
    LogCapture log;
    verbose = true;
    Deck d;
    d.load(40 * kSecond);
    d.settle(SND_SPEED_NORMAL);
    verbose = false;
    EXPECT_TRUE(contains_pattern(log.text(), "PB time ###.######: pb-recover\n")) << log.text();
}

// The loop records each period until the deck reaches REGION_END, so the last record is the one
// that entered it.
TEST(PbSignals, FortySecondSongAtNormalSpeed) {
    LogCapture log;
    Deck d;
    d.load(40 * kSecond);
    d.pb->speed = SND_SPEED_NORMAL;
    const s64 song_end = 0x8000 + 40 * kSecond;
    const s64 points[5] = {song_end - 88200, song_end - 220500, song_end - 441000, song_end - 882000,
                           song_end - 1323000};
    std::vector<PeriodRecord> recs;
    for (int i = 0; i < 10000 && d.pb->region != REGION_END; ++i) {
        d.period();
        recs.push_back(record(d));
        ASSERT_EQ(d.read_period(), "") << i;
    }
    ASSERT_EQ(d.pb->region, REGION_END);
    std::vector<pb_signal> seen;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const PeriodRecord &r = recs[i];
        if (r.signal == PB_SIGNAL_NONE) continue;
        seen.push_back(r.signal);
        if (r.signal != PB_SIGNAL_END_SONG) {
            // Raised in the first moving period whose end reaches the point.
            const s64 point = points[r.signal - 1];
            EXPECT_GE(r.end, point);
            // No earlier moving period may already have reached the point, so a signal is never
            // late. Periods with a zero step are left out because their end of f + 1 can touch a
            // point without the deck moving.
            for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(recs[j].step != 0 && recs[j].end >= point) << j;
        } else {
            // The period that straddles the song end still plays its last song frames.
            EXPECT_EQ(r.region, REGION_PADDING_RIGHT);
            // END_SONG is raised in the first period that lies in the right padding, after one
            // still in the song.
            EXPECT_EQ(recs[i - 1].region, REGION_SONG);
        }
    }
    EXPECT_EQ(seen, (std::vector<pb_signal>{PB_SIGNAL_30SEC_FROM_END, PB_SIGNAL_20SEC_FROM_END, PB_SIGNAL_10SEC_FROM_END,
                                            PB_SIGNAL_5SEC_FROM_END, PB_SIGNAL_2SEC_FROM_END, PB_SIGNAL_END_SONG}));
    // Through the right padding with silence, then blocked at the end.
    std::size_t end_period = 0;
    while (recs[end_period].signal != PB_SIGNAL_END_SONG) ++end_period;
    // The upper bound i + 1 skips the last record, which is the one in REGION_END.
    for (std::size_t i = end_period + 1; i + 1 < recs.size(); ++i) {
        EXPECT_EQ(recs[i].region, REGION_PADDING_RIGHT);
        EXPECT_EQ(recs[i].source, SOURCE_SILENCE);
        EXPECT_NE(recs[i].step, 0);
    }
    // The deck stops exactly at the end of vsong, which is frame vsong.len.
    EXPECT_EQ(d.pb->vpos, s64{d.pb->vsong.len} << 16);
    d.period();
    EXPECT_EQ(d.out.speed, 0);
    EXPECT_EQ(d.pb->region, REGION_END);

    // Back into the song: REGION_END holds until the song, which comes without a new signal.
    d.pb->speed = -4 * SND_SPEED_NORMAL;
    for (int i = 0; i < 400 && d.pb->region != REGION_SONG; ++i) {
        d.period();
        EXPECT_EQ(d.out.signal, PB_SIGNAL_NONE);
        if (d.pb->region != REGION_SONG) {
            EXPECT_EQ(d.pb->region, REGION_END);
        }
    }
    EXPECT_EQ(d.pb->region, REGION_SONG);
    d.run(50);
    EXPECT_EQ(log.text().find("assertion"), std::string::npos);
}

// In a 10 s song, the 30, 20 and 10 s points lie at or before the song start. Each is still raised
// separately, one per period in consecutive periods. The 5 s point comes more than 100 periods
// after them.
TEST(PbSignals, ShortSongRaisesPassedPointsOnePerPeriod) {
    Deck d;
    d.load(10 * kSecond);
    d.pb->speed = SND_SPEED_NORMAL;
    std::vector<pb_signal> seen;
    std::vector<int> when;
    for (int i = 0; i < 5000 && d.pb->region != REGION_END; ++i) {
        d.period();
        if (d.out.signal != PB_SIGNAL_NONE) {
            seen.push_back(d.out.signal);
            when.push_back(i);
        }
    }
    ASSERT_EQ(seen, (std::vector<pb_signal>{PB_SIGNAL_30SEC_FROM_END, PB_SIGNAL_20SEC_FROM_END, PB_SIGNAL_10SEC_FROM_END,
                                            PB_SIGNAL_5SEC_FROM_END, PB_SIGNAL_2SEC_FROM_END, PB_SIGNAL_END_SONG}));
    // 30, 20 and 10 s lie at or before the song start: the first three moving periods.
    EXPECT_EQ(when[1], when[0] + 1);
    EXPECT_EQ(when[2], when[1] + 1);
    EXPECT_GT(when[3], when[2] + 100);
}

// A jump to 59 s passes five points at once. They are raised on five successive periods, each
// while the deck is moving.
TEST(PbSignals, JumpOverSeveralPointsGivesThemOnSuccessivePeriods) {
    Deck d;
    d.load(60 * kSecond);
    ASSERT_GT(d.settle(SND_SPEED_NORMAL), 0);
    d.period();
    pb_controller_special_jump(d.pb, 59 * kSecond, PB_TRIGGER_SYNC);
    std::vector<pb_signal> seen;
    std::vector<int> when;
    for (int i = 0; i < 400 && seen.size() < 5; ++i) {
        d.period();
        ASSERT_EQ(d.read_period(), "") << i;
        if (d.out.signal != PB_SIGNAL_NONE) {
            seen.push_back(d.out.signal);
            when.push_back(i);
            EXPECT_NE(d.pb->vpos, d.out.vpos);
        }
    }
    ASSERT_EQ(seen, (std::vector<pb_signal>{PB_SIGNAL_30SEC_FROM_END, PB_SIGNAL_20SEC_FROM_END, PB_SIGNAL_10SEC_FROM_END,
                                            PB_SIGNAL_5SEC_FROM_END, PB_SIGNAL_2SEC_FROM_END}));
    for (std::size_t i = 1; i < when.size(); ++i) EXPECT_EQ(when[i], when[i - 1] + 1);
}

TEST(PbSignals, EngagedLoopSilencesSignals) {
    Deck d;
    d.load(40 * kSecond);
    // The loop holds the 30 s point.
    ASSERT_TRUE(pb_controller_loop_replace(d.pb, 9 * kSecond, 11 * kSecond, true));
    ASSERT_GT(d.settle(SND_SPEED_NORMAL), 0);
    for (int i = 0; i < 3000; ++i) {
        d.period();
        ASSERT_EQ(d.read_period(), "") << i;
        // Inside the engaged loop, no signal is raised in 3000 periods and near_end stays at 5, so
        // no point was used up. The position never passes the loop end by more than 2048 frames.
        ASSERT_EQ(d.out.signal, PB_SIGNAL_NONE) << i;
    }
    EXPECT_EQ(d.pb->near_end, 5);
    EXPECT_LT(d.frame(), s64{d.vframe(11 * kSecond)} + 2048);
}

// A length update shifts every point by the change in length, unless the points came from an
// analysed audio end. For example, 40 s to 50 s moves each point later by 10 * kSecond, and the
// case of 1000 moves each point earlier.
TEST(PbSignals, LengthUpdateMovesPointsUnlessAnalysed) {
    struct Case {
        u32 from, to;
        bool analysed;
    };
    const Case cases[] = {{40 * kSecond, 50 * kSecond, false},
                          {40 * kSecond, 20 * kSecond, false},
                          {40 * kSecond, 50 * kSecond, true},
                          {40 * kSecond, 1000, false}};
    for (const Case &c : cases) {
        Deck d;
        d.load(c.from);
        if (c.analysed) pb_controller_event_audio_end_set(d.pb, 39000);
        s32 before[5];
        std::copy(std::begin(d.pb->near_end_pts), std::end(d.pb->near_end_pts), before);
        pb_controller_event_update_length(d.pb, c.to);
        const s64 diff = s64{c.to} - c.from;
        EXPECT_EQ(d.pb->vplay.len, c.to);
        EXPECT_EQ(d.pb->vsong.len, c.to + 0x10000);
        EXPECT_EQ(d.pb->rsong.len, c.to);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(d.pb->near_end_pts[i], before[i] + (c.analysed ? 0 : diff));
    }
}

// A deck that ran out of its song stands in the padding after the end. A shorter length (the
// exact one that arrives with the analysis) keeps it inside the song: the length is cut only as
// far as the position allows, and no check fails.
TEST(PbSignals, AShorterLengthKeepsTheDeckInsideTheSong) {
    struct Case {
        u32 to;
        u32 kept;
    };
    const u32 len = 40 * kSecond;
    // Here pos is 0x8000 + len + 0x4000 and must stay below kept + 0x10000. So a cut stops at len
    // - 0x4000 + 1, the smallest length that keeps it, with one frame to spare. A cut of 1000
    // stays within that bound and is taken in full.
    const Case cases[] = {{len - 1000, len - 1000}, {len - kSecond, len - 0x4000 + 1}, {1000, len - 0x4000 + 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        Deck d;
        d.load(len);
        // 0x4000 frames into the padding of 0x8000 after the song's end.
        const s64 pos = 0x8000 + s64{len} + 0x4000;
        d.pb->vpos = pos << 16;
        const u32 failures = pb_assert_failures();
        pb_controller_event_update_length(d.pb, c.to);
        EXPECT_EQ(d.pb->rsong.len, c.kept);
        EXPECT_EQ(d.pb->vsong.len, c.kept + 0x10000);
        EXPECT_LT(pos, s64{d.pb->vsong.start} + d.pb->vsong.len);
        EXPECT_EQ(pb_assert_failures(), failures);
    }
}

TEST(PbSignals, AudioEndSetsPointsFromTheAnalysis) {
    Deck d;
    d.load(40 * kSecond);
    // The argument 35000 places the end at 35 * 44100 frames past the 0x8000 padding. Each point
    // is then measured back from there, as at load.
    pb_controller_event_audio_end_set(d.pb, 35000);
    EXPECT_TRUE(d.pb->near_end_from_analysis);
    const s32 end = 0x8000 + 35 * 44100;
    EXPECT_EQ(d.pb->near_end_pts[0], end - 88200);
    EXPECT_EQ(d.pb->near_end_pts[1], end - 220500);
    EXPECT_EQ(d.pb->near_end_pts[4], end - 1323000);
    // Absurd ends saturate instead of wrapping.
    pb_controller_event_audio_end_set(d.pb, 0xFFFFFFFF);
    EXPECT_EQ(d.pb->near_end_pts[0], 0x7FFFFFFF);
}

namespace {

// Two pages of the song linked by hand: a on buffer page ia, b on buffer page ib.
void chain_two(Deck &d, u8 ia, u8 ib, u32 start) {
    // Fields go in the order idx, idx_prev, idx_next, state, then vsong. Each chain end points at
    // itself, as load leaves free pages. The region is set to song so the reader's queries look in
    // the pages.
    pb_page *pages = d.pb->pages.get();
    pages[ia] = {ia, ia, ib, PAGE_USED, 0, {start, kDecodeSize}};
    pages[ib] = {ib, ia, ib, PAGE_USED, 0, {start + kDecodeSize, kDecodeSize}};
    d.pb->region = REGION_SONG;
}

} // namespace

TEST(PbRead, RoomRunsOnOnlyThroughBufferNeighbours) {
    struct Case {
        u8 a, b;
        s32 needed;
        s32 room;
    };
    // Forward from the start of page a, room runs on into page b only when b is the next buffer
    // page, with 47 wrapping to 0 among 48 pages. When the first page already covers what is
    // needed (100 frames), only its 4096 frames are reported.
    const Case cases[] = {
        {5, 6, 6000, 8192},  {5, 6, 100, 4096},   {5, 9, 6000, 4096},  {47, 0, 6000, 8192},
        {5, 6, -6000, -100}, {0, 47, 6000, 4096},
    };
    for (const Case &c : cases) {
        Deck d;
        d.load(40 * kSecond);
        chain_two(d, c.a, c.b, 0x9000);
        // The backward cases start 100 frames into page a, so only those 100 frames lie behind the
        // position.
        const s64 vpos = c.needed > 0 ? s64{0x9000} << 16 : s64{0x9000 + 100} << 16;
        EXPECT_EQ(pb_controller_contig_samples_available(d.pb, vpos, c.needed), c.room) << int(c.a) << "->" << int(c.b);
    }
}

TEST(PbRead, RoomUnlimitedWhereThereIsNoAudio) {
    Deck d;
    d.load(40 * kSecond);
    chain_two(d, 5, 6, 0x9000);
    struct Case {
        pb_region region;
        s64 frame;
        s32 needed, expect;
    };
    // Where there is no audio, the answer is unlimited, with the sign of needed. Asking for zero
    // frames gives zero.
    const Case cases[] = {
        {REGION_NONE, 0x9000, 10, 0x7FFFFFFF},        {REGION_START, 0x9000, -10, -0x7FFFFFFF},
        {REGION_END, 0x9000, 10, 0x7FFFFFFF},         {REGION_PADDING_LEFT, 0x9000, 10, 0x7FFFFFFF},
        {REGION_PADDING_RIGHT, 0x9000, -10, -0x7FFFFFFF}, {REGION_SONG, 0x20000, 10, 0x7FFFFFFF},
        {REGION_SONG, 0, -10, -0x7FFFFFFF},           {REGION_SONG, 0x9000, 0, 0},
        {REGION_SONG, 0x9000, -10, -0x7FFFFFFF}, // the frame before lies in no page
    };
    for (const Case &c : cases) {
        d.pb->region = c.region;
        EXPECT_EQ(pb_controller_contig_samples_available(d.pb, c.frame << 16, c.needed), c.expect) << c.region;
    }
}

// The stitch keeps the fraction bits of bpos and takes its direction from the sign of out.speed.
// Forward from the last frame of page 5, it lands at the start of page 9 with a full page of 4096
// frames. Backward from page 9, it lands one past the end of page 5, at 6 * 4096.
TEST(PbRead, StitchMovesToTheChainedPage) {
    Deck d;
    d.load(40 * kSecond);
    chain_two(d, 5, 9, 0x9000);
    s64 bpos = (s64{5 * 4096 + 4095} << 16) | 0x1234;
    u32 blen = 0;
    d.out.speed = SND_SPEED_NORMAL;
    pb_controller_postprocess_stitch(d.pb, 4096, &bpos, &blen);
    EXPECT_EQ(bpos, (s64{9 * 4096} << 16) | 0x1234);
    EXPECT_EQ(blen, 4096u);
    // At the chain end there is nothing further.
    pb_controller_postprocess_stitch(d.pb, 4096, &bpos, &blen);
    EXPECT_EQ(blen, 0u);
    // Backward from page 9 lands at the end of page 5.
    d.out.speed = -SND_SPEED_NORMAL;
    bpos = (s64{9 * 4096 + 3} << 16) | 0x77;
    pb_controller_postprocess_stitch(d.pb, -100, &bpos, &blen);
    EXPECT_EQ(bpos, (s64{6 * 4096} << 16) | 0x77);
    EXPECT_EQ(blen, 4096u);
    // No direction, no stitch.
    d.out.speed = 0;
    pb_controller_postprocess_stitch(d.pb, 0, &bpos, &blen);
    EXPECT_EQ(blen, 0u);
}

// A frame inside the chain maps to its page's buffer offset, keeping the fraction bits: 0x9000 +
// 17 gives page 5, frame 17. Frames before the chain or at its end give -1.
TEST(PbRead, BufferPositionsOfVirtualPositions) {
    Deck d;
    d.load(40 * kSecond);
    chain_two(d, 5, 9, 0x9000);
    EXPECT_EQ(pb_controller_bpos_from_vpos(d.pb, (s64{0x9000 + 17} << 16) | 0xABC), (s64{5 * 4096 + 17} << 16) | 0xABC);
    EXPECT_EQ(pb_controller_bpos_from_vpos(d.pb, s64{0xA000} << 16), s64{9 * 4096} << 16);
    EXPECT_EQ(pb_controller_bpos_from_vpos(d.pb, s64{0xB000} << 16), -1);
    EXPECT_EQ(pb_controller_bpos_from_vpos(d.pb, s64{0x100} << 16), -1);
}

TEST(PbRead, ReserveSplitsTheActiveStretch) {
    Deck d;
    d.load(40 * kSecond);
    // The active stretch runs from frame 0x8000 for 0x3000 frames, to 0xB000 inclusive. Outside
    // it, both outputs are -1.
    d.pb->vactive = {0x8000, 0x3000};
    struct Case {
        s64 frame;
        s32 behind, ahead;
    };
    const Case cases[] = {{0x8000, 0, 0x3000}, {0x9000, 0x1000, 0x2000}, {0xB000, 0x3000, 0}, {0xB001, -1, -1}, {0x7FFF, -1, -1}};
    for (const Case &c : cases) {
        d.pb->vpos = c.frame << 16;
        s32 behind = 7, ahead = 7;
        pb_controller_get_reserve(d.pb, &behind, &ahead);
        EXPECT_EQ(behind, c.behind);
        EXPECT_EQ(ahead, c.ahead);
        // Either output pointer may be null and is then left unwritten.
        pb_controller_get_reserve(d.pb, nullptr, &ahead);
        pb_controller_get_reserve(d.pb, &behind, nullptr);
    }
}

TEST(PbDump, NamesStatesAndFlagsBrokenLinks) {
    LogCapture log;
    Deck d;
    pb_controller_print_state(d.pb);
    EXPECT_EQ(log.text(), "No song\n");
    log.clear();
    d.load(40 * kSecond);
    chain_two(d, 5, 6, 0x9000);
    d.pb->pages[6].idx_prev = 7;                       // a one-sided link
    d.pb->pages[7] = {7, 7, 7, PAGE_USED, 0, {0, 0}}; // empty but not free
    d.pb->pages[8] = {8, 8, 8, PAGE_FREE, 0, {0x20000, 4096}};
    pb_controller_print_state(d.pb);
    const std::string &t = log.text();
    // Page 5 links forward to 6, but page 6 now links back to 7, so both directions are shown.
    // State 1 is PAGE_USED.
    EXPECT_NE(t.find("[CONSTRAINT VIOLATION 5 -> 6; 7 <- 6] "), std::string::npos) << t;
    EXPECT_NE(t.find("Page 7 has length 0 but is not free (state=1)\n"), std::string::npos);
    EXPECT_NE(t.find("Page 8 is free but has length 4096\n"), std::string::npos);
    EXPECT_NE(t.find("\tdecode_state: DECODE_OFF\n"), std::string::npos);
    EXPECT_NE(t.find("\tjump_state: JUMP_OFF\n"), std::string::npos);
    EXPECT_NE(t.find("\tbuffer_state: BUFFER_UNDERRUN\n"), std::string::npos);
    EXPECT_NE(t.find("  bpos: 0 (page 0)"), std::string::npos);
    EXPECT_NE(t.find("\tvpos: 32768"), std::string::npos);
    log.clear();
    d.pb->pages[6].idx_prev = 5;
    d.pb->pages[6].vsong.start = 0xA800;
    pb_controller_print_state(d.pb);
    // Page 5 covers 0x9000 to 40960 (0x9000 + 4096), but page 6 now starts at 0xA800, which is
    // 43008.
    EXPECT_NE(log.text().find("[SONG CONTIGUITY BROKEN 40960 linked to 43008] "), std::string::npos) << log.text();
}
