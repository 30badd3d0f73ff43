// Deleting play-queue entries that are on a deck.
#include "ply_fixture.h"

namespace {

// Deleting the entry of a playing deck first asks with pop-up 15, the entry in data2. Nothing is
// confirmed or unloaded until the answer.
TEST_F(PlayerTest, DeletingTheEntryOfAPlayingDeckAsksWithoutConfirming) {
    const u32 entry = loadAndPlay(0, 101);
    recorder_clear();
    post(mRequestDeleteRBoxEntry, static_cast<u16>(entry));
    ASSERT_TRUE(saw("mDisplayPopupCmd 15 {param=null data_id=0 hl_row=0 data1=0 data2=" + std::to_string(entry) + "}"));
    sync();
    EXPECT_EQ(recorder_count("mConfirmDeleteRBoxEntry"), 0);
    EXPECT_EQ(recorder_count("mUnloadCmd"), 0);
    EXPECT_EQ(ply_get_dekstate(DECK_A), LdPlaying);

    // Row 0 says yes: the deck pauses and unloads, and only then is the delete confirmed.
    postAnswer(POPUP_ID_RBOX_UNLOAD_SINGLE, 0, 0, 0, static_cast<u16>(entry));
    const std::string confirm = "mConfirmDeleteRBoxEntry " + std::to_string(entry) + " {value=" +
                                std::to_string(entry) + " string=null}";
    ASSERT_TRUE(saw(confirm));
    EXPECT_LT(indexOf("mPauseCmd 0"), indexOf(track("mUnloadCmd", 0, 101, entry)));
    EXPECT_LT(indexOf(track("mUnloadCmd", 0, 101, entry)), indexOf(confirm));
    sync();
    EXPECT_EQ(ply_get_dekstate(DECK_A), Empty);
}

// A paused deck is not asked about and needs no pause: the unload comes first, then the
// confirmation.
TEST_F(PlayerTest, DeletingTheEntryOfAPausedDeckUnloadsThenConfirms) {
    const u32 entry = loadAndPlay(1, 101);
    post(mPlyBtnDwn, 1);
    ASSERT_TRUE(saw("mPauseConfirm 1 {track_id=101 rbox_id=0}"));
    sync();
    ASSERT_EQ(ply_get_dekstate(DECK_B), LdPaused);
    recorder_clear();
    post(mRequestDeleteRBoxEntry, static_cast<u16>(entry));
    const std::string confirm = "mConfirmDeleteRBoxEntry " + std::to_string(entry) + " {value=" +
                                std::to_string(entry) + " string=null}";
    ASSERT_TRUE(saw(confirm));
    const int unload = indexOf(track("mUnloadCmd", 1, 101, entry));
    ASSERT_GE(unload, 0);
    EXPECT_LT(unload, indexOf(confirm));
    EXPECT_EQ(recorder_count("mPauseCmd"), 0);
    EXPECT_EQ(recorder_count("mDisplayPopupCmd"), 0);
}

// An entry on no deck is confirmed at once with no unload.
TEST_F(PlayerTest, DeletingAnEntryOnNoDeckConfirmsAtOnce) {
    const u32 entry = db_append_rbox_entry(101);
    post(mRequestDeleteRBoxEntry, static_cast<u16>(entry));
    ASSERT_TRUE(saw("mConfirmDeleteRBoxEntry " + std::to_string(entry) + " {value=" + std::to_string(entry) +
                    " string=null}"));
    EXPECT_EQ(recorder_count("mUnloadCmd"), 0);
}

// The fixture's sync relies on this prompt answer to a clear request.
TEST_F(PlayerTest, ClearRequestIsConfirmedAtOnce) {
    post(mRequestClearRBox, 0);
    EXPECT_TRUE(saw("mConfirmClearRBox 0 {value=0 string=null}"));
}

} // namespace
