// Load and play errors: the bad-song flag, the pop-ups and the decks left empty.
#include "ply_fixture.h"
#include "snd/msgs/snd_query.h"

#include <cstdlib>

namespace {

// An error code of -99 on deck A takes song 101 off every deck that holds it, here deck A and
// sample deck 2. It also removes both queue entries of song 101, including the one on no deck.
// Only the entry of song 102 stays, so the removal goes by song, not just by the entry on the
// deck.
TEST_F(PlayerTest, UnrecoverablePlayErrorFlagsUnloadsEveryDeckAndClearsTheQueue) {
    const u32 entry = loadAndPlay(0, 101);
    db_append_rbox_entry(101); // a second entry of the same song
    const u32 other = db_append_rbox_entry(102);
    // Sample deck loads pass entry 0.
    postTrack(mLoadReq, 2, 101, 0); // the same song on a sample deck
    ASSERT_TRUE(saw(track("mLoadConfirm", 2, 101, 0)));
    // Synced and cleared so that the trace checked below holds only what the error itself causes.
    sync();
    recorder_clear();

    msg err{};
    msg_stuff_track_err(&err, mPlayError, 0, 101, -99);
    post(err);
    ASSERT_TRUE(saw("mFlagSongAsBad 0 {value=101 string=<ptr>}"));
    EXPECT_TRUE(saw("mDisplayPopupCmd 8 {param=<ptr> data_id=101 hl_row=0 data1=0 data2=0}"));
    // Key 1 of deck 0 drops to 0 here, as it goes to 1 once a play is confirmed.
    EXPECT_TRUE(saw("mLEDChange 0 {value=0 key=1}"));
    EXPECT_TRUE(saw(track("mUnloadCmd", 0, 101, entry)));
    EXPECT_TRUE(saw(track("mUnloadCmd", 2, 101, 0)));
    EXPECT_TRUE(saw("mRefreshScreenData 1"));
    sync();
    // The decks are read after the sync, once the player has handled the unload confirmations as
    // well.
    EXPECT_EQ(ply_get_dekstate(DECK_A), Empty);
    EXPECT_EQ(ply_get_track(DECK_A), 0u);
    EXPECT_EQ(ply_get_dekstate(DECK_S1), Empty);
    EXPECT_EQ(ply_get_track(DECK_S1), 0u);
    const auto entries = fake_rbox_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].entry_id, other);
}

// With error code -1 the deck still empties and the pop-up still shows; only the bad-song flag
// depends on the code.
TEST_F(PlayerTest, RecoverablePlayErrorShowsThePopupWithoutFlagging) {
    loadAndPlay(0, 101);
    recorder_clear();
    msg err{};
    msg_stuff_track_err(&err, mPlayError, 0, 101, -1);
    post(err);
    ASSERT_TRUE(saw("mDisplayPopupCmd 8 {param=<ptr> data_id=101 hl_row=0 data1=0 data2=0}"));
    sync();
    EXPECT_EQ(recorder_count("mFlagSongAsBad"), 0);
    EXPECT_EQ(ply_get_dekstate(DECK_A), Empty);
}

TEST_F(PlayerTest, PlayErrorFromTheEngineGoesThroughTheSameSteps) {
    // The fake engine answers the play command with an error of -99, so the error reaches the
    // player on the engine's own path instead of being posted by the test.
    fake_engine_set_policy(mPlayCmd, {FAKE_ERROR, -99});
    const u32 entry = db_append_rbox_entry(101);
    postTrack(mLoadReq, 1, 101, entry);
    ASSERT_TRUE(saw(track("mLoadConfirm", 1, 101, entry)));
    post(mPlyBtnDwn, 1);
    ASSERT_TRUE(saw("mPlayError 1 {err=-99 track_id=101}"));
    EXPECT_TRUE(saw("mFlagSongAsBad 0 {value=101 string=<ptr>}"));
    EXPECT_TRUE(saw(track("mUnloadConfirm", 1, 101, entry)));
    sync();
    EXPECT_EQ(ply_get_dekstate(DECK_B), Empty);
    // The deck's only entry is removed, as for a posted play error.
    EXPECT_TRUE(fake_rbox_entries().empty());
}

TEST_F(PlayerTest, LoadErrorEmptiesTheDeckAndClearsItsPendingLoad) {
    // A load error shows a different pop-up from a play error (9, not 8) and still flags the song.
    fake_engine_set_policy(mLoadCmd, {FAKE_ERROR, -32});
    const u32 entry = db_append_rbox_entry(101);
    postTrack(mLoadReq, 0, 101, entry);
    ASSERT_TRUE(saw("mLoadError 0 {err=-32 track_id=101}"));
    EXPECT_TRUE(saw("mDisplayPopupCmd 9 {param=<ptr> data_id=101 hl_row=0 data1=0 data2=0}"));
    EXPECT_TRUE(saw("mFlagSongAsBad 0 {value=101 string=<ptr>}"));
    sync();
    EXPECT_EQ(ply_get_dekstate(DECK_A), Empty);
    // The pending-load flag must drop too, or a later load on either deck would be dropped as if
    // one were still in flight.
    EXPECT_FALSE(ply_get_loadA_state());
    EXPECT_EQ(fake_rbox_entries().size(), 1u); // a load error keeps the entry
}

TEST_F(PlayerTest, BadSongFlagAndErrorPopupCarryTheirTexts) {
    // Taken here instead of by the recorder, to read the texts the messages hand over.
    recorder_leave(mFlagSongAsBad);
    recorder_leave(mDisplayPopupCmd);
    constexpr u16 kTaken[] = {mFlagSongAsBad, mDisplayPopupCmd};
    msgq *own = q_create("@ply_texts", Q_TYPE_FAST, 16);
    q_register(own, kTaken, 2);
    msg err{};
    msg_stuff_track_err(&err, mPlayError, 0, 101, -99);
    post(err);
    std::string flag, popup;
    // The two messages may come in either order, so each one is sorted by name.
    for (int i = 0; i < 2; ++i) {
        msg m{};
        unsigned prio = 0;
        ASSERT_GE(q_get(own, &m, &prio, kWaitMs), 0);
        if (msg_get_name(&m) == mFlagSongAsBad) {
            EXPECT_EQ(m.sysex.body.db.value, 101u);
            // A null string reads as empty, so the check below fails instead of the test crashing;
            // each string taken is freed here.
            flag = m.sysex.body.db.string ? m.sysex.body.db.string : "";
            std::free(m.sysex.body.db.string);
        } else {
            EXPECT_EQ(m.sysex.id, POPUP_ID_PLAY_ERROR);
            popup = m.sysex.body.pop_up.param ? m.sysex.body.pop_up.param : "";
            std::free(m.sysex.body.pop_up.param);
        }
    }
    q_unregister(own, kTaken, 2);
    q_destroy(own);
    EXPECT_EQ(flag, "PLAY_ERROR");
    // The pop-up's text is the decoder's explanation of the same error code.
    EXPECT_EQ(popup, snd_decoder_error_explain(-99));
}

} // namespace
