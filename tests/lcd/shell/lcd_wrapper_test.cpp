// The screen wrapper on a real display (a private X server): side-button labels, their states
// and flashes, the main pane's replacement and the list rebuild on "tree_change".
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_screen_props.h"
#include "lcd/status/lcd_status_bar.h"
#include "lcd/shell/lcd_wrapper.h"
#include "neighbours/neighbours.h"

#include <gdk/gdkkeysyms.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

// A screen as the later ones are made: a widget class with the eight label properties.
struct TestScreen {
    // The parent instance comes first, as GObject requires of an instance struct, so the widget
    // casts on a TestScreen pointer land on the GtkVBox inside it.
    GtkVBox parent;
};
struct TestScreenClass {
    GtkVBoxClass parent_class;
};
// G_DEFINE_TYPE registers test_screen_get_type and needs test_screen_class_init and
// test_screen_init to be defined; the screen test below builds its object through that function.
G_DEFINE_TYPE(TestScreen, test_screen, GTK_TYPE_VBOX)
void test_screen_class_init(TestScreenClass *klass) {
    // The installed properties carry the button labels: setting "ctext_btn1" fills button_text[0]
    // and "ctext_btn8" fills button_text[7], both at construction and on a later g_object_set.
    lcd_screen_install_ctext_properties(G_OBJECT_CLASS(klass));
}
void test_screen_init(TestScreen *) {}

class Wrapper : public ::testing::Test {
  protected:
    // gtk_init_check returns FALSE when no display can be opened; the result is kept for the whole
    // suite and each test is skipped in SetUp rather than failing.
    static void SetUpTestSuite() { display = gtk_init_check(nullptr, nullptr); }
    void SetUp() override {
        if (!display) GTEST_SKIP() << "no display";
        // The wrapper sits in a toplevel that is shown, so the visibility checks mean visible on
        // screen and not just flagged.
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        wrapper = LCD_SCREEN_WRAPPER(lcd_screen_wrapper_new());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(wrapper));
        gtk_widget_show_all(window);
    }
    void TearDown() override {
        // The window is null when a test destroyed it itself; settle then runs the events left
        // over, such as the destroy handlers, before the next test builds a new wrapper.
        if (window) gtk_widget_destroy(window);
        settle();
    }
    static void settle() {
        while (gtk_events_pending()) gtk_main_iteration();
    }
    // Buttons 0 to 3 are on the left and 4 to 7 on the right, as the name check in the first test
    // shows.
    GtkWidget *button(int i) { return wrapper->side_btns[i]; }
    // The child is null for a button that is off, since off takes the label away.
    GtkWidget *labelOf(int i) { return gtk_bin_get_child(GTK_BIN(button(i))); }
    // Every label off, so a test changes only the entries it needs before handing the array to
    // lcd_update_ctext_btns.
    static std::array<const char *, LCD_SIDE_BUTTONS> allOff() {
        std::array<const char *, LCD_SIDE_BUTTONS> labels;
        labels.fill(LCD_BUTTON_OFF);
        return labels;
    }

    // An inline static is shared by every test of the suite, so the display is opened only once.
    static inline bool display = false;
    GtkWidget *window = nullptr;
    LCDScreenWrapper *wrapper = nullptr;
};

TEST_F(Wrapper, StartsWithEveryButtonOffAndTheStartUpPicture) {
    // Building the wrapper is enough to make it the screen widget and its main pane the pane
    // widget.
    EXPECT_EQ(lcd_get_screen_widget(), wrapper);
    EXPECT_EQ(lcd_get_pane_widget(), wrapper->main_pane);
    for (int i = 0; i < LCD_SIDE_BUTTONS; ++i) {
        EXPECT_FALSE(gtk_widget_get_visible(button(i))) << i;
        EXPECT_STREQ(wrapper->button_text[i], LCD_BUTTON_OFF);
        EXPECT_STREQ(gtk_widget_get_name(button(i)), i < 4 ? "left_context_button" : "right_context_button");
    }
    GList *children = gtk_container_get_children(GTK_CONTAINER(wrapper->main_pane));
    ASSERT_NE(children, nullptr);
    EXPECT_TRUE(GTK_IS_IMAGE(children->data));
    g_list_free(children);
}

