// Labels of the interface: a fixed font size and normal weight, texts made safe for GTK.
// Interface thread only.
#pragma once

#include <gtk/gtk.h>

// Returns: a new label showing title at font_size points, weight 400; a size request of
// width x height unless both are -1; ellipsized at the end when asked; aligned by justify.
GtkWidget *lcd_new_gtk_label(const char *title, int font_size, bool ellipsize, GtkJustification justify,
                             int width, int height);
// Sets the label's text (a copy with 0x19 as an apostrophe, valid UTF-8); null text is "".
// Nothing for a null label.
void lcd_set_label_text(GtkWidget *label, const char *text);
