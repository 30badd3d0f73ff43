// The theme as it applies on a real display (a private X server) and labels fitted to their
// room: side buttons whose label is longer than the button, the theme's styles on the widgets
// they name, and the pinned font with its fall-back for Chinese, Japanese and Korean.
#include "legibility/legibility.h"
#include "lcd/window/lcd_label_fit.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/popups/lcd_popup_pane.h"
#include "lcd/window/lcd_window.h"
#include "lcd/shell/lcd_wrapper.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every test here needs a real display: GTK is set up once for the whole suite, and each test gets
// a new window holding a screen wrapper, which is torn down after it.
class ThemeFit : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The resource directory is set before the theme is loaded, so the theme is read from the
        // staged resources; the final 1 overwrites any value already in the environment.
        setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCES, 1);
        // gtk_init_check returns false when no display can be opened, and then the theme is not
        // loaded and every test skips in SetUp.
        display = gtk_init_check(nullptr, nullptr);
        if (display) lcd_load_theme();
    }
    void SetUp() override {
        if (!display) GTEST_SKIP() << "no display";
        window = lcd_set_up_window();
        wrapper = LCD_SCREEN_WRAPPER(lcd_screen_wrapper_new());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(wrapper));
        gtk_widget_show_all(window);
        // Widgets are realised and sized only once the main loop has run, so measurements before
        // settling would read widgets not yet laid out.
        settle();
    }
    void TearDown() override {
        if (window) gtk_widget_destroy(window);
        settle();
    }
    static void settle() {
        // Twenty rounds, each draining GTK events, running pending redraws, flushing to the X
        // server and waiting 5 ms, so events the server sends back after a flush are also handled;
        // one drain would miss them.
        for (int i = 0; i < 20; ++i) {
            while (gtk_events_pending()) gtk_main_iteration();
            gdk_window_process_all_updates();
            gdk_flush();
            g_usleep(5000);
        }
    }
    // The label is looked up again on each call, because a new text can replace the button's label
    // widget (ANewTextIsFittedAgainFromItsOwnSize expects exactly that).
    GtkWidget *labelOf(int i) { return gtk_bin_get_child(GTK_BIN(wrapper->side_btns[i])); }
    void label(int i, const char *text) {
        std::array<const char *, LCD_SIDE_BUTTONS> labels;
        labels.fill(LCD_BUTTON_OFF);
        // The other buttons keep the texts they already have, so only button i changes.
        for (int b = 0; b < LCD_SIDE_BUTTONS; ++b) labels[b] = wrapper->button_text[b];
        labels[i] = text;
        lcd_update_ctext_btns(wrapper, labels);
        settle();
    }

    // Shared by every test in the suite and set only in SetUpTestSuite.
    static inline bool display = false;
    GtkWidget *window = nullptr;
    LCDScreenWrapper *wrapper = nullptr;
};

std::string hex(const GdkColor &c) {
    char text[8];
    // GdkColor channels are 16 bits, and shifting by 8 keeps the high byte: a red of 0x3838 prints
    // as "38". The buffer holds "#", six hex digits and the terminator.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red >> 8, c.green >> 8, c.blue >> 8);
    return text;
}

TEST_F(ThemeFit, SideButtonLabelsStartAt13PointsShrinkThenShortenAndAreNeverCut) {
    struct Case {
        const char *text;
        double most, least; // the size it is drawn at lies in [least, most]
        bool shortened;
    };
    // A short label stays at 13 pt, middle-length labels shrink to somewhere between 12.5 pt and
    // the floor, and a label too long even at the floor is drawn at the floor and shortened with
    // an ellipsis.
    const Case cases[] = {
        {"Go", 13.0, 13.0, false},
        {"ToPlaylst", 12.5, LCD_LABEL_FLOOR_PT, false},
        {"Charger A", 12.5, LCD_LABEL_FLOOR_PT, false},
        {"Wiedergabelisten verwalten", LCD_LABEL_FLOOR_PT, LCD_LABEL_FLOOR_PT, true},
    };
    // Buttons 0 and 5 are both checked, so the fit is tested in two button positions.
    for (int button : {0, 5}) {
        for (const Case &c : cases) {
            label(button, c.text);
            GtkWidget *l = labelOf(button);
            ASSERT_NE(l, nullptr) << c.text;
            const double size = lcd_label_drawn_size(l);
            EXPECT_LE(size, c.most) << c.text;
            EXPECT_GE(size, c.least) << c.text;
            const std::string shown = gtk_label_get_text(GTK_LABEL(l));
            // The widget keeps the whole text even when the text it shows is shortened.
            EXPECT_EQ(lcd_label_whole_text(l), c.text);
            if (c.shortened) {
                EXPECT_NE(shown, c.text);
                // U+2026 takes 3 bytes in UTF-8, so everything before the last 3 bytes is the kept
                // part, and it must equal the start of the whole text.
                EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026") << shown;
                EXPECT_EQ(std::string(c.text).compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0) << shown;
            } else {
                EXPECT_EQ(shown, c.text);
            }
            // The buttons as drawn (the bare wrapper's status bar, never refreshed here, is not).
            for (const std::string &p : legibility_check_window(window).problems)
                EXPECT_EQ(p.find("context_button"), std::string::npos) << c.text << ": " << p;
            // Resetting the button after each case means the next case is fitted on a button
            // without a label, not after the text before it.
            label(button, LCD_BUTTON_OFF);
        }
    }
}

