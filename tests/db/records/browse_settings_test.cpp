// Browse pages, song positions, counts, the settings store and the drive lists.
#include "db/browse/db_browse.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_lookup.h"
#include "db/records/db_settings.h"
#include "db/drive_env.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using dbtest::SongRow;
using V = std::vector<std::string>;

// The cells of the first rows x cols texts of the browse page.
V pageCells(int cells) {
    // The browse page holds NUL-terminated texts one after another. Each step skips past a text's
    // terminator to the next cell.
    V out;
    const char *at = db_lcd_browse_page;
    for (int i = 0; i < cells; ++i) {
        out.emplace_back(at);
        at += std::strlen(at) + 1;
    }
    return out;
}

TEST(BrowsePageFill, AWindowLargerThanThePageIsCutAtAWholeRow) {
    // Row 2 has a null title. The page stores it as an empty text, so the row still has two cells.
    const char *cells[] = {"ListID", "title", "1", "Abc", "2", nullptr, "3", "Longer title"};
    DbList list{};
    list.results = const_cast<char **>(cells);
    list.rows = 3;
    list.cols = 2;
    char page[32];
    std::memset(page, 'x', sizeof page);
    // The three rows need 6 + 3 + 15 = 24 bytes, which fits in 32. The return value is the number
    // of rows written.
    EXPECT_EQ(db_fill_browse_page(&list, page, sizeof page), 3u);
    EXPECT_EQ(std::string(page, 9), std::string("1\0Abc\0" "2\0\0", 9));
    // Room for two rows and part of the third: two rows, nothing of the third.
    std::memset(page, 'x', sizeof page);
    // A 12-byte limit holds the first two rows (9 bytes), but not the third row's 15. That row is
    // left out whole, so byte 9 keeps its 'x'.
    EXPECT_EQ(db_fill_browse_page(&list, page, 12), 2u);
    EXPECT_EQ(page[8], '\0');
    EXPECT_EQ(page[9], 'x');
    // The first row alone needs 6 bytes, so a 5-byte page holds no rows.
    EXPECT_EQ(db_fill_browse_page(&list, page, 5), 0u);
    EXPECT_EQ(db_fill_browse_page(nullptr, page, sizeof page), 0u);
}

class Browse : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        // The browse tests use one drive, numbered 2 and named "Stick", with five songs.
        addDrive(2, "Stick");
        // Case and accents differ among the titles, so the sort checks below cover both.
        const char *titles[] = {"Zebra", "apple", "Émile", "Banana", "émile"};
        for (u32 i = 0; i < 5; ++i) {
            SongRow row(i + 1, "/s" + std::to_string(i) + ".mp3");
            row.title = titles[i];
            addSong(2, row);
        }
    }
};

TEST_F(Browse, PagesFollowTheOrderFromTheFirstRow) {
    u32 rows = 0;
    // The call asks for up to 2 rows from offset 0, and rows reports how many rows were written.
    ASSERT_EQ(db_get_song_bucket(DB_SORT_TITLE, 2, 0, &rows), DBRC_OK);
    EXPECT_EQ(rows, 2u);
    const V first = pageCells(12);
    ASSERT_EQ(db_get_song_bucket(DB_SORT_TITLE, 2, 1, &rows), DBRC_OK);
    EXPECT_EQ(pageCells(12), first) << "offsets 0 and 1 both start at the first row";
    EXPECT_EQ(first[1], "apple");
    // Each row here has six cells, so cell 7 is the second row's title. apple comes before Banana,
    // so case is ignored.
    EXPECT_EQ(first[7], "Banana");
    ASSERT_EQ(db_get_song_bucket(DB_SORT_TITLE_DESC, 10, 1, &rows), DBRC_OK);
    EXPECT_EQ(rows, 5u);
    EXPECT_EQ(pageCells(2)[1], "Zebra");
    ASSERT_EQ(db_get_song_bucket(DB_SORT_ALBUM, 10, 5, &rows), DBRC_OK);
    // An album page at offset 5 holds only the fifth song, whose fourth cell reads "Album".
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(pageCells(4)[3], "Album");
    // An offset past the end still returns DBRC_OK, with no rows.
    ASSERT_EQ(db_get_song_bucket(DB_SORT_TITLE, 10, 0xFFFFFFFF, &rows), DBRC_OK);
    EXPECT_EQ(rows, 0u);
}

