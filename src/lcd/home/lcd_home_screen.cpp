// The home screen's pane (cover art, beat lights and overview of each main deck), entering the
// screen and its 100 ms refresh.
#include "lcd/window/lcd_album_art.h"
#include "lcd/home/lcd_home.h"
#include "lcd/home/lcd_home_view.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_refresh.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/shell/lcd_wrapper.h"
#include "snd/engine/snd_context.h"
#include "snd/msgs/snd_query.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <cstdio>

namespace {

// Period of the g_timeout_add timer that drives lcd_home_refresh.
constexpr guint kRefreshMs = 100;
// Passed as the deck of the LED status message so that it addresses all decks.
constexpr u16 kAllDecks = DECK_INVALID;
constexpr int kHomeKey = 7; // mLEDChange key of the deck screens' panel light
// Side of the cover frame in pixels, also the size the album art is requested at.
constexpr int kArt = 102;
constexpr int kLight = 15;
constexpr int kSpacerW = 205, kSpacerH = 20;

// The one view all functions here share, handed out by lcd_home_view_state.
lcd_home_view view;
// Allocated once for the program; the images show them.
GdkPixbuf *pictures[2] = {nullptr, nullptr};

// Registered with the main panel when the view is added. It drops every widget pointer and sets
// beat_light to -2, which no lcd_home_beat_light result equals, so the next beat-light call
// reapplies its state.
void widgetsGone(gpointer, GObject *) {
    view.panel = nullptr;
    view.box = view.hometable = nullptr;
    for (lcd_home_deck_view &d : view.deck) {
        d.image = d.art = nullptr;
        d.lights.fill(nullptr);
        d.beat_light = -2;
    }
}

void onMenuChange(int from, int to) {
    // Acts only when leaving the home screen for another menu. no_show_all keeps the box hidden if
    // its parent is later shown with show_all.
    if (from != LCD_MENU_HOME || to == LCD_MENU_HOME || !view.box) return;
    gtk_widget_hide(view.box);
    gtk_widget_set_no_show_all(view.box, TRUE);
}

void listen() {
    lcd_state_add_menu_listener(onMenuChange);
}

GtkWidget *spacer() {
    // An alignment with zero scale keeps its fixed 205 x 20 size request.
    GtkWidget *a = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
    gtk_widget_set_size_request(a, kSpacerW, kSpacerH);
    return a;
}

// A deck's 7 x 5 table: spacers in rows 0 and 5, the cover in columns 1-3 of rows 1-4, the beat
// lights down one side (deck A's right, deck B's left), the overview across rows 5 and 6.
GtkWidget *deckTable(int deck) {
    lcd_home_deck_view &d = view.deck[deck];
    GtkWidget *t = gtk_table_new(7, 5, TRUE);
    const auto attach = [t](GtkWidget *w, guint l, guint r, guint top, guint bottom) {
        gtk_table_attach(GTK_TABLE(t), w, l, r, top, bottom, GTK_FILL, GTK_FILL, 0, 0);
    };
    attach(spacer(), 0, 5, 0, 1);
    attach(spacer(), 0, 5, 5, 6);
    d.art = gtk_frame_new(nullptr);
    gtk_widget_set_size_request(d.art, kArt, kArt);
    attach(d.art, 1, 4, 1, 5);
    // Deck A's lights go in column 4, on the right, and deck B's in column 0, on the left.
    const guint column = deck == 0 ? 4 : 0;
    for (guint i = 0; i < d.lights.size(); ++i) {
        GtkWidget *light = gtk_toggle_button_new();
        gtk_widget_set_name(light, deck == 0 ? "decka_beat" : "deckb_beat");
        gtk_widget_set_size_request(light, kLight, kLight);
        gtk_widget_set_can_focus(light, FALSE);
        GtkWidget *centre = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
        gtk_container_add(GTK_CONTAINER(centre), light);
        // Light i sits in row i + 1, so the lights start right under the top spacer.
        attach(centre, column, column + 1, i + 1, i + 2);
        d.lights[i] = light;
    }
    // The image shows the deck's shared pixbuf. Drawing into the pixbuf and then queueing a redraw
    // is how the overview updates.
    d.image = gtk_image_new_from_pixbuf(lcd_home_overview_pixbuf(deck));
    GtkWidget *align = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
    gtk_container_add(GTK_CONTAINER(align), d.image);
    attach(align, 0, 5, 5, 7);
    d.beat_light = -2;
    return t;
}

} // namespace

