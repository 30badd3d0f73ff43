/*
 * Builds the two-deck status bar into the screen wrapper and keeps the refresh state and each
 * icon's theme path in this file, so both outlast any wrapper. Refreshes go through
 * lcd_status_refresh, which writes labels through an lcd_status_sink. WidgetSink maps those writes
 * onto the wrapper's labels and drops them when it holds no wrapper. lcd_status_bar_init resets
 * the state before lcd_status_bar_draw, because draw builds the icons from the stored paths and
 * marks each deck for clearing. The periodic callback emits "update_title", whose handler runs one
 * refresh.
 */
#include "lcd/status/lcd_status_bar.h"

#include "db/records/db_settings.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/window/lcd_label.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_refresh.h"
#include "lcd/status/lcd_status_text.h"
#include "lcd/window/lcd_window.h"
#include "ply/ply.h"
#include "sys/msg/msgvocab.h"

#include <array>
#include <string>

namespace {

// The bar is 425 wide until bar_ready narrows it to 406; the height stays 68.
constexpr int kBarW = 425, kBarH = 68, kReadyW = 406;
// Compared with ply_get_dekstate to give the empty flag passed to lcd_status_play_icon.
constexpr int kPlayerEmpty = 1;
constexpr const char *kAutoOn = "/gtk-2.0/Auto_DJ_Icon.png";
constexpr const char *kAutoOff = "/gtk-2.0/Auto_DJ_Inactive.png";

// Per-deck marks and the time direction, read and written by every refresh.
lcd_status_state state;
// Indexed by lcd_sb_icon; a bar drawn later and lcd_status_bar_icon both see the latest path.
std::array<const char *, 6> icons{};

void resetIcons() {
    // The order follows lcd_sb_icon: two play icons, two deviation icons, automatic mix off,
    // scanning inactive.
    icons = {"/gtk-2.0/Blank_Icon.png", "/gtk-2.0/Blank_Icon.png", "/gtk-2.0/Blank_Icon_TEMPO.png",
             "/gtk-2.0/Blank_Icon_TEMPO.png", kAutoOff, "/gtk-2.0/Scanning_Inactive.png"};
}

LCDScreenWrapper *wrapper() {
    LCDScreenWrapper *w = lcd_get_screen_widget();
    // A wrapper whose bar is not built yet counts as none.
    return w && w->status_menu_bar ? w : nullptr;
}

GtkWidget *holderOf(LCDScreenWrapper *w, lcd_sb_icon icon) {
    switch (icon) {
    case LCD_SB_PLAY_A: return w->decka_ply_state;
    case LCD_SB_PLAY_B: return w->deckb_ply_state;
    case LCD_SB_DEV_A: return w->decka_deviation;
    case LCD_SB_DEV_B: return w->deckb_deviation;
    case LCD_SB_AUTODJ: return w->autodjicon;
    case LCD_SB_SCANNING: return w->scanningicon;
    }
    return nullptr;
}

void showIcon(lcd_sb_icon icon, const char *rel_path) {
    // The path is recorded before the wrapper check, so it takes effect when the bar is next
    // drawn.
    icons[icon] = rel_path;
    if (LCDScreenWrapper *w = wrapper()) lcd_set_theme_image(holderOf(w, icon), rel_path);
}

GtkWidget *imageBin(const char *rel_path) {
    GtkWidget *bin = lcd_empty_theme_image_bin();
    lcd_set_theme_image(bin, rel_path);
    return bin;
}

GtkWidget *labelOf(LCDScreenWrapper *w, int deck, lcd_sb_label label) {
    // Any deck other than 0 gives deck B's widgets.
    const bool a = deck == 0;
    switch (label) {
    case lcd_sb_label::Title: return a ? w->title_A : w->title_B;
    case lcd_sb_label::Artist: return a ? w->artist_A : w->artist_B;
    case lcd_sb_label::Time: return a ? w->time_A : w->time_B;
    case lcd_sb_label::Tempo: return w->tempo_value[a ? 0 : 1];
    case lcd_sb_label::Bpm: return w->bpm_value[a ? 0 : 1];
    case lcd_sb_label::FxCaption: return w->fx_label[a ? 0 : 1];
    case lcd_sb_label::FxValue: return w->fx_value[a ? 0 : 1];
    // Count is the number of labels, not a label, and gives null.
    case lcd_sb_label::Count: break;
    }
    return nullptr;
}

class WidgetSink : public lcd_status_sink {
  public:
    explicit WidgetSink(LCDScreenWrapper *w) : w_(w) {}
    void set_label(int deck, lcd_sb_label label, const char *text, const char *colour) override {
        // With no wrapper, label writes are dropped.
        if (!w_) return;
        GtkWidget *l = labelOf(w_, deck, label);
        if (colour) lcd_set_label_text_sub(l, 0, text, colour);
        else lcd_set_label_text(l, text);
    }
    void bar_ready(bool automatic) override {
        // The icon is recorded even with no wrapper.
        if (w_) gtk_widget_set_size_request(w_->status_menu_bar, kReadyW, kBarH);
        showIcon(LCD_SB_AUTODJ, automatic ? kAutoOn : kAutoOff);
    }
    void refresh_now() override {
        // With a wrapper the refresh goes through the "update_title" signal; without one it runs
        // here directly on this sink.
        if (w_) g_signal_emit(w_, lcd_signals[UPDATE_STATUSBAR_SIGNAL], 0);
        else lcd_status_refresh(state, *this);
    }

