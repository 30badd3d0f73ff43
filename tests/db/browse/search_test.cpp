// Full-text searches, their MATCH expressions and offsets, the special lists and their copy
// into the browse page.
#include "db/browse/db_browse.h"
#include "db/connect/db_handles.h"
#include "db/browse/db_search.h"
#include "db/drive_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using V = std::vector<std::string>;

// The last token gets a trailing star so it matches as a prefix, and the others stay whole words;
// words are lowercased, and FTS operators such as OR and NEAR become plain quoted tokens. For
// example, "a*b" is split at the star into "a" and "b*". A token holding "(" or ":" leaves the
// title-scoped expression empty. Text of only stars and quotes gives no tokens, so both
// expressions are empty.
TEST(SearchText, UserTextBecomesPlainTokens) {
    struct Case {
        const char *text;
        const char *any;   // unscoped expression
        const char *title; // title-scoped expression ("" falls back)
    };
    const Case cases[] = {
        {"Daft Punk", "\"daft\" \"punk*\"", "title:daft title:punk*"},
        {"  \"Hello\"  ", "\"hello*\"", "title:hello*"},
        {"a*b", "\"a\" \"b*\"", "title:a title:b*"},
        {"x OR y", "\"x\" \"or\" \"y*\"", "title:x title:or title:y*"},
        {"caf\xC3\xA9 NEAR", "\"caf\xC3\xA9\" \"near*\"", "title:caf\xC3\xA9 title:near*"},
        {"(Intro)", "\"(intro)*\"", ""},
        {"title:rock", "\"title:rock*\"", ""},
        {"", "", ""},
        {" * \"\" ", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<std::string> tokens = db_search_tokens(c.text);
        EXPECT_EQ(db_search_match_any(tokens), c.any);
        EXPECT_EQ(db_search_match_column("title", tokens), c.title);
    }
    // A null text is treated like empty text, with no tokens.
    EXPECT_TRUE(db_search_tokens(nullptr).empty());
}

// The offsets text is read in groups of four numbers, and the column number of each group is kept.
// Columns 4, 9 and 0 are never kept, a column is not kept again right after itself but is kept
// again after another column, and the return value equals the count kept. Parsing stops at a
// partial group or a non-number, keeping what came before; the case with an overflowing number
// keeps nothing.
TEST(SearchText, OffsetsGiveTheShownColumnsOfARow) {
    struct Case {
        const char *offsets;
        std::vector<u8> kept;
    };
    const Case cases[] = {
        {"1 0 0 3 2 0 0 6", {1, 2}},
        {"4 0 0 3 9 0 0 1 0 0 0 2", {}}, // track number, tempo type, song id
        {"1 0 0 3 1 1 4 2", {1}},        // the same column twice in a row
        {"1 0 0 3 2 1 0 4 1 1 5 3", {1, 2, 1}},
        {"5 0 0 3 6 0 0 3 7 0 0 3 8 0 0 1 3 0 0 2", {5, 6, 7, 8, 3}},
        {"1 0 0", {}},            // partial group
        {"2 0 0 3 1 x 0 0", {2}}, // not a number
        {"12 0 0 1 99999999999999999999 0 0 1", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offsets);
        std::vector<u8> kept;
        EXPECT_EQ(db_offset_parser(c.offsets, &kept), c.kept.size());
        EXPECT_EQ(kept, c.kept);
    }
    // A null offsets text gives zero columns.
    std::vector<u8> kept;
    EXPECT_EQ(db_offset_parser(nullptr, &kept), 0u);
}

// Songs 1 to 5 put words and FTS syntax (quotes, a colon, parentheses, OR) into their titles and
// artists. Song 6 differs from them in its track number and tempo type, and its 120 tempo differs
// from their 128.
class Search : public dbtest::DriveEnv {
  protected:
    void SetUp() override {
        DriveEnv::SetUp();
        song(1, "Punk Song", "Daft Band");
        song(2, "Around the World", "Daft Punk");
        song(3, "He said \"hi\"", "Quote");
        song(4, "Mix: Part (2)", "Colon");
        song(5, "Near OR Far", "Words");
        // Matches only in the track number and the tempo type.
        run("INSERT INTO Songs (songid, title, artist, album, track_num, genre, bpm_tapped, bpm_type, "
            "playtime, "
            "comments, is_analysed) VALUES (6, 'Six', 'Nobody', 'None', 4242, 'Pop', 120, 7373, 1000, '', "
            "0);");
    }
    // The title and artist are pasted into the SQL text as they are, so they must hold no single
    // quote.
    void song(u32 id, const std::string &title, const std::string &artist) const {
        run("INSERT INTO Songs (songid, title, artist, album, track_num, genre, bpm_tapped, bpm_type, "
            "playtime, "
            "comments, is_analysed) VALUES (" +
            std::to_string(id) + ", '" + title + "', '" + artist +
            "', 'Album', 1, 'Genre', 128, 3, 200000, '', 0);");
    }
    // Each statement opens its own connection to the library database, and a failing statement
    // fails the test with its SQL.
    void run(const std::string &sql) const {
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec(sql), SQLITE_OK) << sql;
    }
    // "song_id|title|result|tag" per row.
    static V rowsOf(DbList *list) {
        V out;
        if (list == nullptr) return out;
        EXPECT_EQ(list->cols, 7);
        for (int r = 1; r <= list->rows; ++r) {
            std::string row;
            for (int c = 1; c <= 4; ++c) {
                const char *cell = db_list_result(list, r, c);
                row += (c > 1 ? "|" : "") + std::string(cell != nullptr ? cell : "<null>");
            }
            out.push_back(row);
        }
        db_free_list(list);
        return out;
    }
};