TEST_F(Browse, PositionIsTheRowThePageShows) {
    // Checks all 14 sort orders (0–13) against all five songs. The position each song gets, used
    // as a one-row offset, must show that song's id, and the older position lookup must give the
    // same number.
    for (u32 order = 0; order < 14; ++order) {
        for (u32 local = 1; local <= 5; ++local) {
            u32 pos = 0;
            ASSERT_EQ(db_get_songid_pos(order, db_make_unique_id(local, 2), &pos), DBRC_OK)
                << "order " << order << " song " << local;
            u32 rows = 0;
            ASSERT_EQ(db_get_song_bucket(order, 1, pos, &rows), DBRC_OK);
            ASSERT_EQ(rows, 1u);
            EXPECT_EQ(pageCells(1)[0], std::to_string(db_make_unique_id(local, 2))) << "order " << order;
            u32 counted = 0;
            ASSERT_EQ(db_get_songid_pos_old(order, db_make_unique_id(local, 2), &counted), DBRC_OK);
            EXPECT_EQ(counted, pos) << "order " << order;
        }
    }
    u32 pos = 9;
    EXPECT_EQ(db_get_songid_pos(DB_SORT_TITLE, db_make_unique_id(9, 2), &pos), DBRC_NOT_ENOUGH_DATA);
    // An unknown song fails and still sets the position to 1.
    EXPECT_EQ(pos, 1u);
    pos = 9;
    // Order 14 is one past the last order checked above and is rejected the same way.
    EXPECT_EQ(db_get_songid_pos(14, db_make_unique_id(1, 2), &pos), DBRC_NOT_ENOUGH_DATA);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(db_get_songid_pos(DB_SORT_TITLE, 0, &pos), DBRC_NOT_ENOUGH_DATA);
}

TEST_F(Browse, PlaylistPagesAndCounts) {
    dbtest::Connection(ldbPath()).exec(
        "INSERT INTO Playlists (id, file_path, title, modified, modified_u32) VALUES (1, '', 'Set list', 'm1', 5), "
        "(8388611, '/x.m3u', 'Alpha', 'm2', 9);"
        "INSERT INTO ListSongs (plistid, songid, song_order) VALUES (8388611, 8388609, 1), (8388611, 8388610, 2);"
        "UPDATE Config SET value='DJ Ö' WHERE id=1;");
    u32 rows = 0;
    ASSERT_EQ(db_get_song_bucket(DB_SORT_PLISTS_NAME, 10, 1, &rows), DBRC_OK);
    EXPECT_EQ(rows, 2u);
    // The page is sorted by name. Each row holds id, title, a third text and the modified text.
    // For playlist 1 the third text is the Config id-1 value, "DJ Ö", and for the other playlist
    // it is the drive name.
    EXPECT_EQ(pageCells(8), (V{"8388611", "Alpha", "Stick", "m2", "1", "Set list", "DJ Ö", "m1"}));
    ASSERT_EQ(db_get_song_bucket(DB_SORT_PLISTS_DATE_DESC, 10, 1, &rows), DBRC_OK);
    EXPECT_EQ(pageCells(5), (V{"8388611", "Alpha", "Stick", "m2", "9"}));
    ASSERT_EQ(db_get_plist_songs_bucket(DB_SORT_PLIST_SONGS_DESC, 10, 1, "8388611", &rows), DBRC_OK);
    EXPECT_EQ(rows, 2u);
    // Playlist songs in descending song_order, so the song with order 2 comes first.
    EXPECT_EQ(pageCells(2), (V{"8388610", "2"}));
    EXPECT_EQ(db_get_plist_songs_bucket(DB_SORT_TITLE, 10, 1, "8388611"), DBRC_NOT_ENOUGH_DATA);
    // A playlist id that is not plain digits is refused, like a song sort order given where a
    // playlist-song order is expected.
    EXPECT_EQ(db_get_plist_songs_bucket(DB_SORT_PLIST_SONGS, 10, 1, "1; DROP TABLE Songs"), DBRC_NOT_ENOUGH_DATA);
    EXPECT_EQ(db_get_song_count(), 5u);
    EXPECT_EQ(db_get_plist_count(), 2u);
    EXPECT_EQ(db_get_plist_songs_count(8388611), 2u);
    EXPECT_EQ(db_get_rbox_count(), 0u);
    EXPECT_EQ(db_get_session_count(), 0u);
}

