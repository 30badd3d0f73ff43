// 1000 load requests on every deck against an engine that answers after random delays: the
// player and the engine never wait on each other for good, and no confirmation is lost; a busy
// player holds what its senders send instead of making them wait.
#include "ply_fixture.h"
#include "ply/ply_steps.h"

#include <random>

namespace {

TEST_F(PlayerTest, ThousandLoadsWithLateAnswersLoseNothing) {
    fake_library_set_setting(SETTING_LOAD_WARNING, SET_LOAD_CONFIRM_OFF);
    for (u16 command : {mLoadCmd, mUnloadCmd, mPauseCmd, mPlayCmd})
        fake_engine_set_policy(command, {FAKE_CONFIRM, 0, 0, 3});
    std::mt19937 random(46);
    std::uniform_int_distribution<int> deckOf(0, 6);
    for (u32 i = 1; i <= 1000; ++i) {
        const u16 deck = static_cast<u16>(deckOf(random));
        postTrack(mLoadReq, deck, 1000 + i, 0);
        if (i % 7 == 0) post(mPlyBtnDwn, deck);
    }
    sync();
    // Every load the player sent is confirmed, however late.
    bool settled = false;
    for (int i = 0; i < 2000 && !settled; ++i) {
        settled = recorder_count("mLoadConfirm") == recorder_count("mLoadCmd") &&
                  recorder_count("mUnloadConfirm") == recorder_count("mUnloadCmd");
        if (!settled) usleep(10000);
    }
    EXPECT_TRUE(settled);
    EXPECT_GT(recorder_count("mLoadCmd"), 100);
    EXPECT_EQ(recorder_count("mLoadCmd"), static_cast<int>(fake_engine_count(mLoadCmd)));
    sync();
    EXPECT_FALSE(ply_get_loadA_state());
    EXPECT_FALSE(ply_get_loadB_state());
}

// The player busy (here: on a library call that takes long): no sender waits on its queue, and
// what does not fit its ring is taken later, in order.
TEST_F(PlayerTest, NoSenderWaitsOnABusyPlayer) {
    constexpr int kRequests = 1000;
    {
        const auto busy = fake_library_hold();
        postTrack(mLoadReq, DECK_A, 1001, 0);
        for (int i = 0; i < kRequests; ++i) {
            msg m{};
            msg_stuff_sysex(&m, mRequestClearRBox, 0);
            ASSERT_TRUE(q_put_checked(ply_queue(), &m, Q_PRIORITY, 50)) << "request " << i << " waited";
        }
    }
    EXPECT_TRUE(recorder_wait_count("mConfirmClearRBox", kRequests, kWaitMs));
}

} // namespace
