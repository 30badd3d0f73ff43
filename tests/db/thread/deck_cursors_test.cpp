// The decks' cue points, hot cues and loops as the library thread stores them from the engine's
// confirmations: what reaches the drive database for which song, and what never does.
#include "db/drives/db_cursors.h"
#include "db/drives/db_ids.h"
#include "db/thread/db_deck_store.h"
#include "db/thread/db_thread_internal.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/notice.h"
#include "drive_env.h"
#include "popups.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using dbtest::SongRow;
using Cursors8 = std::array<u32, 8>;

// Marks a slot that holds no position. Every expected array fills its empty slots with it.
constexpr u32 kUnset = 0xFFFFFFFFu;
// The notice of a drive that refuses the decks' stores, as the pop-up gets it.
const std::string told = "9 Drive 5: The cue points, loops, gain and tempos of its songs could not be saved: it is "
                         "missing, write-protected or full.";

// Every test starts with drive 5 holding songs 1 and 2. The songs are added after the drive
// because they are stored on it.
class DeckCursors : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(5);
        addSong(5, SongRow(1, "/Music/one.wav"));
        addSong(5, SongRow(2, "/Music/two.wav"));
        dbDeckCursorsReset();
    }
    // The ids the deck calls and the cursor reads take, built from the local song number and the
    // drive number. gain takes the local number instead.
    const u32 one = db_make_unique_id(1, 5);
    const u32 two = db_make_unique_id(2, 5);

    // If the read fails, the zero-filled array is returned, so the comparison with kUnset slots
    // fails as well as the EXPECT.
    static Cursors8 cursors(u32 song) {
        Cursors8 c{};
        EXPECT_EQ(db_get_user_cursors(c.data(), song), DBRC_OK);
        return c;
    }
    // The volume adjustment stays the player's.
    std::string gain(u32 local) const {
        // at(0) throws if no row has that songid.
        return onDrive(5, "SELECT volume_adj FROM Songs WHERE songid=" + std::to_string(local) + ";").at(0);
    }
};

