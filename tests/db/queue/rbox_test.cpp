// The play queue: changes, positions, deck states, the automatic mix's next two entries, the
// shuffle and sorts, the setlist and the refresh broadcasts.
#include "db/queue/db_rbox.h"
#include "db/records/db_settings.h"
#include "db/drive_env.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using V = std::vector<std::string>;
using dbtest::SongRow;

// Every song in the queue tests sits on this one drive, so a bare local id from 1 to 6 names a
// fixture song.
constexpr u32 kDrive = 2;
// Turns a fixture song's local id into the unique song id that the queue functions and the RBox
// table use.
u32 song(u32 local) {
    return db_make_unique_id(local, kDrive);
}

// Each test starts with six songs on drive 2, decks that are reset, and a message queue, so a test
// can count the queue's refresh broadcasts.
class Rbox : public dbtest::DriveEnv {
  protected:
    // Dispatch is set up once for the whole suite, before SetUp creates any message queue, and is
    // torn down only after every test has run.
    static void SetUpTestSuite() { dispatch_init(); }
    static void TearDownTestSuite() { dispatch_destroy(); }

    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(kDrive);
        // The titles mix upper and lower case. The title sort expected later (bravo, Charlie,
        // Echo, foxtrot) therefore shows that title order ignores case.
        const char *titles[] = {"Delta", "alpha", "Charlie", "bravo", "Echo", "foxtrot"};
        for (u32 i = 0; i < 6; ++i) {
            SongRow row(i + 1, "/s" + std::to_string(i) + ".mp3");
            row.title = titles[i];
            // Artists run from 'Z' for song 1 down to 'U' for song 6, so artist order is the
            // reverse of song order.
            row.artist = std::string(1, static_cast<char>('Z' - i));
            addSong(kDrive, row);
            // Tapped bpm is 130 − 3i, which runs from 130 for song 1 to 115 for song 6. Playtime
            // repeats 100000, 101000 and 102000, so songs 3 and 6 tie at 102000.
            run("UPDATE Songs SET bpm_tapped=" + std::to_string(130 - i * 3) +
                ", playtime=" + std::to_string(100000 + (i % 3) * 1000) +
                " WHERE songid=" + std::to_string(song(i + 1)) + ";");
        }
        // The deck globals and next_sort_id outlive a test, so they are cleared here before the
        // queue under test gets any entries.
        resetDecks();
        queue = q_create("@rbox_test", Q_TYPE_FAST, 256);
        const u16 names[] = {mRefreshScreenData};
        // Only mRefreshScreenData is registered, so refreshes() sees no other message names.
        q_register(queue, names, 1);
    }
    // TearDown reverses SetUp: it unregisters before it destroys the queue, and it clears the deck
    // globals again so the next suite inherits no deck state.
    void TearDown() override {
        const u16 names[] = {mRefreshScreenData};
        q_unregister(queue, names, 1);
        q_destroy(queue);
        resetDecks();
        DriveEnv::TearDown();
    }
    // Clears both decks' entry id, play state and played flag, and sets next_sort_id back to 1,
    // the position of the first entry.
    static void resetDecks() {
        for (int d = 0; d < 2; ++d) {
            db_Deck.rbox_id[d] = 0;
            db_Deck.ply_state[d] = 0;
            db_Deck.played[d] = false;
        }
        next_sort_id = 1;
    }
    // The REFRESH_RBOX broadcasts since the last call.
    int refreshes() {
        // Drains every pending message and checks that each one is an RBox refresh. Tests call it
        // once first to throw away earlier broadcasts, so the next count covers only the step
        // under test.
        int count = 0;
        msg m{};
        // The loop ends once q_get returns a negative value.
        while (q_get(queue, &m, nullptr, 0) >= 0) {
            EXPECT_EQ(msg_get_name(&m), mRefreshScreenData);
            EXPECT_EQ(m.sysex.id, REFRESH_RBOX);
            ++count;
        }
        return count;
    }
    void run(const std::string &sql) const {
        // A fresh connection to the local database runs each statement. Any SQLite error fails the
        // test and prints the statement.
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec(sql), SQLITE_OK) << sql;
    }
    V rows() const {
        // Each row reads "entry id|position|play state", in queue order. Entry id breaks a tie in
        // position.
        return onLocal("SELECT id||'|'||sort_order||'|'||play_state FROM RBox ORDER BY sort_order, id;");
    }
    V songsInOrder() const { return onLocal("SELECT songid FROM RBox ORDER BY sort_order;"); }
    void append(std::initializer_list<u32> locals) {
        // Each append must return a nonzero entry id. Entries are numbered 1, 2, 3… in call order
        // in a fresh queue.
        for (const u32 l : locals) ASSERT_NE(db_append_rbox_entry(song(l)), 0u);
    }

    msgq *queue = nullptr;
};

