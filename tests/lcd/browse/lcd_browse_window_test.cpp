// The browse window over a fake library: where views open, how the page keys, arrows and jumps
// move the selection, how a re-sort keeps the selected song, and what a short fetch leaves.
#include "lcd/browse/lcd_browse_window.h"
#include "sys/msg/msgvocab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A library of rows rows per view; a fetch can be told to come back short.
class FakeSource : public lcd_browse_source {
  public:
    // Number of rows that count reports for every view and filter, and that fetch and fetch_whole
    // work from when no short answer is set.
    u32 rows = 0;
    // The default of -2 lets fetch compute its answer from rows; any value from -1 up (with -1
    // standing for a failed fetch) is returned unchanged by fetch and fetch_whole.
    s64 short_fetch = -2; // >= -1: what every fetch answers
    u32 song_pos = 0;     // 0: the remembered song is not found
    // Records the arguments of one fetch call; the defaulted equality lets a test compare the last
    // recorded fetch with the one a case expects.
    struct Fetch {
        int view;
        u32 limit, first;
        bool operator==(const Fetch &) const = default;
    };
    std::vector<Fetch> fetches;

    u32 count(int, const std::string &) override { return rows; }
    // Every call is recorded before it answers, so a test sees the fetch even when the answer is
    // short or failed.
    s64 fetch(int view, u32 limit, u32 first, const std::string &) override {
        fetches.push_back({view, limit, first});
        if (short_fetch >= -1) return short_fetch;
        // A request from row 0 is answered as if it started at row 1.
        const u64 from = first == 0 ? 1 : first;
        // Answers how many rows exist from the requested row, at most limit; with 26 rows, limit
        // 10 and first 17 that is min(10, 26 - 17 + 1) = 10, from row 20 it is 7, from row 27 it
        // is 0. The from > rows check comes first, so the subtraction never goes below zero.
        return from > rows ? 0 : static_cast<s64>(std::min<u64>(limit, rows - from + 1));
    }
    s64 fetch_whole(int, const std::string &) override { return short_fetch >= -1 ? short_fetch : rows; }
    // Writes pos only when a position is set; with song_pos at 0 it reports the song as not found
    // and leaves pos untouched.
    bool song_position(int, u32, u32 *pos) override {
        if (song_pos == 0) return false;
        *pos = song_pos;
        return true;
    }
};

// Each action maps to exactly one browse call in run.
enum class Act { OpenSongs, OpenSongsRestore, OpenPlaylist, OpenSearch, Up, Down, PgUp, PgDn, End };

// The view is read only by the Open actions; moves ignore it.
struct Step {
    Act act;
    int view = DB_SORT_TITLE;
};

// One table row: the fake library size, the slots placed before the steps, the steps, and what
// slot 0 must hold afterwards.
struct WindowCase {
    const char *what;
    u32 rows;
    lcd_browse_slot start;  // slot 0 before the steps (with its view code)
    lcd_browse_slot family; // the family slot of the view the steps open
    u32 song_pos;           // where the remembered song lies in the new order (0: nowhere)
    std::vector<Step> steps;
    u32 min, max, select;
    s32 depth;
    std::vector<FakeSource::Fetch> last_fetch; // the last fetch, or none
};

// Builds a slot showing range rows from min, so its last row is min + range - 1; slot(0, 26, 17,
// 20) shows rows 17 to 26 of 26 with row 20 selected.
lcd_browse_slot slot(int view, s32 depth, u32 min, u32 sel, u32 range = 10) {
    return {view, depth, min, min + range - 1, sel, range};
}