// The steps build on one another. After each one, all eight slots of both songs are compared, so a
// store that lands on the wrong song or slot shows up at that step.
TEST_F(DeckCursors, ConfirmedPositionsReachTheSongOnTheDeck) {
    struct Step {
        const char *what;
        void (*act)(u32 one, u32 two);
        Cursors8 one, two; // cue, T1..T4, loop type, start, end
    };
    constexpr Cursors8 none = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
    const Step steps[] = {
        {"a position with no song on the deck", [](u32, u32) { dbDeckTriggerConfirmed(DECK_A, 0, 1000, false); },
         none, none},
        {"a cue at the start of a song without one",
         [](u32 one, u32) {
             dbDeckSongChanged(DECK_A, one);
             // The song has no cue yet, so a cue at position 0 is not stored.
             dbDeckTriggerConfirmed(DECK_A, 3, 0, false);
         },
         none, none},
        {"hot cue 1",
         [](u32, u32) { dbDeckTriggerConfirmed(DECK_A, 0, 1234, false); },
         {kUnset, 1234, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset},
         none},
        {"hot cue 3 and the cue point",
         [](u32, u32) {
             dbDeckTriggerConfirmed(DECK_A, 2, 5678, false);
             dbDeckTriggerConfirmed(DECK_A, 3, 0, false);
             // Trigger 2 fills hot cue 3 (slot 3). Trigger 3 is the cue: a 0 on a song without one
             // is dropped, and 900 is stored.
             dbDeckTriggerConfirmed(DECK_A, 3, 900, false);
         },
         {900, 1234, kUnset, 5678, kUnset, kUnset, kUnset, kUnset},
         none},
        {"the song start and other triggers",
         [](u32, u32) {
             // Triggers 4 and 7 reach no slot.
             dbDeckTriggerConfirmed(DECK_A, 4, 42, false);
             dbDeckTriggerConfirmed(DECK_A, 7, 43, false);
         },
         {900, 1234, kUnset, 5678, kUnset, kUnset, kUnset, kUnset},
         none},
        {"a loop",
         [](u32, u32) { dbDeckLoopConfirmed(DECK_A, 1, LOOP_NEW, 441000, 529200); },
         {900, 1234, kUnset, 5678, kUnset, 1, 441000, 529200},
         none},
        {"the song's values put back at a load, cut to a shorter song",
         [](u32, u32) {
             // Positions flagged as put back at a load, and a LOOP_LOADED loop, leave every slot
             // as it was.
             dbDeckTriggerConfirmed(DECK_A, 0, 800, true);
             dbDeckTriggerConfirmed(DECK_A, 1, 800, true);
             dbDeckTriggerConfirmed(DECK_A, 3, 800, true);
             dbDeckLoopConfirmed(DECK_A, 1, LOOP_LOADED, 35280, 35280);
         },
         {900, 1234, kUnset, 5678, kUnset, 1, 441000, 529200},
         none},
        {"a halved loop",
         [](u32, u32) { dbDeckLoopConfirmed(DECK_A, 1, LOOP_DIVIDE, 441000, 485100); },
         {900, 1234, kUnset, 5678, kUnset, 1, 441000, 485100},
         none},
        {"the other deck's song",
         [](u32, u32 two) {
             // Deck B stores to song two only. Trigger 1 fills hot cue 2, and loop type 0 is
             // stored with its bounds.
             dbDeckSongChanged(DECK_B, two);
             dbDeckTriggerConfirmed(DECK_B, 1, 77, false);
             dbDeckLoopConfirmed(DECK_B, 0, LOOP_NEW, 10, 20);
         },
         {900, 1234, kUnset, 5678, kUnset, 1, 441000, 485100},
         {kUnset, kUnset, 77, kUnset, kUnset, 0, 10, 20}},
        {"hot cue 1 cleared, a cue at the song's start",
         [](u32, u32) {
             // kUnset clears hot cue 1. Since the song now has a cue, a cue at 0 replaces 900.
             dbDeckTriggerConfirmed(DECK_A, 0, kUnset, false);
             dbDeckTriggerConfirmed(DECK_A, 3, 0, false);
         },
         {0, kUnset, kUnset, 5678, kUnset, 1, 441000, 485100},
         {kUnset, kUnset, 77, kUnset, kUnset, 0, 10, 20}},
        {"a sample deck and an unloaded deck",
         [](u32, u32) {
             // A song on deck 2, and triggers or loops on an emptied deck A, reach neither song.
             dbDeckSongChanged(2, 1);
             dbDeckTriggerConfirmed(2, 0, 5, false);
             dbDeckSongChanged(DECK_A, 0);
             dbDeckTriggerConfirmed(DECK_A, 2, 6, false);
             dbDeckLoopConfirmed(DECK_A, 0, LOOP_NEW, 7, 8);
         },
         {0, kUnset, kUnset, 5678, kUnset, 1, 441000, 485100},
         {kUnset, kUnset, 77, kUnset, kUnset, 0, 10, 20}},
    };
    for (const Step &s : steps) {
        s.act(one, two);
        EXPECT_EQ(cursors(one), s.one) << s.what;
        EXPECT_EQ(cursors(two), s.two) << s.what;
    }
    // No step changed volume_adj.
    EXPECT_EQ(gain(1), "90");
    EXPECT_EQ(gain(2), "90");
}

