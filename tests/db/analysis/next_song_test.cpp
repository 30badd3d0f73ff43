// Which song the scheduler analyses next, and how much is analysed: only drives with analysis
// enabled count, the decks come first, then the play queue, then the drives in id order.
#include "db/analysis/db_analysis.h"
#include "drive_env.h"
#include "neighbours/fake_player_tracks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds the unique id that the tests and the scheduler share from a drive id and a drive-local
// song id; db_make_unique_id takes them the other way round, local id first.
constexpr u32 song(u32 drive, u32 local) {
    return db_make_unique_id(local, drive);
}

class NextSong : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        // The fake decks are cleared here and again in TearDown, so a track set by one test is
        // never seen by the next.
        fake_player_reset();
        // Drive 2 holds songs 1..3, drive 1 songs 7 and 8 (inserted in that order, so that no
        // plain row order gives the right answer), drive 4 has analysis off.
        addDrive(2);
        addDrive(1);
        addDrive(4);
        // Drive 2's songs go in as 3, 1, 2, so any pick that is right only by insertion order
        // fails.
        for (u32 id : {3u, 1u, 2u}) addSong(2, dbtest::SongRow(id, "/s" + std::to_string(id) + ".mp3"));
        for (u32 id : {8u, 7u}) addSong(1, dbtest::SongRow(id, "/s" + std::to_string(id) + ".mp3"));
        addSong(4, dbtest::SongRow(1, "/off.mp3"));
        // Drive 4 is switched off after its song is added, and that song is never marked analysed,
        // so any pick or share that still counts drive 4 would show up.
        local("UPDATE Devices SET do_analysis=0 WHERE id=4;");
    }
    void TearDown() override {
        fake_player_reset();
        DriveEnv::TearDown();
    }
    void local(const std::string &sql) const {
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec(sql), SQLITE_OK) << sql;
    }
    // Marks the local row, which is keyed by the unique id, so callers pass song(drive, local) and
    // not the drive-local id.
    void analysed(u32 id) const {
        local("UPDATE Songs SET is_analysed=1 WHERE songid=" + std::to_string(id) + ";");
    }
    // RBox row ids count from 1 in the order given, while sort_order comes from each pair, so the
    // queue's order can differ from its insertion order.
    void queue(const std::vector<std::pair<u32, u32>> &entries) const {
        u32 entry = 1;
        for (auto [sort, id] : entries)
            local("INSERT INTO RBox (id, sort_order, songid, play_state) VALUES (" + std::to_string(entry++) +
                  ", " + std::to_string(sort) + ", " + std::to_string(id) + ", 0);");
    }
};

struct PickCase {
    const char *what;
    u32 deckA, deckB;
    std::vector<std::pair<u32, u32>> queue; // {sort order, song}
    std::vector<u32> analysed;
    // An expected value of 0 means no song is left to analyse.
    u32 expected;
};

TEST_F(NextSong, PicksInTheLibrarysOrder) {
    const std::vector<PickCase> cases = {
        {"the lowest drive's lowest song", 0, 0, {}, {}, song(1, 7)},
        {"deck A first", song(2, 3), song(2, 2), {{1, song(1, 8)}}, {}, song(2, 3)},
        {"deck B before the queue", 0, song(2, 2), {{1, song(1, 8)}}, {}, song(2, 2)},
        {"an analysed deck song is passed over", song(2, 3), 0, {}, {song(2, 3)}, song(1, 7)},
        {"a deck song on a drive with analysis off is passed over", song(4, 1), 0, {}, {}, song(1, 7)},
        {"the queue by its order", 0, 0, {{5, song(2, 1)}, {2, song(2, 3)}, {9, song(1, 8)}}, {}, song(2, 3)},
        {"analysed queue entries are passed over",
         0,
         0,
         {{1, song(2, 3)}, {2, song(2, 1)}},
         {song(2, 3)},
         song(2, 1)},
        {"a queued song on a drive with analysis off is passed over",
         0,
         0,
         {{1, song(4, 1)}},
         {},
         song(1, 7)},
        {"the next drive once one is done", 0, 0, {}, {song(1, 7), song(1, 8)}, song(2, 1)},
        {"nothing left", 0, 0, {}, {song(1, 7), song(1, 8), song(2, 1), song(2, 2), song(2, 3)}, 0},
    };
    for (const PickCase &c : cases) {
        // Every case starts from the same state: all flags cleared and the queue emptied, so
        // earlier cases never carry over.
        local("UPDATE Songs SET is_analysed=0; DELETE FROM RBox;");
        for (u32 id : c.analysed) analysed(id);
        queue(c.queue);
        // A track of 0 leaves the deck empty.
        fake_player_set_track(DECK_A, c.deckA);
        fake_player_set_track(DECK_B, c.deckB);
        // For "the queue by its order" the sort orders are 5, 2 and 9, so the lowest, 2, picks
        // song(2, 3) even though it was queued second.
        EXPECT_EQ(db_get_next_unanalysed(), c.expected) << c.what;
    }
}

TEST_F(NextSong, TheAnalysedShareCountsDrivesWithAnalysisOnOnly) {
    struct ShareCase {
        const char *what;
        std::vector<u32> analysed;
        float expected;
    };
    const std::vector<ShareCase> cases = {
        {"none analysed", {}, 0.0f},
        {"two of five", {song(1, 7), song(2, 2)}, 0.4f},
        // The song of the drive with analysis off stays unanalysed and does not count.
        {"all on enabled drives", {song(1, 7), song(1, 8), song(2, 1), song(2, 2), song(2, 3)}, 1.0f},
    };
    for (const ShareCase &c : cases) {
        local("UPDATE Songs SET is_analysed=0;");
        for (u32 id : c.analysed) analysed(id);
        EXPECT_FLOAT_EQ(db_percent_analysed(), c.expected) << c.what;
    }
    // With every drive switched off no song counts, and the expected share is then 1.0.
    local("UPDATE Devices SET do_analysis=0;");
    EXPECT_FLOAT_EQ(db_percent_analysed(), 1.0f) << "no songs to count";
}

} // namespace