// Up passes +1 and Down -1 to lcd_browse_move. The page keys first compute a target from slot 0
// and then move to it. End moves to the slot's depth, its last row.
void run(lcd_browse_window &w, FakeSource &src, const Step &s) {
    switch (s.act) {
    case Act::OpenSongs:
        lcd_browse_open_songs(w, src, s.view, false, 7);
        break;
    case Act::OpenSongsRestore:
        lcd_browse_open_songs(w, src, s.view, true, 7);
        break;
    case Act::OpenPlaylist:
        lcd_browse_open_playlist(w, src, s.view, true, 0);
        break;
    case Act::OpenSearch:
        lcd_browse_open_search(w, src, s.view, "MIX", 0);
        break;
    case Act::Up:
        lcd_browse_move(w, src, 1);
        break;
    case Act::Down:
        lcd_browse_move(w, src, -1);
        break;
    case Act::PgUp:
        lcd_browse_move_to(w, src, lcd_browse_pgup_target(w.slot[0]));
        break;
    case Act::PgDn:
        lcd_browse_move_to(w, src, lcd_browse_pgdn_target(w.slot[0]));
        break;
    case Act::End:
        lcd_browse_move_to(w, src, w.slot[0].depth);
        break;
    }
}

// An all-zero slot: used as a start it leaves slot 0 empty, used as a family it is not placed at
// all.
const lcd_browse_slot kNone{};

// For example "page down with 10 rows to follow" starts on rows 1 to 10 with row 3 selected and
// must end on rows 11 to 20 with row 13 selected, having fetched 10 rows from row 11.
const WindowCase kCases[] = {
    // Every song is a row: 26 songs are 26 rows.
    {"26 songs open on rows 1 to 10", 26, kNone, kNone, 0, {{Act::OpenSongs}}, 1, 10, 1, 26, {{0, 10, 1}}},
    {"page down from row 20 of 26 goes to the last row",
     26,
     slot(0, 26, 17, 20),
     kNone,
     0,
     {{Act::PgDn}},
     17,
     26,
     26,
     26,
     {}},
    {"page down again goes to row 1",
     26,
     slot(0, 26, 17, 20),
     kNone,
     0,
     {{Act::PgDn}, {Act::PgDn}},
     1,
     10,
     1,
     26,
     {{0, 10, 1}}},
    {"page down with 10 rows to follow",
     500,
     slot(0, 500, 1, 3),
     kNone,
     0,
     {{Act::PgDn}},
     11,
     20,
     13,
     500,
     {{0, 10, 11}}},
    {"up from row 1 of 500 fetches the last 10 rows",
     500,
     slot(0, 500, 1, 1),
     kNone,
     0,
     {{Act::Up}},
     491,
     500,
     500,
     500,
     {{0, 10, 491}}},
    {"down from the last row wraps to row 1",
     500,
     slot(0, 500, 491, 500),
     kNone,
     0,
     {{Act::Down}},
     1,
     10,
     1,
     500,
     {{0, 10, 1}}},
    {"up inside the window only moves the cursor",
     500,
     slot(0, 500, 40, 45),
     kNone,
     0,
     {{Act::Up}},
     40,
     49,
     44,
     500,
     {}},
    {"down past the window slides it one row",
     500,
     slot(0, 500, 40, 49),
     kNone,
     0,
     {{Act::Down}},
     41,
     50,
     50,
     500,
     {{0, 10, 41}}},
    {"page up from 12 with rows 8 to 17 goes to the top",
     500,
     slot(0, 500, 8, 12),
     kNone,
     0,
     {{Act::PgUp}},
     1,
     10,
     1,
     500,
     {{0, 10, 1}}},
    {"page up from row 1 goes to the last row",
     500,
     slot(0, 500, 1, 1),
     kNone,
     0,
     {{Act::PgUp}},
     491,
     500,
     500,
     500,
     {{0, 10, 491}}},
    {"end goes to the last row",
     500,
     slot(0, 500, 1, 4),
     kNone,
     0,
     {{Act::End}},
     491,
     500,
     500,
     500,
     {{0, 10, 491}}},
    // A re-sort reopens on the remembered song: sixth row, its own row near the top, lower near the end.
    {"re-sort puts the song on row 6",
     500,
     slot(0, 500, 1, 4),
     kNone,
     250,
     {{Act::OpenSongsRestore, 2}},
     245,
     254,
     250,
     500,
     {{2, 10, 245}}},
    {"re-sort keeps a song among the first five on its row",
     500,
     slot(0, 500, 1, 4),
     kNone,
     3,
     {{Act::OpenSongsRestore, 2}},
     1,
     10,
     3,
     500,
     {{2, 10, 1}}},
    {"re-sort shows a song among the last four lower",
     500,
     slot(0, 500, 1, 4),
     kNone,
     498,
     {{Act::OpenSongsRestore, 2}},
     491,
     500,
     498,
     500,
     {{2, 10, 491}}},
    {"re-sort from row 1 stays on row 1",
     500,
     slot(0, 500, 1, 1),
     kNone,
     250,
     {{Act::OpenSongsRestore, 2}},
     1,
     10,
     1,
     500,
     {{2, 10, 1}}},
    {"a session view opens on its first row",
     40,
     slot(0, 500, 100, 104),
     kNone,
     250,
     {{Act::OpenSongsRestore, DB_SORT_SESSIONS}},
     1,
     10,
     1,
     40,
     {{DB_SORT_SESSIONS, 10, 1}}},
    {"a 12-song playlist reopens on rows 3 to 12",
     12,
     slot(DB_SORT_RBOX, 0, 0, 0, 0),
     slot(DB_SORT_PLIST_SONGS, 12, 3, 12),
     0,
     {{Act::OpenPlaylist, DB_SORT_PLIST_SONGS}},
     3,
     12,
     12,
     12,
     {{DB_SORT_PLIST_SONGS, 10, 3}}},
    {"playlists show whole",
     37,
     kNone,
     kNone,
     0,
     {{Act::OpenPlaylist, DB_SORT_PLISTS_NAME}},
     1,
     37,
     1,
     37,
     {{DB_SORT_PLISTS_NAME, 37, 1}}},
    {"a queue window saved past a shorter queue ends at its last row",
     6,
     kNone,
     slot(DB_SORT_RBOX, 40, 30, 33),
     0,
     {{Act::OpenPlaylist, DB_SORT_RBOX}},
     1,
     6,
     6,
     6,
     {{DB_SORT_RBOX, 6, 1}}},
    {"a search shows its whole result",
     23,
     kNone,
     kNone,
     0,
     {{Act::OpenSearch, DB_SEARCH_TITLE}},
     1,
     23,
     1,
     23,
     {}},
    // An empty view: nothing fetched, every move ignored.
    {"an empty view ignores moves",
     0,
     kNone,
     kNone,
     0,
     {{Act::OpenSongs}, {Act::Up}, {Act::Down}, {Act::PgUp}, {Act::PgDn}, {Act::End}},
     0,
     0,
     0,
     0,
     {}},
};

