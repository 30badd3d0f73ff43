// The library's records: made zero-filled, freed whole (the leak sanitizer checks every type),
// and the growable song lists of playlists.
#include "db/records/db_records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each alloc function gives back a zero-filled record: null texts and lists, zero ids and lengths,
// false flags.
TEST(Records, AreMadeEmpty) {
    DbSongRec *song = db_alloc_song_rec();
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->title, nullptr);
    EXPECT_EQ(song->songID, 0u);
    EXPECT_FALSE(song->is_analysed);
    db_free_song_rec(song);

    DbPlaylistRec *plist = db_alloc_playlist_rec();
    ASSERT_NE(plist, nullptr);
    EXPECT_EQ(plist->songlist, nullptr);
    EXPECT_EQ(plist->devicelist, nullptr);
    EXPECT_EQ(plist->list_length, 0u);
    db_free_plist_rec(plist);

    DbAnalysisRec *analysis = db_alloc_analysis_rec();
    ASSERT_NE(analysis, nullptr);
    for (u32 cursor : analysis->cursors) EXPECT_EQ(cursor, 0u);
    db_free_analysis_rec(analysis);

    DbDevRec *dev = db_alloc_dev_rec();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->name, nullptr);
    // db_free_dev_rec returns null, so a caller can clear its pointer by assigning the result.
    EXPECT_EQ(db_free_dev_rec(dev), nullptr);
}

TEST(Records, AMissingTextReadsEmpty) {
    // A null source still gives an allocated empty string, never a null pointer.
    char *empty = db_alloc_rec_string(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    // The two bytes of the UTF-8 é are copied unchanged.
    char *copy = db_alloc_rec_string("Caf\xC3\xA9");
    EXPECT_STREQ(copy, "Caf\xC3\xA9");
    // db_free_rec_data takes the address of the pointer, so after the free it can set the pointer
    // to null.
    db_free_rec_data(&empty);
    db_free_rec_data(&copy);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(copy, nullptr);
    db_free_rec_data(&copy); // a second free of the cleared pointer is harmless
    db_free_rec_data(nullptr);
}

// Every text of every record is filled: the leak sanitizer reports whatever a free misses.
TEST(Records, FreeEveryTextTheyHold) {
    // Every text field gets an allocation of its own, so a text that db_free_song_rec skips shows
    // up as a leak.
    DbSongRec *song = db_alloc_song_rec();
    for (char **text : {&song->filepath, &song->title, &song->artist, &song->album, &song->genre, &song->format,
                        &song->comments, &song->key, &song->artpath})
        *text = db_alloc_rec_string("text");
    db_free_song_rec(song);

    DbPlaylistRec *plist = db_alloc_playlist_rec();
    plist->name = db_alloc_rec_string("name");
    plist->filepath = db_alloc_rec_string("/mnt/sda1/list.m3u");
    plist->modified = db_alloc_rec_string("2024-01-01");
    // (3u << 22) + 5 is local song 5 of drive 3, so the list's song and device arrays are both
    // allocated.
    db_append_to_songlist(&plist->songlist, &plist->devicelist, &plist->list_length, (3u << 22) + 5);
    db_free_plist_rec(plist);

    DbDevRec *dev = db_alloc_dev_rec();
    for (char **text : {&dev->device_root, &dev->root_folder, &dev->name, &dev->dev_id_str})
        *text = db_alloc_rec_string("text");
    EXPECT_EQ(db_free_dev_rec(dev), nullptr);

    DbAnalysisRec *analysis = db_alloc_analysis_rec();
    for (char **text : {&analysis->hash, &analysis->jt_path, &analysis->preview_path, &analysis->beatgrid_path,
                        &analysis->wave_file_path})
        *text = db_alloc_rec_string("text");
    db_free_analysis_rec(analysis);

    // db_free_rbox_rec gets a zero-filled DbRBoxRec from calloc here.
    auto *entry = static_cast<DbRBoxRec *>(calloc(1, sizeof(DbRBoxRec)));
    db_free_rbox_rec(entry);

    // Null is accepted everywhere.
    db_free_song_rec(nullptr);
    db_free_plist_rec(nullptr);
    db_clear_plist_rec(nullptr);
    EXPECT_EQ(db_free_dev_rec(nullptr), nullptr);
    db_free_analysis_rec(nullptr);
    db_free_rbox_rec(nullptr);
}

TEST(Records, AClearedPlaylistIsReusedWithoutLeaks) {
    DbPlaylistRec *plist = db_alloc_playlist_rec();
    // Rounds 1 to 3 hold 10, 20 and 30 entries, so each round allocates again after the previous
    // clear.
    for (u32 round = 1; round <= 3; ++round) {
        plist->plID = round;
        plist->deviceID = 2;
        plist->name = db_alloc_rec_string("name");
        plist->filepath = db_alloc_rec_string("path");
        plist->modified = db_alloc_rec_string("when");
        plist->modified_u32 = 12345;
        for (u32 i = 0; i < round * 10; ++i)
            db_append_to_songlist(&plist->songlist, &plist->devicelist, &plist->list_length, (2u << 22) + i);
        EXPECT_EQ(plist->list_length, round * 10);
        // After the clear every text and list is freed and every field is zero, so the same record
        // can be filled again.
        db_clear_plist_rec(plist);
        EXPECT_EQ(plist->name, nullptr);
        EXPECT_EQ(plist->filepath, nullptr);
        EXPECT_EQ(plist->modified, nullptr);
        EXPECT_EQ(plist->songlist, nullptr);
        EXPECT_EQ(plist->devicelist, nullptr);
        EXPECT_EQ(plist->list_length, 0u);
        EXPECT_EQ(plist->plID, 0u);
        EXPECT_EQ(plist->deviceID, 0u);
        EXPECT_EQ(plist->modified_u32, 0u);
    }
    db_free_plist_rec(plist);
}

TEST(Records, SongListsGrowAndKeepEveryEntry) {
    u32 *songs = nullptr;
    u16 *devices = nullptr;
    u32 length = 0;
    const u32 count = 100000;
    for (u32 i = 0; i < count; ++i) {
        // The drive goes in the bits above 22, so for i = 8 the id is (1 << 22) + 8 = 4194312, and
        // the append returns that drive, 1.
        const u32 device = i % 7;
        EXPECT_EQ(db_append_to_songlist(&songs, &devices, &length, (device << 22) + i), device);
    }
    // 100000 entries make the arrays grow many times, and every earlier entry must survive each
    // growth.
    ASSERT_EQ(length, count);
    for (u32 i = 0; i < count; ++i) {
        ASSERT_EQ(songs[i], ((i % 7) << 22) + i);
        ASSERT_EQ(devices[i], i % 7);
    }
    // db_free_songlist frees only the song array and clears its pointer; the device array is
    // released with free.
    db_free_songlist(&songs);
    EXPECT_EQ(songs, nullptr);
    free(devices);
    // With no arrays to append to, the call still returns the drive part of the id: 1023 for 1023
    // << 22.
    EXPECT_EQ(db_append_to_songlist(nullptr, nullptr, nullptr, 1023u << 22), 1023);
}

} // namespace
