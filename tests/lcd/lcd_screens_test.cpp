// The screens as a user meets them on the unit's 480x272 display (a private X server, the
// staged theme): the ways out of the settings screen, its lists scrolled to the marked row, the
// text entries' Cancel and Escape, the keyboard focus after a pop-up or a search, the list
// refreshed after an analysis, a load confirmation leaving search results, the busy icon of a
// queue export, and the song information drawn in its colours.
#include "lcd/home/lcd_info_screen.h"
#include "lcd/settings/lcd_settings_menu.h"
#include "lcd/settings/lcd_settings_nav.h"
#include "lcd/status/lcd_status_icon.h"
#include "lcd/window/lcd_colours.h"
#include "lcd/status/lcd_status_text.h"
#include "screen_rig.h"
#include "sys/msg/popupids.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace lcdrig;
namespace k = lcdkey;

class Screens : public ScreenTest {
  protected:
    void SetUp() override {
        library.songs = {{6, "Alpha", "128.0", 3}, {7, "Beta", "9999.0", 0}, {8, "Gamma", "120.0", 2},
                         {9, "Delta", "131.0", 4}};
        ScreenTest::SetUp();
    }
    static std::string cell(int row, int column) { return lcd_main_panel_cell(row, column); }
    bool inSettings() { return lcd_in_substate(LCD_SUB_SETTINGS); }
    // Walks the settings screen from category 0 with the arrow keys.
    void walk(const std::vector<int> &keys) {
        for (int value : keys) key(value);
    }

    // The screen pixels of a cell of the tree view now in the panel (bin-window rectangle r).
    int cellPixelsNear(GtkWidget *tree, const GdkRectangle &r, const GdkColor &colour, int tolerance) {
        int wx = 0, wy = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(tree), r.x, r.y, &wx, &wy);
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(tree, window, wx, wy, &x, &y)) return -1;
        GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(window), nullptr, x, y, 0, 0,
                                                     r.width, r.height);
        if (!pb) return -1;
        int n = 0;
        const int rs = gdk_pixbuf_get_rowstride(pb), ch = gdk_pixbuf_get_n_channels(pb);
        const int want[3] = {colour.red >> 8, colour.green >> 8, colour.blue >> 8};
        for (int yy = 0; yy < r.height; ++yy)
            for (int xx = 0; xx < r.width; ++xx) {
                const guchar *p = gdk_pixbuf_get_pixels(pb) + yy * rs + xx * ch;
                bool near = true;
                for (int c = 0; c < 3; ++c) near = near && std::abs(p[c] - want[c]) <= tolerance;
                n += near ? 1 : 0;
            }
        g_object_unref(pb);
        return n;
    }

    // Whether row of tree lies wholly inside the tree's visible part, and its cell of column
    // shows on screen on its background colour (at least half of the cell).
    ::testing::AssertionResult rowOnScreen(GtkWidget *tree, int row, int column, const char *bg) {
        settle();
        GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
        GdkRectangle r{};
        gtk_tree_view_get_cell_area(GTK_TREE_VIEW(tree), path, gtk_tree_view_get_column(GTK_TREE_VIEW(tree), column),
                                    &r);
        gtk_tree_path_free(path);
        GdkRectangle visible{};
        gtk_tree_view_get_visible_rect(GTK_TREE_VIEW(tree), &visible);
        if (r.height <= 0 || r.y < 0 || r.y + r.height > visible.height)
            return ::testing::AssertionFailure() << "row " << row << " at y " << r.y << " (+" << r.height
                                                 << ") of a visible height of " << visible.height;
        const int on = cellPixelsNear(tree, r, named(bg), 8);
        if (on * 2 < r.width * r.height)
            return ::testing::AssertionFailure() << "row " << row << " shows " << on << " of " << r.width * r.height
                                                 << " pixels in " << bg;
        return ::testing::AssertionSuccess();
    }
};

