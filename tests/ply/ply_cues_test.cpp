// The gain a load restores from the library, at the edges of the deck's range.
#include "ply_fixture.h"

namespace {

TEST_F(PlayerTest, StoredGainOutsideTheRangeLoadsAsZeroDecibels) {
    struct Case {
        u32 stored;
        int gain;
        int percent; // of mGainAbsReq: tenths of a decibel
    } cases[] = {{140, 140, -120}, {230, 230, 60}, {210, 210, 20}, {139, 200, 0},
                 {231, 200, 0},    {99, 200, 0},   {0, 200, 0},     {0xFFFFFFFFu, 200, 0}};
    u32 song = 500;
    for (const Case &c : cases) {
        ++song;
        fake_library_store_cursors(song, 1000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, c.stored);
        recorder_clear();
        const u32 entry = db_append_rbox_entry(song);
        postTrack(mLoadReq, 0, song, entry);
        ASSERT_TRUE(saw(track("mLoadConfirm", 0, song, entry))) << c.stored;
        // The player restores the gain as it takes the confirmation, then asks the engine for it.
        ASSERT_TRUE(recorder_wait_count("mGainAbsReq 0 ", 1, kWaitMs)) << c.stored;
        sync();
        EXPECT_EQ(ply_get_gain(DECK_A), c.gain) << c.stored;
        EXPECT_EQ(recorder_count("mGainAbsReq 0 {percent=" + std::to_string(c.percent) + " "), 1) << c.stored;
    }
}

} // namespace

