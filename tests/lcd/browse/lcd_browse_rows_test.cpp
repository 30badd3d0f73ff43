// The browse list's views as data: the column table, the page read with its bounds, and the
// texts and colours of drawn rows.
#include "lcd/browse/lcd_browse_rows.h"
#include "sys/msg/msgvocab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expected column table of one view: five titles, six widths and five justify flags. The
// widths hold one entry more than the titles, and in every case they begin with 2.
struct ColumnCase {
    int view;
    std::array<const char *, 5> titles;
    std::array<u16, 6> widths;
    std::array<u8, 5> justify;
};

// Views are given by number. The sorted column's title carries >> or << for its direction, as
// TITLE>> in view 0 and BPM>> in view 5. Views 20 and 21 differ in their widths as well as in the
// arrow.
const ColumnCase kColumnCases[] = {
    {0, {"TITLE>>", "ARTIST", "BPM", "TIME", " "}, {2, 158, 158, 52, 52, 1}, {0, 0, 1, 1, 0}},
    {5, {"TITLE", "ARTIST", "BPM>>", "TIME", " "}, {2, 158, 158, 52, 52, 1}, {0, 0, 1, 1, 0}},
    {12, {"TITLE", "ARTIST", "COMMENTS <<", " ", " "}, {2, 140, 140, 140, 1, 1}, {0, 0, 0, 0, 0}},
    {13, {"TITLE", "ARTIST", "COMMENTS >>", " ", " "}, {2, 140, 140, 140, 1, 1}, {0, 0, 0, 0, 0}},
    {20, {"PLAYLIST NAME", "DEVICE", "DATE <<", " ", " "}, {2, 211, 70, 140, 1, 1}, {0, 0, 1, 0, 0}},
    {21, {"PLAYLIST NAME", "DEVICE", "DATE >>", " ", " "}, {2, 140, 140, 140, 1, 1}, {0, 0, 1, 0, 0}},
    {24, {"#", "TITLES", "ARTIST", "BPM", "TIME"}, {2, 35, 158, 123, 52, 52}, {1, 0, 0, 1, 1}},
    // The free space in a column of its own beside the names, where it can be seen.
    {26, {"DEVICE NAME <<", "% FREE SPACE", " ", " ", " "}, {2, 312, 110, 1, 1, 1}, {0, 1, 0, 0, 0}},
    {32, {"TITLE", "RESULT", "TAG <<", "TIME", " "}, {2, 158, 158, 52, 52, 1}, {0, 0, 0, 1, 0}},
};

TEST(BrowseRows, ColumnTable) {
    for (const ColumnCase &c : kColumnCases) {
        const lcd_browse_column_set &set = lcd_browse_columns(c.view);
        for (int i = 0; i < 5; ++i)
            EXPECT_STREQ(set.titles[i], c.titles[i]) << "view " << c.view << " column " << i;
        EXPECT_EQ(set.widths, c.widths) << "view " << c.view;
        EXPECT_EQ(set.justify, c.justify) << "view " << c.view;
    }
    // Views out of range, below 0 or past 32, fall back to a table whose first title is view 0's
    // TITLE>>.
    EXPECT_STREQ(lcd_browse_columns(-1).titles[0], "TITLE>>");
    EXPECT_STREQ(lcd_browse_columns(33).titles[0], "TITLE>>");
}

// A view number and how many fields each of its rows holds in a page.
struct FieldCase {
    int view, fields;
};

// The out-of-range views -1 and 33 have zero fields. In range, the count runs from 2 (view 27) to
// 7.
TEST(BrowseRows, FieldsPerView) {
    const FieldCase cases[] = {{0, 6},  {7, 6},  {8, 4},  {14, 4}, {19, 4}, {20, 5}, {21, 5}, {22, 7},
                               {24, 7}, {25, 4}, {26, 3}, {27, 2}, {28, 7}, {30, 7}, {-1, 0}, {33, 0}};
    for (const FieldCase &c : cases) EXPECT_EQ(lcd_browse_field_count(c.view), c.fields) << c.view;
}

// A page: rows of fields, each a text and its zero byte.
std::string page(const std::vector<std::vector<std::string>> &rows) {
    std::string out;
    for (const auto &row : rows)
        for (const auto &field : row) {
            // Each field ends with its zero byte, so the two rows of the test below give 12 bytes:
            // 1, A, B, 2, C and D, each followed by a zero byte.
            out += field;
            out += '\0';
        }
    return out;
}

