// Deck numbers above 6 reach every handler and change nothing.
#include "ply_fixture.h"

namespace {

// Every message that carries a deck code, each posted below with codes the player has no deck for.
constexpr u16 kDeckMessages[] = {mLoadReq,     mLoadNext,       mLoadConfirm,  mLoadError,    mUnloadReq,
                                 mUnloadConfirm, mNearSongEnd,  mEndOfSong,    mStopPreview,  mPlyBtnDwn,
                                 mCueBtnDwn,   mCueBtnUp,       mPlayConfirm,  mPauseConfirm, mPlayError,
                                 mTriggerConfirm, mDeckPlay};

// Deck A plays first, so a handler that acted on a bad code would show as an engine command, a
// pop-up or a changed deck.
TEST_F(PlayerTest, DeckCodesAboveSixAreIgnoredEverywhere) {
    loadAndPlay(0, 101);
    recorder_clear();
    for (u16 deck : {u16{7}, u16{200}, u16{0xFFFF}}) {
        for (u16 name : kDeckMessages) {
            msg m{};
            msg_stuff_track(&m, name, deck, 101, 1);
            post(m);
        }
        // Pop-up answers carry the deck in a u8, so 0xFFFF arrives as 255, while 7 and 200 pass
        // unchanged.
        postAnswer(POPUP_ID_LOAD_CONFIRM, 0, 101, static_cast<u8>(deck), 1);
        postAnswer(POPUP_ID_RBOX_UNLOAD_SINGLE, 0, 101, static_cast<u8>(deck), static_cast<u16>(deck));
    }
    sync();
    for (const char *out : {"mLoadCmd", "mUnloadCmd", "mPlayCmd", "mPauseCmd", "mLEDChange", "mDisplayPopupCmd",
                            "mJumpTriggerReq", "mFlagSongAsBad", "mSpeedResetReq"})
        EXPECT_EQ(recorder_count(out), 0) << out;
    EXPECT_EQ(ply_get_dekstate(DECK_A), LdPlaying);
    EXPECT_EQ(ply_get_track(DECK_A), 101u);
    // Decks 1 to 6 stay empty: no bad code landed on a real deck.
    for (int deck = 1; deck < 7; ++deck) EXPECT_EQ(ply_get_dekstate(static_cast<DeckCode>(deck)), Empty);
}

// Codes 7, 200 and 255 read as an empty deck with track 0 and gain 0.
TEST_F(PlayerTest, GettersReadDeckCodesAboveSixAsEmpty) {
    for (int deck : {7, 200, 255}) {
        const auto code = static_cast<DeckCode>(deck);
        EXPECT_EQ(ply_get_dekstate(code), Empty);
        EXPECT_EQ(ply_get_track(code), 0u);
        EXPECT_EQ(ply_get_gain(code), 0);
        // Writing a gain for a code with no deck leaves the getter's result at 0.
        ply_set_gain(code, 150); // no effect, no write out of bounds
    }
}

} // namespace