// F6 and F7 lead out of the settings screen to the song views and the play queue, with their
// buttons and arrows; the settings page left is where settings open again.
TEST_F(Screens, SettingsKeysLeadOut) {
    ASSERT_EQ(lcd_main_panel_rows(), 4);
    key(k::F(14));
    ASSERT_TRUE(inSettings());
    ASSERT_FALSE(lcd_settings_rows_shown().empty());
    EXPECT_EQ(label(0), "Lock");
    key(k::Down); // Platter Settings

    key(k::F(6));
    EXPECT_FALSE(inSettings());
    EXPECT_TRUE(lcd_settings_rows_shown().empty()) << "the settings list is gone";
    EXPECT_EQ(lcd_get_sort_factor(), DB_SORT_TITLE);
    ASSERT_EQ(lcd_main_panel_rows(), 4);
    EXPECT_EQ(cell(0, 0), "Alpha");
    ASSERT_NE(panel()->treeview, nullptr);
    EXPECT_TRUE(shown(panel()->treeview));
    EXPECT_EQ(focus(), panel()->treeview);
    EXPECT_EQ(label(0), "Sort");
    EXPECT_EQ(label(3), "Load A");
    key(k::Down); // the list's own arrows again
    EXPECT_EQ(lcd_browse_state().slot[0].select_browse, 2u);

    key(k::F(14));
    ASSERT_TRUE(inSettings());
    EXPECT_EQ(lcd_settings_get_current(), 1);
    key(k::F(7));
    EXPECT_FALSE(inSettings());
    EXPECT_TRUE(lcd_settings_rows_shown().empty());
    EXPECT_EQ(lcd_get_sort_factor(), DB_SORT_RBOX);
    EXPECT_EQ(cell(0, 1), "Active Playlist is Empty");
    EXPECT_TRUE(shown(panel()->treeview));
    EXPECT_EQ(label(0), "Playlists");
    key(k::F(6));
    EXPECT_EQ(lcd_get_sort_factor(), DB_SORT_TITLE);
    EXPECT_EQ(cell(0, 0), "Alpha");
}

// Every settings list lies in a scrolled window of 422 x 198 whose bar comes when the rows need
// it; the category, the entry or the option under the cursor is always on screen.
TEST_F(Screens, SettingsListsKeepTheMarkedRowOnScreen) {
    struct Case {
        const char *what;
        std::vector<int> keys; // from category 0
        int view;
        int column; // of the marked cell
    };
    const int D = k::Down, R = k::Right;
    const Case cases[] = {
        {"the last category", {D, D, D, D, D, D, D}, 7, 0},
        {"Display Settings' eighth entry", {D, D, D, D, R, D, D, D, D, D, D, D}, 57, 0},
        {"About", {D, D, D, R, D, D, D, D, D, D}, 46, 0},
        {"the last Auto DJ option", {D, D, D, R, R, D, D, D, D, D, D, D, D, D}, 9940, 1},
        {"back to the first category", {D, D, D, D, D, D, D, k::Up, k::Up, k::Up, k::Up, k::Up, k::Up, k::Up}, 0, 0},
    };
    for (const Case &c : cases) {
        lcd_settings_set_current(0);
        key(k::F(14));
        ASSERT_TRUE(inSettings()) << c.what;
        walk(c.keys);
        ASSERT_EQ(lcd_settings_get_current(), c.view) << c.what;
        GtkWidget *tree = panel()->treeview;
        ASSERT_NE(tree, nullptr) << c.what;
        GtkWidget *scrolled = gtk_widget_get_parent(tree);
        ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scrolled)) << c.what;
        GtkPolicyType h, v;
        gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(scrolled), &h, &v);
        EXPECT_EQ(h, GTK_POLICY_NEVER) << c.what;
        EXPECT_EQ(v, GTK_POLICY_AUTOMATIC) << c.what;
        GtkAllocation a;
        gtk_widget_get_allocation(scrolled, &a);
        EXPECT_EQ(a.width, 422) << c.what;
        EXPECT_EQ(a.height, 198) << c.what;
        const auto rows = lcd_settings_rows_shown();
        lcd_settings_cursor cursor;
        cursor.view = c.view;
        cursor.selected = lcd_settings_get_current() > LCD_SETTINGS_EDIT ? 9 : 0;
        const int marked = lcd_settings_marked_row(cursor);
        ASSERT_LT(marked, static_cast<int>(rows.size())) << c.what;
        const lcd_settings_cell &m = c.column == 0 ? rows[marked].left : rows[marked].right;
        EXPECT_TRUE(rowOnScreen(tree, marked, c.column, m.bg)) << c.what;
        key(k::F(6));
    }
}