TEST_F(Rbox, AppendLoadAndPlayGatherPlayingEntriesAtTheTop) {
    append({1, 2, 3});
    ASSERT_EQ(db_set_entry_play_state(song(2), DECK_A, 2, DB_PS_LOADED), DBRC_OK);
    EXPECT_EQ(db_is_rbox_id_in_deck(2), 0u);
    EXPECT_EQ(db_get_current_play_state(DECK_A), static_cast<u32>(DB_PS_LOADED));
    // Throws away the broadcasts from the load, so the check at the next step counts only those
    // caused by playing.
    refreshes();
    ASSERT_EQ(db_set_entry_play_state(song(2), DECK_A, 2, DB_PS_PLAYING), DBRC_OK);
    // Playing moves entry 2 to position 1 with state 2. Entries 1 and 3 shift to positions 2 and
    // 3, and next_sort_id then points at position 2, just after the playing entry.
    EXPECT_EQ(rows(), (V{"2|1|2", "1|2|0", "3|3|0"}));
    EXPECT_TRUE(db_Deck.played[DECK_A].load());
    EXPECT_EQ(next_sort_id.load(), 2u);
    EXPECT_GE(refreshes(), 1);
    ASSERT_EQ(db_set_entry_play_state(song(2), DECK_A, 2, DB_PS_PLAYED), DBRC_OK);
    // Finishing the song keeps entry 2 at the top but sets its state to 3. Position 1 is then the
    // last played position and position 2 the next unloaded one.
    EXPECT_EQ(rows(), (V{"2|1|3", "1|2|0", "3|3|0"}));
    EXPECT_EQ(db_is_rbox_id_in_deck(2), 2u);
    EXPECT_EQ(db_get_last_played_sort(), 1u);
    EXPECT_EQ(db_get_next_unloaded_sort(), 2u);
}

TEST_F(Rbox, UnloadingReturnsTheEntryUnlessBothDecksHoldIt) {
    append({1, 2});
    // The song id is passed as 0, and the entry id (1) alone picks the entry.
    db_set_entry_play_state(0, DECK_A, 1, DB_PS_LOADED);
    db_set_entry_play_state(0, DECK_B, 1, DB_PS_LOADED);
    // Deck B gives the entry back while deck A still holds it, so its state stays 1 (loaded).
    db_set_entry_play_state(0, DECK_B, 1, DB_PS_NOT_LOADED);
    EXPECT_EQ(db_get_entry_playstate(1), 1u) << "deck A still holds it";
    db_set_entry_play_state(0, DECK_A, 1, DB_PS_NOT_LOADED);
    // Once neither deck holds the entry, it returns to state 0 and deck A's entry id is cleared.
    EXPECT_EQ(db_get_entry_playstate(1), 0u);
    EXPECT_EQ(db_Deck.rbox_id[DECK_A].load(), 0);
    EXPECT_EQ(db_set_entry_play_state(0, 2, 1, DB_PS_LOADED), DBRC_DB_ERROR) << "only decks A and B";
    // An entry id that is not in the queue reads as state 255.
    EXPECT_EQ(db_get_entry_playstate(99), 255u);
}