TEST_F(Wrapper, LabelsShowTurnedTowardsTheScreenAndOffHides) {
    auto labels = allOff();
    // A writable array that is changed after the update, to show that the wrapper kept a copy and
    // not the pointer.
    char play[] = "Play";
    labels[0] = play;
    labels[5] = "Load";
    lcd_update_ctext_btns(wrapper, labels);
    play[0] = 'X'; // the wrapper holds its own copy
    EXPECT_STREQ(wrapper->button_text[0], "Play");
    ASSERT_TRUE(GTK_IS_LABEL(labelOf(0)));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(labelOf(0))), "Play");
    // The label on a left button is turned to 270 degrees and the one on a right button to 90, so
    // both read towards the screen.
    EXPECT_DOUBLE_EQ(gtk_label_get_angle(GTK_LABEL(labelOf(0))), 270.0);
    EXPECT_DOUBLE_EQ(gtk_label_get_angle(GTK_LABEL(labelOf(5))), 90.0);
    EXPECT_TRUE(gtk_widget_get_visible(button(0)));
    EXPECT_TRUE(gtk_widget_get_visible(button(5)));
    EXPECT_FALSE(gtk_widget_get_visible(button(1)));

    // The same text again keeps the label; off hides the button; a label brings it back.
    GtkWidget *before = labelOf(5);
    // Checked by comparing pointers: setting the same text leaves the existing label widget in
    // place.
    lcd_set_context_button(5, "Load", false);
    EXPECT_EQ(labelOf(5), before);
    labels[5] = LCD_BUTTON_OFF;
    lcd_update_ctext_btns(wrapper, labels);
    EXPECT_FALSE(gtk_widget_get_visible(button(5)));
    EXPECT_EQ(labelOf(5), nullptr);
    // gtk_widget_show_all walks into every child, so this checks that an off button stays hidden
    // through it.
    gtk_widget_show_all(window);
    EXPECT_FALSE(gtk_widget_get_visible(button(5))) << "show-all must not bring back a button that is off";
    labels[5] = "Back";
    lcd_update_ctext_btns(wrapper, labels);
    EXPECT_TRUE(gtk_widget_get_visible(button(5)));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(labelOf(5))), "Back");
}

TEST_F(Wrapper, LightDouseAndFlash) {
    // Each signal takes a button index: light puts the button in the active state and douse
    // returns it to normal.
    g_signal_emit(wrapper, lcd_signals[LIGHT_BUTTON_SIGNAL], 0, 4);
    EXPECT_EQ(gtk_widget_get_state(button(4)), GTK_STATE_ACTIVE);
    g_signal_emit(wrapper, lcd_signals[DOUSE_BUTTON_SIGNAL], 0, 4);
    EXPECT_EQ(gtk_widget_get_state(button(4)), GTK_STATE_NORMAL);
    // Indices outside 0 to 7 have no expectation; the test fails only if one of them crashes.
    for (int outside : {8, 9, -1}) {
        g_signal_emit(wrapper, lcd_signals[FLASH_BUTTON_SIGNAL], 0, outside);
        g_signal_emit(wrapper, lcd_signals[LIGHT_BUTTON_SIGNAL], 0, outside);
    }

    g_signal_emit(wrapper, lcd_signals[FLASH_BUTTON_SIGNAL], 0, 2);
    EXPECT_EQ(gtk_widget_get_state(button(2)), GTK_STATE_ACTIVE);
    // The flash is ended by a timer, so the loop blocks on the main context until the state
    // changes, giving up after 10 seconds.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gtk_widget_get_state(button(2)) == GTK_STATE_ACTIVE && std::chrono::steady_clock::now() < limit)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(gtk_widget_get_state(button(2)), GTK_STATE_NORMAL) << "the flash ends by itself";
}

TEST_F(Wrapper, AFlashOutlivingItsButtonIsHarmless) {
    // The flash timer is still pending when the window, wrapper and buttons are destroyed; the 300
    // ms loop lets it fire afterwards, and the test passes if nothing crashes.
    g_signal_emit(wrapper, lcd_signals[FLASH_BUTTON_SIGNAL], 0, 1);
    gtk_widget_destroy(window);
    // Nulled so that TearDown does not destroy the window a second time.
    window = nullptr;
    EXPECT_EQ(lcd_get_screen_widget(), nullptr);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
}