  private:
    LCDScreenWrapper *w_;
};

GtkWidget *label(const char *text, int font, bool ellipsize, GtkJustification justify, int width) {
    // Every bar label is 17 pixels high.
    return lcd_new_gtk_label(text, font, ellipsize, justify, width, 17);
}

void attach(GtkWidget *table, GtkWidget *child, guint l, guint r, guint t, guint b, guint xpad = 0) {
    // GTK_EXPAND only, so children are neither filled nor shrunk; xpad adds space on both sides.
    gtk_table_attach(GTK_TABLE(table), child, l, r, t, b, GTK_EXPAND, GTK_EXPAND, xpad, 0);
}

// The captions above the deck's values, in the language in force.
void writeCaptions(LCDScreenWrapper *sw, int deck) {
    // Both captions are grey. FX is written once in makeDeckLabels and is not translated.
    lcd_set_label_text_sub(sw->tempo_label[deck], 0, lcd_gettext("TEMPO"), "grey");
    lcd_set_label_text_sub(sw->bpm_label[deck], 0, lcd_gettext("BPM"), "grey");
}

void makeDeckLabels(LCDScreenWrapper *sw, int deck) {
    WidgetSink sink(sw);
    sw->tempo_label[deck] = label(lcd_gettext("TEMPO"), 8, false, GTK_JUSTIFY_LEFT, 60);
    sw->tempo_value[deck] = label("", 10, false, GTK_JUSTIFY_LEFT, 60);
    // Runs after tempo_value exists, since the sink writes the first tempo value into it.
    lcd_update_pitch(deck, sink);
    sw->bpm_label[deck] = label(lcd_gettext("BPM"), 8, false, GTK_JUSTIFY_LEFT, 60);
    // Runs once bpm_label exists; it also rewrites the tempo caption made above.
    writeCaptions(sw, deck);
    sw->bpm_value[deck] = label("--", 10, false, GTK_JUSTIFY_LEFT, 60);
    lcd_set_label_text_sub(sw->bpm_value[deck], 0, "--", "white");
    sw->fx_label[deck] = label("FX", 8, false, GTK_JUSTIFY_LEFT, 60);
    lcd_set_label_text_sub(sw->fx_label[deck], 0, "FX", "grey");
    sw->fx_value[deck] = label("--\n", 10, false, GTK_JUSTIFY_LEFT, 60);
    // Created with two lines, then shown blank in white until a refresh writes an effect.
    lcd_set_label_text_sub(sw->fx_value[deck], 0, " ", "white");
    // Marks the deck to be cleared at the next refresh.
    state.update_empty[deck] = true;
}

} // namespace

void lcd_status_bar_reset() {
    state = lcd_status_state{};
    // A nonzero stored setting turns the descending time on.
    state.time_desc = db_get_setting(SETTING_TIME_DESC) != 0;
    resetIcons();
}

void lcd_status_bar_init(GtkWidget *vbox, LCDScreenWrapper *sw) {
    GtkWidget *bar = gtk_menu_bar_new();
    GtkWidget *item = gtk_menu_item_new();
    gtk_widget_set_name(bar, "status_bar"); // the theme's look of the strip
    gtk_widget_set_size_request(bar, kBarW, kBarH);
    gtk_widget_set_size_request(item, kBarW, kBarH);
    // No key opens the menu bar: F10 is the panel's, and goes to the key table.
    g_object_set(gtk_widget_get_settings(bar), "gtk-menu-bar-accel", "", nullptr);
    sw->status_menu_bar = bar;
    // The reset comes before the draw, so the icons start from their blank paths and
    // makeDeckLabels' empty marks survive.
    lcd_status_bar_reset();
    lcd_status_bar_draw(item, sw);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    gtk_box_pack_start(GTK_BOX(vbox), bar, TRUE, TRUE, 0);
}

