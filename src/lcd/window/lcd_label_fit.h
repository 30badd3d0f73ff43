// Labels whose text must stay whole in the room their container gives them: side buttons,
// pop-up texts and pop-up option rows. A text that does not fit at the size the label was made
// with is drawn smaller, half a point at a time down to LCD_LABEL_FLOOR_PT; one that still does
// not fit there is shortened at its end with an ellipsis. Never cut. Interface thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

// The smallest size a fitted label is drawn at: that of the browse list, the smallest text of
// the theme, still read at arm's length on the unit's screen.
inline constexpr int LCD_LABEL_FLOOR_PT = 7;

// Fits label (made by lcd_new_gtk_label; plain text, or one colour by lcd_set_label_text_colour,
// kept when shortened) at its next allocation and again at every later allocation or new text.
// It is measured with its tab stops (lcd_label_set_tab_stops). Its room is its own allocation;
// for a label packed in a box it is what the box leaves it beside its other children's requests,
// so that a label that does not expand is fitted to the row rather than to its own text. A
// turned label (90 or 270 degrees) is fitted along the room's height.
void lcd_label_fit(GtkWidget *label);

// Returns: the label's whole text, also while it shows shortened; "" for null.
std::string lcd_label_whole_text(GtkWidget *label);

// Returns: the size in points (a multiple of 0.5) that label is drawn at now.
double lcd_label_drawn_size(GtkWidget *label);
