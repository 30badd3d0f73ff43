// The option list and the pop-up window on a real display (a private X server): rows shown,
// their names and states, the window over a greyed screen, and the pane's content.
#include "lcd/shell/lcd_keysyms.h"
#include "lcd/window/lcd_list.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/popups/lcd_popup_pane.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/window/lcd_text_entry.h"
#include "lcd/shell/lcd_wrapper.h"
#include "neighbours/neighbours.h"
#include "ply/ply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the list widget, the pop-up window and the text entry on a live display. The fixture runs
// GTK's init once per suite and skips each test when no display opened. Each test gets a fresh
// top-level window holding a placeholder label that stands for the main screen, and every queued
// event is drained after the window is destroyed. PopupWindow adds the pop-up system, built around
// that label, and removes it again with the fake drive list. Tests drive widgets by calling the
// LCD functions or emitting their signals directly, then read back label texts, widget states and
// window geometry.
class OnDisplay : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { display = gtk_init_check(nullptr, nullptr); }
    void SetUp() override {
        // GTEST_SKIP in SetUp still lets TearDown run, which is why TearDown checks window for
        // null.
        if (!display) GTEST_SKIP() << "no display";
        // Resetting first keeps a substate left by an earlier test, such as the pop-up one, from
        // leaking into this one.
        lcd_state_reset();
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        main = gtk_label_new("screen");
        gtk_container_add(GTK_CONTAINER(window), main);
        gtk_widget_show_all(window);
    }
    void TearDown() override {
        if (window) gtk_widget_destroy(window);
        // Draining here delivers the destroy events before the next test builds its own window.
        settle();
    }
    static void settle() {
        while (gtk_events_pending()) gtk_main_iteration();
    }
    // Until GTK and the X server are both done: a round trip brings the server's answers to what
    // was asked (a window's move and resize, which GTK waits for before it asks for the next) into
    // the queue, and handling them may ask for more. Events alone end while an answer is on its way.
    static void settleWithServer() {
        // Capped at 100 rounds so that handlers which keep queueing work cannot hang the test;
        // after that it returns without failing.
        for (int round = 0; round < 100; ++round) {
            gdk_display_sync(gdk_display_get_default());
            if (!gtk_events_pending()) return;
            settle();
        }
    }
    static std::string text(GtkWidget *label) { return label ? gtk_label_get_text(GTK_LABEL(label)) : "<none>"; }

    // Shared by every fixture derived from this one; SetUp reads it to decide whether to skip.
    static inline bool display = false;
    GtkWidget *window = nullptr;
    GtkWidget *main = nullptr;
};

using ListWidget = OnDisplay;

TEST_F(ListWidget, ShowsOnlyItsRowsWithAlternatingNames) {
    static const char *const options[] = {"Sample 1", "Sample 2", "Sample 3", "Sample 4"};
    GtkWidget *list = lcd_static_list_new(nullptr, options, nullptr, 4);
    GtkWidget *box = gtk_vbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), list, FALSE, FALSE, 0);
    gtk_container_remove(GTK_CONTAINER(window), main);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    LCDList *l = LCD_LIST(list);
    // Only the four given rows are visible; every row up to LCD_LIST_MAX_ROWS beyond them stays
    // hidden.
    for (int row = 0; row < LCD_LIST_MAX_ROWS; ++row)
        EXPECT_EQ(gtk_widget_get_visible(l->vp[row]), row < 4) << row;
    for (int row = 0; row < 4; ++row) {
        // Names alternate by index parity, so row 1 is "list_entry_odd" and row 2 is
        // "list_entry_even".
        EXPECT_STREQ(gtk_widget_get_name(l->list_rows[row]), row % 2 ? "list_entry_odd" : "list_entry_even");
        EXPECT_EQ(text(l->list_elms[0][row]), options[row]);
    }
    EXPECT_EQ(gtk_widget_get_state(l->list_rows[0]), GTK_STATE_ACTIVE);
    // The highlight moves 0 to 1, then 1 plus 9 would be 10, and the test expects it to stop at
    // row 3, the last of four.
    g_signal_emit(list, lcd_signals[LIST_MOVE_SIGNAL], 0, 1);
    g_signal_emit(list, lcd_signals[LIST_MOVE_SIGNAL], 0, 9);
    EXPECT_EQ(l->lp->hl_row, 3);
    EXPECT_EQ(gtk_widget_get_state(l->list_rows[3]), GTK_STATE_ACTIVE);
    EXPECT_EQ(gtk_widget_get_state(l->list_rows[1]), GTK_STATE_NORMAL);
    EXPECT_EQ(lcd_get_selected_id(l), 0u) << "a static list has no library rows";
}

