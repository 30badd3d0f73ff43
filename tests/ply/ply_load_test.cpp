// Loads on the main decks: the load warning, the saved play intent and loads in flight.
#include "ply_fixture.h"

namespace {

// The expected load-warning line: no text and data_id 0, with the deck in data1 and the entry in
// data2.
std::string popup(int id, int deck, u32 entry) {
    return "mDisplayPopupCmd " + std::to_string(id) + " {param=null data_id=0 hl_row=0 data1=" +
           std::to_string(deck) + " data2=" + std::to_string(entry) + "}";
}

// On an empty deck the request goes straight to the engine. The deck ends in LdBegin with the song
// and no load left pending.
TEST_F(PlayerTest, LoadOnIdleDeckLoadsTheEntryWithoutAsking) {
    const u32 entry = db_append_rbox_entry(101);
    postTrack(mLoadReq, 0, 101, entry);
    ASSERT_TRUE(saw(track("mLoadConfirm", 0, 101, entry)));
    sync();
    EXPECT_EQ(ply_get_dekstate(DECK_A), LdBegin);
    EXPECT_EQ(ply_get_track(DECK_A), 101u);
    EXPECT_FALSE(ply_get_loadA_state());
    EXPECT_EQ(recorder_count("mDisplayPopupCmd"), 0);
    EXPECT_EQ(recorder_count("mUnloadCmd"), 0); // nothing was on the deck
}

// On a playing deck the request only asks. Row 0 of the answer is yes, and the load then follows
// the pause and the unload of the old entry.
TEST_F(PlayerTest, LoadOnPlayingDeckAsksFirstAndYesLoadsWithSavedIntent) {
    const u32 first = loadAndPlay(0, 101);
    const u32 second = db_append_rbox_entry(102);
    recorder_clear();
    postTrack(mLoadReq, 0, 102, second);
    ASSERT_TRUE(saw(popup(POPUP_ID_LOAD_CONFIRM, 0, second)));
    sync();
    // Only the question: the deck keeps playing its song.
    EXPECT_EQ(recorder_count("mPauseCmd"), 0);
    EXPECT_EQ(recorder_count("mUnloadCmd"), 0);
    EXPECT_EQ(recorder_count("mLoadCmd"), 0);
    EXPECT_EQ(recorder_count("mDisplayPopupCmd"), 1);
    EXPECT_EQ(ply_get_dekstate(DECK_A), LdPlaying);
    EXPECT_EQ(ply_get_track(DECK_A), 101u);

    // The answer carries no song (data_id 0), only the entry, yet the load that follows names song
    // 102.
    postAnswer(POPUP_ID_LOAD_CONFIRM, 0, 0, 0, static_cast<u16>(second));
    ASSERT_TRUE(saw(track("mLoadConfirm", 0, 102, second)));
    sync();
    const int pause = indexOf("mPauseCmd 0");
    const int unload = indexOf(track("mUnloadCmd", 0, 101, first));
    const int load = indexOf(track("mLoadCmd", 0, 102, second));
    ASSERT_GE(pause, 0);
    // A line missing from the trace reads -1, which fails these comparisons.
    EXPECT_LT(pause, unload);
    EXPECT_LT(unload, load);
    // A plain load request does not ask to play: the deck stands still once loaded.
    EXPECT_EQ(ply_get_dekstate(DECK_A), LdBegin);
    EXPECT_EQ(recorder_count("mPlayCmd"), 0);
}

TEST_F(PlayerTest, LoadWarningAnsweredNoChangesNothing) {
    loadAndPlay(0, 101);
    const u32 second = db_append_rbox_entry(102);
    postTrack(mLoadReq, 0, 102, second);
    ASSERT_TRUE(saw(popup(POPUP_ID_LOAD_CONFIRM, 0, second)));
    recorder_clear();
    // Row 1 is no: nothing is sent and song 101 keeps playing.
    postAnswer(POPUP_ID_LOAD_CONFIRM, 1, 0, 0, static_cast<u16>(second));
    sync();
    for (const char *command : {"mPauseCmd", "mUnloadCmd", "mLoadCmd", "mPlayCmd"})
        EXPECT_EQ(recorder_count(command), 0) << command;
    EXPECT_EQ(ply_get_dekstate(DECK_A), LdPlaying);
    EXPECT_EQ(ply_get_track(DECK_A), 101u);
}

// With the warning setting off, the playing song is unloaded and the new one loaded with no
// pop-up.
TEST_F(PlayerTest, LoadWarningOffReplacesThePlayingSongAtOnce) {
    fake_library_set_setting(SETTING_LOAD_WARNING, SET_LOAD_CONFIRM_OFF);
    const u32 first = loadAndPlay(0, 101);
    const u32 second = db_append_rbox_entry(102);
    postTrack(mLoadReq, 0, 102, second);
    ASSERT_TRUE(saw(track("mLoadConfirm", 0, 102, second)));
    EXPECT_TRUE(saw(track("mUnloadCmd", 0, 101, first)));
    EXPECT_EQ(recorder_count("mDisplayPopupCmd"), 0);
}

TEST_F(PlayerTest, LoadWhileAnotherIsInFlightIsDropped) {
    // The engine never answers the load, so it stays in flight for the rest of the test.
    fake_engine_set_policy(mLoadCmd, {FAKE_DROP});
    // Entry 0 makes the player append a new entry; it is entry 1, the first in the reset library.
    postTrack(mLoadReq, 0, 101, 0); // becomes a new entry
    ASSERT_TRUE(saw(track("mLoadCmd", 0, 101, 1)));
    sync();
    EXPECT_TRUE(ply_get_loadA_state());
    EXPECT_TRUE(ply_get_loadB_state()); // either deck's load counts for both

    // Deck B's request comes while deck A's load is pending. It is dropped before any entry is
    // made for it.
    postTrack(mLoadReq, 1, 201, 0);
    sync();
    EXPECT_EQ(recorder_count("mLoadCmd 1"), 0);
    EXPECT_EQ(ply_get_dekstate(DECK_B), Empty);
    EXPECT_EQ(fake_rbox_entries().size(), 1u); // the dropped song got no entry
}

// The entry for song 201 goes in after the played entry of song 50 and before the unplayed one of
// song 60. It is the third entry made, so its id is 3.
TEST_F(PlayerTest, RequestWithoutEntryQueuesTheSongAfterThePlayedOnes) {
    const u32 played = db_append_rbox_entry(50);
    fake_rbox_set_playstate(played, DB_PS_PLAYED);
    const u32 later = db_append_rbox_entry(60);
    postTrack(mLoadReq, 1, 201, 0);
    ASSERT_TRUE(saw("mLoadConfirm 1 {track_id=201 rbox_id=3}"));
    const auto entries = fake_rbox_entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].entry_id, played);
    EXPECT_EQ(entries[1].song_id, 201u);
    EXPECT_EQ(entries[2].entry_id, later);
}

