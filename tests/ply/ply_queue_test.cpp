// The player on the library's own play queue: the library thread and its queue run for real
// on a local database of the test's own, the sound engine is the fake one. Automatic mixing
// passes over an entry whose song fails to load and plays the entries after it. Each test runs
// in a process of its own (see CMakeLists.txt).
#include "db/db.h"
#include "db/queue/db_rbox.h"
#include "harness/fake_engine.h"
#include "harness/recorder.h"
#include "library_env.h"
#include "neighbours/neighbours.h"
#include "ply/ply.h"
#include "sys/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

// The library thread hears the engine's confirmations on its own queue: nothing to mirror.
void fake_library_observe(const msg &) {}

namespace {

constexpr int kWaitMs = 10000;

std::string track(const char *name, int deck, u32 song, u32 entry) {
    return std::string(name) + " " + std::to_string(deck) + " {track_id=" + std::to_string(song) +
           " rbox_id=" + std::to_string(entry) + "}";
}

void post(u16 name, u16 id) {
    msg m{};
    msg_stuff_sysex(&m, name, id);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

// Returns: whether the entry's play state in the library reaches state within the wait.
bool playStateBecomes(u32 entry, u32 state) {
    for (int waited = 0; waited < kWaitMs; waited += 10) {
        if (db_get_entry_playstate(entry) == state) return true;
        usleep(10000);
    }
    return false;
}

class PlayerOnQueue : public dbtest::LibraryEnv {
  protected:
    void SetUp() override {
        LibraryEnv::SetUp();
        // The library's busy waits really wait: several threads share the local database here.
        db_set_sleep(nullptr);
        setenv("DECKHOST_TOOL_DIR", (dir.path() / "no-tools").c_str(), 1);
        setenv("DECKHOST_RT_SCHED", "0", 1);
        fake_sound_reset();
        fake_lcd_set_play_mode(0);
        recorder_start(true);
        fake_engine_start();
        db_init();
        ASSERT_TRUE(recorder_wait("mModuleInit 6", kWaitMs));
        ply_init();
        ASSERT_TRUE(recorder_wait("mModuleInit 4", kWaitMs));
    }
    void TearDown() override {
        post(mShutdownCmd, 0);
        ply_destroy();
        db_destroy();
        EXPECT_TRUE(recorder_wait("mModuleDeath 4", kWaitMs));
        EXPECT_TRUE(recorder_wait("mModuleDeath 6", kWaitMs));
        fake_engine_stop();
        recorder_stop();
        unsetenv("DECKHOST_TOOL_DIR");
        LibraryEnv::TearDown();
    }
};

TEST_F(PlayerOnQueue, AutomaticMixingPassesOverASongThatFailsToLoad) {
    fake_engine_fail_song(101, -1);
    const u32 first = db_append_rbox_entry(101);
    const u32 second = db_append_rbox_entry(102);
    const u32 third = db_append_rbox_entry(103);
    ASSERT_NE(third, 0u);
    post(mPlayModeChange, 1);
    post(mPlyBtnDwn, DECK_A);
    ASSERT_TRUE(recorder_wait(track("mLoadCmd", 0, 101, first), kWaitMs));
    // The error's pop-up, then the entry after it on deck A, and 2 s later the next one on B.
    EXPECT_TRUE(
        recorder_wait("mDisplayPopupCmd 9 {param=<ptr> data_id=101 hl_row=0 data1=0 data2=0}", kWaitMs));
    EXPECT_TRUE(recorder_wait(track("mPlayConfirm", 0, 102, second), kWaitMs));
    EXPECT_TRUE(recorder_wait(track("mLoadConfirm", 1, 103, third), kWaitMs));
    // Deck A's song ends: B takes over.
    fake_engine_end_of_song(DECK_A);
    EXPECT_TRUE(recorder_wait(track("mPlayConfirm", 1, 103, third), kWaitMs));
    // The queue as the library keeps it, once its thread has taken the confirmations: the failed
    // entry was never loaded, the others played.
    EXPECT_TRUE(playStateBecomes(third, DB_PS_PLAYING));
    EXPECT_GE(db_get_entry_playstate(second), static_cast<u32>(DB_PS_PLAYING));
    EXPECT_EQ(db_get_entry_playstate(first), static_cast<u32>(DB_PS_NOT_LOADED));
    // Deck A's refill 2 s after its end finds nothing left to play: neither the failed song nor
    // the ones already played come back.
    const u32 questions = next_sort_id.load();
    for (int waited = 0; waited < kWaitMs && next_sort_id.load() == questions; waited += 10) usleep(10000);
    EXPECT_NE(next_sort_id.load(), questions) << "deck A's refill did not ask the library";
    post(mRequestClearRBox, 0);
    EXPECT_TRUE(recorder_wait("mConfirmClearRBox 0 {value=0 string=null}", kWaitMs));
    for (const u32 song : {101u, 102u, 103u})
        EXPECT_EQ(recorder_count("mLoadCmd 0 {track_id=" + std::to_string(song)) +
                      recorder_count("mLoadCmd 1 {track_id=" + std::to_string(song)),
                  1)
            << song;
}

// A refill that passes over a failed entry must not take the entry the other deck holds: deck
// B's entry is loaded and told to play, but the engine's play confirmation has not come, so the
// library still counts it as loaded at its place in the queue, right after the failed one.
TEST_F(PlayerOnQueue, AutomaticRefillPassesOverAFailedEntryButNotOntoTheOtherDecksEntry) {
    fake_engine_fail_song(102, -1);
    const u32 first = db_append_rbox_entry(101);
    const u32 failed = db_append_rbox_entry(102);
    const u32 third = db_append_rbox_entry(103);
    ASSERT_NE(third, 0u);
    post(mPlayModeChange, 1);
    post(mPlyBtnDwn, DECK_A);
    ASSERT_TRUE(recorder_wait(track("mPlayConfirm", 0, 101, first), kWaitMs));
    // B's refill 2 s later tries the failed song, then loads the entry after it.
    ASSERT_TRUE(recorder_wait(track("mLoadCmd", 1, 102, failed), kWaitMs));
    ASSERT_TRUE(recorder_wait(track("mLoadConfirm", 1, 103, third), kWaitMs));
    ASSERT_TRUE(playStateBecomes(third, DB_PS_LOADED));
    // From here the engine never confirms a play: B's entry stays loaded, not playing.
    fake_policy silent;
    silent.kind = FAKE_DROP;
    fake_engine_set_policy(mPlayCmd, silent);
    // Nothing else asks the library from here on: its position moves only for A's refill.
    const u32 questions = next_sort_id.load();
    fake_engine_end_of_song(DECK_A);
    ASSERT_TRUE(recorder_wait(track("mPlayCmd", 1, 103, third), kWaitMs));
    // A's refill 2 s after its end: the library offers the failed entry and B's; nothing fits.
    for (int waited = 0; waited < kWaitMs && next_sort_id.load() == questions; waited += 10) usleep(10000);
    EXPECT_NE(next_sort_id.load(), questions) << "deck A's refill did not ask the library";
    // The player answers this only after it has finished the refill.
    post(mRequestClearRBox, 0);
    EXPECT_TRUE(recorder_wait("mConfirmClearRBox 0 {value=0 string=null}", kWaitMs));
    EXPECT_EQ(recorder_count(track("mLoadCmd", 0, 103, third)), 0) << "B's entry loaded onto A as well";
    EXPECT_EQ(recorder_count("mLoadCmd 0 {track_id=102"), 0) << "the failed song tried again";
    EXPECT_EQ(recorder_count("mLoadCmd 1 {track_id=102"), 1);
}

} // namespace
