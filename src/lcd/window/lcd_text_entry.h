// The character-wheel entry as the screens use it: one entry state shared by the search entry
// and the text entry, shown in the browse panel's search table. Interface thread only.
#pragma once

#include "lcd/window/lcd_wheel.h"

#include <gtk/gtk.h>

// Returns: the browse panel's search table: the search image, the entered text and the wheel's
// character on a button held down; hidden (also by show-all) until an entry opens. Its labels
// become the entry's.
GtkWidget *lcd_search_table_new();

// The entry state (the screens read its formatted text and set its last search).
lcd_text_entry &lcd_text_entry_state();
// The search table's labels: the entered text and the wheel's character (either may be null).
void lcd_text_entry_set_labels(GtkWidget *entered, GtkWidget *wheel);

// Starts the wheel; outside the text entry the previous search comes back (image: unused).
void lcd_string_te_new(const char *image);
void lcd_text_entry_increment_wrapper(int param); // up
void lcd_text_entry_decrement_wrapper(int param); // down
void lcd_text_entry_rshift_wrapper(int param);    // accept
void lcd_text_entry_lshift_wrapper(int param);    // delete
// The character handler while an entry is open.
void lcd_text_entry_keyboard(int keyval);
void lcd_text_entry_refresh();
char lcd_get_highlight_char();