TEST_F(ListWidget, TwoRowsStartOnTheSecondOneRowOnItsOnly) {
    static const char *const options[] = {"Yes", "No"};
    // These lists never go into a container, so sinking the floating reference gives the test
    // ownership; destroy, then unref, releases them.
    LCDList *two = LCD_LIST(g_object_ref_sink(lcd_static_list_new(nullptr, options, nullptr, 2)));
    LCDList *one = LCD_LIST(g_object_ref_sink(lcd_static_list_new(nullptr, options, nullptr, 1)));
    // With two rows the highlight starts on the second; with one it starts on row 0.
    EXPECT_EQ(two->lp->hl_row, 1);
    EXPECT_EQ(one->lp->hl_row, 0);
    gtk_widget_destroy(GTK_WIDGET(two));
    gtk_widget_destroy(GTK_WIDGET(one));
    g_object_unref(two);
    g_object_unref(one);
}

class PopupWindow : public OnDisplay {
  protected:
    void SetUp() override {
        OnDisplay::SetUp();
        if (!display) return;
        // The address of the main label is passed so the pop-up system can grey that screen, which
        // the next test checks through its sensitivity.
        lcd_start_popup_system(&main);
    }
    void TearDown() override {
        // SetUp returned before starting the pop-up system when there was no display, so it is
        // only torn down when one exists.
        if (display) lcd_destroy_popup_system();
        // Clearing the drives here holds even when a test fails before its own clearing line.
        fake_library_set_drives({});
        OnDisplay::TearDown();
    }
    // The pop-up window is reached as the top-level of the pane.
    static GtkWidget *popupWindow() { return gtk_widget_get_toplevel(GTK_WIDGET(lcd_get_popup_pane())); }
};

TEST_F(PopupWindow, ShowsOverAGreyedScreenAndCloses) {
    LCDPopupPane *pane = lcd_get_popup_pane();
    ASSERT_NE(pane, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(popupWindow()), "pop_up_window");
    lcd_popup_request(POPUP_ID_RBOX_DELETE, 4, nullptr);
    settle();
    EXPECT_TRUE(gtk_widget_get_visible(popupWindow()));
    EXPECT_FALSE(gtk_widget_get_sensitive(main));
    EXPECT_TRUE(lcd_in_substate(LCD_SUB_POPUP));
    EXPECT_EQ(text(pane->label), "What would you like to delete?");
    ASSERT_NE(pane->list, nullptr);
    // The delete question offers three rows, and the second reads "Delete Active Playlist".
    EXPECT_EQ(pane->list->lp->max_rows, 3);
    EXPECT_EQ(text(pane->list->list_elms[0][1]), "Delete Active Playlist");
    lcd_handle_popup_keypress(lcdkey::Down, 0);
    EXPECT_EQ(lcd_popup_highlighted_row(), 1);
    lcd_end_popup();
    settle();
    EXPECT_FALSE(gtk_widget_get_visible(popupWindow()));
    EXPECT_TRUE(gtk_widget_get_sensitive(main));
    EXPECT_FALSE(lcd_in_substate(LCD_SUB_POPUP));
    // Ending the pop-up also drops the pane's list pointer.
    EXPECT_EQ(pane->list, nullptr);
}

