// Cursor blobs: unset values, the 0 / 0xFFFFFFFF exchange, rebuilds of damaged blobs only, and
// the analysis cursors.
#include "db/drives/db_cursor_store.h"
#include "db/drives/db_cursors.h"
#include "db/drive_env.h"

#include <gtest/gtest.h>

namespace {

using dbtest::kHash;
using dbtest::SongRow;
using V = std::vector<std::string>;

// Each test starts with drive 300 holding song 1, which carries kHash and an analysis, and song 2
// at "/no-analysis.mp3", which has none.
class Cursors : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        addDrive(300);
        SongRow row(1);
        row.hash = kHash;
        addSong(300, row);
        addAnalysis(300, kHash);
        addSong(300, SongRow(2, "/no-analysis.mp3"));
    }
    // Global ids put the drive above the 22-bit local id. For example, song 1 on drive 300 is 300
    // × 4194304 + 1 = 1258291201.
    const u32 song = db_make_unique_id(1, 300);
    const u32 plain = db_make_unique_id(2, 300);
    // Returns the raw triggers blob of song 1 as uppercase hex. A full 40-byte blob gives 80
    // characters, 8 for each of its ten slots.
    std::string triggersHex() const { return onDrive(300, "SELECT hex(triggers) FROM Songs WHERE songid=1;").at(0); }
};

// The 7 placed in value beforehand shows the call overwrites it. A never-written slot reads
// 0xFFFFFFFF, and slots 0 to 9 exist. Index 10 lies past the ten slots, so it reports
// DBRC_NOT_ENOUGH_DATA instead.
TEST_F(Cursors, NeverWrittenReadsUnset) {
    for (u32 index = 0; index < 10; ++index) {
        u32 value = 7;
        ASSERT_EQ(db_get_cursor(&value, index, song), DBRC_OK) << index;
        EXPECT_EQ(value, 0xFFFFFFFFu) << index;
    }
    u32 all[8] = {}, gain = 0;
    ASSERT_EQ(db_get_all_cursors(all, &gain, song), DBRC_OK);
    for (const u32 value : all) EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(gain, 90u);
    u32 index10 = 0;
    EXPECT_EQ(db_get_cursor(&index10, 10, song), DBRC_NOT_ENOUGH_DATA);
}

// Both 0 and 0xFFFFFFFF come back as written, because the swap between them is applied on store
// and undone on read. Indices 8 and 9 lie past the eight that db_get_all_cursors returns, yet
// still round-trip.
TEST_F(Cursors, ValuesRoundTripIncludingZero) {
    const u32 values[] = {0, 1, 0xFFFFFFFF, 44100, 0x7FFFFFFF};
    for (const u32 index : {0u, 3u, 7u, 8u, 9u}) {
        for (const u32 v : values) {
            u32 written = v;
            ASSERT_EQ(db_set_cursor(&written, index, song), DBRC_OK);
            u32 read = 12345;
            ASSERT_EQ(db_get_cursor(&read, index, song), DBRC_OK);
            EXPECT_EQ(read, v) << "index " << index;
        }
    }
    // Stored little-endian, 0 as 0xFFFFFFFF and the reverse.
    u32 zero = 0;
    ASSERT_EQ(db_set_cursor(&zero, 0, song), DBRC_OK);
    EXPECT_EQ(zero, 0xFFFFFFFFu) << "the caller's value is turned into its stored form";
    // Slot 0 now holds FFFFFFFF, the stored form of 0. Slot 1 holds 0x01020304 little-endian as 04
    // 03 02 01, so the first 16 hex characters are FFFFFFFF04030201.
    u32 cue = 0x01020304;
    ASSERT_EQ(db_set_cursor(&cue, 1, song), DBRC_OK);
    EXPECT_EQ(triggersHex().substr(0, 16), "FFFFFFFF04030201");
}

