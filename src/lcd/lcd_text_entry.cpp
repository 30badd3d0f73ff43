/*
 * Runs the character-wheel text entry on one shared lcd_text_entry. Each button or key handler
 * applies one wheel operation and then refreshes two labels, one showing the text so far and one
 * showing the wheel's highlighted character. The labels are held through GObject weak pointers, so
 * a destroyed label turns its slot to null and refresh skips it.
 */
#include "lcd/lcd_text_entry.h"

#include "lcd/lcd_label.h"
#include "lcd/lcd_state.h"

namespace {

lcd_text_entry entry;
GtkWidget *enteredLabel = nullptr;
GtkWidget *wheelLabel = nullptr;

// The old weak pointer must be removed first. Otherwise the old label's later destruction would
// clear the slot after it has been given a new label.
void track(GtkWidget *&slot, GtkWidget *label) {
    if (slot) g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer *>(&slot));
    slot = label;
    if (slot) g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer *>(&slot));
}

} // namespace

lcd_text_entry &lcd_text_entry_state() {
    return entry;
}

void lcd_text_entry_set_labels(GtkWidget *entered, GtkWidget *wheel) {
    track(enteredLabel, entered);
    track(wheelLabel, wheel);
}

void lcd_string_te_new(const char *) {
    // The entry text is ignored. The wheel is told whether the text-entry substate was not already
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
    // The labels are redrawn only when lcd_wheel_key reports that it used the key.
    if (lcd_wheel_key(entry, keyval)) lcd_text_entry_refresh();
}

void lcd_text_entry_refresh() {
    lcd_wheel_format(entry);
    if (enteredLabel) lcd_set_label_text(enteredLabel, lcd_wheel_shown_text(entry).c_str());
    // The highlighted character is shown as a one-character string.
    const char wheel[2] = {lcd_get_highlight_char(), '\0'};
    if (wheelLabel) lcd_set_label_text(wheelLabel, wheel);
}

char lcd_get_highlight_char() {
    return lcd_wheel_char(entry);
}
