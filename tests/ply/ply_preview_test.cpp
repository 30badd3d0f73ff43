// The preview deck plays at most 30 s; an unload request stops it at once, and a stop armed for
// an earlier play never ends a later one.
#include "ply_fixture.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST_F(PlayerTest, PreviewStopsThirtySecondsAfterItsLastStartAndAtOnceOnUnload) {
    postTrack(mLoadReq, 6, 7, 0);
    ASSERT_TRUE(saw(track("mPlayConfirm", 6, 7, 0)));
    sync();
    EXPECT_EQ(ply_get_dekstate(DECK_PREVIEW), LdPlaying);

    // Unloading stops it at once and cancels its pending stop.
    recorder_clear();
    post(mUnloadReq, 6);
    ASSERT_TRUE(saw(track("mUnloadConfirm", 6, 7, 0)));
    EXPECT_LT(indexOf("mPauseCmd 6"), indexOf(track("mUnloadCmd", 6, 7, 0)));
    sync();
    EXPECT_EQ(ply_get_dekstate(DECK_PREVIEW), Empty);

    // The same song again: only the new play's stop may end it.
    usleep(1000 * 1000);
    recorder_clear();
    // Timed from before the request: the stop is armed when the play starts, which may be seen
    // here late on a busy machine, but never happens before the request.
    const Clock::time_point started = Clock::now();
    postTrack(mLoadReq, 6, 7, 0);
    ASSERT_TRUE(saw(track("mPlayConfirm", 6, 7, 0)));
    // The stop travels on the player's own queue; what shows is the pause and the unload.
    ASSERT_TRUE(recorder_wait(track("mUnloadCmd", 6, 7, 0), 32000));
    const long after = msSince(started);
    EXPECT_GE(after, 29900);
    EXPECT_LE(after, 30100 + 1000); // the load and the confirmation's way through the queues come on top
    EXPECT_EQ(recorder_count("mUnloadCmd"), 1);
    EXPECT_LT(indexOf("mPauseCmd 6"), indexOf(track("mUnloadCmd", 6, 7, 0)));
    sync();
    EXPECT_EQ(ply_get_dekstate(DECK_PREVIEW), Empty);
}

} // namespace