// The read takes a page, its size, the rows wanted and the fields per row, and returns whole rows
// only. Asking for 9 rows of a 2-row page gives 6 fields. Cutting the last zero byte leaves the
// second row unfinished, so only the first row's 3 fields come back.
TEST(BrowseRows, PageReadStopsAtItsEnd) {
    const std::string p = page({{"1", "A", "B"}, {"2", "C", "D"}});
    EXPECT_EQ(lcd_browse_page_fields(p.data(), p.size(), 2, 3).size(), 6u);
    EXPECT_EQ(lcd_browse_page_fields(p.data(), p.size(), 9, 3).size(), 6u) << "rows past the page";
    EXPECT_EQ(lcd_browse_page_fields(p.data(), p.size() - 1, 2, 3).size(), 3u)
        << "a last field without its 0";
    EXPECT_EQ(lcd_browse_page_fields(p.data(), p.size(), 1, 3).size(), 3u) << "only the rows asked for";
    // A null page gives nothing, whatever size is claimed.
    EXPECT_TRUE(lcd_browse_page_fields(nullptr, 10, 2, 3).empty());
    const std::vector<std::string_view> f = lcd_browse_page_fields(p.data(), p.size(), 2, 3);
    // Fields run row after row, so index 4 is the second row's second field: 1 * 3 + 1.
    EXPECT_EQ(f[4], "C");
}

// One field text, with the tempo text and time text expected from it.
struct TextCase {
    const char *field;
    const char *bpm;
    const char *time;
};

// Tempo shows one decimal. Time is the field in milliseconds rounded to the nearest second: 9999
// gives 00:10, 59499 gives 00:59 and 3725000 gives 1:02:05. A tempo of 9999, text that is not
// wholly a number, and nan show N/A. Negative and very large values keep their tempo text but show
// 00:00 as time.
const TextCase kTexts[] = {
    {"9999", "N/A", "00:10"},      {"9999.0", "N/A", "00:00"},
    {"128.04", "128.0", "00:00"},  {"3725000", "3725000.0", "1:02:05"},
    {"abc", "N/A", "00:00"},       {"", "N/A", "00:00"},
    {"-5", "-5.0", "00:00"},       {"99999999999", "99999999999.0", "00:00"},
    {"nan", "N/A", "00:00"},       {"59499", "59499.0", "00:59"},
    {"60000", "60000.0", "01:00"}, {"12x", "N/A", "00:00"},
};

TEST(BrowseRows, TempoAndTimeTexts) {
    for (const TextCase &c : kTexts) {
        EXPECT_EQ(lcd_browse_bpm_text(c.field), c.bpm) << c.field;
        EXPECT_EQ(lcd_browse_time_text(c.field), c.time) << c.field;
    }
}

// A tempo type, with its colour on a normal row and on a dark one.
struct ColourCase {
    const char *type;
    const char *light, *dark;
};

// Types 0 and 1 share the red pair with the non-number x. Types 4 and 5 share the blue pair, and 2
// has its own pink. Types 3, 6 and 99 are white, with grey as their dark form.
TEST(BrowseRows, TempoColoursByType) {
    const ColourCase cases[] = {
        {"0", "#ff6b6b", "#d06a6a"},   {"1", "#ff6b6b", "#d06a6a"},  {"2", "#f080c0", "#c070a0"},
        {"3", "white", "#8a8a8a"}, {"4", "#80a0ff", "#7088d8"}, {"5", "#80a0ff", "#7088d8"},
        {"6", "white", "#8a8a8a"}, {"x", "#ff6b6b", "#d06a6a"},  {"99", "white", "#8a8a8a"}};
    for (const ColourCase &c : cases) {
        EXPECT_STREQ(lcd_browse_bpm_colour(c.type, false), c.light) << c.type;
        EXPECT_STREQ(lcd_browse_bpm_colour(c.type, true), c.dark) << c.type;
    }
}

// One row to format: its fields in the view's order with the id first, and the last-played
// position. It also holds the five cell texts, the five colours and the id expected back.
struct RowCase {
    const char *what;
    int view;
    std::vector<std::string> fields;
    u32 last_played;
    std::array<const char *, 5> texts;
    std::array<const char *, 5> colours;
    const char *id;
};