class BrowseWindow : public testing::TestWithParam<WindowCase> {};

// Each case starts from a reset window and a fresh fake, and checks only slot 0 after the last
// step.
TEST_P(BrowseWindow, EndsOnTheExpectedWindow) {
    const WindowCase &c = GetParam();
    lcd_browse_window w;
    lcd_browse_window_reset(w);
    // A remembered track id is set only when the case places the song somewhere, so restoring
    // opens have a song to look up.
    w.browse_track_id = c.song_pos ? 99 : 0;
    FakeSource src;
    src.rows = c.rows;
    src.song_pos = c.song_pos;
    w.slot[0] = c.start;
    // The family slot is placed only when the case gives it a view or a depth, at the index
    // lcd_browse_family_slot picks for its view.
    if (c.family.sort_type != 0 || c.family.depth != 0)
        w.slot[lcd_browse_family_slot(c.family.sort_type)] = c.family;
    for (const Step &s : c.steps) run(w, src, s);
    const lcd_browse_slot &s = w.slot[0];
    EXPECT_EQ(s.min_browse, c.min);
    EXPECT_EQ(s.max_browse, c.max);
    EXPECT_EQ(s.select_browse, c.select);
    EXPECT_EQ(s.depth, c.depth);
    // The shown range must match the window bounds, and must be 0 when the window ends at row 0.
    EXPECT_EQ(s.browse_range, c.max == 0 ? 0 : c.max - c.min + 1);
    if (c.last_fetch.empty()) {
        // With no expected fetch, the case only demands that no fetch asked for row 0.
        for (const auto &f : src.fetches) EXPECT_NE(f.first, 0u) << "a fetch from row 0";
    } else {
        ASSERT_FALSE(src.fetches.empty());
        // Only the last fetch is compared, with the first expected entry.
        EXPECT_EQ(src.fetches.back(), c.last_fetch.front());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowseWindow, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WindowCase> &i) {
                             // Names the generated tests by table index, since the descriptions
                             // contain spaces.
                             return "case" + std::to_string(i.index);
                         });