// An options entry shows its stored option, however low in the list, and its edit page opens
// with the cursor on it.
TEST_F(Screens, OptionsEntryShowsItsStoredOption) {
    struct Case {
        const char *what;
        u32 setting;
        u32 stored;
        std::vector<int> keys; // from category 0 to the entry
        int view;
    };
    const int D = k::Down, R = k::Right;
    const Case cases[] = {
        {"Auto DJ, the last option", SETTING_XFADE_TIME, 9, {D, D, D, R}, 40},
        {"Auto DJ, the seventh option", SETTING_XFADE_TIME, 6, {D, D, D, R}, 40},
        {"Pitch Slider Range", SETTING_PITCH_SLIDER, 5, {R, D, D, D, D, D}, 15},
    };
    for (const Case &c : cases) {
        fake_library_set_setting(c.setting, c.stored);
        lcd_settings_set_current(0);
        key(k::F(14));
        walk(c.keys);
        ASSERT_EQ(lcd_settings_get_current(), c.view) << c.what;
        const int row = 1 + static_cast<int>(c.stored);
        auto rows = lcd_settings_rows_shown();
        ASSERT_LT(row, static_cast<int>(rows.size())) << c.what;
        EXPECT_EQ(rows[row].right.fg, std::string(LCD_COLOUR_SETTINGS_RED)) << c.what;
        EXPECT_TRUE(rowOnScreen(panel()->treeview, row, 1, rows[row].right.bg)) << c.what;
        key(R);
        ASSERT_EQ(lcd_settings_get_current(), LCD_SETTINGS_EDIT + c.view) << c.what;
        rows = lcd_settings_rows_shown();
        ASSERT_LT(row, static_cast<int>(rows.size())) << c.what;
        EXPECT_EQ(rows[row].right.bg, std::string(LCD_COLOUR_SETTINGS_RED)) << c.what << ": the cursor is on the stored option";
        EXPECT_EQ(rows[1].right.bg, std::string("Black")) << c.what;
        EXPECT_TRUE(rowOnScreen(panel()->treeview, row, 1, LCD_COLOUR_SETTINGS_RED)) << c.what;
        key(k::F(6));
        fake_library_set_setting(c.setting, 0);
    }
}

// The About page's notice is longer than the pane: Down brings its last line on screen, Up
// takes the page back to its top and then to the entry above.
TEST_F(Screens, AboutNoticeReachesItsLastLine) {
    const int D = k::Down;
    lcd_settings_set_current(0);
    key(k::F(14));
    walk({D, D, D, k::Right, D, D, D, D, D, D});
    ASSERT_EQ(lcd_settings_get_current(), LCD_SETTINGS_ABOUT);
    auto rows = lcd_settings_rows_shown();
    int last = -1;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        if (rows[r].right.text == "Thank you for playing.") last = r;
    ASSERT_GT(last, 0);
    key(D);
    EXPECT_EQ(lcd_settings_get_current(), LCD_SETTINGS_ABOUT);
    rows = lcd_settings_rows_shown();
    ASSERT_LT(last, static_cast<int>(rows.size()));
    EXPECT_TRUE(rowOnScreen(panel()->treeview, last, 1, rows[last].right.bg));
    key(k::Up);
    EXPECT_EQ(lcd_settings_get_current(), LCD_SETTINGS_ABOUT);
    EXPECT_TRUE(rowOnScreen(panel()->treeview, 1, 1, rows[1].right.bg)) << "the version line";
    key(k::Up);
    EXPECT_EQ(lcd_settings_get_current(), 45);
    key(k::F(6));
}

