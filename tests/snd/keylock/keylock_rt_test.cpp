// The keylock's period on a thread the real-time guard watches: through matching play, forced
// and beat-placed splices, weak matches, backwards play, jumps and oversized requests it must
// not allocate, lock, print or touch a file.
#include "keylock_support.h"

#include "support/rtguard.h"

#include <unistd.h>

namespace {

using namespace kltest;
using keylockdeck::make_fixed_grid;
using keylockdeck::rate_for;
using keylockdeck::speed_at_pitch;

TEST(KeylockRealTime, PeriodTouchesNothingForbidden) {
    Deck clicks(click_train(40.0));
    Deck hiss(noise(40.0));
    ASSERT_TRUE(clicks.ok() && hiss.ok());
    clicks.set_grid(make_fixed_grid(120.0f, 0, 40000));
    ASSERT_TRUE(start(clicks, SND_SPEED_NORMAL));
    ASSERT_TRUE(start(hiss, SND_SPEED_NORMAL));

    rtguard_reset();
    rtguard_thread_realtime(1);
    int spliced = 0;
    for (int t = 0; t < 6000; ++t) {
        const double pitch = t < 2000 ? 1.0 : (t < 4000 ? 1.06 : (t < 5000 ? 0.84 : -1.0));
        const s64 speed = speed_at_pitch(pitch);
        const s32 rate = rate_for(speed, pitch < 0 ? -pitch : pitch, true);
        for (Deck *d : {&clicks, &hiss}) {
            const s32 before = d->kl->offset;
            period(*d, speed, rate);
            if (d->kl->offset != before) ++spliced;
        }
        if (t % 1000 == 500) {
            clicks.keylock_only(rate, 3000);
            clicks.info.vpos += samples16(5000);
            clicks.keylock_only(rate, 272);
        }
    }
    rtguard_thread_realtime(0);
    const unsigned long forbidden = rtguard_count(RTGUARD_ANY);
    if (forbidden != 0) rtguard_report(STDERR_FILENO);
    EXPECT_EQ(forbidden, 0u);
    EXPECT_GT(spliced, 50);
}

} // namespace
