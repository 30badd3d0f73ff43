// The overlay's set-up and frame core on the file framebuffer: layouts, panning and strips,
// resets, failures, odd speeds and analyses that cannot be drawn.
#include "lcd/overlay_rig.h"

#include "orvsys/rtcount.h"
#include "sys/proc/verbose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

bool hasLine(const std::vector<std::string> &lines, const std::string &part) {
    for (const std::string &l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// The two-pane layout: the log shows a virtual buffer of 630 × 252 for the 420 × 120 screen, so
// the stride is 630 pixels, and pane 1 starts 64 rows below pane 0.
TEST(LcdOverlay, SetUpLaysOutTwoPanesAndBlanks) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    EXPECT_EQ(rig.o.virt_y, 252);
    EXPECT_EQ(rig.o.stride, 630);
    EXPECT_EQ(rig.o.fb_base[0], rig.o.fb_ptr + 124 * 630);
    EXPECT_EQ(rig.o.fb_base[1], rig.o.fb_ptr + 188 * 630);
    // These calls must appear in this order, with other lines allowed between them. The GETFIX
    // line length of 1260 bytes is 630 pixels of 2 bytes, and 1260 × 252 rows gives 317520 bytes
    // of memory. POS puts the overlay at (30, 108), as init() passes it.
    const char *order[] = {"PUTVAR 420x120 virt 630x252 rc=0", "2PANEL en=0 a=0 b=0 rc=0",
                           "GETFIX line_length=1260 smem=317520 rc=0", "POS 30 108 rc=0", "BLANK 1 rc=0"};
    std::size_t next = 0;
    for (const std::string &line : rig.logLines())
        if (next < std::size(order) && line.find(order[next]) != std::string::npos) ++next;
    EXPECT_EQ(next, std::size(order));
    // Set-up leaves both decks suspended; rig.deck() resumes a deck as it loads it.
    EXPECT_TRUE(rig.o.slot[0].suspended && rig.o.slot[1].suspended);
}

TEST(LcdOverlay, PansTwoColumnsAFrameAndDrawsOnlyNewStrips) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:bpm=120,pos=60000,step=20");
    std::vector<s32> offsets, strips;
    for (int f = 0; f < 56; ++f) {
        // paint[1] is read before the frame, so a larger value after it marks a new strip. The
        // strips come 8 columns apart, so the new end minus 8 is the strip's first column.
        const s32 painted = rig.o.pane[0].paint[1];
        lcd_overlay_frame(&rig.o);
        offsets.push_back(rig.o.pane[0].offset);
        if (painted != 0 && rig.o.pane[0].paint[1] > painted) strips.push_back(rig.o.pane[0].paint[1] - 8);
    }
    // A 20 ms step is 4 points of 5 ms, which at zoom 2 (speed 1) is 2 columns a frame: frames 0
    // to 52 give offsets 105, 107, … 209.
    for (int f = 0; f <= 52; ++f) EXPECT_EQ(offsets[f], 105 + 2 * f) << f;
    EXPECT_EQ(offsets[53], 105); // 211 left the range: a reset to the middle
    ASSERT_GE(strips.size(), 3u);
    // The first new strip starts at 525, the right edge of the first window (105 + 420), and each
    // later one starts 8 columns on.
    EXPECT_EQ(strips[0], 525);
    EXPECT_EQ(strips[1], 533);
    EXPECT_EQ(strips[2], 541);
    // Two full redraws: the first frame and the reset at frame 53.
    EXPECT_EQ(rig.o.stats.full_redraws, 2u);
    EXPECT_EQ(rig.o.stats.frames, 56u);
    // The window is drawn: the centre column of the picture is the play position's point.
    EXPECT_NE(rig.pane(0, rig.o.pane[0].offset + 100, 30), 0);
}

TEST(LcdOverlay, ChangingMarkersResetAtMostEveryFifthFrame) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:bpm=120,pos=60000,hot1=61000");
    std::vector<int> resets;
    for (int f = 0; f < 21; ++f) {
        // Hot cue 1 moves 10 ms on every frame, so every frame sees a changed marker. Only frames
        // 0, 5, 10, 15 and 20 may redraw whole.
        rig.source.script(0).triggers[0] += 10;
        const u32 before = rig.o.stats.full_redraws;
        lcd_overlay_frame(&rig.o);
        if (rig.o.stats.full_redraws != before) resets.push_back(f);
    }
    EXPECT_EQ(resets, (std::vector<int>{0, 5, 10, 15, 20}));
}