// Song 1 matches "punk" in its title and "daft" in its artist, so it gives two rows, and the rows
// come in title order ("Around" before "Punk"). The third column holds the matched value and the
// fourth names its column.
TEST_F(Search, TitleSearchGivesARowPerShownMatch) {
    EXPECT_EQ(rowsOf(db_get_search_title_sort("daft punk")),
              (V{"2|Around the World|Daft Punk|Artist", "1|Punk Song|Punk Song|Title",
                 "1|Punk Song|Daft Band|Artist"}));
    // Matches only in hidden columns give no list at all, not an empty one.
    EXPECT_EQ(db_get_search_title_sort("4242"), nullptr) << "only the track number matches";
    EXPECT_EQ(db_get_search_title_sort("7373"), nullptr) << "only the tempo type matches";
    EXPECT_EQ(db_get_search_title_sort("   "), nullptr);
    EXPECT_EQ(rowsOf(db_get_search_bpm_sort("six")), (V{"6|Six|Six|Title"}));
    EXPECT_EQ(rowsOf(db_get_search_duration_sort("1000")), (V{"6|Six|1000|Length"}));
}

// Song 1 holds "daft" and "punk" only in different columns, so it drops out for "daft punk".
TEST_F(Search, TagSearchWantsEveryWordInOneColumn) {
    EXPECT_EQ(rowsOf(db_get_search_tag_sort("daft punk")), (V{"2|Around the World|Daft Punk|Artist"}));
    EXPECT_EQ(rowsOf(db_get_search_tag_sort("daft")),
              (V{"2|Around the World|Daft Punk|Artist", "1|Punk Song|Daft Band|Artist"}));
    // Songs 1 to 5 each match 128 in their tempo, giving 5 rows.
    EXPECT_EQ(rowsOf(db_get_search_tag_sort("128")).size(), 5u) << "every song's tempo but the 120 of song 6";
}

TEST_F(Search, FtsSyntaxInTheTextIsSearchedForItself) {
    struct Case {
        const char *text;
        V title_rows;
        V tag_rows;
    };
    const Case cases[] = {
        // A quote cannot stand in a quoted token, so it is dropped: "said finds said.
        {"\"said", {"3|He said \"hi\"|He said \"hi\"|Title"}, {"3|He said \"hi\"|He said \"hi\"|Title"}},
        {"mix: part (2", {"4|Mix: Part (2)|Mix: Part (2)|Title"}, {"4|Mix: Part (2)|Mix: Part (2)|Title"}},
        {"near OR far", {"5|Near OR Far|Near OR Far|Title"}, {"5|Near OR Far|Near OR Far|Title"}},
        {"NEAR", {"5|Near OR Far|Near OR Far|Title"}, {"5|Near OR Far|Near OR Far|Title"}},
        {"(", {"4|Mix: Part (2)|Mix: Part (2)|Title"}, {"4|Mix: Part (2)|Mix: Part (2)|Title"}},
        {"title:punk", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DbList *title = nullptr;
        DbList *tag = nullptr;
        std::string printed;
        {
            dbtest::Output out;
            title = db_get_search_title_sort(c.text);
            tag = db_get_search_tag_sort(c.text);
            printed = out.text();
        }
        EXPECT_EQ(rowsOf(title), c.title_rows);
        EXPECT_EQ(rowsOf(tag), c.tag_rows);
        EXPECT_EQ(printed.find("ERROR"), std::string::npos) << printed;
    }
}

// This inserts 25001 songs (ids 100 to 25100), each holding "zz" in both its title and its artist,
// which is more rows than the limit allows.
TEST_F(Search, TagSearchStopsAtTheRowLimit) {
    run("WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 25100) "
        "INSERT INTO Songs (songid, title, artist, album, track_num, genre, bpm_tapped, bpm_type, playtime, "
        "comments, "
        "is_analysed) SELECT i, 'zz ' || i, 'zz', 'Album', 1, 'Genre', 128, 3, 1, '', 0 FROM n;");
    DbList *list = db_get_search_tag_sort("zz");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rows, static_cast<int>(DB_SEARCH_MAX_ROWS));
    db_free_list(list);
}