// The queue's changes as cases: what to do to the queue 1..5 (songs 1..5, entries 1..5) and the
// songs in order afterwards.
TEST_F(Rbox, QueueChanges) {
    struct Case {
        const char *name;
        // A captureless lambda, so it converts to a plain function pointer; the change must use
        // only globals.
        void (*change)();
        V songs; // local song ids in queue order
    };
    const Case cases[] = {
        {"prepend with nothing played goes first",
         [] { db_prepend_rbox_entry(song(6)); },
         {"6", "1", "2", "3", "4", "5"}},
        {"insert at 3", [] { db_insert_rbox_entry(nullptr, song(6), 3); }, {"1", "2", "6", "3", "4", "5"}},
        {"move down", [] { db_move_rbox_entry(1, 4, false); }, {"2", "3", "4", "1", "5"}},
        {"move up", [] { db_move_rbox_entry(5, 2, false); }, {"1", "5", "2", "3", "4"}},
        {"move past the end stops at the end",
         [] { db_move_rbox_entry(2, 40, false); },
         {"1", "3", "4", "5", "2"}},
        {"delete closes the gap", [] { db_delete_from_rbox(nullptr, 3); }, {"1", "2", "4", "5"}},
        {"delete of a missing entry",
         [] { EXPECT_EQ(db_delete_from_rbox(nullptr, 77), 1); },
         {"1", "2", "3", "4", "5"}},
        {"move of position 0 is refused",
         [] { EXPECT_EQ(db_move_rbox_entry(2, 0, false), DBRC_DB_ERROR); },
         {"1", "2", "3", "4", "5"}},
        {"clear", [] { db_clear_rbox(nullptr); }, {}},
    };
    // Every case rebuilds entries 1..5 at positions 1..5 with plain SQL, so the cases are
    // independent of each other and of the append code.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM RBox;");
        for (u32 i = 1; i <= 5; ++i)
            run("INSERT INTO RBox (id, sort_order, songid, play_state) VALUES (" + std::to_string(i) + ", " +
                std::to_string(i) + ", " + std::to_string(song(i)) + ", 0);");
        refreshes();
        c.change();
        V expected;
        // Turns the local ids of the case into the unique song ids stored in RBox.
        for (const std::string &l : c.songs) expected.push_back(std::to_string(song(std::stoul(l))));
        EXPECT_EQ(songsInOrder(), expected);
        // Whatever the change did, the positions must afterwards run 1..n with no gap or
        // duplicate. For example, deleting entry 3 leaves positions 1,2,3,4.
        const V positions = onLocal("SELECT sort_order FROM RBox ORDER BY sort_order;");
        for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], std::to_string(i + 1));
    }
}

TEST_F(Rbox, MovesAroundLoadedEntries) {
    append({1, 2, 3, 4});
    // After these three calls, entry 1 is playing on deck A and entry 2 is loaded on deck B, so
    // the first unloaded entry is at position 3.
    db_set_entry_play_state(0, DECK_A, 1, DB_PS_LOADED);
    db_set_entry_play_state(0, DECK_A, 1, DB_PS_PLAYING);
    db_set_entry_play_state(0, DECK_B, 2, DB_PS_LOADED);
    // In front of the first unloaded entry: refused without the flag.
    EXPECT_EQ(db_move_rbox_entry(4, 1, false), DBRC_OK);
    // Entry 4 stays at position 4 even though the call returns DBRC_OK.
    EXPECT_EQ(db_get_rbox_sort_order(4), 4u);
    // A loaded entry stays and its song gets a new entry at the target.
    refreshes();
    // Entry 2 is loaded, so it keeps position 2. A new entry 5 for the same song goes to position
    // 4, and old entry 4 shifts to position 5. All of this raises only one refresh.
    EXPECT_EQ(db_move_rbox_entry(2, 4, false), DBRC_OK);
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(rows(), (V{"1|1|2", "2|2|1", "3|3|0", "5|4|0", "4|5|0"}));
    EXPECT_EQ(db_get_entry_song_id(5), song(2));
    // Its duplicate may go right after the last entry, not further.
    EXPECT_EQ(db_move_rbox_entry(2, 90, false), DBRC_OK);
    // With five entries present, a target of 90 puts the new duplicate, entry 6, at position 6.
    EXPECT_EQ(db_get_rbox_sort_order(6), 6u);
    // The result is a zero-terminated array of every entry id for the song, in the order 2, 5, 6.
    // The caller frees it with free().
    const u32 *ids = db_get_all_rbox_ids_from_song_id(song(2), nullptr);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(
        (V{std::to_string(ids[0]), std::to_string(ids[1]), std::to_string(ids[2]), std::to_string(ids[3])}),
        (V{"2", "5", "6", "0"}));
    std::free(const_cast<u32 *>(ids));
    // A song that is not in the queue still gets an array, holding only the 0 terminator.
    u32 *none = db_get_all_rbox_ids_from_song_id(song(6), nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], 0u);
    std::free(none);
}