namespace {

constexpr u8 kCuePoint = 3; // the cue point among the triggers

class PlayerSaves : public PlayerTest {
  protected:
    // Loads the song on the deck from a new play-queue entry, the deck's old song leaving (a
    // song already on the other deck is loaded from an entry the player makes for it). Returns
    // once the engine's confirmations of the values the load put back have reached the player,
    // as on the unit, where the engine confirms them before anything the DJ does next: the
    // restore sends the cue point last.
    void load(u16 deck, u32 song) {
        const u32 entry = db_append_rbox_entry(song);
        const std::string confirmed = "mLoadConfirm " + std::to_string(deck) + " {track_id=" + std::to_string(song) + " ";
        const std::string cueBack = "mTriggerConfirm " + std::to_string(deck) + " {tnum=" + std::to_string(kCuePoint) + " ";
        const int before = recorder_count(confirmed);
        const int cuesBefore = recorder_count(cueBack);
        postTrack(mLoadReq, deck, song, entry);
        ASSERT_TRUE(recorder_wait_count(confirmed, before + 1, kWaitMs)) << song;
        ASSERT_TRUE(recorder_wait_count(cueBack, cuesBefore + 1, kWaitMs)) << song;
        sync();
    }
    // The engine's confirmation of a trigger: a change the DJ made, or, loaded, a value put back
    // at a load (cut to the song's end when it lies past it).
    void confirm(u16 deck, u8 tnum, u32 pos, bool loaded = false) {
        msg m{};
        msg_stuff_trigger(&m, mTriggerConfirm, deck, tnum, pos, 0);
        m.sysex.body.trigger.loaded = loaded ? 1 : 0;
        post(m);
        sync();
    }
    static std::string restored(u16 deck, u8 tnum, u32 pos) {
        return "mLoadTriggerCmd " + std::to_string(deck) + " {tnum=" + std::to_string(tnum) +
               " action=1 pos=" + std::to_string(pos) + "}";
    }
};

// One song on both decks, its gain changed on each: whatever order the decks leave in, the gain
// stored is the one set last, in one write.
TEST_F(PlayerSaves, OneSongOnBothDecksKeepsTheLatestGain) {
    struct Case {
        const char *what;
        DeckCode first, second; // the decks whose gain changes, in this order
        DeckCode out;           // the deck that leaves first
        u32 stored;
    } cases[] = {
        {"B changes last, A leaves first", DECK_A, DECK_B, DECK_A, 190},
        {"B changes last, B leaves first", DECK_A, DECK_B, DECK_B, 190},
        {"A changes last, B leaves first", DECK_B, DECK_A, DECK_B, 210},
        {"A changes last, A leaves first", DECK_B, DECK_A, DECK_A, 210},
    };
    u32 song = 600;
    for (const Case &c : cases) {
        ++song;
        fake_library_store_cursors(song, 12000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 200);
        load(DECK_A, song);
        load(DECK_B, song);
        ply_set_gain(c.first, c.first == DECK_A ? 210 : 190);
        ply_set_gain(c.second, c.second == DECK_A ? 210 : 190);
        load(c.out, song + 100);
        load(c.out == DECK_A ? DECK_B : DECK_A, song + 200);
        const fake_song_cursors stored = fake_library_cursors(song);
        EXPECT_EQ(stored.gain, c.stored) << c.what;
        EXPECT_EQ(stored.writes, 1u) << c.what;
        EXPECT_EQ(stored.cursors[0], 12000u) << c.what;
    }
}

// Deck B's gain change of the song it held before is older than none of deck A's: it does not
// stop deck A storing its own change of the song they come to share.
TEST_F(PlayerSaves, AGainChangeOfAnEarlierSongOnTheOtherDeckDoesNotCount) {
    fake_library_store_cursors(801, 12000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 200);
    load(DECK_A, 801);
    ply_set_gain(DECK_A, 210);
    load(DECK_B, 802);
    ply_set_gain(DECK_B, 190);
    load(DECK_B, 801);
    load(DECK_A, 803);
    load(DECK_B, 804);
    const fake_song_cursors shared = fake_library_cursors(801);
    EXPECT_EQ(shared.gain, 210u);
    EXPECT_EQ(shared.writes, 1u);
    EXPECT_EQ(fake_library_cursors(802).gain, 190u);
}

// A save the drive refuses is told on screen, but not one at the shutdown: the interface may
// be gone by then, and its pop-up with it.
TEST_F(PlayerSaves, OnlyTheSavesBeforeTheShutdownAreTold) {
    fake_library_store_cursors(701, 12000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 200);
    fake_library_store_cursors(702, 12000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 200);
    load(DECK_A, 701);
    ply_set_gain(DECK_A, 210);
    load(DECK_A, 702);
    ply_set_gain(DECK_A, 190);
    post(mShutdownCmd, 0);
    ASSERT_TRUE(saw("mModuleDeath 4"));
    const fake_song_cursors unloaded = fake_library_cursors(701);
    const fake_song_cursors atShutdown = fake_library_cursors(702);
    EXPECT_EQ(unloaded.gain, 210u);
    EXPECT_EQ(unloaded.writes, 1u);
    EXPECT_EQ(unloaded.untold, 0u);
    EXPECT_EQ(atShutdown.gain, 190u);
    EXPECT_EQ(atShutdown.writes, 1u);
    EXPECT_EQ(atShutdown.untold, 1u);
}

// One song on both decks, a value changed on each, deck B's change the later. Deck B leaves and
// takes the song again while deck A holds it: it gets its own change back (stored as it left),
// never deck A's older copy. When deck A then changes the value, B leaving and coming back gets
// A's change, not stored yet. Neither restore stores anything.
TEST_F(PlayerSaves, ADeckTakingASongTheOtherHoldsGetsItsLatestValues) {
    constexpr u8 kGain = 4;
    struct Case {
        const char *what;
        u8 value; // a trigger, or kGain
        u32 a, b, later;
    } cases[] = {
        {"hot cue 2", 1, 11005, 31996, 15000},
        {"the cue point", kCuePoint, 11005, 31996, 15000},
        {"the gain", kGain, 210, 190, 220},
    };
    u32 song = 900;
    for (const Case &c : cases) {
        song += 10;
        fake_library_store_cursors(song, 12000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 200);
        const auto change = [&](DeckCode deck, u32 value) {
            if (c.value == kGain) {
                ply_set_gain(deck, static_cast<int>(value));
            } else {
                confirm(deck, c.value, value);
            }
        };
        const auto expectRestored = [&](u32 value, const char *when) {
            if (c.value == kGain) {
                EXPECT_EQ(ply_get_gain(DECK_B), static_cast<int>(value)) << c.what << when;
            } else {
                EXPECT_EQ(recorder_count(restored(DECK_B, c.value, value)), 1) << c.what << when;
            }
        };
        const auto stored = [&]() {
            const fake_song_cursors held = fake_library_cursors(song);
            return c.value == kGain ? held.gain : held.cursors[c.value == kCuePoint ? 0 : 1 + c.value];
        };
        load(DECK_A, song);
        load(DECK_B, song);
        change(DECK_A, c.a);
        change(DECK_B, c.b);
        load(DECK_B, song + 1);
        EXPECT_EQ(stored(), c.b) << c.what;
        recorder_clear();
        load(DECK_B, song);
        expectRestored(c.b, ": B's own change, stored");
        change(DECK_A, c.later);
        load(DECK_B, song + 2);
        recorder_clear();
        load(DECK_B, song);
        expectRestored(c.later, ": A's later change");
        EXPECT_EQ(stored(), c.b) << c.what << ": A's change waits for A to leave";
        EXPECT_EQ(fake_library_cursors(song).writes, 1u) << c.what;
        load(DECK_A, song + 3);
        load(DECK_B, song + 3);
        EXPECT_EQ(stored(), c.later) << c.what;
        EXPECT_EQ(fake_library_cursors(song).writes, 2u) << c.what << ": B changed nothing";
    }
}

// A song 20 s long whose stored cue point and hot cue lie past its end: the engine puts them back
// cut to the end, on either deck. They stay stored as they were through loads, unloads and the
// shutdown, until the DJ sets one again.
TEST_F(PlayerSaves, ValuesTheEngineCutsAtALoadStayStored) {
    const u32 song = 950;
    fake_library_store_cursors(song, 45000, 60000, 0xFFFFFFFFu, 0xFFFFFFFFu, 200);
    const auto cutOnLoad = [&](u16 deck) {
        load(deck, song);
        confirm(deck, 0, 20000, true);
        confirm(deck, kCuePoint, 20000, true);
    };
    cutOnLoad(DECK_A);
    recorder_clear();
    cutOnLoad(DECK_B);
    EXPECT_EQ(recorder_count(restored(DECK_B, 0, 60000)), 1) << "the stored hot cue, not A's cut copy";
    EXPECT_EQ(recorder_count(restored(DECK_B, kCuePoint, 45000)), 1) << "the stored cue point";
    load(DECK_A, song + 1);
    load(DECK_B, song + 1);
    cutOnLoad(DECK_A);
    post(mShutdownCmd, 0);
    ASSERT_TRUE(saw("mModuleDeath 4"));
    fake_song_cursors held = fake_library_cursors(song);
    EXPECT_EQ(held.cursors[0], 45000u);
    EXPECT_EQ(held.cursors[1], 60000u);
    EXPECT_EQ(held.writes, 0u);
}

// The DJ sets the hot cue again on the short song: that replaces the stored one.
TEST_F(PlayerSaves, ACutValueSetAgainIsStored) {
    const u32 song = 960;
    fake_library_store_cursors(song, 45000, 60000, 0xFFFFFFFFu, 0xFFFFFFFFu, 200);
    load(DECK_A, song);
    confirm(DECK_A, 0, 20000, true);
    confirm(DECK_A, 0, 19000);
    load(DECK_A, song + 1);
    const fake_song_cursors held = fake_library_cursors(song);
    EXPECT_EQ(held.cursors[1], 19000u);
    EXPECT_EQ(held.cursors[0], 45000u);
    EXPECT_EQ(held.writes, 1u);
}

} // namespace