void lcd_status_bar_draw(GtkWidget *bin, LCDScreenWrapper *sw) {
    sw->decka_ply_state = imageBin(icons[LCD_SB_PLAY_A]);
    sw->deckb_ply_state = imageBin(icons[LCD_SB_PLAY_B]);
    sw->decka_deviation = imageBin(icons[LCD_SB_DEV_A]);
    sw->deckb_deviation = imageBin(icons[LCD_SB_DEV_B]);
    sw->autodjicon = imageBin(icons[LCD_SB_AUTODJ]);
    sw->scanningicon = imageBin(icons[LCD_SB_SCANNING]);
    // The second line keeps the title's height while the artist line is empty.
    const std::string empty = std::string(lcd_gettext("empty")) + "\n";
    sw->title_A = label(empty.c_str(), 11, true, GTK_JUSTIFY_LEFT, 180);
    sw->time_A = label("\n", 14, true, GTK_JUSTIFY_CENTER, 60);
    sw->artist_A = label("\n", 11, true, GTK_JUSTIFY_LEFT, 150);
    sw->title_B = label(empty.c_str(), 11, true, GTK_JUSTIFY_LEFT, 180);
    sw->time_B = label("\n", 14, true, GTK_JUSTIFY_CENTER, 60);
    sw->artist_B = label("\n", 11, true, GTK_JUSTIFY_LEFT, 150);
    makeDeckLabels(sw, 0);
    makeDeckLabels(sw, 1);

    // 5 rows by 14 equal columns: deck A uses columns 0..6, deck B 7..13, and the tray takes
    // columns 6..7 of the last row.
    GtkWidget *grid = gtk_table_new(5, 14, TRUE);
    gtk_widget_set_size_request(grid, 420, 17);
    // 4 pixels after the title row and after the artist row.
    gtk_table_set_row_spacing(GTK_TABLE(grid), 0, 4);
    gtk_table_set_row_spacing(GTK_TABLE(grid), 1, 4);
    // 8 pixels between the two deck halves.
    gtk_table_set_col_spacing(GTK_TABLE(grid), 6, 8);
    attach(grid, sw->title_A, 0, 6, 0, 1, 5);
    attach(grid, sw->decka_ply_state, 6, 7, 0, 1);
    attach(grid, sw->title_B, 7, 13, 0, 1, 5);
    attach(grid, sw->deckb_ply_state, 13, 14, 0, 1);
    attach(grid, sw->artist_A, 0, 5, 1, 2, 5);
    attach(grid, sw->time_A, 5, 7, 1, 2);
    attach(grid, sw->artist_B, 7, 12, 1, 2, 5);
    attach(grid, sw->time_B, 12, 14, 1, 2);
    for (int deck : {0, 1}) {
        // Example: deck 1 puts tempo at columns 8..10, BPM at 10..12 and FX at 12..14.
        const guint at = deck == 0 ? 0 : 8;
        attach(grid, sw->tempo_label[deck], at, at + 2, 3, 4);
        attach(grid, sw->bpm_label[deck], at + 2, at + 4, 3, 4);
        attach(grid, sw->fx_label[deck], at + 4, at + 6, 3, 4);
        attach(grid, sw->tempo_value[deck], at, at + 2, 4, 5);
        attach(grid, sw->bpm_value[deck], at + 2, at + 4, 4, 5);
        attach(grid, sw->fx_value[deck], at + 4, at + 6, 4, 5);
    }
    GtkWidget *tray = gtk_table_new(1, 2, TRUE);
    gtk_table_attach(GTK_TABLE(tray), sw->autodjicon, 0, 1, 0, 1, GTK_EXPAND, GTK_EXPAND, 0, 0);
    gtk_table_attach(GTK_TABLE(tray), sw->scanningicon, 1, 2, 0, 1, GTK_EXPAND, GTK_EXPAND, 0, 0);
    attach(grid, tray, 6, 8, 4, 5);
    // Each deviation icon spans rows 3 and 4, in column 1 for deck A and column 9 for deck B.
    attach(grid, sw->decka_deviation, 1, 2, 3, 5);
    attach(grid, sw->deckb_deviation, 9, 10, 3, 5);
    gtk_container_add(GTK_CONTAINER(bin), grid);
    gtk_widget_show_all(bin);
}