TEST_F(PlayerTest, PlayButtonWhileLoadingPlaysOnceLoaded) {
    // Play pressed while the load is still pending is carried out once the load is confirmed.
    fake_engine_set_policy(mLoadCmd, {FAKE_CONFIRM, 0, 300, 300});
    const u32 entry = db_append_rbox_entry(101);
    postTrack(mLoadReq, 0, 101, entry);
    post(mPlyBtnDwn, 0);
    ASSERT_TRUE(saw(track("mPlayConfirm", 0, 101, entry)));
    sync();
    EXPECT_EQ(ply_get_dekstate(DECK_A), LdPlaying);
    EXPECT_TRUE(saw("mLEDChange 0 {value=1 key=1}"));
}

// At the end of the song, deck B jumps back and pauses with key 1 off instead of unloading.
TEST_F(PlayerTest, EndOfSongInManualModeReturnsToTheCuePoint) {
    loadAndPlay(1, 101);
    recorder_clear();
    fake_engine_end_of_song(1);
    ASSERT_TRUE(saw("mJumpTriggerReq 1 {tnum=3 action=2 pos=0}"));
    EXPECT_TRUE(saw("mLEDChange 1 {value=0 key=1}"));
    sync();
    EXPECT_EQ(ply_get_dekstate(DECK_B), LdPaused);
}

// The entry given on a sample deck (99) is dropped: its confirmation carries 0. A second load
// unloads the first song and takes its place.
TEST_F(PlayerTest, SampleDeckLoadPausesAndReplacesItsSong) {
    postTrack(mLoadReq, 2, 301, 99);
    ASSERT_TRUE(saw(track("mLoadConfirm", 2, 301, 0))); // sample decks carry no entry
    postTrack(mLoadReq, 2, 302, 0);
    ASSERT_TRUE(saw(track("mLoadConfirm", 2, 302, 0)));
    EXPECT_TRUE(saw(track("mUnloadCmd", 2, 301, 0)));
    sync();
    EXPECT_EQ(ply_get_track(DECK_S1), 302u);
}

TEST_F(PlayerTest, GainSetterKeepsTheRange) {
    struct Case {
        int gain;
        int stored;
    } cases[] = {{99, 200}, {0, 200}, {-5, 200}, {140, 140}, {230, 230}, {150, 150}, {100, 150}, {139, 150}, {231, 150}};
    ply_set_gain(DECK_A, 150);
    for (const Case &c : cases) {
        ply_set_gain(DECK_A, c.gain);
        EXPECT_EQ(ply_get_gain(DECK_A), c.stored) << c.gain;
        // Reset to 150 after each case, so an ignored value shows up as 150.
        ply_set_gain(DECK_A, 150);
    }
    ply_set_gain(DECK_S1, 150);
    // Sample deck 1 reads 200 after 150 was written to it.
    EXPECT_EQ(ply_get_gain(DECK_S1), 200);
}

} // namespace
