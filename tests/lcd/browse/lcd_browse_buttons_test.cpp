// The browse screen's buttons per view and sub-state: labels and what each button and arrow does.
#include "lcd/browse/lcd_browse_buttons.h"
#include "lcd/shell/lcd_state.h"
#include "sys/msg/msgvocab.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using C = lcd_bcmd;

// One expected row of the button table for one browse context. The test below compares every field
// with what lcd_browse_button_table returns, except left and right when the returned set keeps its
// arrows.
struct LabelCase {
    const char *what;
    lcd_browse_context context;
    const char *labels; // the eight labels joined by '|'
    C button7;          // what button 7 does
    // The expected arrow commands. They are checked only when the returned set does not keep its
    // arrows, so for a set that keeps them these values go unchecked.
    C left, right;
    // Whether the search and move indicators are lit. In the table below, only the search results,
    // search entry and settings-free search cases light search, and only the queue in its move
    // sub-state lights move.
    bool search_lit, move_lit;
};

// Builds a context with the defaults most cases share: no sub-state, rows present, no save,
// ascending and settings page 0. The descending flag is separate from the view, so the table
// passes true itself for each descending view, as for DB_SORT_TITLE_DESC.
lcd_browse_context ctx(int view, unsigned sub = 0, bool rows = true, bool save = false, bool desc = false,
                       int page = 0) {
    lcd_browse_context c;
    c.view = view;
    c.substates = sub;
    c.has_rows = rows;
    c.save_ok = save;
    c.descending = desc;
    c.settings_page = page;
    return c;
}

// The view's sort and its direction choose the jump labels: << A and Z >> for titles, swapped when
// descending, << -10 and +10 >> for tempo, swapped when descending, and bare arrows otherwise.
// Delete and Save appear only when the context has rows or a drive. A sub-state replaces the
// view's own buttons.
const LabelCase kLabelCases[] = {
    {"title order", ctx(DB_SORT_TITLE), "Sort|<< A|Z >>|Load A|Search| |ToPlaylst|Load B", C::AppendSong,
     C::None, C::Info, false, false},
    {"title order descending", ctx(DB_SORT_TITLE_DESC, 0, true, false, true),
     "Sort|<< Z|A >>|Load A|Search| |ToPlaylst|Load B", C::AppendSong, C::None, C::Info, false, false},
    {"ascending tempo", ctx(DB_SORT_BPM), "Sort|<< -10|+10 >>|Load A|Search| |ToPlaylst|Load B",
     C::AppendSong, C::None, C::Info, false, false},
    {"descending tempo", ctx(DB_SORT_BPM_DESC, 0, true, false, true),
     "Sort|<< +10|-10 >>|Load A|Search| |ToPlaylst|Load B", C::AppendSong, C::None, C::Info, false, false},
    {"play time", ctx(DB_SORT_DURATION), "Sort|<<|>>|Load A|Search| |ToPlaylst|Load B", C::AppendSong,
     C::None, C::Info, false, false},
    {"sessions", ctx(DB_SORT_SESSIONS), "Sort|<<|>>|Load A|Search|Delete|ToPlaylst|Load B", C::AppendSong,
     C::None, C::Info, false, false},
    {"no sessions", ctx(DB_SORT_SESSIONS, 0, false), "Sort|<<|>>|Load A|Search| |ToPlaylst|Load B",
     C::AppendSong, C::None, C::Info, false, false},
    {"playlists", ctx(DB_SORT_PLISTS_NAME), "Active|Sort|<<|>>|Search|Replace|ToPlaylst| ", C::AddList,
     C::None, C::OpenPlaylist, false, false},
    {"a playlist's songs", ctx(DB_SORT_PLIST_SONGS), "Back|<<|>>|Load A|Search| |ToPlaylst|Load B",
     C::AppendSong, C::BackToPlaylists, C::Info, false, false},
    {"queue with a drive", ctx(DB_SORT_RBOX, 0, true, true),
     "Playlists|Resort|Save|Load A|Search|Delete|Move|Load B", C::Move, C::None, C::Info, false, false},
    {"queue without a drive or entries", ctx(DB_SORT_RBOX, 0, true, false),
     "Playlists|Resort| |Load A|Search|Delete|Move|Load B", C::Move, C::None, C::Info, false, false},
    {"queue while moving", ctx(DB_SORT_RBOX, LCD_SUB_PLAYLIST_MOVE, true, true),
     "Playlists|Resort|Save|Load A|Search|Delete|Insert|Load B", C::Move, C::CancelMove, C::Info, false,
     true},
    {"bad songs", ctx(DB_SORT_BAD_LIST), " | | | | | | |Back", C::None, C::ToSettings, C::None, false, false},
    {"devices", ctx(DB_SORT_DEVICE_LIST), " | | |Cancel| | | |Select", C::None, C::ToRbox, C::SelectDevice,
     false, false},
    {"videos", ctx(DB_SORT_VIDEO_LIST), " | | |Exit| | | |Play", C::None, C::ToSettings, C::PlayVideo, false,
     false},
    {"search results", ctx(DB_SEARCH_TITLE), "Sort|<<|>>|Load A|Search|NewSrch|ToPlaylst|Load B",
     C::AppendSong, C::NewSearch, C::Info, true, false},
    {"search entry", ctx(DB_SORT_TITLE, LCD_SUB_SEARCH), " | | | |Search|Go| | ", C::None, C::WheelDelete,
     C::WheelAccept, true, false},
    {"text entry", ctx(DB_SORT_DEVICE_LIST, LCD_SUB_TEXT_ENTRY), " | | |Cancel| | | |Save", C::None,
     C::WheelDelete, C::WheelAccept, false, false},
    {"settings", ctx(DB_SORT_TITLE, LCD_SUB_SETTINGS), "Lock| | |Eject|Power| | | ", C::None, C::None,
     C::Info, false, false},
    {"settings on a search view", ctx(DB_SEARCH_TITLE, LCD_SUB_SETTINGS), "Lock| | |Eject|Power| | | ",
     C::None, C::NewSearch, C::Info, false, false},
    {"settings date page", ctx(DB_SORT_TITLE, LCD_SUB_SETTINGS, true, false, false, 9943), " | | | | | | | ",
     C::None, C::None, C::Info, false, false},
};

