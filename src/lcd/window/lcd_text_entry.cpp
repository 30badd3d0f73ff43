/*
 * Holds the interface's one text-entry state and shows it in two labels: the text entered so far
 * and the wheel's current character. lcd_search_table_new builds those labels in a table and
 * registers them. Each input wrapper changes the state through an lcd_wheel_ call, and then
 * lcd_text_entry_refresh formats it and writes both labels. The labels are held through weak
 * pointers, so a refresh after they are destroyed finds null and skips them.
 */
#include "lcd/window/lcd_text_entry.h"

#include "lcd/window/lcd_label.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/window/lcd_window.h"

namespace {

lcd_text_entry entry;
GtkWidget *enteredLabel = nullptr;
GtkWidget *wheelLabel = nullptr;

void track(GtkWidget *&slot, GtkWidget *label) {
    // The weak pointer on the old label is removed before the slot changes, so that label's
    // finalization cannot null a slot that now points elsewhere.
    if (slot) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer *>(&slot));
    slot = label;
    if (slot) g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer *>(&slot));
}

constexpr int kFontSize = 11;
constexpr int kTableWidth = 422;
constexpr int kTableHeight = 204;
constexpr int kWheelHeight = 30;

// The wheel's button always shows pressed.
void keepPressed(GtkToggleButton *button, gpointer) {
    // Setting it active again emits "toggled" once more, which then finds it active and stops.
    if (!gtk_toggle_button_get_active(button)) gtk_toggle_button_set_active(button, TRUE);
}

} // namespace

GtkWidget *lcd_search_table_new() {
    GtkWidget *table = gtk_table_new(3, 4, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 0);
    gtk_table_set_row_spacings(GTK_TABLE(table), 2);
    gtk_widget_set_size_request(table, kTableWidth, kTableHeight);
    const auto fill = static_cast<GtkAttachOptions>(GTK_FILL);
    gtk_table_attach(GTK_TABLE(table), lcd_get_theme_image("/gtk-2.0/search38.png"), 0, 1, 1, 2, fill, fill, 0, 0);
    GtkWidget *entered = lcd_new_gtk_label("", kFontSize, false, GTK_JUSTIFY_LEFT, -1, -1);
    gtk_table_attach(GTK_TABLE(table), entered, 1, 2, 1, 2, fill, fill, 0, 0);
    GtkWidget *button = gtk_toggle_button_new();
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
    g_signal_connect(button, "toggled", G_CALLBACK(keepPressed), nullptr);
    gtk_widget_set_size_request(button, -1, kWheelHeight);
    GtkWidget *wheel = lcd_new_gtk_label("A", kFontSize, false, GTK_JUSTIFY_CENTER, -1, -1);
    gtk_container_add(GTK_CONTAINER(button), wheel);
    gtk_table_attach(GTK_TABLE(table), button, 2, 3, 1, 2, fill, fill, 0, 0);
    // no-show-all keeps the table hidden when its parent is shown with show_all.
    gtk_widget_set_no_show_all(table, TRUE);
    lcd_text_entry_set_labels(entered, wheel);
    return table;
}

lcd_text_entry &lcd_text_entry_state() {
    return entry;
}

void lcd_text_entry_set_labels(GtkWidget *entered, GtkWidget *wheel) {
    track(enteredLabel, entered);
    track(wheelLabel, wheel);
}

void lcd_string_te_new(const char *) {
    // The argument is ignored; the wheel start is told whether the text-entry sub-state is not yet
    // active.
    lcd_wheel_start(entry, !lcd_in_substate(LCD_SUB_TEXT_ENTRY));
    lcd_text_entry_refresh();
}

void lcd_text_entry_increment_wrapper(int) {
    lcd_wheel_up(entry);
    lcd_text_entry_refresh();
}

void lcd_text_entry_decrement_wrapper(int) {
    lcd_wheel_down(entry);
    lcd_text_entry_refresh();
}

void lcd_text_entry_rshift_wrapper(int) {
    lcd_wheel_accept(entry);
    lcd_text_entry_refresh();
}

void lcd_text_entry_lshift_wrapper(int) {
    lcd_wheel_delete(entry);
    lcd_text_entry_refresh();
}

void lcd_text_entry_keyboard(int keyval) {
    // Only a key the wheel reports as handled refreshes the labels.
    if (lcd_wheel_key(entry, keyval)) lcd_text_entry_refresh();
}

void lcd_text_entry_refresh() {
    lcd_wheel_format(entry);
    if (enteredLabel) lcd_set_label_text(enteredLabel, lcd_wheel_shown_text(entry).c_str());
    const char wheel[2] = {lcd_get_highlight_char(), '\0'};
    if (wheelLabel) lcd_set_label_text(wheelLabel, wheel);
}

char lcd_get_highlight_char() {
    return lcd_wheel_char(entry);
}