// The id is the first field, and one that is not a number, such as 12ab, becomes 0. Each byte that
// is not UTF-8 becomes U+FFFD. A queue row whose position (its second field) equals last_played 2
// turns grey, with the tempo in its dark colour, while position 3 stays white. A video path loses
// its leading slash.
const RowCase kRows[] = {
    {"a song",
     DB_SORT_TITLE,
     {"4194305", "Song", "Artist", "128.04", "3", "3725000"},
     0,
     {"Song", "Artist", "128.0", "1:02:05", ""},
     {"White", "White", "white", "White", "White"},
     "4194305"},
    {"a tapped tempo",
     DB_SORT_BPM,
     {"7", "S", "A", "9999", "4", "1000"},
     0,
     {"S", "A", "N/A", "00:01", ""},
     {"White", "White", "#80a0ff", "White", "White"},
     "7"},
    {"an album row",
     DB_SORT_ALBUM,
     {"7", "S", "A", "Album"},
     0,
     {"S", "A", "Album", "", ""},
     {"White", "White", "White", "White", "White"},
     "7"},
    {"a session",
     DB_SORT_SESSIONS,
     {"9", "Mix", "Drive", "61000"},
     0,
     {"Mix", "Drive", "01:01", "", ""},
     {"White", "White", "White", "White", "White"},
     "9"},
    {"a played queue row is dark",
     DB_SORT_RBOX,
     {"3", "2", "T", "A", "120", "1", "60000"},
     2,
     {"2", "T", "A", "120.0", "01:00"},
     {"#8a8a8a", "#8a8a8a", "#8a8a8a", "#d06a6a", "#8a8a8a"},
     "3"},
    {"an unplayed queue row",
     DB_SORT_RBOX,
     {"4", "3", "T", "A", "120", "5", "60000"},
     2,
     {"3", "T", "A", "120.0", "01:00"},
     {"White", "White", "White", "#80a0ff", "White"},
     "4"},
    {"a playlist song",
     DB_SORT_PLIST_SONGS,
     {"5", "1", "T", "A", "90.5", "2", "0"},
     0,
     {"T", "A", "90.5", "00:00", ""},
     {"White", "White", "#f080c0", "White", "White"},
     "5"},
    {"a video without its slash",
     DB_SORT_VIDEO_LIST,
     {"6", "/videos/a.mp4"},
     0,
     {"videos/a.mp4", "", "", "", ""},
     {"White", "White", "White", "White", "White"},
     "6"},
    {"a video with an empty path",
     DB_SORT_VIDEO_LIST,
     {"6", ""},
     0,
     {"", "", "", "", ""},
     {"White", "White", "White", "White", "White"},
     "6"},
    {"a tempo search",
     DB_SEARCH_BPM,
     {"8", "T", "R", "Title", "140", "3", "5000"},
     0,
     {"T", "R", "Title", "140.0", ""},
     {"White", "White", "White", "white", "White"},
     "8"},
    {"a title search",
     DB_SEARCH_TITLE,
     {"8", "T", "R", "Title", "140", "3", "5000"},
     0,
     {"T", "R", "Title", "00:05", ""},
     {"White", "White", "White", "White", "White"},
     "8"},
    {"a device",
     DB_SORT_DEVICE_LIST,
     {"2", "USB", "40"},
     0,
     {"USB", "40", "", "", ""},
     {"White", "White", "White", "White", "White"},
     "2"},
    {"a bad id and bad text",
     DB_SORT_TITLE,
     {"12ab", "\xff\xfeX", "A", "x", "x", "x"},
     0,
     {"\xef\xbf\xbd\xef\xbf\xbdX", "A", "N/A", "00:00", ""},
     {"White", "White", "#ff6b6b", "White", "White"},
     "0"},
};

TEST(BrowseRows, RowFormats) {
    for (const RowCase &c : kRows) {
        // The fields go in as a bare array with no size, so the case's length is first held to the
        // view's field count; ASSERT ends the test on a mismatch.
        ASSERT_EQ(static_cast<int>(c.fields.size()), lcd_browse_field_count(c.view)) << c.what;
        std::vector<std::string_view> f(c.fields.begin(), c.fields.end());
        const lcd_browse_row row = lcd_browse_format_row(c.view, f.data(), c.last_played);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(row.cells[i].text, c.texts[i]) << c.what << " column " << i;
            EXPECT_STREQ(row.cells[i].colour, c.colours[i]) << c.what << " column " << i;
        }
        EXPECT_EQ(row.id, c.id) << c.what;
    }
}

} // namespace