TEST_F(Rbox, ClearingIdleEntriesRenumbersEverySurvivor) {
    append({1, 2, 3, 4, 5, 6});
    // States now: entry 1 is played (3), entries 2 and 5 are playing (2), entry 4 is loaded (1),
    // and entries 3 and 6 are idle (0).
    run("UPDATE RBox SET play_state=2 WHERE id IN (2, 5);");
    run("UPDATE RBox SET play_state=1 WHERE id=4;");
    run("UPDATE RBox SET play_state=3 WHERE id=1;");
    refreshes();
    ASSERT_EQ(db_clear_rbox_idle_entries(nullptr), DBRC_OK);
    // Only entries in states 1 and 2 survive, renumbered 1..3 in their old order. Both the played
    // entry and the idle entries are removed.
    EXPECT_EQ(rows(), (V{"2|1|2", "4|2|1", "5|3|2"}));
    // next_sort_id lands one past the three survivors.
    EXPECT_EQ(next_sort_id.load(), 4u);
    EXPECT_EQ(refreshes(), 1);
}

TEST_F(Rbox, DeletingASongsEntriesRemovesEveryOne) {
    append({1, 2, 1, 3, 1});
    refreshes();
    // Song 1 has entries at positions 1, 3 and 5. All three go, and the whole removal raises one
    // refresh.
    EXPECT_EQ(db_delete_track_from_rbox(song(1)), DBRC_OK);
    EXPECT_EQ(songsInOrder(), (V{std::to_string(song(2)), std::to_string(song(3))}));
    EXPECT_EQ(onLocal("SELECT sort_order FROM RBox ORDER BY sort_order;"), (V{"1", "2"}));
    EXPECT_EQ(refreshes(), 1);
}

TEST_F(Rbox, NextTwoUnloaded) {
    u32 e[2];
    u32 s[2];
    EXPECT_EQ(db_get_next_two_unloaded_entries(e, s), 0u) << "empty queue";
    // An empty queue returns 0 and zeroes all four outputs, so callers can read them without
    // checking the return.
    EXPECT_EQ(e[0] | e[1] | s[0] | s[1], 0u);
    append({1, 2, 3});
    next_sort_id = 1;
    // With next_sort_id at 1, the call returns entry 1, gives entry 2 as the one after it, fills
    // in both songs, and moves next_sort_id on by one.
    EXPECT_EQ(db_get_next_two_unloaded_entries(e, s), 1u);
    EXPECT_EQ((V{std::to_string(e[1]), std::to_string(s[0]), std::to_string(s[1])}),
              (V{"2", std::to_string(song(1)), std::to_string(song(2))}));
    EXPECT_EQ(next_sort_id.load(), 2u);
    EXPECT_EQ(db_get_next_two_unloaded_entries(e, s), 2u);
    EXPECT_EQ(e[1], 3u);
    EXPECT_EQ(db_get_next_two_unloaded_entries(e, s), 3u);
    // At the third entry there is no following entry, so e[1] is 0 while the return is still 3.
    EXPECT_EQ(e[1], 0u) << "nothing after the last";
    // Past the count: back to the first unloaded entry.
    db_set_entry_play_state(0, DECK_A, 1, DB_PS_LOADED);
    // next_sort_id is now past the three entries, so the search wraps to entry 2, the first
    // unloaded one, and next_sort_id becomes 3.
    EXPECT_EQ(db_get_next_two_unloaded_entries(e, s), 2u);
    EXPECT_EQ(next_sort_id.load(), 3u);
    // The entry at the position is on deck B: the one after it.
    db_set_entry_play_state(0, DECK_B, 3, DB_PS_LOADED);
    next_sort_id = 3;
    EXPECT_EQ(db_get_next_two_unloaded_entries(e, s), 2u) << "3 is on deck B and last: first unloaded";
    next_sort_id = 2;
    db_set_entry_play_state(0, DECK_B, 2, DB_PS_LOADED);
    // Entry 3 goes back to idle by SQL, so the deck globals still record deck B for the next call.
    run("UPDATE RBox SET play_state=0 WHERE id=3;");
    // Position 2 is held by deck B, so the call skips to entry 3 and returns it with song 3 as the
    // first song.
    EXPECT_EQ(db_get_next_two_unloaded_entries(e, s), 3u);
    EXPECT_EQ(s[0], song(3));
}