// With no rows, opening even with restore fetches nothing, and a move reports that it did not
// move.
TEST(BrowseWindow, EmptyViewFetchesNothing) {
    lcd_browse_window w;
    lcd_browse_window_reset(w);
    FakeSource src;
    lcd_browse_open_songs(w, src, DB_SORT_TITLE, true, 0);
    EXPECT_TRUE(src.fetches.empty());
    EXPECT_STREQ(lcd_browse_position_word(w.slot[0].sort_type), "Song");
    EXPECT_EQ(lcd_browse_move(w, src, 1).moved, false);
}

// Rows removed between the count and the fetch: only what the page holds is shown.
struct ShortCase {
    const char *what;
    // What every fetch answers in place of the real row count; -1 is a failure.
    s64 fetched;
    u32 min, max, select;
    s32 depth;
};

// Over 26 rows: an answer of 4 shrinks the window to rows 1 to 4; 0 or -1 leaves every field at 0;
// 50, more than the 10 asked for, is held to 10 rows.
const ShortCase kShort[] = {
    {"four rows of ten", 4, 1, 4, 1, 4},
    {"no row", 0, 0, 0, 0, 0},
    {"a failed fetch", -1, 0, 0, 0, 0},
    {"more than asked for", 50, 1, 10, 1, 26},
};

TEST(BrowseWindow, ShortFetchShrinksTheView) {
    for (const ShortCase &c : kShort) {
        lcd_browse_window w;
        lcd_browse_window_reset(w);
        FakeSource src;
        src.rows = 26;
        src.short_fetch = c.fetched;
        lcd_browse_open_songs(w, src, DB_SORT_TITLE, false, 0);
        const lcd_browse_slot &s = w.slot[0];
        EXPECT_EQ(s.min_browse, c.min) << c.what;
        EXPECT_EQ(s.max_browse, c.max) << c.what;
        EXPECT_EQ(s.select_browse, c.select) << c.what;
        EXPECT_EQ(s.depth, c.depth) << c.what;
        // Whatever the fetch answered, the cursor must stay within the shown range.
        EXPECT_LE(lcd_browse_cursor_row(s), s.browse_range) << c.what;
    }
}

TEST(BrowseWindow, ShortFetchAfterAMoveKeepsTheSelectionOnAShownRow) {
    lcd_browse_window w;
    lcd_browse_window_reset(w);
    FakeSource src;
    src.rows = 500;
    w.slot[0] = slot(DB_SORT_TITLE, 500, 1, 1);
    // Up from row 1 asks for rows 491 to 500, but only 3 come back, so the window ends at 493 and
    // the selection follows it there, cursor row 2 counting from 0.
    src.short_fetch = 3; // the last songs went away
    lcd_browse_move(w, src, 1);
    const lcd_browse_slot &s = w.slot[0];
    EXPECT_EQ(s.min_browse, 491u);
    EXPECT_EQ(s.max_browse, 493u);
    EXPECT_EQ(s.select_browse, 493u);
    EXPECT_EQ(lcd_browse_cursor_row(s), 2u);
}

struct JumpCase {
    const char *what;
    u32 select;
    s64 offset;
    bool forward;
    u32 target;
};