// db_set_user_cursors writes slots 0 to 3 and the gain, and leaves slot 4 unset. A cleared slot
// reads 0, whereas a never-written slot reads 0xFFFFFFFF.
TEST_F(Cursors, UserCursorsAndGain) {
    u32 four[4] = {100, 0, 300, 400};
    ASSERT_EQ(db_set_user_cursors(four, 55, song), DBRC_OK);
    u32 all[8] = {}, gain = 0;
    ASSERT_EQ(db_get_all_cursors(all, &gain, song), DBRC_OK);
    EXPECT_EQ(all[0], 100u);
    EXPECT_EQ(all[1], 0u);
    EXPECT_EQ(all[3], 400u);
    EXPECT_EQ(all[4], 0xFFFFFFFFu);
    EXPECT_EQ(gain, 55u);
    u32 eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(db_set_all_cursors(eight, song), DBRC_OK);
    ASSERT_EQ(db_get_user_cursors(all, song), DBRC_OK);
    EXPECT_EQ(all[7], 8u);
    ASSERT_EQ(db_clear_cursor(7, song), DBRC_OK);
    u32 value = 1;
    ASSERT_EQ(db_get_cursor(&value, 7, song), DBRC_OK);
    EXPECT_EQ(value, 0u);
}

TEST_F(Cursors, DamagedBlobsAreRebuiltOthersKept) {
    // The three damages are a blob one byte short of 40, NULL, and 40 characters of text. Each
    // read still succeeds and returns all slots unset. It also rewrites the row as 40 zero bytes,
    // which is 80 hex zeros.
    for (const char *damage : {"zeroblob(39)", "NULL", "'forty characters of text, not a blob..'"}) {
        dbtest::Connection(ddbOf(300)).exec(std::string("UPDATE Songs SET triggers=") + damage + " WHERE songid=1;");
        u32 all[8] = {};
        {
            // Captures the messages the rebuild prints, so they stay out of the test log.
            dbtest::Output quiet;
            ASSERT_EQ(db_get_user_cursors(all, song), DBRC_OK) << damage;
        }
        for (const u32 value : all) EXPECT_EQ(value, 0xFFFFFFFFu) << damage;
        EXPECT_EQ(triggersHex(), std::string(80, '0')) << damage;
    }
    // A drive locked by another writer: the read fails and the stored cursors stay.
    u32 cue = 4242;
    ASSERT_EQ(db_set_cursor(&cue, 0, song), DBRC_OK);
    const std::string before = triggersHex();
    // Another connection holding an exclusive lock makes both the read and the write fail. After
    // the lock is released, the blob and cursor 0 are exactly as before, so a failed read rebuilds
    // nothing.
    dbtest::Connection locker(ddbOf(300));
    ASSERT_EQ(locker.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    u32 all[8] = {};
    {
        dbtest::Output quiet;
        EXPECT_NE(db_get_user_cursors(all, song), DBRC_OK);
        u32 value = 1;
        EXPECT_NE(db_set_cursor(&value, 2, song), DBRC_OK);
    }
    ASSERT_EQ(locker.exec("COMMIT;"), SQLITE_OK);
    EXPECT_EQ(triggersHex(), before);
    u32 read = 0;
    ASSERT_EQ(db_get_cursor(&read, 0, song), DBRC_OK);
    EXPECT_EQ(read, 4242u);
}

// Several cursors and the gain stored together: the bytes of the blob and the gain as the row
// holds them after each store.
TEST_F(Cursors, StoresOfSeveralCursorsAndTheGain) {
    // Hex of one slot in its stored unset form. Writing 0xFFFFFFFF to a slot also leaves this, as
    // the "hot cue 2 cleared" step shows.
    const std::string unset = "00000000";
    // Each change is an index and a value, written little-endian. For example, 347155 = 0x54C13
    // becomes 134C0500, and 3923 = 0xF53 becomes 530F0000. A gain of -1 passes a null pointer, so
    // volume_adj keeps its last value. After a damaged or NULL blob, only the listed slots are set
    // and the rest of the 40 bytes are zero.
    struct Step {
        const char *what;
        const char *before; // SQL for the row's triggers first, or null
        std::vector<DbCursorChange> changes;
        int gain; // -1: none given
        std::string hex, volume;
    } steps[] = {
        {"a loop", nullptr, {{5, 1}, {6, 347155}, {7, 529200}}, -1,
         unset + unset + unset + unset + unset + "01000000" + "134C0500" + "30130800" + unset + unset, "90"},
        {"cue point 0, hot cue 2 and the gain", nullptr, {{0, 0}, {2, 3923}}, 210,
         "FFFFFFFF" + unset + "530F0000" + unset + unset + "01000000" + "134C0500" + "30130800" + unset + unset,
         "210"},
        {"hot cue 2 cleared, the gain as it is", nullptr, {{2, 0xFFFFFFFF}}, 210,
         "FFFFFFFF" + unset + unset + unset + unset + "01000000" + "134C0500" + "30130800" + unset + unset, "210"},
        {"the gain alone", nullptr, {}, 195,
         "FFFFFFFF" + unset + unset + unset + unset + "01000000" + "134C0500" + "30130800" + unset + unset, "195"},
        {"into a damaged blob: only these set", "UPDATE Songs SET triggers=zeroblob(12) WHERE songid=1;",
         {{1, 2460}}, -1, unset + "9C090000" + std::string(64, '0'), "195"},
        {"into NULL", "UPDATE Songs SET triggers=NULL WHERE songid=1;", {{3, 7}}, 200,
         unset + unset + unset + "07000000" + std::string(48, '0'), "200"},
    };
    for (const Step &st : steps) {
        if (st.before != nullptr) {
            ASSERT_EQ(dbtest::Connection(ddbOf(300)).exec(st.before), SQLITE_OK) << st.what;
        }
        // For -1 this cast gives 0xFFFFFFFF, but that value is never passed because the pointer is
        // null then.
        const u32 gain = static_cast<u32>(st.gain);
        {
            dbtest::Output quiet;
            ASSERT_EQ(db_store_cursors(song, st.changes.data(), static_cast<int>(st.changes.size()),
                                       st.gain < 0 ? nullptr : &gain),
                      DBRC_OK)
                << st.what;
        }
        EXPECT_EQ(triggersHex(), st.hex) << st.what;
        EXPECT_EQ(onDrive(300, "SELECT volume_adj FROM Songs WHERE songid=1;").at(0), st.volume) << st.what;
    }
    // What no store may do: an index past the loop, a song the drive does not hold, a drive that
    // is busy with another writer. Nothing changes.
    const std::string before = triggersHex();
    // db_store_cursors refuses index 8, although db_set_cursor accepts 8 and 9.
    const DbCursorChange past{8, 5};
    EXPECT_EQ(db_store_cursors(song, &past, 1, nullptr), DBRC_DB_ERROR);
    const DbCursorChange cue{0, 5};
    EXPECT_EQ(db_store_cursors(db_make_unique_id(9, 300), &cue, 1, nullptr), DBRC_DB_NOT_FOUND);
    EXPECT_EQ(db_store_cursors(db_make_unique_id(1, 301), &cue, 1, nullptr), DBRC_DB_NOT_FOUND);
    // While another connection holds the write lock, the whole store fails. Neither the cursor nor
    // the gain of 222 is written, so volume_adj stays 200.
    dbtest::Connection locker(ddbOf(300));
    ASSERT_EQ(locker.exec("BEGIN IMMEDIATE;"), SQLITE_OK);
    {
        dbtest::Output quiet;
        const u32 gain = 222;
        EXPECT_NE(db_store_cursors(song, &cue, 1, &gain), DBRC_OK);
    }
    ASSERT_EQ(locker.exec("COMMIT;"), SQLITE_OK);
    EXPECT_EQ(triggersHex(), before);
    EXPECT_EQ(onDrive(300, "SELECT volume_adj FROM Songs WHERE songid=1;").at(0), "200");
}

// Song 2 has no analysis, so reading or writing any slot reports DBRC_DB_NOT_FOUND. Local id 0 and
// the unknown drive 301 report the same. A missing song 9 on drive 300 only has to fail.
TEST_F(Cursors, SongsWithoutAnAnalysisOrADrive) {
    u32 value = 0;
    for (const u32 index : {0u, 5u, 9u}) EXPECT_EQ(db_get_cursor(&value, index, plain), DBRC_DB_NOT_FOUND) << index;
    value = 5;
    EXPECT_EQ(db_set_cursor(&value, 9, plain), DBRC_DB_NOT_FOUND);
    u32 all[8] = {};
    EXPECT_EQ(db_get_user_cursors(all, db_make_unique_id(0, 300)), DBRC_DB_NOT_FOUND);
    EXPECT_EQ(db_get_user_cursors(all, db_make_unique_id(1, 301)), DBRC_DB_NOT_FOUND);
    dbtest::Output quiet;
    EXPECT_NE(db_get_user_cursors(all, db_make_unique_id(9, 300)), DBRC_OK) << "no such song";
}

} // namespace