TEST(LcdOverlay, ZoomResetsOnlyForChangesAboveAThousandth) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:pos=60000");
    // The first of these frames makes the single full redraw that the next assertion counts.
    for (int f = 0; f < 6; ++f) lcd_overlay_frame(&rig.o);
    ASSERT_EQ(rig.o.stats.full_redraws, 1u);
    rig.source.script(0).speed = 1.0004f; // zoom 2.0008
    lcd_overlay_frame(&rig.o);
    // Zoom is twice the speed, so 2.0008 is 0.04 % from 2, under a thousandth: no reset. Speed
    // 1.01 gives zoom 2.02, 1 % off, which does reset.
    EXPECT_EQ(rig.o.stats.full_redraws, 1u);
    rig.source.script(0).speed = 1.01f;
    lcd_overlay_frame(&rig.o);
    EXPECT_EQ(rig.o.stats.full_redraws, 2u);
    EXPECT_FLOAT_EQ(rig.o.pane[0].zoom, 2.02f);
}

TEST(LcdOverlay, OddSpeedsDrawWithAPositiveZoom) {
    // Zero, NaN, infinity, tiny and huge speeds, forward and reversed. Each must still give a zoom
    // within [0.0001, 1000] and an offset within [0, stride − w), here [0, 210).
    const float speeds[] = {0.0f,
                            -1.0f,
                            1e-6f,
                            -1e-6f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            1e30f};
    for (float speed : speeds) {
        OverlayRig rig;
        ASSERT_EQ(rig.init(), 0);
        rig.deck("A:synthetic:pos=60000,step=20,hot1=61000,cue=59000,loop=59500:60500");
        rig.source.script(0).speed = speed;
        for (int f = 0; f < 12; ++f) lcd_overlay_frame(&rig.o);
        EXPECT_GE(rig.o.pane[0].zoom, 0.0001f) << speed;
        EXPECT_LE(rig.o.pane[0].zoom, 1000.0f) << speed;
        // cleared is what a pane drawn as none shows (see the 10 ms waveform test), so these
        // speeds must still draw a waveform.
        EXPECT_FALSE(rig.o.cleared[0]) << speed;
        EXPECT_GE(rig.o.pane[0].offset, 0) << speed;
        EXPECT_LT(rig.o.pane[0].offset, rig.o.stride - rig.o.w) << speed;
    }
    // Reversed play scrolls the window left and draws strips there.
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:pos=60000,step=-20,speed=-1");
    for (int f = 0; f < 10; ++f) lcd_overlay_frame(&rig.o);
    // From the middle offset of 105, a negative step lowers the offset. The painted range's left
    // end must reach the window's left edge.
    EXPECT_LT(rig.o.pane[0].offset, 105);
    EXPECT_LE(rig.o.pane[0].paint[0], rig.o.pane[0].offset);
    EXPECT_GT(rig.o.stats.strips, 0u);
}

TEST(LcdOverlay, RefusedTwoPanesFallBackToThePlainLayout) {
    OverlayRig rig("2panel=off");
    ASSERT_EQ(rig.init(), 0);
    // With two panes refused, the buffer is just the 420 × 120 screen: pane 0 is at its top and
    // pane 1 at row 60, half the height.
    EXPECT_EQ(rig.o.virt_y, 120);
    EXPECT_EQ(rig.o.fb_base[0], rig.o.fb_ptr);
    EXPECT_EQ(rig.o.fb_base[1], rig.o.fb_ptr + 60 * 420);
    EXPECT_TRUE(hasLine(rig.logLines(), "PUTVAR 420x120 virt 420x120 rc=0"));
    rig.deck("A:synthetic:pos=60000,step=20");
    rig.deck("B:synthetic:pos=30000,step=20");
    for (int f = 0; f < 10; ++f) lcd_overlay_frame(&rig.o);
    // Ten frames of two decks give 20 full redraws, one per pane per frame, in this layout.
    EXPECT_EQ(rig.o.stats.full_redraws, 20u);
    EXPECT_FALSE(hasLine(rig.logLines(), "2PANEL en=1"));
    // The centre line crosses both panes.
    for (s32 y = 0; y < 120; ++y) EXPECT_EQ(rig.o.fb_ptr[y * 420 + 210], 0xFFFF) << y;
}