// F2 (the play mode) on a list screen keeps that screen's side buttons: the song list's and the
// play queue's, from the start and after a visit to the home screen.
TEST_F(Screens, PlayModeKeepsTheListButtons) {
    struct Case {
        const char *what;
        std::vector<int> keys;
        const char *first; // side button 1
    };
    const Case cases[] = {
        {"the play queue", {k::F(7)}, "Playlists"},
        {"the play queue after home", {k::F(5), k::F(7)}, "Playlists"},
        {"the song list after home", {k::F(5), k::F(6)}, "Sort"},
    };
    for (const Case &c : cases) {
        walk(c.keys);
        ASSERT_EQ(label(0), c.first) << c.what;
        std::vector<std::string> before;
        for (int b = 0; b < 8; ++b) before.push_back(label(b));
        key(k::F(2));
        settle();
        for (int b = 0; b < 8; ++b) EXPECT_EQ(label(b), before[b]) << c.what << ", button " << b + 1;
        key(k::F(2));
        key(k::F(6));
    }
}

// The list columns' titles are drawn in the language in force: the song list, the play queue
// and the drive list in German, their order arrows written after a space.
TEST_F(Screens, ListColumnTitlesInTheLanguageInForce) {
    struct Case {
        const char *what;
        int screen_key;
        std::vector<std::string> titles; // the visible columns' titles, left to right
    };
    const Case cases[] = {
        {"the song list", k::F(6), {"TITEL >>", "INTERPRET", "S/MIN", "ZEIT"}},
        {"the play queue", k::F(7), {"#", "TITEL", "INTERPRET", "S/MIN", "ZEIT"}},
    };
    lcd_set_language(2);
    for (const Case &c : cases) {
        key(c.screen_key);
        settle();
        GtkWidget *tree = panel()->treeview;
        ASSERT_TRUE(GTK_IS_TREE_VIEW(tree)) << c.what;
        std::vector<std::string> shown;
        for (int col = 0;; ++col) {
            GtkTreeViewColumn *column = gtk_tree_view_get_column(GTK_TREE_VIEW(tree), col);
            if (!column) break;
            const char *title = gtk_tree_view_column_get_title(column);
            if (gtk_tree_view_column_get_visible(column) && title && std::string(title) != " " && *title)
                shown.emplace_back(title);
        }
        EXPECT_EQ(shown, c.titles) << c.what;
    }
    lcd_set_language(0);
    key(k::F(6));
}

// The clock and brightness pages' lists show their page's entry.
TEST_F(Screens, SideListsShowTheirEntry) {
    struct Case {
        const char *what;
        std::vector<int> keys;
        int view;
    };
    const int D = k::Down, R = k::Right;
    const Case cases[] = {
        {"Brightness", {D, D, D, D, R, D, D, D, D, D, D, D, D}, 58},
        {"Brightness being set", {D, D, D, D, R, D, D, D, D, D, D, D, D, R}, 9958},
        {"Set Clock", {D, D, D, R, D, D, D}, 43},
    };
    lcd_settings_source src;
    for (const Case &c : cases) {
        lcd_settings_set_current(0);
        key(k::F(14));
        walk(c.keys);
        ASSERT_EQ(lcd_settings_get_current(), c.view) << c.what;
        GtkWidget *tree = panel()->treeview;
        ASSERT_TRUE(GTK_IS_TREE_VIEW(tree)) << c.what;
        const int marked = lcd_settings_side_marked_row(c.view);
        const auto cells = lcd_settings_side_rows(c.view, src);
        ASSERT_LT(marked, static_cast<int>(cells.size()));
        EXPECT_TRUE(rowOnScreen(tree, marked, 0, cells[marked].bg)) << c.what;
        key(k::F(6));
    }
}

// Cancel in the DJ-name entry closes the entry and keeps the Set Name page.
TEST_F(Screens, NameEntryCancelKeepsTheView) {
    key(k::F(14));
    walk({k::Down, k::Down, k::Down, k::Right, k::Down, k::Down, k::Down, k::Down, k::Right, k::Right});
    ASSERT_TRUE(lcd_in_substate(LCD_SUB_TEXT_ENTRY));
    ASSERT_EQ(label(3), "Cancel");
    key(k::F(18));
    EXPECT_FALSE(lcd_in_substate(LCD_SUB_TEXT_ENTRY));
    EXPECT_TRUE(inSettings());
    EXPECT_EQ(lcd_settings_get_current(), 44);
    const auto rows = lcd_settings_rows_shown();
    lcd_settings_cursor cursor;
    cursor.view = 44;
    ASSERT_EQ(lcd_settings_marked_row(cursor), 5);
    ASSERT_GT(rows.size(), 5u);
    EXPECT_EQ(rows[5].left.text, "Set Name");
    EXPECT_TRUE(rowOnScreen(panel()->treeview, 5, 0, rows[5].left.bg));
    EXPECT_EQ(label(0), "Lock");
}

