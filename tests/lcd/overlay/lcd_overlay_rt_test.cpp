// Frames of both layouts make no call a real-time thread must not make (the waveform cache's
// refill aside, which reads the song's waveform file by design and is not used here).
#include "lcd/overlay_rig.h"

#include "support/rtguard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

TEST(LcdOverlayRealtime, FramesMakeNoForbiddenCall) {
    for (const char *fake : {"", "2panel=off"}) {
        // Without a log the file back end does no I/O, as a driver's request would not.
        OverlayRig rig(fake, true, true, false);
        ASSERT_EQ(rig.init(), 0);
        rig.deck("A:synthetic:pos=60000,step=20,hot1=61000,cue=59000,loop=59000:61000");
        rig.deck("B:synthetic:bpm=93,pos=30000,step=-20,speed=-1");
        for (int f = 0; f < 3; ++f) lcd_overlay_frame(&rig.o); // the caches are filled here

        // The guard is in place: a marked allocation is seen.
        rtguard_reset();
        rtguard_thread_realtime(1);
        void *volatile probe = std::malloc(16);
        rtguard_thread_realtime(0);
        std::free(probe);
        ASSERT_EQ(rtguard_count(RTGUARD_ALLOC), 1u);

        rtguard_reset();
        rtguard_thread_realtime(1);
        for (int f = 0; f < 200; ++f) {
            if (f % 40 == 10) rig.source.script(0).triggers[0] += 500; // resets on the way
            lcd_overlay_frame(&rig.o);
        }
        rtguard_thread_realtime(0);
        const unsigned long forbidden = rtguard_count(RTGUARD_ANY);
        if (forbidden != 0) rtguard_report(STDERR_FILENO);
        EXPECT_EQ(forbidden, 0u) << fake;
    }
}

} // namespace