TEST(LcdOverlay, MemoryTooSmallForTwoPanesUsesThePlainLayout) {
    // 100800 bytes is exactly 420 × 120 × 2. That is enough for the plain layout but not for the
    // 317520 bytes that two panes need.
    OverlayRig rig("smem=100800");
    ASSERT_EQ(rig.init(), 0);
    EXPECT_EQ(rig.o.virt_y, 120);
    EXPECT_TRUE(hasLine(rig.logLines(), "PUTVAR 420x120 virt 420x120 rc=0"));
}

TEST(LcdOverlay, EachSetUpFailureSaysWhyAndNothingIsWrittenAfter) {
    struct Case {
        const char *fake;
        bool fb1, fb0;
        const char *message;
    };
    // Each case breaks one set-up step: a missing framebuffer file, a failing request, a 32-bit
    // depth, or memory below the plain layout's size. init() must return 1 and print the matching
    // text.
    const Case cases[] = {
        {"", false, true, "LCD Unable to open FG framebuffer."},
        {"", true, false, "LCD Unable to open BG framebuffer."},
        {"fail=GETVAR", true, true, "LCD Unable to get framebuffer variable info."},
        {"fail=PUTVAR", true, true, "LCD Unable to set framebuffer variable info."},
        {"2panel=off,fail=PUTVAR@2", true, true, "LCD Unable to set framebuffer variable info."},
        {"fail=GETFIX", true, true, "LCD Unable to get framebuffer fixed info."},
        {"fail=MMAP", true, true, "LCD Framebuffer mmap failed."},
        {"fail=POS", true, true, "LCD Unable to set FG framebuffer position."},
        {"bpp=32", true, true, "LCD Framebuffer depth 32 not supported"},
        {"smem=1000", true, true, "too small for 420x120"},
    };
    for (const Case &c : cases) {
        OverlayRig rig(c.fake, c.fb1, c.fb0);
        rig.deck("A:synthetic:pos=60000");
        testing::internal::CaptureStdout();
        EXPECT_EQ(rig.init(), 1) << c.fake;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.fake << ": " << out;
        // The call count and fb1's bytes are taken after the failed init(), so anything the later
        // calls do shows up as a change.
        const std::size_t calls = rig.logLines().size();
        const auto before = orvtest::readFileBytes(rig.fb1);
        // The renderer idles: no request, no frame, no write.
        lcd_overlay_frame(&rig.o);
        lcd_fb_draw_blank(&rig.o, 0);
        lcd_overlay_mode(&rig.o, 1);
        lcd_overlay_start(&rig.o);
        // The 60 ms gives a thread, had it started, time to request and draw frames.
        usleep(60000);
        lcd_overlay_destroy(&rig.o);
        EXPECT_EQ(rig.logLines().size(), calls) << c.fake;
        EXPECT_EQ(orvtest::readFileBytes(rig.fb1), before) << c.fake;
        EXPECT_EQ(rig.o.stats.frames, 0u) << c.fake;
    }
}

TEST(LcdOverlay, WaveformsNotOfFiveMsDrawAsNone) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    // res=10 gives deck A a waveform of 10 ms points. Its pane must be cleared to black while deck
    // B, at the default resolution, draws.
    rig.deck("A:synthetic:pos=60000,res=10");
    rig.deck("B:synthetic:pos=60000");
    lcd_overlay_frame(&rig.o);
    EXPECT_TRUE(rig.o.cleared[0]);
    EXPECT_TRUE(rig.paneBlack(0));
    EXPECT_FALSE(rig.paneBlack(1));
}

TEST(LcdOverlay, ABlankedPaneIsRepaintedWhole) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:pos=60000,step=20");
    // Three frames draw the pane; the frame after suspend() must leave it black.
    for (int f = 0; f < 3; ++f) lcd_overlay_frame(&rig.o);
    lcd_overlay_suspend(&rig.o, 0);
    lcd_overlay_frame(&rig.o);
    EXPECT_TRUE(rig.paneBlack(0));
    const u32 full = rig.o.stats.full_redraws;
    lcd_overlay_resume(&rig.o, 0);
    lcd_overlay_frame(&rig.o);
    // Resuming costs exactly one full redraw, not a set of strips.
    EXPECT_EQ(rig.o.stats.full_redraws, full + 1);
    // The whole visible window holds the waveform again: its zero line is lit in every column
    // that is no marker.
    s32 lit = 0;
    for (s32 x = 0; x < 420; ++x) lit += rig.pane(0, rig.o.pane[0].offset + x, 30) != 0 ? 1 : 0;
    EXPECT_EQ(lit, 420);
}