// Escape leaves either entry without saving what was typed; the entries' Save still saves.
TEST_F(Screens, EscapeLeavesTheEntriesWithoutSaving) {
    Probe probe({mChangeDJName, mExportPlaylistCmd});
    // The DJ name.
    key(k::F(14));
    walk({k::Down, k::Down, k::Down, k::Right, k::Down, k::Down, k::Down, k::Down, k::Right, k::Right});
    ASSERT_TRUE(lcd_in_substate(LCD_SUB_TEXT_ENTRY));
    key('m');
    key(k::Escape);
    EXPECT_FALSE(lcd_in_substate(LCD_SUB_TEXT_ENTRY));
    EXPECT_EQ(lcd_settings_get_current(), 44);
    EXPECT_TRUE(probe.drain().empty());
    // The play queue's name on a drive.
    key(k::F(6));
    lcd_handle_save(2);
    settle();
    ASSERT_EQ(lcd_get_sort_factor(), DB_SORT_DEVICE_LIST);
    lcd_select_device(7);
    settle();
    ASSERT_TRUE(lcd_in_substate(LCD_SUB_TEXT_ENTRY));
    key('m');
    key(k::Escape);
    EXPECT_FALSE(lcd_in_substate(LCD_SUB_TEXT_ENTRY));
    EXPECT_EQ(lcd_get_sort_factor(), DB_SORT_RBOX);
    EXPECT_TRUE(probe.drain().empty());
    // The search: Escape closes it and the list has the keys again; button 8 itself does nothing.
    key(k::F(6));
    key(k::F(19));
    ASSERT_TRUE(lcd_in_substate(LCD_SUB_SEARCH));
    key(k::F(22));
    EXPECT_TRUE(lcd_in_substate(LCD_SUB_SEARCH));
    key(k::Escape);
    EXPECT_FALSE(lcd_in_substate(LCD_SUB_SEARCH));
    EXPECT_TRUE(shown(panel()->treeview));
    EXPECT_EQ(focus(), panel()->treeview);
}

// Saving the queue under a name shows the busy icon until the library answers.
TEST_F(Screens, QueueExportShowsTheBusyIcon) {
    // The export's name is the receiver's to free: read it raw.
    msgq *library = q_create("@lcd_export", Q_TYPE_FAST, 8);
    const u16 exportId = mExportPlaylistCmd;
    q_register(library, &exportId, 1);
    lcd_handle_save(2);
    settle();
    lcd_select_device(7);
    settle();
    ASSERT_TRUE(lcd_in_substate(LCD_SUB_TEXT_ENTRY));
    key('m');
    key(k::F(22)); // Save
    msg sent{};
    ASSERT_GE(q_get(library, &sent, nullptr, 0), 0);
    EXPECT_EQ(sent.sysex.id, 3);
    char *name = sent.sysex.body.db.string; // a copy: the packed message cannot be referred to
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "M");
    std::free(name);
    q_unregister(library, &exportId, 1);
    q_destroy(library);
    EXPECT_EQ(lcd_get_sort_factor(), DB_SORT_RBOX);
    const auto *icon =
        static_cast<const char *>(g_object_get_data(G_OBJECT(lcd_get_screen_widget()->scanningicon), "theme-path"));
    ASSERT_NE(icon, nullptr);
    EXPECT_STREQ(icon, "/gtk-2.0/Busy_Icon.gif");
    msg saved{};
    msg_stuff_popup(&saved, mDisplayPopupCmd, POPUP_ID_PLAYLIST_SAVED, 0, 0, nullptr, 0, 0);
    put(saved);
    icon = static_cast<const char *>(g_object_get_data(G_OBJECT(lcd_get_screen_widget()->scanningicon), "theme-path"));
    EXPECT_STRNE(icon, "/gtk-2.0/Busy_Icon.gif");
}