// Where and how large the window is, as the X server has it.
struct Geometry {
    // The origin is in root-window coordinates, as read through gdk_window_get_origin.
    int x, y, width, height;
    // The defaulted comparison lets EXPECT_EQ compare geometries, and operator<< prints them as
    // width x height + x + y, for example 200x80+412+344.
    bool operator==(const Geometry &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Geometry &g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// The power-off question covering the taller sort question, and a notice following it: each
// shows centred at its own size, as it does over the bare screen.
TEST_F(PopupWindow, APopupThatCoversOrFollowsAnotherIsCentredAtItsOwnSize) {
    // Settling with the server first means the size read is the one the server applied, not one
    // still in flight.
    const auto geometry = [&] {
        settleWithServer();
        GdkWindow *w = gtk_widget_get_window(popupWindow());
        Geometry g{};
        gdk_window_get_origin(w, &g.x, &g.y);
        gdk_drawable_get_size(GDK_DRAWABLE(w), &g.width, &g.height);
        return g;
    };
    // Shows one pop-up over the bare screen, measures it, then ends it and settles so the next one
    // starts with no pop-up up.
    const auto alone = [&](unsigned id) {
        lcd_popup_request(id, 0, nullptr);
        const Geometry g = geometry();
        lcd_end_popup();
        settleWithServer();
        return g;
    };
    const Geometry question = alone(POPUP_ID_SHUTDOWN_CONF);
    const Geometry notice = alone(POPUP_ID_NO_SESSION);
    const Geometry sort = alone(POPUP_ID_RESORT_BROWSE);
    // Had the two sizes matched, the covering check below could pass without the window ever being
    // resized.
    ASSERT_NE(question, sort);
    // The notice is requested while the sort question is showing, so it waits rather than
    // replacing it.
    lcd_popup_request(POPUP_ID_RESORT_BROWSE, 0, nullptr);
    lcd_popup_request(POPUP_ID_NO_SESSION, 0, nullptr);
    // Settling draws the sort question before the power-off question covers it.
    settle();
    lcd_popup_request(POPUP_ID_SHUTDOWN_CONF, 0, nullptr);
    EXPECT_EQ(geometry(), question);
    lcd_end_popup();
    // Once the question ends, the window is expected at the notice's own geometry, not at the sort
    // question's.
    EXPECT_EQ(geometry(), notice);
    lcd_end_popup();

    // The effect dial is wider than the question: the window shrinks to the question's width,
    // whether the dial was drawn first or not.
    const Geometry dial = alone(POPUP_ID_FX_ROTATE_A);
    ASSERT_NE(dial.width, question.width);
    // Both orders are run: once with the dial drawn before the question arrives, once with both
    // requests made before any drawing.
    for (const bool drawn : {true, false}) {
        lcd_popup_request(POPUP_ID_FX_ROTATE_A, 0, nullptr);
        if (drawn) settle();
        lcd_popup_request(POPUP_ID_SHUTDOWN_CONF, 0, nullptr);
        EXPECT_EQ(geometry(), question) << (drawn ? "over the drawn dial" : "over the dial not yet drawn");
        lcd_end_popup();
        settle();
    }
}

TEST_F(PopupWindow, DialsShowTheirValueAndTheNextRequestReplacesIt) {
    LCDPopupPane *pane = lcd_get_popup_pane();
    // A gain of 230 reads "6.0"; two Up steps bring it to 228, which reads "5.6".
    ply_set_gain(DECK_A, 230);
    lcd_popup_request(POPUP_ID_DIAL_GAIN_A, 0, nullptr);
    ASSERT_NE(pane->bpmlabel, nullptr);
    EXPECT_EQ(text(pane->bpmlabel), "6.0");
    EXPECT_EQ(pane->list, nullptr);
    lcd_handle_popup_keypress(lcdkey::Up, 2);
    EXPECT_EQ(text(pane->bpmlabel), "5.6");
    lcd_popup_request(POPUP_ID_NOT_IMPLEMENTED, 0, nullptr); // waits behind the dial
    // Clearing the dial keeps the gain it set, and the notice waiting behind it takes over the
    // pane with no dial label left.
    lcd_popup_clear(POPUP_ID_DIAL_GAIN_A);
    EXPECT_EQ(ply_get_gain(DECK_A), 228);
    EXPECT_EQ(pane->bpmlabel, nullptr);
    EXPECT_EQ(text(pane->label), "This button has not been implemented yet.");
    // The gain is set back to 200 so that later tests start from that value.
    ply_set_gain(DECK_A, 200);
}

TEST_F(PopupWindow, EffectNameIsColouredMarkup) {
    LCDPopupPane *pane = lcd_get_popup_pane();
    lcd_popup_request(POPUP_ID_FX_ROTATE_A, 0, nullptr);
    // The dial reads "FX" until a rotation is reported; the non-null attribute list shows the name
    // was set through markup.
    EXPECT_EQ(text(pane->bpmlabel), "FX");
    lcd_fx_rotated(DECK_A, 7, true);
    EXPECT_EQ(text(pane->bpmlabel), "Phaser");
    PangoAttrList *attrs = gtk_label_get_attributes(GTK_LABEL(pane->bpmlabel));
    ASSERT_NE(attrs, nullptr);
    lcd_end_popup();
}

TEST_F(PopupWindow, DriveRowsLiveAsLongAsTheirList) {
    LCDPopupPane *pane = lcd_get_popup_pane();
    // The drives are cleared right after the request, so the rows below can only come from texts
    // the list kept itself.
    fake_library_set_drives({{1, "USB"}, {2, "SD"}});
    lcd_popup_request(POPUP_ID_DEVICE_EJECT_LIST, 0, nullptr);
    fake_library_set_drives({});
    ASSERT_NE(pane->list, nullptr);
    EXPECT_EQ(pane->list->lp->max_rows, 2);
    g_signal_emit(pane->list, lcd_signals[UPDATE_TEXT_LIST_SIGNAL], 0); // rebuilt from the kept texts
    EXPECT_EQ(text(pane->list->list_elms[0][0]), "USB");
    EXPECT_EQ(text(pane->list->list_elms[0][1]), "SD");
}

using TextEntry = OnDisplay;

TEST_F(TextEntry, LabelsFollowTheWheel) {
    // Both labels are sunk so the test owns them; the unrefs at the end release them before the
    // last key press.
    GtkWidget *entered = GTK_WIDGET(g_object_ref_sink(gtk_label_new("")));
    GtkWidget *wheel = GTK_WIDGET(g_object_ref_sink(gtk_label_new("")));
    lcd_text_entry_set_labels(entered, wheel);
    // With an old search of "MIX", a new entry puts "MI" in the entered label and the last
    // character on the wheel.
    lcd_wheel_set_old_search(lcd_text_entry_state(), "MIX");
    lcd_string_te_new(nullptr);
    EXPECT_EQ(text(entered), "MI");
    EXPECT_EQ(text(wheel), "X");
    // A typed 'q' is appended as "Q", leaving a space on the wheel; one increment turns that space
    // into "(".
    lcd_text_entry_keyboard('q');
    EXPECT_EQ(text(entered), "MIQ");
    EXPECT_EQ(text(wheel), " ");
    lcd_text_entry_increment_wrapper(0);
    EXPECT_EQ(text(wheel), "(");
    // Left shift takes the last entered character back onto the wheel, while the formatted search
    // text still holds "MIQ".
    lcd_text_entry_lshift_wrapper(0);
    EXPECT_EQ(text(entered), "MI");
    EXPECT_EQ(text(wheel), "Q");
    EXPECT_STREQ(lcd_text_entry_state().search_text_formatted_char.data(), "MIQ");
    // Once the text-entry substate is set, a new entry starts empty with the highlight on 'A'.
    lcd_add_substate(LCD_SUB_TEXT_ENTRY); // the text entry starts empty
    lcd_string_te_new(nullptr);
    EXPECT_EQ(text(entered), "");
    EXPECT_EQ(lcd_get_highlight_char(), 'A');
    g_object_unref(entered);
    g_object_unref(wheel);
    lcd_text_entry_keyboard('a'); // the labels are gone: nothing to draw
}

TEST_F(TextEntry, SearchTableStaysHiddenUntilShownAndShowsTheEntry) {
    GtkWidget *table = lcd_search_table_new();
    gtk_container_remove(GTK_CONTAINER(window), main);
    gtk_container_add(GTK_CONTAINER(window), table);
    gtk_widget_show_all(window);
    // The table stays hidden even after show_all on the window.
    EXPECT_FALSE(gtk_widget_get_visible(table));
    lcd_wheel_set_old_search(lcd_text_entry_state(), "");
    lcd_string_te_new(nullptr);
    lcd_text_entry_decrement_wrapper(0);
    GList *children = gtk_container_get_children(GTK_CONTAINER(table));
    std::vector<std::string> texts;
    for (GList *c = children; c; c = c->next) {
        GtkWidget *w = GTK_WIDGET(c->data);
        // Every toggle button in the table must be active and stay active when switched off, and
        // its text is collected; only "B" is expected.
        if (GTK_IS_TOGGLE_BUTTON(w)) {
            EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)));
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), FALSE);
            EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w))) << "the wheel stays pressed";
            texts.push_back(text(gtk_bin_get_child(GTK_BIN(w))));
        }
    }
    g_list_free(children);
    EXPECT_EQ(texts, std::vector<std::string>{"B"});
}

} // namespace
