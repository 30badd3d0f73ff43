/*
 * Defines the GObject screen wrapper and keeps one current instance in a file-wide pointer that
 * the free functions act on. Class init registers the wrapper's signals into lcd_signals. Instance
 * init builds two four-row tables of side toggle buttons around a middle column holding the status
 * bar over the main pane, and connects each signal to a handler that forwards to the matching
 * function here. Screens store label texts with lcd_update_ctext_btns, which emits "update_button"
 * for each changed label, and that handler applies the text and stored state. A flash is ended by
 * a GLib timeout that puts the button back to normal.
 */
#include "lcd/shell/lcd_wrapper.h"

#include "lcd/window/lcd_gettext.h"
#include "lcd/window/lcd_label.h"
#include "lcd/window/lcd_label_fit.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/status/lcd_status_bar.h"
#include "lcd/window/lcd_window.h"

#include <cstring>
#include <string>

// Class init fills the entries from SCREEN_CHANGE_SIGNAL to DOUSE_BUTTON_SIGNAL.
guint lcd_signals[LCD_LAST_SIGNAL];

namespace {

// Side buttons are 25 pixels wide and 12 high; the main pane is 422 by 204 pixels.
constexpr int kButtonW = 25, kButtonH = 12;
constexpr int kPaneW = 422, kPaneH = 204;
constexpr int kButtonFont = 13;
constexpr guint kFlashMs = 100;

// The wrapper the free functions act on: set by lcd_screen_wrapper_new and cleared in finalize
// only when that wrapper goes, so a newer wrapper replaces an older one as current.
LCDScreenWrapper *current = nullptr;
// Cleared on each new wrapper, so the previous screen's set-up is not rerun by
// lcd_reset_side_buttons.
void (*buttonSetup)() = nullptr;

// 0..3 are the left column, 4..7 the right.
bool validButton(int btn) {
    return btn >= 0 && btn < LCD_SIDE_BUTTONS;
}

// Returns: the whole text of the button's label (also while it shows shortened); false when
// the button has no label.
bool labelOf(GtkWidget *button, std::string *text) {
    // After lcd_set_context_button turns a button off it has no child, so false here also means
    // the button is off.
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(button));
    if (!child || !GTK_IS_LABEL(child)) return false;
    *text = lcd_label_whole_text(child);
    return true;
}

// The signal's pointer argument is the widget to show.
void onScreenChange(LCDScreenWrapper *wrapper, gpointer widget, gpointer) {
    lcd_set_screen_data(wrapper, static_cast<GtkWidget *>(widget));
}

// The pointer passed with the signal is not used; every tree change goes to lcd_to_browse with 0.
void onTreeChange(LCDScreenWrapper *, gpointer, gpointer) {
    lcd_to_browse(0);
}

void onUpdateTitle(LCDScreenWrapper *w, gpointer) {
    lcd_status_bar_update(GTK_WIDGET(w), nullptr);
}

// Each button signal forwards its int argument, the button index, to the function of the same
// name, which checks the range.
void onUpdateButton(LCDScreenWrapper *w, gint btn, gpointer) {
    lcd_update_button(w, btn);
}
void onFlashButton(LCDScreenWrapper *w, gint btn, gpointer) {
    lcd_flash_button(w, btn);
}
void onLightButton(LCDScreenWrapper *w, gint btn, gpointer) {
    lcd_light_button(w, btn);
}
void onDouseButton(LCDScreenWrapper *w, gint btn, gpointer) {
    lcd_douse_button(w, btn);
}

// Heap holder so a weak pointer can null the field if the button is destroyed before the timeout
// fires.
struct Flash {
    GtkWidget *button;
};

// Restores the normal state only if the button still exists, drops the weak pointer, frees the
// holder and returns FALSE so GLib runs it once.
gboolean endFlash(gpointer data) {
    auto *flash = static_cast<Flash *>(data);
    if (flash->button) {
        gtk_widget_set_state(flash->button, GTK_STATE_NORMAL);
        g_object_remove_weak_pointer(G_OBJECT(flash->button), reinterpret_cast<gpointer *>(&flash->button));
    }
    delete flash;
    return FALSE;
}