// A pop-up closed, the list has the keyboard focus again (its selection draws as focused).
TEST_F(Screens, ListHasTheFocusAfterAPopup) {
    ASSERT_EQ(focus(), panel()->treeview);
    key(k::F(15)); // Sort
    ASSERT_TRUE(lcd_in_substate(LCD_SUB_POPUP));
    key(k::Escape);
    ASSERT_FALSE(lcd_in_substate(LCD_SUB_POPUP));
    EXPECT_EQ(focus(), panel()->treeview);
    key(k::F(15));
    key(k::Right); // chosen: Title, the order it has
    EXPECT_EQ(focus(), panel()->treeview);
}

// An analysis done while the song's list shows brings its tempo into the list, the selection
// where it was.
TEST_F(Screens, AnalysedSongShowsItsTempo) {
    key(k::Down);
    ASSERT_EQ(cell(1, 2), "N/A");
    library.songs[1].bpm = "126.0";
    library.songs[1].type = 3;
    msg analysed{};
    msg_stuff_sysex(&analysed, mRefreshOnAnalyzed, 0);
    put(analysed);
    EXPECT_EQ(cell(1, 2), "126.0");
    EXPECT_EQ(lcd_browse_state().slot[0].select_browse, 2u);
}

// A load confirmation on a search-results view goes to the deck screen and leaves the results:
// the way back is the song views.
TEST_F(Screens, LoadConfirmationLeavesSearchResults) {
    key(k::F(19)); // Search
    ASSERT_TRUE(lcd_in_substate(LCD_SUB_SEARCH));
    key(k::F(20)); // Go
    ASSERT_EQ(lcd_get_sort_factor(), DB_SEARCH_TITLE);
    msg loaded{};
    msg_stuff_track(&loaded, mLoadConfirm, DECK_A, 6, 0);
    put(loaded);
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_HOME);
    EXPECT_LE(lcd_get_sort_factor(), DB_SORT_VIDEO_LIST);
    EXPECT_FALSE(lcd_in_substate(LCD_SUB_SEARCH));
}

// The song information draws its labels in the theme's colour and the tempo in the colour of its
// origin: read back from the screen.
TEST_F(Screens, SongInformationDrawsItsColours) {
    fake_song songs[4];
    const int types[4] = {3, 0, 2, 4};
    for (int i = 0; i < 4; ++i) {
        songs[i].id = static_cast<u32>(6 + i);
        songs[i].title = "Song title";
        songs[i].bpm = i == 1 ? 9999.0f : 128.0f;
        songs[i].bpm_type = types[i];
        fake_library_set_song(songs[i]);
    }
    key(k::Right);
    ASSERT_EQ(lcd_screen_state(), LCD_MENU_SONG_INFO);
    GtkWidget *title = panel()->title;
    const GdkColor theme = gtk_widget_get_style(title)->fg[GTK_STATE_NORMAL];
    const GdkColor back = gtk_widget_get_style(title)->bg[GTK_STATE_NORMAL];
    ASSERT_FALSE(gdk_color_equal(&theme, &back));
    EXPECT_GT(pixelsNear(title, theme, 24), 20) << "the title's text in the theme's colour";
    EXPECT_GT(pixelsNear(panel()->artist, theme, 24), 20);
    for (int i = 0; i < 4; ++i) {
        const char *colour = lcd_bpm_type_colour(types[i]);
        EXPECT_GT(pixelsNear(panel()->bpm, named(colour), 40), 3) << "tempo type " << types[i] << " in " << colour;
        key(k::Down);
    }
}

// Opened on a song the library cannot read, the pane shows its descriptions, in the theme's
// colour too.
TEST_F(Screens, SongInformationDescriptionsInTheThemeColour) {
    fake_song gone;
    gone.id = 6;
    gone.missing = true;
    fake_library_set_song(gone);
    key(k::Right);
    ASSERT_EQ(lcd_screen_state(), LCD_MENU_SONG_INFO);
    GtkWidget *title = panel()->title;
    ASSERT_EQ(std::string(gtk_label_get_text(GTK_LABEL(title))), "Title:\t");
    EXPECT_GT(pixelsNear(title, gtk_widget_get_style(title)->fg[GTK_STATE_NORMAL], 24), 20);
}