TEST(LcdOverlay, DecksWithoutAnOpenAnalysisAreBlackAndCounted) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:pos=60000");
    lcd_overlay_resume(&rig.o, 1); // deck B: resumed but nothing loaded
    lcd_overlay_frame(&rig.o);
    EXPECT_TRUE(rig.paneBlack(1));
    lcd_overlay_suspend(&rig.o, 0);
    // The analysis is closed only while the deck is suspended, so no frame reads it during the
    // change.
    rig.source.synth(0)->set_open(false);
    lcd_overlay_resume(&rig.o, 0);
    lcd_overlay_frame(&rig.o);
    lcd_overlay_frame(&rig.o);
    EXPECT_TRUE(rig.paneBlack(0));
    // Each frame that finds the analysis closed adds one to the count: two frames give 2.
    EXPECT_EQ(rig.o.stats.not_open[0], 2u);
    // The centre line is written all the same.
    for (s32 y = 0; y < 120; ++y) EXPECT_EQ(rig.o.fb_ptr[y * rig.o.stride + 210], 0xFFFF);
}

TEST(LcdOverlay, TheReportPrintsWhatTheRendererCounted) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:pos=60000");
    lcd_overlay_suspend(&rig.o, 0);
    rig.source.synth(0)->set_open(false);
    lcd_overlay_resume(&rig.o, 0);
    // verbose is a global. It is set for the report and restored afterwards, so later tests see
    // its old value.
    const bool was = verbose;
    verbose = true;
    testing::internal::CaptureStdout();
    for (int f = 0; f < 130; ++f) {
        lcd_overlay_frame(&rig.o);
        lcd_overlay_report(&rig.o);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    verbose = was;
    // The first and every 64th frame that found it closed.
    for (int count : {1, 65, 129}) {
        EXPECT_NE(out.find("LCD Framebuffer Error: sa[0] (0x"), std::string::npos) << out;
        EXPECT_NE(out.find("not open (" + std::to_string(count) + " times)"), std::string::npos) << count;
    }
    EXPECT_EQ(out.find("not open (2 times)"), std::string::npos);
    EXPECT_EQ(out.find("sa[1]"), std::string::npos) << "deck B was never resumed";
}

TEST(LcdOverlay, AFarSeekResetsAndRefillsAroundTheNewPosition) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:pos=60000");
    lcd_overlay_frame(&rig.o);
    // The first frame fills the waveform cache once.
    EXPECT_EQ(rig.o.stats.refills, 1u);
    rig.source.script(0).position = 200000;
    lcd_overlay_frame(&rig.o);
    EXPECT_EQ(rig.o.stats.full_redraws, 2u);
    EXPECT_EQ(rig.o.stats.refills, 2u);
    const lcd_wfv_struct &c = rig.o.wfv[0];
    // 200000 ms is point 40000 at 5 ms. The refilled cache, from offset for read_amt points, must
    // hold at least 420 points on either side of it.
    EXPECT_LE(c.offset, 40000 - 420);
    EXPECT_GE(c.offset + c.read_amt, 40000 + 420);
}

TEST(LcdOverlay, ABusySlotSkipsTheDeckForAFrame) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:pos=60000");
    {
        // Holding the slot's lock during a frame makes the renderer skip deck A: it counts the
        // skip and leaves the pane black. The lock is released at the closing brace, before the
        // next frame, which then draws.
        std::lock_guard<std::mutex> busy(rig.o.slot[0].lock);
        lcd_overlay_frame(&rig.o);
    }
    EXPECT_EQ(rig.o.stats.skipped, 1u);
    EXPECT_TRUE(rig.paneBlack(0));
    lcd_overlay_frame(&rig.o);
    EXPECT_FALSE(rig.paneBlack(0));
}

} // namespace