// Registers a run-first action signal on the wrapper type with no class handler and a void return,
// taking nothing, one int, or one pointer for any other arg type.
guint newSignal(const char *name, GType arg) {
    const GType type = lcd_screen_wrapper_get_type();
    const auto flags = static_cast<GSignalFlags>(G_SIGNAL_RUN_FIRST | G_SIGNAL_ACTION);
    if (arg == G_TYPE_NONE)
        return g_signal_new(name, type, flags, 0, nullptr, nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
    if (arg == G_TYPE_INT)
        return g_signal_new(name, type, flags, 0, nullptr, nullptr, g_cclosure_marshal_VOID__INT, G_TYPE_NONE, 1,
                            G_TYPE_INT);
    return g_signal_new(name, type, flags, 0, nullptr, nullptr, g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1,
                        G_TYPE_POINTER);
}

} // namespace

G_DEFINE_TYPE(LCDScreenWrapper, lcd_screen_wrapper, GTK_TYPE_HBOX)

static void lcd_screen_wrapper_finalize(GObject *object) {
    // Frees the owned label copies and clears current only if it is this wrapper, so
    // lcd_get_screen_widget then returns null.
    LCDScreenWrapper *w = LCD_SCREEN_WRAPPER(object);
    for (char *&text : w->button_text) {
        g_free(text);
        text = nullptr;
    }
    if (current == w) current = nullptr;
    G_OBJECT_CLASS(lcd_screen_wrapper_parent_class)->finalize(object);
}

static void lcd_screen_wrapper_class_init(LCDScreenWrapperClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = lcd_screen_wrapper_finalize;
    lcd_signals[SCREEN_CHANGE_SIGNAL] = newSignal("screen_change", G_TYPE_POINTER);
    lcd_signals[TREE_CHANGE_SIGNAL] = newSignal("tree_change", G_TYPE_POINTER);
    lcd_signals[TREE_APPEND_SIGNAL] = newSignal("tree_append", G_TYPE_POINTER);
    lcd_signals[UPDATE_STATUSBAR_SIGNAL] = newSignal("update_title", G_TYPE_NONE);
    lcd_signals[UPDATE_BUTTON_SIGNAL] = newSignal("update_button", G_TYPE_INT);
    lcd_signals[FLASH_BUTTON_SIGNAL] = newSignal("flash_button", G_TYPE_INT);
    lcd_signals[LIGHT_BUTTON_SIGNAL] = newSignal("light_button", G_TYPE_INT);
    lcd_signals[DOUSE_BUTTON_SIGNAL] = newSignal("douse_button", G_TYPE_INT);
}