// A drive that refuses the decks' stores (here one that another writer holds locked): the DJ is
// told once, whatever else fails on it, and again after the drive was set up anew; the stored
// cursors stay as they were.
TEST_F(DeckCursors, AStoreTheDriveRefusesIsToldOnce) {
    addDrive(6, "STICK");
    addSong(6, SongRow(1, "/Music/three.wav"));
    const u32 three = db_make_unique_id(1, 6);
    // Each drive is rearmed, so its next refusal gets a notice.
    db_deck_store_rearm(5);
    db_deck_store_rearm(6);
    dbtest::Popups popups;
    dbDeckSongChanged(DECK_A, one);
    dbDeckSongChanged(DECK_B, three);
    // While this connection holds the exclusive lock, every write to drive 5 fails, until the
    // COMMIT.
    dbtest::Connection locker(ddbOf(5));
    ASSERT_EQ(locker.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    {
        dbtest::Output quiet;
        dbDeckTriggerConfirmed(DECK_A, 0, 1234, false);
        dbDeckLoopConfirmed(DECK_A, 1, LOOP_NEW, 441000, 529200);
        const DbCursorChange cue{DB_CURSOR_CUE, 900};
        // A direct store to the same drive fails as well, and still adds no second notice.
        db_store_deck_cursors(one, &cue, 1, nullptr, true);
    }
    EXPECT_EQ(popups.take(), std::vector<std::string>{told});
    // Another drive is told of its own.
    dbDeckTriggerConfirmed(DECK_B, 1, 77, false);
    EXPECT_TRUE(popups.take().empty()) << "a store that went through";
    {
        dbtest::Output quiet;
        // After a rearm, the next refusal on drive 5 is told again.
        db_deck_store_rearm(5);
        dbDeckTriggerConfirmed(DECK_A, 2, 5678, false);
    }
    EXPECT_EQ(popups.take(), std::vector<std::string>{told});
    ASSERT_EQ(locker.exec("COMMIT;"), SQLITE_OK);
    const Cursors8 none = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
    // None of the refused stores reached song one. Song three got only hot cue 2.
    EXPECT_EQ(cursors(one), none);
    EXPECT_EQ(cursors(three), (Cursors8{kUnset, kUnset, 77, kUnset, kUnset, kUnset, kUnset, kUnset}));
}

// A tapped or edited tempo the drive refuses is told as the cursor stores are: once for the
// drive, with the same notice, whichever store failed first; the drive keeps what it had until a
// store goes through.
TEST_F(DeckCursors, ATempoTheDriveRefusesIsToldOnce) {
    db_deck_store_rearm(5);
    dbtest::Popups popups;
    dbDeckSongChanged(DECK_A, one);
    dbtest::Connection locker(ddbOf(5));
    ASSERT_EQ(locker.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    {
        dbtest::Output quiet;
        // The first refused tempo gives the same notice as a refused cursor store.
        EXPECT_NE(db_store_deck_tempo(one, 127.5f, BPM_An_Tap), DBRC_OK);
    }
    EXPECT_EQ(popups.take(), std::vector<std::string>{told});
    {
        dbtest::Output quiet;
        dbDeckTriggerConfirmed(DECK_A, 0, 1234, false);
        // Both the cursor store and the edited tempo fail silently, because drive 5 was already
        // told.
        EXPECT_NE(db_store_deck_tempo(one, 131.0f, BPM_An_Edit), DBRC_OK);
    }
    EXPECT_TRUE(popups.take().empty()) << "told once for the drive";
    ASSERT_EQ(locker.exec("COMMIT;"), SQLITE_OK);
    // The refused tap left bpm_tapped empty or at another value.
    EXPECT_EQ(onDrive(5, "SELECT bpm_tapped IS NULL OR bpm_tapped <> 127.5 FROM Songs WHERE songid=1;").at(0),
              "1");
    // With the lock released, the same tap is stored and no notice follows.
    EXPECT_EQ(db_store_deck_tempo(one, 127.5f, BPM_An_Tap), DBRC_OK);
    EXPECT_TRUE(popups.take().empty()) << "a store that went through";
    EXPECT_EQ(onDrive(5, "SELECT bpm_tapped FROM Songs WHERE songid=1;").at(0), "127.5");
}

} // namespace