TEST_F(Wrapper, ScreenChangeReplacesTheMainPane) {
    GtkWidget *old = wrapper->main_pane;
    // The weak pointer is set to null when the old pane is finalized, which tells destroyed apart
    // from merely removed.
    g_object_add_weak_pointer(G_OBJECT(old), reinterpret_cast<gpointer *>(&old));
    GtkWidget *pane = gtk_label_new("pane");
    g_signal_emit(wrapper, lcd_signals[SCREEN_CHANGE_SIGNAL], 0, pane);
    EXPECT_EQ(lcd_get_pane_widget(), pane);
    EXPECT_EQ(old, nullptr) << "the replaced pane is destroyed";
    EXPECT_TRUE(gtk_widget_get_visible(pane));
    // Emitting with the pane that already shows must not destroy it.
    g_signal_emit(wrapper, lcd_signals[SCREEN_CHANGE_SIGNAL], 0, pane); // the same pane again: kept
    EXPECT_EQ(lcd_get_pane_widget(), pane);
}

TEST_F(Wrapper, TreeChangeRebuildsTheListShowing) {
    // The browse panel exists only once the tree change has made it; it then takes the pane, and
    // the side buttons get the list's labels, such as "Sort" on button 1 and "Load B" on button 8.
    lcd_emit_tree_change();
    ASSERT_NE(lcd_main_panel_if_made(), nullptr);
    EXPECT_EQ(lcd_get_pane_widget(), GTK_WIDGET(lcd_main_panel_if_made())) << "the browse list shows";
    EXPECT_STREQ(wrapper->button_text[0], "Sort");
    EXPECT_STREQ(wrapper->button_text[7], "Load B");
}

TEST_F(Wrapper, ScreensDeclareTheirLabelsByProperties) {
    char play[] = "Play";
    // Setting the properties in g_object_new already reaches the wrapper; ref_sink gives the test
    // its own reference to the floating widget, which it releases at the end.
    GObject *screen = G_OBJECT(g_object_ref_sink(g_object_new(test_screen_get_type(), "ctext_btn1", play,
                                                              "ctext_btn8", "Next", nullptr)));
    play[0] = 'X';
    EXPECT_STREQ(wrapper->button_text[0], "Play");
    EXPECT_STREQ(wrapper->button_text[7], "Next");
    EXPECT_STREQ(wrapper->button_text[3], LCD_BUTTON_OFF);
    EXPECT_TRUE(gtk_widget_get_visible(button(0)));
    EXPECT_TRUE(gtk_widget_get_visible(button(7)));
    EXPECT_FALSE(gtk_widget_get_visible(button(3)));
    gpointer read = nullptr;
    // The property is read back as a pointer to the stored text.
    g_object_get(screen, "ctext_btn8", &read, nullptr);
    EXPECT_STREQ(static_cast<const char *>(read), "Next");
    g_object_set(screen, "ctext_btn1", LCD_BUTTON_OFF, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(button(0)));
    g_object_unref(screen);
}

TEST_F(Wrapper, ButtonSetupRunsAgainOnReset) {
    // Static so that the lambda can use it without a capture, which lets it pass as a plain
    // function; reset because the value outlives the test.
    static int runs;
    runs = 0;
    // With no handler set, a reset does nothing.
    lcd_reset_side_buttons(); // none set
    lcd_set_button_handler([] { ++runs; });
    lcd_reset_side_buttons();
    lcd_reset_side_buttons();
    EXPECT_EQ(runs, 2);
    // Cleared so that resets in later tests do not call into this one.
    lcd_set_button_handler(nullptr);
}

// The status bar keeps each icon holder's current picture path under "theme-path".
const char *themePath(GtkWidget *holder) {
    return static_cast<const char *>(g_object_get_data(G_OBJECT(holder), "theme-path"));
}

const char *text(GtkWidget *label) {
    return gtk_label_get_text(GTK_LABEL(label));
}