static void lcd_screen_wrapper_init(LCDScreenWrapper *w) {
    gtk_box_set_homogeneous(GTK_BOX(w), FALSE);
    gtk_box_set_spacing(GTK_BOX(w), 4);
    GtkWidget *middle = gtk_vbox_new(FALSE, 0);
    // Each table is held to the button width; tables[0] gets buttons 0..3 (left), tables[1]
    // buttons 4..7 (right).
    GtkWidget *tables[2] = {gtk_table_new(4, 1, TRUE), gtk_table_new(4, 1, TRUE)};
    for (GtkWidget *t : tables) {
        gtk_table_set_row_spacings(GTK_TABLE(t), 2);
        gtk_widget_set_size_request(t, kButtonW, -1);
    }
    GtkWidget *bar = gtk_vbox_new(FALSE, 0);
    // Packed first so the status bar sits above the main pane in the middle column.
    lcd_status_bar_init(bar, w);
    gtk_box_pack_start(GTK_BOX(middle), bar, FALSE, FALSE, 0);
    for (int i = 0; i < LCD_SIDE_BUTTONS; ++i) {
        GtkWidget *b = gtk_toggle_button_new();
        // The names let the theme style each column.
        gtk_widget_set_name(b, i < 4 ? "left_context_button" : "right_context_button");
        gtk_widget_set_size_request(b, kButtonW, kButtonH);
        w->side_btns[i] = b;
        // Every button starts off, holding a heap copy of LCD_BUTTON_OFF that finalize frees.
        w->button_text[i] = g_strdup(LCD_BUTTON_OFF);
        w->button_state[i] = GTK_STATE_NORMAL;
        // No-show-all keeps an off button hidden through gtk_widget_show_all;
        // lcd_set_context_button clears it when the button gets a label.
        gtk_widget_set_no_show_all(b, TRUE);
        // Example: i = 5 goes to tables[1], row 1.
        const guint row = static_cast<guint>(i % 4);
        gtk_table_attach_defaults(GTK_TABLE(tables[i / 4]), b, 0, 1, row, row + 1);
    }
    gtk_box_pack_start(GTK_BOX(w), tables[0], FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(w), tables[1], FALSE, FALSE, 0);
    // Only the middle expands, so the button tables stay at the outer edges and the middle gets
    // all spare width.
    gtk_box_pack_start(GTK_BOX(w), middle, TRUE, TRUE, 0);

    // Centred horizontally, top-aligned and not stretched, so the pane keeps its 422 by 204 size.
    w->main_pane_align = gtk_alignment_new(0.5f, 0.0f, 0.0f, 0.0f);
    gtk_widget_set_size_request(w->main_pane_align, kPaneW, kPaneH);
    w->main_pane = gtk_vbox_new(FALSE, 0);
    gtk_widget_set_size_request(w->main_pane, kPaneW, kPaneH);
    // The start-up picture fills the first pane until a "screen_change" replaces it.
    gtk_box_pack_start(GTK_BOX(w->main_pane), lcd_get_theme_image("/gtk-2.0/init.png"), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->main_pane_align), w->main_pane);
    gtk_box_pack_start(GTK_BOX(middle), w->main_pane_align, TRUE, TRUE, 4);

    g_signal_connect(w, "screen_change", G_CALLBACK(onScreenChange), nullptr);
    g_signal_connect(w, "tree_change", G_CALLBACK(onTreeChange), nullptr);
    g_signal_connect(w, "update_title", G_CALLBACK(onUpdateTitle), nullptr);
    g_signal_connect(w, "update_button", G_CALLBACK(onUpdateButton), nullptr);
    g_signal_connect(w, "flash_button", G_CALLBACK(onFlashButton), nullptr);
    g_signal_connect(w, "light_button", G_CALLBACK(onLightButton), nullptr);
    g_signal_connect(w, "douse_button", G_CALLBACK(onDouseButton), nullptr);
    w->button_handler = nullptr;
}


GtkWidget *lcd_screen_wrapper_new() {
    auto *w = LCD_SCREEN_WRAPPER(g_object_new(lcd_screen_wrapper_get_type(), nullptr));
    // The newest wrapper becomes current, and any stored button set-up is dropped.
    current = w;
    buttonSetup = nullptr;
    gtk_widget_show_all(GTK_WIDGET(w));
    return GTK_WIDGET(w);
}

LCDScreenWrapper *lcd_get_screen_widget() {
    return current;
}

GtkWidget *lcd_get_pane_widget() {
    return current ? current->main_pane : nullptr;
}

void lcd_set_context_button(int button, const char *text, bool left_side) {
    if (!current || !validButton(button)) return;
    GtkWidget *b = current->side_btns[button];
    // A null text counts as off.
    if (!text) text = LCD_BUTTON_OFF;
    std::string shown;
    const bool labelled = labelOf(b, &shown);
    const bool off = std::strcmp(text, LCD_BUTTON_OFF) == 0;
    // Returns early when the label already shows this text or when an off button is already bare;
    // the whole text is compared, so a shortened label still matches.
    if ((labelled && shown == text) || (off && !labelled)) return;
    if (GtkWidget *old = gtk_bin_get_child(GTK_BIN(b))) gtk_widget_destroy(old);
    if (off) {
        gtk_widget_hide(b);
        gtk_widget_set_no_show_all(b, TRUE);
        return;
    }
    // 13 points is where a label starts; a longer one is drawn smaller or, past the smallest
    // legible size, shortened, so that the 25-pixel button never cuts it.
    GtkWidget *label = lcd_new_gtk_label(text, kButtonFont, false, GTK_JUSTIFY_CENTER, -1, -1);
    // 270 degrees on the left and 90 on the right turn the text towards the screen.
    gtk_label_set_angle(GTK_LABEL(label), left_side ? 270.0 : 90.0);
    lcd_label_fit(label);
    gtk_container_add(GTK_CONTAINER(b), label);
    gtk_widget_show(label);
    // Cleared so a later show_all on the wrapper shows the button.
    gtk_widget_set_no_show_all(b, FALSE);
}