TEST_F(Search, BucketsCopyListsIntoThePage) {
    u32 size = 99;
    ASSERT_EQ(db_get_search_bucket(DB_SEARCH_TITLE, &size, "daft punk"), DBRC_OK);
    EXPECT_EQ(size, 3u);
    std::string first;
    // The page holds cells ended by NULs; this joins the first cells within 64 bytes until 40
    // characters are read. The row begins with the song id, title, result and tag, then the 128
    // tempo.
    for (const char *at = db_lcd_browse_page; first.size() < 40 && at < db_lcd_browse_page + 64;
         at += std::strlen(at) + 1)
        first += std::string(at) + "|";
    EXPECT_EQ(first.rfind("2|Around the World|Daft Punk|Artist|128", 0), 0u) << first;
    // The result bucket gives no data and sets the size to 0.
    EXPECT_EQ(db_get_search_bucket(DB_SEARCH_RESULT, &size, "daft"), DBRC_NOT_ENOUGH_DATA);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(db_get_search_bucket(DB_SEARCH_TAG, &size, nullptr), DBRC_NOT_ENOUGH_DATA);
    EXPECT_EQ(db_get_search_bucket(DB_SEARCH_TAG, &size, "nothing-like-it"), DBRC_NOT_ENOUGH_DATA);
    // The video list ignores the text.
    run("INSERT INTO Videos (id, file_path) VALUES (1, '/b.mp4'), (2, '/A.mp4');");
    // Size counts both videos even though neither path holds "whatever".
    ASSERT_EQ(db_get_search_bucket(DB_SORT_VIDEO_LIST, &size, "whatever"), DBRC_OK);
    EXPECT_EQ(size, 2u);
    EXPECT_STREQ(db_lcd_browse_page, "2");
}

// Of the three drives added, only Stick is listed; the demo drive and Cleared are both left out.
TEST_F(Search, DriveListLeavesOutDemosAndDrivesNotSetUp) {
    addDrive(2, "Stick");
    addDrive(3, "Cleared", 1);
    addDrive(4, "Demo");
    run("UPDATE Devices SET is_demo_device=1 WHERE id=4;");
    DbList *list = db_get_device_list_result();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rows, 1);
    EXPECT_STREQ(db_list_result(list, 1, 2), "Stick");
    db_free_list(list);
}

// The drive id is given as text. Only the song marked bad is listed, with its id in column 1 and
// its error text in column 4.
TEST_F(Search, BadListReadsTheDrive) {
    addDrive(2);
    dbtest::SongRow bad(7, "/bad.mp3");
    bad.extra = "is_bad=1, error_text='cannot decode'";
    addSong(2, bad, false);
    addSong(2, dbtest::SongRow(8, "/good.mp3"), false);
    DbList *list = db_get_bad_list_result("2");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rows, 1);
    EXPECT_STREQ(db_list_result(list, 1, 1), "7");
    EXPECT_STREQ(db_list_result(list, 1, 4), "cannot decode");
    db_free_list(list);
    // Ids that are zero, not a number, or empty give a null list, as does a null id.
    for (const char *id : {"0", "x", "2x", ""}) EXPECT_EQ(db_get_bad_list_result(id), nullptr) << id;
    EXPECT_EQ(db_get_bad_list_result(nullptr), nullptr);
}

} // namespace