// On the clock page being edited, down raises the field under the cursor and up lowers it;
// right moves to the next field.
TEST_F(Screens, ClockFieldsStep) {
    key(k::F(14));
    walk({k::Down, k::Down, k::Down, k::Right, k::Down, k::Down, k::Down, k::Right});
    ASSERT_EQ(lcd_settings_get_current(), 9943);
    const std::vector<int> start = lcd_settings_clock_values();
    ASSERT_EQ(start.size(), 6u);
    key(k::Down);
    EXPECT_EQ(lcd_settings_clock_values()[0], lcd_clock_step(LCD_CLOCK_HOUR, start[0], start[3], true));
    key(k::Up);
    key(k::Up);
    EXPECT_EQ(lcd_settings_clock_values()[0], lcd_clock_step(LCD_CLOCK_HOUR, start[0], start[3], false));
    key(k::Right);
    key(k::Down);
    EXPECT_EQ(lcd_settings_clock_values()[1], lcd_clock_step(LCD_CLOCK_MIN, start[1], start[3], true));
}

// The clock page writes each field with its two digits (the year with four), a single-digit
// hour included.
TEST_F(Screens, ClockFieldsShowTwoDigits) {
    key(k::F(14));
    walk({k::Down, k::Down, k::Down, k::Right, k::Down, k::Down, k::Down, k::Right});
    ASSERT_EQ(lcd_settings_get_current(), 9943);
    for (int step = 0; step < 24 && lcd_settings_clock_values()[LCD_CLOCK_HOUR] >= 10; ++step)
        lcd_settings_clock_adjust(true);
    settle();
    const std::vector<int> values = lcd_settings_clock_values();
    const std::vector<std::string> texts = lcd_settings_clock_texts();
    ASSERT_EQ(values.size(), 6u);
    ASSERT_EQ(texts.size(), 6u);
    ASSERT_LT(values[LCD_CLOCK_HOUR], 10);
    for (int f = 0; f < 6; ++f) {
        char want[16];
        std::snprintf(want, sizeof want, f == LCD_CLOCK_YEAR ? "%.4d" : "%.2d", values[f]);
        EXPECT_EQ(texts[f], want) << "field " << f;
    }
}

// The brightness the page stores is the slider's, 15 at least.
TEST_F(Screens, BrightnessIsFifteenAtLeast) {
    for (const auto &[stored, want] : {std::pair{10u, 15u}, std::pair{200u, 200u}}) {
        fake_library_set_setting(SETTING_SCREEN_BRIGHTNESS, stored);
        lcd_settings_set_current(0);
        key(k::F(14));
        walk({k::Down, k::Down, k::Down, k::Down, k::Right, k::Down, k::Down, k::Down, k::Down, k::Down, k::Down,
              k::Down, k::Down});
        ASSERT_EQ(lcd_settings_get_current(), 58);
        EXPECT_EQ(lcd_get_brightness(), want) << stored;
        key(k::F(6));
    }
    fake_library_reset();
}

// The browse key on the song information screen leads to the song views, also when the
// information was opened from search results; the list has the keys again.
TEST_F(Screens, BrowseKeyOnSongInformation) {
    key(k::F(19)); // Search
    key(k::F(20)); // Go
    ASSERT_EQ(lcd_get_sort_factor(), DB_SEARCH_TITLE);
    ASSERT_EQ(lcd_main_panel_rows(), 4);
    key(k::Right);
    ASSERT_EQ(lcd_screen_state(), LCD_MENU_SONG_INFO);
    key(k::F(6));
    EXPECT_EQ(lcd_screen_state(), LCD_MENU_BROWSE);
    EXPECT_FALSE(shown(panel()->info_box));
    EXPECT_TRUE(shown(panel()->treeview));
    EXPECT_EQ(focus(), panel()->treeview);
    EXPECT_EQ(lcd_get_sort_factor(), DB_SORT_TITLE);
    EXPECT_EQ(label(0), "Sort");
}

