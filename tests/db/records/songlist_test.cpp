// Reading a playlist's song list from the blobs of a drive database.
#include "db/records/db_records.h"
#include "db/db_test_support.h"

#include "orvsys/lebytes.h"

namespace {

// Writes each id as 4 little-endian bytes, the layout of a playlist's songs blob.
std::vector<u8> songsBlob(const std::vector<u32> &ids) {
    std::vector<u8> blob(ids.size() * 4);
    for (std::size_t i = 0; i < ids.size(); ++i) orv::putLE32(blob.data() + 4 * i, ids[i]);
    return blob;
}

// Writes each drive as 2 little-endian bytes, the layout of the devices blob.
std::vector<u8> devicesBlob(const std::vector<u16> &ids) {
    std::vector<u8> blob(ids.size() * 2);
    for (std::size_t i = 0; i < ids.size(); ++i) orv::putLE16(blob.data() + 2 * i, ids[i]);
    return blob;
}

class SongList : public testing::Test {
  protected:
    void SetUp() override {
        // The test's own connection gets a Playlists table that store() fills row by row.
        ASSERT_EQ(db.exec("CREATE TABLE Playlists (id INTEGER PRIMARY KEY, file_path TEXT, title TEXT, "
                          "regen_confirm INTEGER, modified TEXT, modified_u32 INTEGER, songs BLOB, devices BLOB);"),
                  SQLITE_OK);
        rec = db_alloc_playlist_rec();
    }
    // db_free_plist_rec frees whatever list a case leaves in the record.
    void TearDown() override { db_free_plist_rec(rec); }