TEST_F(Rbox, SortsAndASeededShuffleKeepPlayingEntriesInPlace) {
    append({1, 2, 3, 4, 5, 6});
    // Entries 1 (played) and 2 (playing) must stay at positions 1 and 2 under every order. Only
    // songs 3–6 move.
    run("UPDATE RBox SET play_state=3 WHERE id=1;");
    run("UPDATE RBox SET play_state=2 WHERE id=2;");
    struct Order {
        u32 code;
        V songs; // local ids after the two at the top
    };
    const Order orders[] = {
        {DB_RBOX_TITLE, {"4", "3", "5", "6"}},    // bravo Charlie Echo foxtrot
        {DB_RBOX_ARTIST, {"6", "5", "4", "3"}},   // U V W X
        {DB_RBOX_BPM, {"6", "5", "4", "3"}},      // 115 118 121 124
        {DB_RBOX_DURATION, {"4", "5", "3", "6"}}, // 100000 101000 102000 102000 (title breaks the tie)
    };
    for (const Order &o : orders) {
        SCOPED_TRACE(o.code);
        refreshes();
        ASSERT_EQ(db_rbox_shuffle(o.code), DBRC_OK);
        // Each reorder raises exactly one refresh.
        EXPECT_EQ(refreshes(), 1);
        V expected{std::to_string(song(1)), std::to_string(song(2))};
        for (const std::string &l : o.songs) expected.push_back(std::to_string(song(std::stoul(l))));
        EXPECT_EQ(songsInOrder(), expected);
    }
    // Two seeded shuffles agree; the top stays; positions stay 1..n.
    db_rbox_shuffle(DB_RBOX_TITLE);
    db_rbox_seed_shuffle(7);
    ASSERT_EQ(db_rbox_shuffle(DB_RBOX_SHUFFLED), DBRC_OK);
    const V first = songsInOrder();
    db_rbox_shuffle(DB_RBOX_TITLE);
    db_rbox_seed_shuffle(7);
    db_rbox_shuffle(DB_RBOX_SHUFFLED);
    EXPECT_EQ(songsInOrder(), first);
    EXPECT_EQ(first[0], std::to_string(song(1)));
    EXPECT_EQ(first[1], std::to_string(song(2)));
    EXPECT_EQ(
        onLocal("SELECT group_concat(sort_order) FROM (SELECT sort_order FROM RBox ORDER BY sort_order);"),
        (V{"1,2,3,4,5,6"}));
    // After the reorders, next_sort_id sits at 3, just past the two entries that stayed on top.
    EXPECT_EQ(next_sort_id.load(), 3u);
}

TEST_F(Rbox, SongListInQueueOrder) {
    append({3, 1, 2});
    u32 *songs = nullptr;
    u16 *drives = nullptr;
    // The count is returned, and two arrays in queue order are allocated: song ids and, in step
    // with them, their drive numbers. The caller frees both.
    ASSERT_EQ(db_get_rbox_as_songlist(&songs, &drives), 3u);
    EXPECT_EQ(songs[0], song(3));
    EXPECT_EQ(songs[2], song(2));
    EXPECT_EQ(drives[1], kDrive);
    std::free(songs);
    std::free(drives);
}

TEST_F(Rbox, SetlistSaveStoresPlaylistOne) {
    // An empty queue counts as success but writes no playlist.
    EXPECT_EQ(db_save_rbox_as_playlist(nullptr), DBRC_OK);
    EXPECT_TRUE(onLocal("SELECT id FROM Playlists;").empty()) << "an empty queue saves nothing";
    append({2, 1});
    ASSERT_EQ(db_save_rbox_as_playlist(nullptr), DBRC_OK);
    EXPECT_EQ(onLocal("SELECT id FROM Playlists;"), (V{"1"}));
    // The setlist's songs keep queue order as song_order.
    EXPECT_EQ(onLocal("SELECT songid FROM ListSongs WHERE plistid=1 ORDER BY song_order;"),
              (V{std::to_string(song(2)), std::to_string(song(1))}));
    const V title = onLocal("SELECT title FROM Playlists;");
    ASSERT_EQ(title.size(), 1u);
    // rfind from position 0 checks that the title starts with this prefix. The rest of the title
    // is left unchecked.
    EXPECT_EQ(title[0].rfind("Quilo4 Setlist ", 0), 0u) << title[0];
    // Saved again: the old setlist makes way.
    ASSERT_EQ(db_save_rbox_as_playlist(nullptr), DBRC_OK);
    EXPECT_EQ(onLocal("SELECT COUNT(*) FROM Playlists;"), (V{"1"}));
    // Other playlists but none with id 1: the setlist still becomes id 1.
    run("DELETE FROM ListSongs; DELETE FROM Playlists;");
    run("INSERT INTO Playlists (id, file_path, title) VALUES (5, '', 'Mine');");
    ASSERT_EQ(db_save_rbox_as_playlist(nullptr), DBRC_OK);
    // Playlist 5 stays, and the setlist still takes id 1.
    EXPECT_EQ(onLocal("SELECT id FROM Playlists ORDER BY id;"), (V{"1", "5"}));
}