// Puts '|' between labels and none before the first, so the labels Sort and << A give "Sort|<< A",
// the same form as LabelCase::labels.
std::string joined(const lcd_browse_button_set &b) {
    std::string out;
    for (std::size_t i = 0; i < b.labels.size(); ++i) out += (i ? "|" : "") + std::string(b.labels[i]);
    return out;
}

TEST(BrowseButtons, LabelsAndCommandsPerViewAndSubState) {
    for (const LabelCase &c : kLabelCases) {
        const lcd_browse_button_set b = lcd_browse_button_table(c.context);
        EXPECT_EQ(joined(b), c.labels) << c.what;
        // Buttons are counted from zero, so index 6 is button 7.
        EXPECT_EQ(b.buttons[6], c.button7) << c.what;
        if (!b.keep_arrows) {
            EXPECT_EQ(b.left, c.left) << c.what;
            EXPECT_EQ(b.right, c.right) << c.what;
        }
        EXPECT_EQ(b.search_lit, c.search_lit) << c.what;
        EXPECT_EQ(b.move_lit, c.move_lit) << c.what;
        // A blank label, a single space, must carry no command, so a button that shows nothing
        // does nothing.
        for (std::size_t i = 0; i < b.labels.size(); ++i) {
            if (std::string(b.labels[i]) == " ") {
                EXPECT_EQ(b.buttons[i], C::None) << c.what << " button " << i;
            }
        }
    }
}

// Besides its labels, each set names a mode for the fixed buttons. Settings keep theirs, while the
// queue, a search view, search entry and text entry each get a mode of their own.
TEST(BrowseButtons, SettingsKeepTheirArrowsAndFixedButtons) {
    const lcd_browse_button_set b = lcd_browse_button_table(ctx(DB_SORT_TITLE, LCD_SUB_SETTINGS));
    EXPECT_TRUE(b.keep_arrows);
    EXPECT_EQ(b.fixed, lcd_bfixed::Keep);
    EXPECT_EQ(lcd_browse_button_table(ctx(DB_SORT_RBOX)).fixed, lcd_bfixed::Queue);
    EXPECT_EQ(lcd_browse_button_table(ctx(DB_SEARCH_TAG)).fixed, lcd_bfixed::Search);
    EXPECT_EQ(lcd_browse_button_table(ctx(DB_SORT_TITLE, LCD_SUB_SEARCH)).fixed, lcd_bfixed::SearchEntry);
    EXPECT_EQ(lcd_browse_button_table(ctx(DB_SORT_TITLE, LCD_SUB_TEXT_ENTRY)).fixed, lcd_bfixed::Off);
}

// Jump labels, bare arrows and the blank label are shown as they stand, while word labels go
// through translation.
TEST(BrowseButtons, JumpLabelsAreNotTranslated) {
    for (const char *label :
         {"<< A", "Z >>", "<< Z", "A >>", "<< -10", "+10 >>", "<< +10", "-10 >>", "<<", ">>", " "})
        EXPECT_FALSE(lcd_browse_label_translated(label)) << label;
    for (const char *label : {"Sort", "Load A", "Move", "Insert", "Save"})
        EXPECT_TRUE(lcd_browse_label_translated(label)) << label;
}

} // namespace