TEST_F(ThemeFit, ANewTextIsFittedAgainFromItsOwnSize) {
    // After a long text has shrunk to the floor, a short one must get a new label at the full 13
    // pt, not inherit the shrunk size.
    label(1, "Wiedergabelisten verwalten");
    GtkWidget *before = labelOf(1);
    label(1, "Go");
    EXPECT_NE(labelOf(1), before);
    EXPECT_DOUBLE_EQ(lcd_label_drawn_size(labelOf(1)), 13.0);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(labelOf(1))), "Go");
}

TEST_F(ThemeFit, TheThemesStylesReachTheWidgetsTheyName) {
    label(0, "Sort");
    GtkStyle *button = gtk_widget_get_style(wrapper->side_btns[0]);
    EXPECT_EQ(hex(button->bg[GTK_STATE_NORMAL]), "#383838");
    EXPECT_EQ(button->xthickness, 1);
    // The popup system is started and a session-delete popup is requested, then settled so that
    // its window exists before its style is read.
    lcd_start_popup_system(nullptr);
    lcd_popup_request(POPUP_ID_SESSION_DELETE, 0, nullptr);
    settle();
    LCDPopupPane *pane = lcd_get_popup_pane();
    ASSERT_NE(pane, nullptr);
    GtkWidget *popup = gtk_widget_get_toplevel(GTK_WIDGET(pane));
    EXPECT_EQ(hex(gtk_widget_get_style(popup)->bg[GTK_STATE_NORMAL]), "#303030");
    // The row under the pointer reads: its text colour on its hover background.
    GtkStyle *row = gtk_widget_get_style(GTK_WIDGET(pane->list->list_rows[0]));
    // The prelight foreground and background are cut to 8-bit triples, as in hex, before their
    // contrast is compared with the minimum.
    EXPECT_GE(legibility_contrast({row->fg[GTK_STATE_PRELIGHT].red >> 8, row->fg[GTK_STATE_PRELIGHT].green >> 8,
                                   row->fg[GTK_STATE_PRELIGHT].blue >> 8},
                                  {row->bg[GTK_STATE_PRELIGHT].red >> 8, row->bg[GTK_STATE_PRELIGHT].green >> 8,
                                   row->bg[GTK_STATE_PRELIGHT].blue >> 8}),
              LEGIBILITY_MIN_CONTRAST);
    const legibility_report report = legibility_check_window(popup);
    // front() is streamed only when the expectation fails, that is, only when the list has at
    // least one problem.
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    // Stopping the popup system here means the next test starts without a popup.
    lcd_destroy_popup_system();
}

// The families fontconfig offers, in order, for a text the theme sets in DejaVu Sans.
std::vector<std::string> familiesFor(const char *family) {
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    // With a null config, fontconfig applies the current configuration's match-pattern rules,
    // which append the fall-back families after the one asked for; reading FC_FAMILY by index
    // until it stops matching lists them in order.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    std::vector<std::string> out;
    FcChar8 *value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        out.emplace_back(reinterpret_cast<const char *>(value));
    // The strings are copied into out first, since the values FcPatternGetString returns belong to
    // the pattern.
    FcPatternDestroy(pattern);
    return out;
}

TEST_F(ThemeFit, LatinStaysInTheThemesFontAndHanziKanaHangulFallBackToOneThatHasThem) {
    const auto families = familiesFor("DejaVu Sans");
    ASSERT_GE(families.size(), 2u);
    EXPECT_EQ(families[0], "DejaVu Sans");
    EXPECT_EQ(families[1], "WenQuanYi Micro Hei");

    // A Latin word followed by Chinese, Japanese and Korean characters, so one label needs both
    // the theme's font and its fall-back.
    GtkWidget *title = gtk_label_new("Night \u591c \u3088\u308b \ubc24");
    gtk_container_add(GTK_CONTAINER(wrapper->main_pane), title);
    gtk_widget_show(title);
    settle();
    PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(title));
    // Zero unknown glyphs means every character found a font that has it.
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
    PangoLayoutIter *it = pango_layout_get_iter(layout);
    std::vector<std::string> fonts;
    do {
        // A null run marks the end of a line; continue in a do-while goes to the condition, so the
        // iterator still moves on.
        PangoLayoutRun *run = pango_layout_iter_get_run_readonly(it);
        if (!run) continue;
        PangoFontDescription *d = pango_font_describe(run->item->analysis.font);
        fonts.emplace_back(pango_font_description_get_family(d));
        pango_font_description_free(d);
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    ASSERT_FALSE(fonts.empty());
    // The first run is the Latin word, which must stay in the theme's font, while some later run
    // must use the fall-back.
    EXPECT_EQ(fonts.front(), "DejaVu Sans");
    EXPECT_NE(std::find(fonts.begin(), fonts.end(), "WenQuanYi Micro Hei"), fonts.end());
}

} // namespace
