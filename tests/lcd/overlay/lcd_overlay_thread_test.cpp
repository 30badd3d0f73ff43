// The renderer thread: showing and hiding, and the interface closing and reloading a deck's
// analysis while frames are drawn (run under ThreadSanitizer too).
#include "lcd/overlay_rig.h"

#include "orvsys/rtcount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Polls the renderer's frame counter every millisecond until it reaches n or 20 s pass. A timeout
// returns quietly; the caller's later checks then fail.
void waitFrames(lcd_overlay &o, u32 n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (orv::rtcountRead(o.stats.frames) < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(LcdOverlayThread, SuspendedDecksCanBeClosedAndReloadedDuringFrames) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:pos=60000,step=20,hot1=61000");
    rig.deck("B:synthetic:pos=30000,step=-10,cue=29000,speed=-1");
    lcd_overlay_mode(&rig.o, 1);
    lcd_overlay_start(&rig.o);
    waitFrames(rig.o, 2);
    // Decks 0 and 1 take turns. Each is suspended, closed, given a new grid, marked present or
    // absent (absent one round in seven), reopened and resumed, all while the thread keeps
    // drawing.
    for (int i = 0; i < 500; ++i) {
        const int deck = i % 2;
        lcd_overlay_suspend(&rig.o, deck);
        // Closed, then loaded with another grid: the renderer must not be reading it now.
        overlay_synth *synth = rig.source.synth(deck);
        synth->set_open(false);
        overlay_synth::params p;
        p.bpm = 100.0f + static_cast<float>(i % 50);
        p.first = static_cast<u32>(i);
        synth->set_grid(p);
        rig.source.set_present(deck, i % 7 != 0);
        synth->set_open(true);
        lcd_overlay_resume(&rig.o, deck);
        // Every tenth round waits for one more frame, so the changes interleave with drawn frames.
        if (i % 10 == 0) waitFrames(rig.o, orv::rtcountRead(rig.o.stats.frames) + 1);
    }
    lcd_overlay_destroy(&rig.o);
    // After destroy() the overlay is marked terminated and its thread is no longer marked started.
    EXPECT_TRUE(rig.o.terminated);
    EXPECT_FALSE(rig.o.thread_started);
    EXPECT_GT(rig.o.stats.frames, 10u);
}

TEST(LcdOverlayThread, PopUpsAndVideosBlankTheOverlay) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:pos=60000");
    lcd_overlay_start(&rig.o);
    lcd_overlay_mode(&rig.o, 1);
    waitFrames(rig.o, 3);
    lcd_overlay_popup(&rig.o, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const u32 frames = orv::rtcountRead(rig.o.stats.frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // While the pop-up shows, frames stop. One frame already under way may still be counted, hence
    // frames + 1.
    EXPECT_LE(orv::rtcountRead(rig.o.stats.frames), frames + 1);
    lcd_overlay_popup(&rig.o, false);
    lcd_overlay_video(&rig.o, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    lcd_overlay_destroy(&rig.o);
    // Set-up blanks; showing unblanks; the pop-up blanks; the video keeps it blank.
    std::vector<std::string> blanks;
    for (const std::string &line : rig.logLines())
        if (line.find("BLANK") != std::string::npos) blanks.push_back(line.substr(line.find("BLANK")));
    // The first BLANK comes from set-up, the second from mode 1 showing the overlay, the third
    // from the pop-up. Any later ones, during the video, must keep the overlay blank.
    ASSERT_GE(blanks.size(), 3u);
    EXPECT_EQ(blanks[0], "BLANK 1 rc=0");
    EXPECT_EQ(blanks[1], "BLANK 0 rc=0");
    EXPECT_EQ(blanks[2], "BLANK 1 rc=0");
    for (std::size_t i = 3; i < blanks.size(); ++i) EXPECT_EQ(blanks[i], "BLANK 1 rc=0");
}

TEST(LcdOverlayThread, AFailedBlankIsCountedAndReportedLater) {
    // One blank request is made to fail. The thread only counts it; the first report prints it and
    // the second prints nothing.
    OverlayRig rig("fail=BLANK@2");
    ASSERT_EQ(rig.init(), 0);
    lcd_overlay_mode(&rig.o, 1);
    lcd_overlay_start(&rig.o);
    waitFrames(rig.o, 2);
    lcd_overlay_destroy(&rig.o);
    EXPECT_EQ(rig.o.stats.blank_errors, 1u);
    testing::internal::CaptureStdout();
    lcd_overlay_report(&rig.o);
    lcd_overlay_report(&rig.o);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "LCD error blanking FG framebuffer: -1 5\n"); // EIO, once
}

TEST(LcdOverlayThread, AManualVsyncPacesTheFrames) {
    OverlayRig rig("vsync=manual");
    ASSERT_EQ(rig.init(), 0);
    rig.deck("A:synthetic:pos=60000");
    lcd_overlay_mode(&rig.o, 1);
    lcd_overlay_start(&rig.o);
    // With a manual vsync the thread draws only after a pulse, so each of the 5 rounds pulses
    // until the count moves.
    for (int i = 0; i < 5; ++i) {
        const u32 before = orv::rtcountRead(rig.o.stats.frames);
        // Pulse until the renderer has drawn one more frame.
        while (orv::rtcountRead(rig.o.stats.frames) == before) {
            fb_fake_vsync_pulse();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    lcd_overlay_destroy(&rig.o);
    EXPECT_GE(rig.o.stats.frames, 5u);
}

TEST(LcdOverlayThread, TheCaptureHoldsTheVisibleOverlay) {
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    std::vector<u16> view(420 * 120);
    // Capture refuses while no thread runs, and also refuses a buffer one pixel short of 420 ×
    // 120.
    EXPECT_EQ(lcd_overlay_capture(&rig.o, view.data(), view.size()), -1); // nothing runs
    rig.deck("A:synthetic:pos=60000,hot1=61000");
    lcd_overlay_mode(&rig.o, 1);
    lcd_overlay_start(&rig.o);
    waitFrames(rig.o, 2);
    EXPECT_EQ(lcd_overlay_capture(&rig.o, view.data(), view.size() - 1), -1);
    ASSERT_EQ(lcd_overlay_capture(&rig.o, view.data(), view.size()), 0);
    lcd_overlay_destroy(&rig.o);
    for (s32 y = 0; y < 120; ++y) EXPECT_EQ(view[y * 420 + 210], 0xFFFF) << y; // the centre line
    // Hot cue 1 is 1000 ms past the play position: 200 points of 5 ms, 100 columns at zoom 2, so
    // column 210 + 100 = 310. Row 90 lies in deck B's pane (rows 60 to 119), and deck B was never
    // loaded.
    EXPECT_EQ(view[30 * 420 + 310], LCD_MARKER_RED);                           // hot cue 1
    EXPECT_EQ(view[90 * 420 + 100], 0);                                        // deck B is empty
}

} // namespace