TEST_F(Wrapper, StatusBarStartsBlank) {
    lcd_status_bar_reset();
    for (GtkWidget *icon : {wrapper->decka_ply_state, wrapper->deckb_ply_state})
        EXPECT_STREQ(themePath(icon), "/gtk-2.0/Blank_Icon.png");
    for (GtkWidget *icon : {wrapper->decka_deviation, wrapper->deckb_deviation})
        EXPECT_STREQ(themePath(icon), "/gtk-2.0/Blank_Icon_TEMPO.png");
    EXPECT_STREQ(themePath(wrapper->autodjicon), "/gtk-2.0/Auto_DJ_Inactive.png");
    EXPECT_STREQ(themePath(wrapper->scanningicon), "/gtk-2.0/Scanning_Inactive.png");
    for (int deck : {0, 1}) {
        EXPECT_STREQ(text(wrapper->bpm_value[deck]), "--");
        EXPECT_STREQ(text(wrapper->fx_value[deck]), " ");
        EXPECT_STREQ(text(wrapper->fx_label[deck]), "FX");
        EXPECT_STREQ(text(wrapper->tempo_value[deck]), "0.00%");
    }
    EXPECT_STREQ(text(wrapper->title_A), "empty\n");
    // The icon operations replace the holders' pictures.
    lcd_status_bar_update_deviation(0, 6);
    // Deck 0 with deviation state 6 takes the down arrow, and deck 1 in state 1 takes the blue
    // play icon, as in the icon tables of the status tests.
    lcd_status_bar_update_play_state(1, 1);
    lcd_status_icon("/gtk-2.0/Busy_Icon.gif");
    EXPECT_STREQ(themePath(wrapper->decka_deviation), "/gtk-2.0/Tempo_Arrow_DOWN.png");
    EXPECT_STREQ(themePath(wrapper->deckb_ply_state), "/gtk-2.0/Play_Icon_Blue.png");
    EXPECT_STREQ(themePath(wrapper->scanningicon), "/gtk-2.0/Busy_Icon.gif");
    EXPECT_NE(gtk_bin_get_child(GTK_BIN(wrapper->scanningicon)), nullptr);
}

TEST_F(Wrapper, StatusBarRefreshWritesOnlyChanges) {
    // A speed of 0.92 shows as -8.00%, since (0.92 - 1) × 100 = -8.
    fake_sound_set_speed(DECK_B, 0.92f);
    // The first refresh changes the requested width from 425 to 406.
    gtk_widget_set_size_request(wrapper->status_menu_bar, 425, 68);
    lcd_status_bar_callback(nullptr);
    EXPECT_STREQ(text(wrapper->tempo_value[1]), "-8.00%");
    EXPECT_STREQ(text(wrapper->title_B), "empty");
    gint w = 0, h = 0;
    gtk_widget_get_size_request(wrapper->status_menu_bar, &w, &h);
    EXPECT_EQ(w, 406) << "the first refresh finishes the bar";
    // A label changed behind the refresh's back stays: the speed did not change.
    gtk_label_set_text(GTK_LABEL(wrapper->tempo_value[1]), "x");
    lcd_status_bar_callback(nullptr);
    EXPECT_STREQ(text(wrapper->tempo_value[1]), "x");
    fake_sound_reset();
}

// F10 reaches the key table as any key does; it never opens the status bar's menu bar.
TEST_F(Wrapper, F10NeverOpensTheMenuBar) {
    gchar *accel = nullptr;
    // An empty "gtk-menu-bar-accel" setting turns off the key that GTK would otherwise use to open
    // a menu bar.
    g_object_get(gtk_widget_get_settings(window), "gtk-menu-bar-accel", &accel, nullptr);
    EXPECT_STREQ(accel, "");
    g_free(accel);
    settle();
    GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
    // The window gets its own reference because gdk_event_free releases the event's window.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = GDK_F10;
    event->key.send_event = TRUE;
    GdkKeymapKey *keys = nullptr;
    gint count = 0;
    // The hardware keycode comes from the keymap so that bindings matched by keycode see a real
    // F10; with no keymap entry it stays 0.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), GDK_F10, &keys, &count) && count > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gtk_main_do_event(event);
    gdk_event_free(event);
    settle();
    // A menu shell is active while its menus are open, so false means the press never opened the
    // bar.
    EXPECT_FALSE(GTK_MENU_SHELL(wrapper->status_menu_bar)->active);
}

} // namespace