// The old playlist 1 cannot be deleted (its songs' delete or its own row's delete fails): the
// setlist takes no other id, and playlist 1 stays whole with its songs.
TEST_F(Rbox, SetlistSaveWhoseDeleteFailsTakesNoOtherId) {
    // Each trigger makes one of the two deletes of the old playlist 1 abort: its ListSongs rows or
    // its Playlists row.
    const char *blockers[] = {
        "CREATE TRIGGER keep_songs BEFORE DELETE ON ListSongs WHEN old.plistid=1 BEGIN SELECT RAISE(ABORT, 'kept'); END;",
        "CREATE TRIGGER keep_list BEFORE DELETE ON Playlists WHEN old.id=1 BEGIN SELECT RAISE(ABORT, 'kept'); END;",
    };
    for (const char *blocker : blockers) {
        SCOPED_TRACE(blocker);
        // The loop rebuilds the state fully for each blocker, and drops both triggers first so
        // only one is active at a time.
        run("DROP TRIGGER IF EXISTS keep_songs; DROP TRIGGER IF EXISTS keep_list; DELETE FROM RBox; "
            "DELETE FROM ListSongs; DELETE FROM Playlists;");
        append({2, 1});
        run("INSERT INTO Playlists (id, file_path, title) VALUES (1, '', 'Old set'), (5, '', 'Mine');");
        run("INSERT INTO ListSongs (plistid, songid, song_order) VALUES (1, " + std::to_string(song(3)) + ", 1);");
        run(blocker);
        // The save fails, and the old playlist 1, playlist 5 and the old song of playlist 1 are
        // all left as they were.
        EXPECT_NE(db_save_rbox_as_playlist(nullptr), DBRC_OK);
        EXPECT_EQ(onLocal("SELECT id || '|' || title FROM Playlists ORDER BY id;"), (V{"1|Old set", "5|Mine"}));
        EXPECT_EQ(onLocal("SELECT plistid || '|' || songid || '|' || song_order FROM ListSongs;"),
                  (V{"1|" + std::to_string(song(3)) + "|1"}));
    }
}

TEST_F(Rbox, PlaylistSongsOfListedDrivesGoAfterTheLastEntry) {
    append({1});
    run("INSERT INTO Playlists (id, file_path, title) VALUES (7, '', 'Mix');");
    // The middle song is on drive 9, which the fixture never adds.
    run("INSERT INTO ListSongs (plistid, songid, song_order) VALUES (7, " + std::to_string(song(3)) + ", 1), (7, " +
        std::to_string(db_make_unique_id(1, 9)) + ", 2), (7, " + std::to_string(song(2)) + ", 3);");
    ASSERT_EQ(db_append_plist_to_rbox(7), DBRC_OK);
    // Drive 9 is not listed: its song stays out and leaves no gap.
    EXPECT_EQ(onLocal("SELECT songid || '@' || sort_order FROM RBox ORDER BY sort_order;"),
              (V{std::to_string(song(1)) + "@1", std::to_string(song(3)) + "@2", std::to_string(song(2)) + "@3"}));
}

TEST_F(Rbox, RowOfAnEntryInABrowseList) {
    // Flat cell array, row by row, with a header row first. Data rows are counted from 0: row 0 is
    // id 4, row 1 is id 9, row 2 is id 4 again.
    const char *cells[] = {"ListID", "title", "4", "a", "9", "b", "4", "c"};
    DbList list{};
    list.results = const_cast<char **>(cells);
    list.rows = 3;
    list.cols = 2;
    // Id 4 appears in rows 0 and 2, and the result is row 2.
    EXPECT_EQ(db_get_row_from_entry_id(&list, 4), 2);
    EXPECT_EQ(db_get_row_from_entry_id(&list, 9), 1);
    EXPECT_EQ(db_get_row_from_entry_id(&list, 5), -1);
    // A missing id and a null list both give −1.
    EXPECT_EQ(db_get_row_from_entry_id(nullptr, 4), -1);
}

} // namespace