    // Stores a row whose blobs are the given bytes (null: a NULL value).
    void store(u32 id, const std::vector<u8> *songs, const std::vector<u8> *devices) {
        sqlite3_stmt *stmt = nullptr;
        // INSERT OR REPLACE lets a case store the same id again, as TheShorterBlobDecidesTheLength
        // does with id 2.
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), "INSERT OR REPLACE INTO Playlists (id, songs, devices) VALUES (?1, ?2, ?3);",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int64(stmt, 1, id);
        // A parameter left unbound stays NULL, which is how a null pointer stores a NULL column;
        // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns.
        if (songs) sqlite3_bind_blob(stmt, 2, songs->data(), static_cast<int>(songs->size()), SQLITE_TRANSIENT);
        if (devices) sqlite3_bind_blob(stmt, 3, devices->data(), static_cast<int>(devices->size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }
    void store(u32 id, const std::vector<u8> &songs, const std::vector<u8> &devices) { store(id, &songs, &devices); }

    // Copies list_length entries into a vector, so a whole list is compared in one check.
    std::vector<u32> songs() const { return {rec->songlist, rec->songlist + rec->list_length}; }
    std::vector<u16> devices() const { return {rec->devicelist, rec->devicelist + rec->list_length}; }
    // An empty list has no arrays at all: both pointers null and the length zero.
    void expectEmpty() const {
        EXPECT_EQ(rec->list_length, 0u);
        EXPECT_EQ(rec->songlist, nullptr);
        EXPECT_EQ(rec->devicelist, nullptr);
    }

    dbtest::Connection db;
    DbPlaylistRec *rec = nullptr;
};

TEST_F(SongList, EntriesBecomeGlobalSongIds) {
    // Local song 5 on drive 3 becomes (3 << 22) + 5 = 12582917, and song 7 on drive 4 becomes (4
    // << 22) + 7 = 16777223.
    store(1, songsBlob({5, 7}), devicesBlob({3, 4}));
    db_read_ddb_songlist(db.get(), 1, rec);
    EXPECT_EQ(songs(), (std::vector<u32>{12582917, 16777223}));
    EXPECT_EQ(devices(), (std::vector<u16>{3, 4}));
}

TEST_F(SongList, FourZeroBytesAreAnEmptyPlaylist) {
    // Arrays held before are freed, not kept.
    db_append_to_songlist(&rec->songlist, &rec->devicelist, &rec->list_length, 9);
    // A songs blob of one zero value stands for an empty playlist; the devices blob is empty.
    store(1, songsBlob({0}), {});
    testing::internal::CaptureStdout();
    db_read_ddb_songlist(db.get(), 1, rec);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the empty form needs no devices blob";
    expectEmpty();
}

// The list takes min(songs bytes / 4, devices bytes / 2) entries, and partial entries at the end
// are dropped.
TEST_F(SongList, TheShorterBlobDecidesTheLength) {
    struct Case {
        std::vector<u8> songs, devices;
        std::vector<u32> expected;
    };
    // 11 bytes hold two whole song ids, so with three drives this case reads two entries of drive
    // 0.
    std::vector<u8> cutSongs = songsBlob({1, 2, 3});
    cutSongs.pop_back();
    // 3 bytes hold one whole drive, so the list that goes with it has one entry.
    std::vector<u8> cutDevices = devicesBlob({1, 1});
    cutDevices.pop_back();
    const Case cases[] = {
        {songsBlob({1, 2, 3}), devicesBlob({1}), {(1u << 22) + 1}},
        {songsBlob({1}), devicesBlob({2, 2, 2}), {(2u << 22) + 1}},
        {cutSongs, devicesBlob({0, 0, 0}), {1, 2}},
        {songsBlob({1, 2}), cutDevices, {(1u << 22) + 1}},
        {songsBlob({1, 2}), {}, {}},
        {{}, devicesBlob({1}), {}},
        {songsBlob({7}), devicesBlob({1}), {(1u << 22) + 7}}, // one entry that is not 0
        // A local id wider than 22 bits cannot spill into the drive's bits.
        {songsBlob({0xFFFFFFFF}), devicesBlob({5}), {(5u << 22) + 0x3FFFFF}},
    };
    for (const Case &c : cases) {
        store(2, c.songs, c.devices);
        db_read_ddb_songlist(db.get(), 2, rec);
        // Each case is stored under id 2 over the row of the case before it, and read into the
        // same record.
        EXPECT_EQ(songs(), c.expected) << c.songs.size() << " and " << c.devices.size() << " bytes";
        if (c.expected.empty()) expectEmpty();
    }
}

TEST_F(SongList, ABlobThatCannotBeReadGivesAnEmptyList) {
    const std::vector<u8> two = songsBlob({1, 2}), twoDevices = devicesBlob({1, 1});
    store(3, nullptr, &twoDevices);
    store(4, &two, nullptr);
    for (u32 id : {3u, 4u, 99u}) {
        // A fresh entry goes in each round, so an empty list afterwards shows that every failure
        // frees what was held.
        db_append_to_songlist(&rec->songlist, &rec->devicelist, &rec->list_length, 9);
        testing::internal::CaptureStdout();
        db_read_ddb_songlist(db.get(), id, rec);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("DB: Error -- could not open songlist blob: "),
                  std::string::npos);
        expectEmpty();
    }
    // A text value is read as its bytes.
    ASSERT_EQ(db.exec("INSERT INTO Playlists (id, songs, devices) VALUES (5, 'abcd', 'ab');"), SQLITE_OK);
    db_read_ddb_songlist(db.get(), 5, rec);
    EXPECT_EQ(rec->list_length, 1u);
    // A null connection empties the record, and a null record is accepted without effect.
    db_read_ddb_songlist(nullptr, 1, rec);
    expectEmpty();
    db_read_ddb_songlist(db.get(), 1, nullptr);
}

// A list longer than the connection's length limit is not read: no entry of it is taken, and
// nothing of its size is allocated.
TEST_F(SongList, AListLongerThanTheConnectionReadsGivesAnEmptyList) {
    // Row 7's songs blob of 1004 bytes is over the limit set below, and row 8's 1000 bytes are
    // exactly at it, which makes 250 entries.
    ASSERT_EQ(db.exec("INSERT INTO Playlists (id, songs, devices) VALUES (7, zeroblob(1004), zeroblob(502)), "
                      "(8, zeroblob(1000), zeroblob(500));"),
              SQLITE_OK);
    // The limit is set after the insert, so only the read meets it.
    sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, 1000);
    testing::internal::CaptureStdout();
    db_read_ddb_songlist(db.get(), 7, rec);
    // 18 is SQLite's result code SQLITE_TOOBIG.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "BLOB READ FAILED.  RC = 18\n");
    expectEmpty();
    db_read_ddb_songlist(db.get(), 8, rec);
    EXPECT_EQ(rec->list_length, 250u) << "a list at the limit is read";
}

TEST_F(SongList, ListsReadFromBlobsGrowByAppending) {
    std::vector<u32> local(40);
    for (u32 i = 0; i < local.size(); ++i) local[i] = i + 1;
    store(6, songsBlob(local), devicesBlob(std::vector<u16>(local.size(), 1)));
    db_read_ddb_songlist(db.get(), 6, rec);
    ASSERT_EQ(rec->list_length, 40u);
    for (u32 i = 0; i < 100; ++i)
        db_append_to_songlist(&rec->songlist, &rec->devicelist, &rec->list_length, (2u << 22) + i);
    ASSERT_EQ(rec->list_length, 140u);
    // Entry 39 is the last one from the blob: local song 40 on drive 1.
    EXPECT_EQ(rec->songlist[39], (1u << 22) + 40);
    EXPECT_EQ(rec->songlist[139], (2u << 22) + 99);
    EXPECT_EQ(rec->devicelist[139], 2);
}

} // namespace