void lcd_status_bar_update_play_state(int deck, int led_state) {
    // Any deck other than 0 is deck B.
    const DeckCode code = deck == 0 ? DECK_A : DECK_B;
    const bool empty = ply_get_dekstate(code) == kPlayerEmpty;
    showIcon(deck == 0 ? LCD_SB_PLAY_A : LCD_SB_PLAY_B, lcd_status_play_icon(deck, led_state, empty));
}

void lcd_status_bar_update_deviation(int deck, int led_state) {
    showIcon(deck == 0 ? LCD_SB_DEV_A : LCD_SB_DEV_B, lcd_status_deviation_icon(led_state));
}

void lcd_status_bar_mark_deck(int deck, bool update_deck, bool update_empty) {
    // Decks outside 0 and 1 are ignored.
    if (deck != 0 && deck != 1) return;
    state.update_deck[deck] = update_deck;
    state.update_empty[deck] = update_empty;
}

void lcd_status_bar_relabel() {
    LCDScreenWrapper *w = wrapper();
    if (!w) return;
    // Only the captions change; the values wait for the next refresh.
    for (int deck : {0, 1}) writeCaptions(w, deck);
}

void lcd_status_bar_set_play_icon(int deck, const char *theme_file) {
    showIcon(deck == 0 ? LCD_SB_PLAY_A : LCD_SB_PLAY_B, theme_file);
}

void lcd_status_icon(const char *theme_file) {
    showIcon(LCD_SB_SCANNING, theme_file);
}

void lcd_status_bar_play_mode(int mode) {
    showIcon(LCD_SB_AUTODJ, mode ? kAutoOn : kAutoOff);
}

gboolean lcd_status_bar_callback(gpointer) {
    // Returning TRUE keeps the timeout running; with no wrapper the tick does nothing.
    if (LCDScreenWrapper *w = lcd_get_screen_widget()) g_signal_emit(w, lcd_signals[UPDATE_STATUSBAR_SIGNAL], 0);
    return TRUE;
}

void lcd_status_bar_update(GtkWidget *, gpointer) {
    // With no wrapper the sink drops label writes, but the refresh still updates the state.
    WidgetSink sink(wrapper());
    lcd_status_refresh(state, sink);
}

gboolean lcd_status_bar_time_desc(bool data) {
    // Only stored; the next refresh uses it.
    state.time_desc = data;
    return TRUE;
}

void lcd_status_bar_update_time() {
    WidgetSink sink(wrapper());
    lcd_status_refresh_time(state, sink);
}

const char *lcd_status_bar_icon(lcd_sb_icon icon) {
    // No range check: icon must be an lcd_sb_icon value.
    return icons[icon];
}

bool lcd_status_bar_update_deck(int deck) {
    // Any deck other than 0 reads deck B's mark.
    return state.update_deck[deck == 0 ? 0 : 1];
}

bool lcd_status_bar_update_empty(int deck) {
    return state.update_empty[deck == 0 ? 0 : 1];
}

bool lcd_status_bar_take_pitch_wave(int deck) {
    // Reading clears the mark, so each change is reported once.
    bool &mark = state.update_pitch_wave[deck == 0 ? 0 : 1];
    const bool was = mark;
    mark = false;
    return was;
}

std::vector<std::string> lcd_status_bar_dump() {
    // One name per label, in lcd_sb_label order up to Count.
    static constexpr const char *kNames[] = {"title", "artist", "time", "tempo", "bpm", "fx", "fxvalue"};
    std::vector<std::string> out;
    LCDScreenWrapper *w = wrapper();
    if (!w) return out;
    for (int deck : {0, 1}) {
        for (int l = 0; l < static_cast<int>(lcd_sb_label::Count); ++l) {
            GtkWidget *widget = labelOf(w, deck, static_cast<lcd_sb_label>(l));
            // The colour comes from the label's "colour" object data; no data prints "plain".
            // Example: "A bpm=-- white".
            const auto *colour = static_cast<const char *>(g_object_get_data(G_OBJECT(widget), "colour"));
            out.push_back(std::string(deck == 0 ? "A " : "B ") + kNames[l] + "=" +
                          gtk_label_get_text(GTK_LABEL(widget)) + " " + (colour ? colour : "plain"));
        }
    }
    return out;
}

void lcd_status_bar_refresh_into(lcd_status_sink &sink) {
    // Uses the same state as the widget refresh, so the caller's sink sees what the bar would
    // show.
    lcd_status_refresh(state, sink);
}

void lcd_status_bar_update_time_into(lcd_status_sink &sink) {
    lcd_status_refresh_time(state, sink);
}