void lcd_update_button(LCDScreenWrapper *wrapper, int btn) {
    // Only the current wrapper is handled, because lcd_set_context_button works on current.
    if (!wrapper || wrapper != current || !validButton(btn)) return;
    // Buttons 0..3 are on the left side.
    lcd_set_context_button(btn, wrapper->button_text[btn], btn < 4);
    GtkWidget *b = wrapper->side_btns[btn];
    // The stored state is set again after relabelling.
    gtk_widget_set_state(b, static_cast<GtkStateType>(wrapper->button_state[btn]));
    // A button whose label is off stays hidden.
    if (std::strcmp(wrapper->button_text[btn], LCD_BUTTON_OFF) != 0) gtk_widget_show(b);
}

void lcd_light_button(LCDScreenWrapper *wrapper, int btn) {
    if (!wrapper || !validButton(btn)) return;
    gtk_widget_set_state(wrapper->side_btns[btn], GTK_STATE_ACTIVE);
}

void lcd_douse_button(LCDScreenWrapper *wrapper, int btn) {
    if (!wrapper || !validButton(btn)) return;
    gtk_widget_set_state(wrapper->side_btns[btn], GTK_STATE_NORMAL);
}

void lcd_set_button_light(int btn, bool on) {
    if (on)
        lcd_light_button(current, btn);
    else
        lcd_douse_button(current, btn);
}

void lcd_flash_button(LCDScreenWrapper *wrapper, int btn) {
    if (!wrapper || !validButton(btn)) return;
    // Each flash gets its own holder; when a button is flashed twice quickly, the first timeout
    // ends the active state of both flashes.
    auto *flash = new Flash{wrapper->side_btns[btn]};
    // The button may go with its screen before the flash ends.
    g_object_add_weak_pointer(G_OBJECT(flash->button), reinterpret_cast<gpointer *>(&flash->button));
    gtk_widget_set_state(flash->button, GTK_STATE_ACTIVE);
    // endFlash frees the holder after 100 ms.
    g_timeout_add(kFlashMs, endFlash, flash);
}

void lcd_update_ctext_btns(LCDScreenWrapper *wrapper, const std::array<const char *, LCD_SIDE_BUTTONS> &labels) {
    if (!wrapper) return;
    for (int i = 0; i < LCD_SIDE_BUTTONS; ++i) {
        const char *text = labels[i] ? labels[i] : LCD_BUTTON_OFF;
        // Unchanged labels are skipped, so no signal is sent for them.
        if (std::strcmp(text, wrapper->button_text[i]) == 0) continue;
        g_free(wrapper->button_text[i]);
        wrapper->button_text[i] = g_strdup(text);
        // The handler relabels only when this wrapper is current.
        g_signal_emit(wrapper, lcd_signals[UPDATE_BUTTON_SIGNAL], 0, i);
    }
}

void lcd_set_screen_data(LCDScreenWrapper *wrapper, GtkWidget *widget) {
    // Nothing happens for a null widget or when the widget already is the pane.
    if (!wrapper || !widget || widget == wrapper->main_pane) return;
    // The old pane is destroyed rather than kept, so a screen shown again needs a new widget.
    if (wrapper->main_pane) gtk_widget_destroy(wrapper->main_pane);
    gtk_container_add(GTK_CONTAINER(wrapper->main_pane_align), widget);
    wrapper->main_pane = widget;
    // show_all on the whole wrapper; off side buttons stay hidden through no-show-all.
    gtk_widget_show_all(GTK_WIDGET(wrapper));
}

void lcd_set_button_handler(void (*fn)()) {
    buttonSetup = fn;
}

void lcd_reset_side_buttons() {
    // Does nothing until a set-up is stored.
    if (buttonSetup) buttonSetup();
}

void lcd_emit_tree_change() {
    // The current pane goes along as the pointer, which onTreeChange ignores.
    if (current) g_signal_emit(current, lcd_signals[TREE_CHANGE_SIGNAL], 0, current->main_pane);
}