lcd_home_view &lcd_home_view_state() {
    return view;
}

GdkPixbuf *lcd_home_overview_pixbuf(int deck) {
    // Any deck other than 1 uses slot 0.
    GdkPixbuf *&pb = pictures[deck == 1 ? 1 : 0];
    if (!pb) {
        if (verbose) std::printf("LCD: Allocating Home Deck %c Pixbuf\n", deck == 1 ? 'B' : 'A');
        // An 8-bit RGB picture with no alpha, filled black. If allocation fails, null is returned
        // and every caller here checks for it.
        pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, LCD_HOME_OVERVIEW_W, LCD_HOME_OVERVIEW_H);
        if (pb) gdk_pixbuf_fill(pb, 0);
    }
    return pb;
}

void lcd_home_state_screen_init(LCDMainPanel *panel) {
    listen();
    // The pane is built once per panel; repeated calls with the same panel return after
    // registering the listener.
    if (!panel || (view.box && view.panel == panel)) return;
    lcd_wave_set_snapped(snd_get_global_snap_state() ? 1 : 0);
    GtkWidget *table = gtk_table_new(1, 3, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 0);
    gtk_table_set_row_spacings(GTK_TABLE(table), 2);
    // Deck A fills column 0 and deck B column 2, leaving column 1 as the gap between them.
    gtk_widget_set_size_request(table, 422, 203);
    gtk_table_attach(GTK_TABLE(table), deckTable(0), 0, 1, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), deckTable(1), 2, 3, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
    view.box = lcd_main_panel_add_view(panel, table, widgetsGone);
    view.panel = panel;
    view.hometable = table;
}

void lcd_home_show_view() {
    LCDMainPanel *panel = lcd_get_main_panel();
    if (!panel) return;
    lcd_home_state_screen_init(panel);
    lcd_main_panel_show_view(panel, view.box);
}

void lcd_set_home_screen() {
    listen();
    // Turns the deck screens' panel light on for all decks.
    lcd_send_status(mLEDChange, kAllDecks, kHomeKey, 1);
    lcd_switch_state(LCD_MENU_HOME);
    // Restarts the countdowns so the first refreshes redraw each overview whole.
    lcd_set_home_pwave_first();
    lcd_home_finalize(lcd_handle_home_buttons);
}

void lcd_home_finalize(void (*handler)()) {
    // Deck 1 is set before deck 0. Each call also refreshes both decks while on the home screen.
    lcd_home_set_song(1);
    lcd_home_set_song(0);
    lcd_set_button_handler(handler);
    // The timer is added only once. lcd_home_refresh always returns TRUE, so the source stays and
    // refresh_timer stays non-zero.
    if (view.refresh_timer == 0) view.refresh_timer = g_timeout_add(kRefreshMs, lcd_home_refresh, nullptr);
    lcd_reset_side_buttons();
}

int lcd_home_refresh(void *) {
    // The timer runs on every screen but draws only on the home screen.
    if (lcd_screen_state() == LCD_MENU_HOME) {
        lcd_refresh_deck_info(0);
        lcd_refresh_deck_info(1);
    }
    return TRUE;
}