// The browse screen once defined: its list level is the active one, rebuilt as the title
// screen; its panel is made once.
TEST_F(Screens, BrowseLevelAndPanel) {
    ASSERT_EQ(lcd_get_screen_def(), LCD_SCREEN_TYPE_DEFINED);
    ASSERT_NE(lcd_get_active_lp(), nullptr);
    EXPECT_EQ(lcd_get_active_lp()->rebuilder, &lcd_set_title_screen);
    lcd_set_active_lp(LCD_SCREEN_TYPE_NONE);
    EXPECT_EQ(lcd_get_active_lp(), nullptr);
    lcd_set_active_lp(LCD_SCREEN_TYPE_DEFINED);
    const std::array<const char *, LCD_SIDE_BUTTONS> off{"__off__", "__off__", "__off__", "__off__",
                                                         "__off__", "__off__", "__off__", "__off__"};
    EXPECT_EQ(lcd_build_screen_object(lcd_main_panel_get_type(), off), G_OBJECT(panel()));
    EXPECT_EQ(label(0), "Sort") << "the panel's labels stay";
}

// The small building blocks: image holders, showing and hiding whole widgets, file sizes, the
// year.
TEST_F(Screens, BuildingBlocks) {
    GtkWidget *holder = lcd_empty_theme_image_bin();
    g_object_ref_sink(holder);
    ASSERT_TRUE(GTK_IS_ALIGNMENT(holder));
    gfloat x = 0, y = 0, xs = 1, ys = 1;
    g_object_get(holder, "xalign", &x, "yalign", &y, "xscale", &xs, "yscale", &ys, nullptr);
    EXPECT_EQ(x, 0.5f);
    EXPECT_EQ(y, 0.5f);
    EXPECT_EQ(xs, 0.0f);
    EXPECT_EQ(ys, 0.0f);
    lcd_set_theme_image(holder, "/gtk-2.0/Blank_Icon.png");
    lcd_set_theme_image(holder, "/gtk-2.0/Busy_Icon.gif");
    GtkWidget *image = gtk_bin_get_child(GTK_BIN(holder));
    ASSERT_TRUE(GTK_IS_IMAGE(image));
    // Loaded from the theme: not GTK's broken-image picture (a stock icon).
    EXPECT_NE(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_STOCK);
    EXPECT_NE(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_EMPTY);
    EXPECT_STREQ(static_cast<const char *>(g_object_get_data(G_OBJECT(holder), "theme-path")),
                 "/gtk-2.0/Busy_Icon.gif");
    EXPECT_TRUE(gtk_widget_get_visible(holder));
    EXPECT_TRUE(gtk_widget_get_visible(image));
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    lcd_set_pixmap_image(holder, pb);
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(holder)), image) << "the image holder keeps its image";
    EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(image)), pb);
    GtkWidget *other = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
    g_object_ref_sink(other);
    gtk_container_add(GTK_CONTAINER(other), gtk_label_new("x"));
    lcd_set_pixmap_image(other, pb);
    ASSERT_TRUE(GTK_IS_IMAGE(gtk_bin_get_child(GTK_BIN(other))));
    EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gtk_bin_get_child(GTK_BIN(other)))), pb);
    lcd_gtk_widget_hide(other);
    EXPECT_FALSE(gtk_widget_get_visible(gtk_bin_get_child(GTK_BIN(other))));
    lcd_gtk_widget_show(other);
    EXPECT_TRUE(gtk_widget_get_visible(gtk_bin_get_child(GTK_BIN(other))));
    lcd_gtk_widget_show(nullptr);
    lcd_gtk_widget_hide(pb); // not a widget
    g_object_unref(pb);
    g_object_unref(other);
    g_object_unref(holder);

    orvtest::TempDir dir;
    const std::string file = dir.file("wave");
    std::ofstream(file) << std::string(1234, 'w');
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(lcd_get_file_size(file.c_str()), 1234u);
    EXPECT_EQ(lcd_get_file_size(link.c_str()), 0u) << "links are not followed";
    EXPECT_EQ(lcd_get_file_size(dir.path().string().c_str()), 0u);
    EXPECT_EQ(lcd_get_file_size(dir.file("none").c_str()), 0u);
    EXPECT_EQ(lcd_get_file_size(nullptr), 0u);

    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    EXPECT_EQ(lcd_get_year(), tm.tm_year + 1900);
}

} // namespace