// All cases use rows 36 to 45 of 500. An offset of -1 jumps to the end in the chosen direction,
// and so does another negative offset going forward. In the expected targets a non-negative offset
// becomes offset + 1 (41 gives 42, 0 gives 1), held to the last row (9000 gives 500).
const JumpCase kJumps[] = {
    {"end of the list forward", 40, -1, true, 500},
    {"end of the list backward", 40, -1, false, 1},
    {"next group", 40, 41, true, 42},
    {"previous group", 40, 0, false, 1},
    {"offset past the view is held in it", 40, 9000, true, 500},
    {"another negative offset", 40, -7, true, 500},
};

TEST(BrowseWindow, JumpTargets) {
    for (const JumpCase &c : kJumps) {
        const lcd_browse_slot s = slot(DB_SORT_TITLE, 500, 36, c.select);
        EXPECT_EQ(lcd_browse_jump_target(s, c.offset, c.forward), c.target) << c.what;
    }
}

// Only a forward jump from the last row or a backward jump from row 1 wraps, to the other end; an
// empty slot never wraps.
TEST(BrowseWindow, JumpsWrapAtTheEnds) {
    u32 target = 0;
    EXPECT_TRUE(lcd_browse_jump_wraps(slot(0, 500, 491, 500), true, &target));
    EXPECT_EQ(target, 1u);
    EXPECT_TRUE(lcd_browse_jump_wraps(slot(0, 500, 1, 1), false, &target));
    EXPECT_EQ(target, 500u);
    EXPECT_FALSE(lcd_browse_jump_wraps(slot(0, 500, 1, 1), true, &target));
    EXPECT_FALSE(lcd_browse_jump_wraps(kNone, true, &target));
}

// The cursor row is the selection minus the first shown row, held to 0 through range - 1: 45 - 40
// gives 5, selection 3 gives 0, and a huge selection gives 9.
TEST(BrowseWindow, CursorRowIsNeverNegative) {
    lcd_browse_slot s = slot(0, 500, 40, 45);
    EXPECT_EQ(lcd_browse_cursor_row(s), 5u);
    s.select_browse = 3; // a selection before the window
    EXPECT_EQ(lcd_browse_cursor_row(s), 0u);
    s.select_browse = 4000000000u;
    EXPECT_EQ(lcd_browse_cursor_row(s), 9u);
}

// Reset gives slots 2 to 4 their family views. A saved queue view keeps its selection in slot 3
// but no track id. A session view keeps a track id only when the third argument is true. A search
// view changes nothing, and views with no family map to slot 0.
TEST(BrowseWindow, SavingKeepsEachFamilyApart) {
    lcd_browse_window w;
    lcd_browse_window_reset(w);
    EXPECT_EQ(w.slot[2].sort_type, DB_SORT_PLISTS_NAME);
    EXPECT_EQ(w.slot[3].sort_type, DB_SORT_RBOX);
    EXPECT_EQ(w.slot[4].sort_type, DB_SORT_PLIST_SONGS);
    w.slot[0] = slot(DB_SORT_RBOX, 30, 5, 7);
    lcd_browse_save(w, 11);
    EXPECT_EQ(w.slot[3].select_browse, 7u);
    EXPECT_EQ(w.browse_track_id, 0u) << "a queue entry is no song";
    w.slot[0] = slot(DB_SORT_SESSIONS, 30, 5, 7);
    lcd_browse_save(w, 12);
    EXPECT_EQ(w.browse_track_id, 0u);
    lcd_browse_save(w, 12, true);
    EXPECT_EQ(w.browse_track_id, 12u);
    w.slot[0] = slot(DB_SEARCH_TITLE, 30, 1, 7);
    lcd_browse_save(w, 13);
    EXPECT_EQ(w.browse_track_id, 12u) << "search views are never kept";
    EXPECT_EQ(lcd_browse_family_slot(-1), 0);
    EXPECT_EQ(lcd_browse_family_slot(33), 0);
}

} // namespace