void lcd_refresh_deck_info(int deck) {
    if (deck != 0 && deck != 1) return;
    lcd_home_deck_view &d = view.deck[deck];
    snd_deck_api_info info{};
    snd_get_deck_info(static_cast<DeckCode>(deck), &info);
    const songanalysis_struct *sa = lcd_get_hw_sa(deck);
    // The beat light is updated on every tick, even with no song loaded: -1, all off, when the
    // deck has no open analysis.
    lcd_home_show_beat_light(deck, lcd_home_beat_light(sa && sa->isOpened != 0, info.beat_pos));
    if (!info.song_loaded || info.msecs_len == 0) return;
    s32 position = 0, length = 0;
    // The warning comes from snd_get_song_position when it succeeds (returns 0), otherwise from
    // the deck info. The plan still uses the deck info's position and length.
    const bool warning = snd_get_song_position(static_cast<DeckCode>(deck), &position, &length) == 0
                             ? lcd_home_in_warning(length, position, lcd_get_warning_time())
                             : lcd_home_in_warning(info.msecs_len, info.msecs_pos, lcd_get_warning_time());
    const lcd_home_draw_plan plan =
        lcd_home_overview_plan(d.overview, info.msecs_pos, info.msecs_len, warning);
    // Nothing is drawn when the plan skips this refresh or its range is empty.
    if (!plan.draw || plan.range.low >= plan.range.high) return;
    GdkPixbuf *pb = lcd_home_overview_pixbuf(deck);
    if (!pb) return;
    lcd_home_draw_overview(gdk_pixbuf_get_pixels(pb), gdk_pixbuf_get_rowstride(pb), d.profile.data(),
                           d.overview.points, plan.range, plan.playhead,
                           lcd_home_played_colour(deck, warning), lcd_home_bright_colour(deck, warning),
                           d.overview.peak);
    lcd_home_picture_changed(deck);
}

void lcd_home_clear_picture(int deck) {
    if (GdkPixbuf *pb = lcd_home_overview_pixbuf(deck)) gdk_pixbuf_fill(pb, 0);
    lcd_home_picture_changed(deck);
}

void lcd_home_picture_changed(int deck) {
    if (GtkWidget *image = view.deck[deck].image) gtk_widget_queue_draw(image);
}

void lcd_home_show_beat_light(int deck, int light) {
    lcd_home_deck_view &d = view.deck[deck];
    // Unchanged lights are skipped, so the 100 ms tick does not touch the toggle buttons.
    if (light == d.beat_light) return;
    d.beat_light = light;
    for (int i = 0; i < static_cast<int>(d.lights.size()); ++i)
        if (d.lights[i]) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d.lights[i]), i == light);
}

void lcd_home_show_art(int deck, const DbSongRec *song) {
    GtkWidget *frame = view.deck[deck].art;
    if (song)
        lcd_set_album_art_image(frame, song, kArt, kArt);
    else
        lcd_set_album_art_image(frame, nullptr, 0, 0); // only takes the old picture away
}

lcd_home_deck_probe lcd_home_probe(int deck) {
    // Any deck other than 1 is read as deck 0, as in lcd_home_overview_pixbuf.
    const int k = deck == 1 ? 1 : 0;
    const lcd_home_deck_view &d = view.deck[k];
    lcd_home_deck_probe p{};
    p.overview = d.overview;
    p.song = d.song;
    p.analysed = d.analysed;
    p.beat_light = d.beat_light;
    for (std::size_t i = 0; i < d.lights.size(); ++i)
        p.lights_on[i] = d.lights[i] && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d.lights[i]));
    for (std::size_t i = 0; i < d.cursor_pos.size(); ++i) p.cursor_pos[i] = d.cursor_pos[i];
    p.loads = lcd_home_sa_loads(k);
    return p;
}

int lcd_home_hot_cue_delete() {
    return view.hot_cue_delete;
}

void lcd_home_reset() {
    // Closes and frees both decks' analysis objects and records first, with each pane suspended,
    // before the song ids are cleared.
    lcd_home_teardown();
    LCD_Home_Params &hp = lcd_home_params();
    for (int deck = 0; deck < 2; ++deck) {
        hp.song_id[deck] = 0;
        lcd_home_deck_view &d = view.deck[deck];
        d.overview = {};
        d.song = 0;
        d.analysed = false;
        d.cursor_pos.fill(LCD_NO_POSITION);
        // Turns every light off, then sets -2 so the next refresh reapplies whatever light it
        // computes.
        lcd_home_show_beat_light(deck, -1);
        d.beat_light = -2;
        lcd_home_clear_picture(deck);
    }
    // Leaves hot-cue delete mode; the delete button's light is not touched here.
    view.hot_cue_delete = 0;
}