// On a drive that tells case apart two songs may differ only in case: the path as written picks
// its own song, and case is ignored only when no song has that path.
TEST(SongIdOnDrive, ExactPathBeforeOneThatDiffersInCase) {
    // A hand-built Songs table with a unique, case-sensitive path column and a separate NOCASE
    // index.
    dbtest::Connection ddb;
    ASSERT_EQ(ddb.exec("CREATE TABLE Songs (songid INTEGER PRIMARY KEY, file_path TEXT UNIQUE);"
                       "CREATE INDEX Songs_file_path_nocase ON Songs (file_path COLLATE NOCASE);"
                       "INSERT INTO Songs VALUES (1, '/track.wav'), (2, '/Track.wav'), (3, '/Only.wav'), "
                       "(5, '/Twice.wav'), (4, '/TWICE.wav');"),
              SQLITE_OK);
    const struct {
        const char *path;
        u32 expected;
    } cases[] = {
        {"/Track.wav", 2}, {"/track.wav", 1}, {"/TRACK.wav", 1}, // no exact path: the first by id
        {"/only.WAV", 3},  {"/twice.wav", 4}, {"/none.wav", 0},  {"/Only.wav", 3},
    };
    // An empty root is passed, so each path is matched exactly as written.
    for (const auto &c : cases) EXPECT_EQ(db_get_song_id_on_con(ddb.get(), "", c.path), c.expected) << c.path;
}

TEST_F(Browse, SongIdsByPath) {
    // The absolute path below is read relative to this mount root.
    setenv("DECKHOST_MOUNT_ROOT", "/mnt/", 1);
    // s3.mp3 is the fourth fixture song, so its local id is 4.
    EXPECT_EQ(db_get_song_id_from_abs_filename("/mnt/sda1/s3.mp3"), db_make_unique_id(4, 2));
    EXPECT_EQ(db_get_song_id_from_abs_filename("/mnt/sda1/none.mp3"), 0u);
    // Through db_get_song_id with true, the upper-case path finds nothing. db_get_song_id_on_con,
    // on the same drive database, falls back to the case-insensitive match and gives local id 2.
    EXPECT_EQ(db_get_song_id(ddbOf(2).c_str(), rootOf(2).c_str(), (rootOf(2).string() + "/S1.MP3").c_str(), true), 0u);
    EXPECT_EQ(db_get_song_id(ddbOf(2).c_str(), rootOf(2).c_str(), "1.mp3", false), 2u);
    dbtest::Connection ddb(ddbOf(2));
    EXPECT_EQ(db_get_song_id_on_con(ddb.get(), rootOf(2).c_str(), (rootOf(2).string() + "/S1.MP3").c_str()), 2u);
    // The next id is one past the largest songid (5). An empty Videos table starts at 1.
    EXPECT_EQ(db_get_next_id(ddb.get(), "songid", "Songs"), 6u);
    EXPECT_EQ(db_get_next_id(ddb.get(), "id", "Videos"), 1u);
    EXPECT_EQ(db_get_track_num(db_make_unique_id(1, 2)), 7u);
    EXPECT_EQ(db_read_ldb_st_column_u32(nullptr, "playtime", db_make_unique_id(1, 2)), 200000u);
    // A column name that is not a plain column reads as 0 instead of running as SQL.
    EXPECT_EQ(db_read_ldb_st_column_u32(nullptr, "1; DROP TABLE Songs", db_make_unique_id(1, 2)), 0u);
    // The string comes back allocated, and the caller frees it.
    char *title = db_read_ldb_st_column_string(nullptr, "title", db_make_unique_id(1, 2));
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "Zebra");
    std::free(title);
    // The variable is removed so later tests do not see this mount root.
    unsetenv("DECKHOST_MOUNT_ROOT");
}

class Settings : public dbtest::DriveEnv {};

TEST_F(Settings, RangesAndUnreadSettings) {
    // A setting that was never stored reads as 0xFFFF. Screen brightness reads 200 here.
    EXPECT_EQ(db_get_setting(SETTING_TOUCH_BEHAVIOUR), 0xFFFFu);
    EXPECT_EQ(db_get_setting(SETTING_SCREEN_BRIGHTNESS), 200u);
    {
        dbtest::Output out;
        // Out-of-range values still return 0. They are only logged, and the stored value stays
        // unchanged.
        EXPECT_EQ(db_save_setting(SETTING_MIDI_CHANNEL, 16), 0);
        EXPECT_EQ(db_save_setting(SETTING_MIDI_CHANNEL, -1), 0);
        EXPECT_EQ(db_save_setting(SETTING_TOUCH_BEHAVIOUR, 1), 0);
        EXPECT_NE(out.text().find("DB: Error - Attempt to set setting 28 to invalid value 16"), std::string::npos);
        EXPECT_NE(out.text().find("DB: Error - Attempt to set setting 36 to invalid value 1"), std::string::npos);
    }
    // Both rejected MIDI channel values (16 and −1) left the channel at 0, and 15 is the largest
    // value accepted.
    EXPECT_EQ(db_get_setting(SETTING_MIDI_CHANNEL), 0u);
    EXPECT_EQ(db_save_setting(SETTING_MIDI_CHANNEL, 15), 0);
    EXPECT_EQ(db_get_setting(SETTING_MIDI_CHANNEL), 15u);
    EXPECT_EQ(db_get_setting(SETTING_TOUCH_BEHAVIOUR), 0xFFFFu);
}

