#include "lcd/wave/lcd_wave_screen.h"

#include "lcd/browse/lcd_browse.h"
#include "lcd/overlay/lcd_framebuffer.h"
#include "lcd/home/lcd_home.h"
#include "lcd/window/lcd_label.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/wave/lcd_wave_screen_view.h"
#include "lcd/window/lcd_window.h"
#include "lcd/shell/lcd_wrapper.h"
#include "sys/proc/verbose.h"

#include <cstdio>

namespace {

constexpr int kPictureWidth = 420, kPictureHeight = 120;
// The pane starts at row 72 of the window (status bar and padding); the renderer's overlay sits
// at rows 108..227. Deck A's row fills the 34 rows above the picture and its spacing, deck B's
// the 45 below, so that the picture lies exactly under the overlay whatever the rows hold.
constexpr int kRowAHeight = 34, kRowBHeight = 45;

lcd_wave_view view;
// Allocated once for the program; the renderer draws over it on the overlay plane.
GdkPixbuf *lcd_wave_pb = nullptr;

// The panel (and so the widgets in it) went: the next init builds them into the new one.
void widgetsGone(gpointer, GObject *) {
    view.panel = nullptr;
    view.box = view.wavetable = view.picture = nullptr;
    for (lcd_wave_deck_view &d : view.deck) {
        d.sb_adj = nullptr;
        d.start_label = d.end_label = nullptr;
    }
}

void onMenuChange(int from, int to) {
    if (from != LCD_MENU_WAVEFORM || to == LCD_MENU_WAVEFORM) return;
    if (view.box) {
        gtk_widget_hide(view.box);
        gtk_widget_set_no_show_all(view.box, TRUE);
    }
    lcd_framebuffer_mode(0);
}

void listen() {
    lcd_state_add_menu_listener(onMenuChange);
}

GtkWidget *timeLabel(GtkJustification justify) {
    return lcd_new_gtk_label("00:00", 8, false, justify, -1, 15);
}

// A deck's row: logo, elapsed time, position bar, remaining time, in row `row` of a 3 x 6 table.
GtkWidget *deckRow(lcd_wave_deck_view &d, const char *logo, guint row, int height) {
    GtkWidget *t = gtk_table_new(3, 6, FALSE);
    gtk_widget_set_size_request(t, -1, height);
    gtk_table_attach(GTK_TABLE(t), lcd_get_theme_image(logo), 0, 1, row, row + 1, GTK_FILL, GTK_EXPAND, 0, 0);
    d.start_label = timeLabel(GTK_JUSTIFY_LEFT);
    gtk_table_attach(GTK_TABLE(t), d.start_label, 1, 2, row, row + 1, GTK_FILL, GTK_EXPAND, 0, 0);
    d.sb_adj = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 100, 1, 2, 2));
    GtkWidget *bar = gtk_hscrollbar_new(d.sb_adj);
    gtk_widget_set_name(bar, "pbar_horizontal");
    gtk_widget_set_size_request(bar, 322, 20);
    GtkWidget *align = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
    gtk_container_add(GTK_CONTAINER(align), bar);
    gtk_table_attach(GTK_TABLE(t), align, 2, 5, row, row + 1, GTK_FILL, GTK_EXPAND, 0, 0);
    d.end_label = timeLabel(GTK_JUSTIFY_RIGHT);
    gtk_table_attach(GTK_TABLE(t), d.end_label, 5, 6, row, row + 1, GTK_FILL, GTK_EXPAND, 0, 0);
    return t;
}

} // namespace

lcd_wave_view &lcd_wave_view_state() {
    return view;
}

void lcd_wave_state_screen_init(LCDMainPanel *panel) {
    listen();
    if (!panel || (view.box && view.panel == panel)) return;
    GtkWidget *table = gtk_table_new(3, 1, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 0);
    gtk_table_set_row_spacings(GTK_TABLE(table), 2);
    gtk_widget_set_size_request(table, 422, 203);
    GtkWidget *rowA = deckRow(view.deck[0], "/gtk-2.0/deckalogo.png", 2, kRowAHeight);
    GtkWidget *rowB = deckRow(view.deck[1], "/gtk-2.0/deckblogo.png", 0, kRowBHeight);
    if (!lcd_wave_pb) {
        if (verbose) std::printf("Allocating the waveform pixbuf\n");
        lcd_wave_pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kPictureWidth, kPictureHeight);
    }
    GtkWidget *picture = nullptr;
    if (lcd_wave_pb) {
        gdk_pixbuf_fill(lcd_wave_pb, 0);
        picture = gtk_image_new_from_pixbuf(lcd_wave_pb);
    } else {
        picture = gtk_image_new();
    }
    gtk_widget_set_size_request(picture, kPictureWidth, kPictureHeight);
    gtk_table_attach(GTK_TABLE(table), rowA, 0, 1, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0,
                     0);
    gtk_table_attach(GTK_TABLE(table), picture, 0, 1, 1, 2, GtkAttachOptions(0), GtkAttachOptions(0), 0, 0);
    gtk_table_attach(GTK_TABLE(table), rowB, 0, 1, 2, 3, GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0,
                     0);
    g_signal_connect(table, "expose_event", G_CALLBACK(lcd_expose_waveform), nullptr);
    view.box = lcd_main_panel_add_view(panel, table, widgetsGone);
    view.panel = panel;
    view.wavetable = table;
    view.picture = picture;
}

void lcd_wave_show_view() {
    LCDMainPanel *panel = lcd_get_main_panel();
    if (!panel) return;
    lcd_wave_state_screen_init(panel);
    lcd_main_panel_show_view(panel, view.box);
}

void lcd_to_waveform(int param) {
    listen();
    lcd_state_set_home_not_wave(false);
    lcd_save_sort_factor(lcd_get_sort_factor());
    lcd_remove_substate(LCD_SUB_PLAYLIST_MOVE);
    view.update_cursors = true;
    lcd_home_params().active_deck = param > 3 ? 1 : 0;
    lcd_switch_state(LCD_MENU_WAVEFORM);
    lcd_set_waveform_screen();
}

gint lcd_expose_waveform(GtkWidget *, GdkEvent *event, gpointer) {
    if (event && event->type == GDK_EXPOSE && lcd_screen_state() == LCD_MENU_WAVEFORM &&
        lcd_wave_exposes_overlay(event->expose.area.y, event->expose.area.height))
        lcd_framebuffer_mode(1);
    return 0;
}

GtkWidget *lcd_wave_picture() {
    return view.picture;
}