TEST_F(Settings, DjNameIsCutOnACharacterBoundary) {
    char name[DB_DJ_NAME_SIZE];
    ASSERT_EQ(db_get_dj_name(name), DBRC_OK);
    EXPECT_STREQ(name, "Quilo4");
    const std::pair<std::string, std::string> cases[] = {
        {"DJ O'Neil", "DJ O'Neil"},
        {std::string(25, 'a'), std::string(19, 'a')},
        {std::string(18, 'a') + "é", std::string(18, 'a')},     // é would end at byte 20
        {std::string(17, 'a') + "é", std::string(17, 'a') + "é"}, // ends at byte 19
        {std::string(16, 'a') + "日本", std::string(16, 'a') + "日"},
    };
    for (const auto &[in, stored] : cases) {
        ASSERT_EQ(db_set_dj_name(in.c_str()), DBRC_OK);
        ASSERT_EQ(db_get_dj_name(name), DBRC_OK);
        EXPECT_EQ(std::string(name), stored) << in;
    }
    // A longer name stored by someone else reads as empty, never past the buffer.
    dbtest::Connection(ldbPath()).exec("UPDATE Config SET value='" + std::string(40, 'b') + "' WHERE id=1;");
    ASSERT_EQ(db_get_dj_name(name), DBRC_OK);
    EXPECT_STREQ(name, "");
}

TEST_F(Settings, DriveListsAndFreeSpace) {
    addDrive(3, "Bravo");
    addDrive(2, "Charlie");
    addDrive(7, "Alpha", 0);   // not connected
    addDrive(12, "Delta");     // an id above the number of drives
    // Drive 2 becomes the demo drive. Drive 7 is added as not connected.
    dbtest::Connection(ldbPath()).exec("UPDATE Devices SET is_demo_device=1 WHERE id=2;");
    EXPECT_EQ(db_get_active_dev_count(1), 3u);
    // The count is 3 (drives 2, 3 and 12) with the demo drive and 2 without it.
    EXPECT_EQ(db_get_active_dev_count(0), 2u);
    const DbListPtr space(db_get_dev_list_with_space());
    ASSERT_TRUE(space);
    // The list with space has only drives 3 and 12, so neither the demo drive nor the unconnected
    // one appears. Rows are counted from 1.
    ASSERT_EQ(space->rows, 2);
    EXPECT_STREQ(db_list_result(space.get(), 1, 2), "Bravo");
    EXPECT_STREQ(db_list_result(space.get(), 2, 2), "Delta");
    const DbListPtr time(db_get_dev_list_with_time());
    ASSERT_EQ(time->rows, 2);
    EXPECT_EQ(db_get_id_as_u32(time.get(), 1), 12u);
    const DbListPtr list(db_get_dev_list(nullptr, nullptr));
    ASSERT_EQ(list->rows, 2);
    // No theme list exists in this setup, but a theme path string is still allocated and must be
    // freed.
    EXPECT_EQ(db_get_theme_list(), nullptr);
    char *theme = db_get_theme_path();
    ASSERT_NE(theme, nullptr);
    std::free(theme);
    db_update_devices_free_space();
    // The free-space update fills percent_free for the connected drives 2, 3 and 12, and leaves
    // drive 7's value null.
    EXPECT_EQ(onLocal("SELECT id FROM Devices WHERE percent_free > 0 ORDER BY id;"), (V{"2", "3", "12"}));
    EXPECT_EQ(onLocal("SELECT percent_free FROM Devices WHERE id=7;"), (V{"<null>"}));
    // Drive 7 is not connected, so its update fails with DBRC_NOT_ENOUGH_DATA.
    EXPECT_EQ(db_update_free_space(7), DBRC_NOT_ENOUGH_DATA);
}

} // namespace
