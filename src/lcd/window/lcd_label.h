// Labels of the interface: a fixed font size and normal weight, texts made safe for GTK.
// Interface thread only.
#pragma once

#include <gtk/gtk.h>

// The object data under which a label keeps the size it was made with (points, an int).
inline constexpr const char *LCD_LABEL_SIZE_KEY = "lcd-font-size";

// Returns: a new label showing title at font_size points, weight 400; a size request of
// width x height unless both are -1; ellipsized at the end when asked; aligned by justify.
GtkWidget *lcd_new_gtk_label(const char *title, int font_size, bool ellipsize, GtkJustification justify,
                             int width, int height);
// Sets the label's text (a copy with 0x19 as an apostrophe, valid UTF-8); null text is "".
// Nothing for a null label.
void lcd_set_label_text(GtkWidget *label, const char *text);
// Shows text (escaped, null as "") in the colour named (a Pango colour; null is "white") as
// markup, and records the colour on the label as its "colour" data.
void lcd_set_label_text_colour(GtkWidget *label, const char *text, const char *colour);
// The same; sub is not used.
void lcd_set_label_text_sub(GtkWidget *label, int sub, const char *text, const char *colour);

// Sets the label's tab stops every px pixels, kept across its new texts, sizes and styles: a
// GTK label has none of its own and takes eight spaces a tab, wider than many a label's room.
void lcd_label_set_tab_stops(GtkWidget *label, int px);
// Gives layout the tab stops set on label (nothing when none are set).
void lcd_label_apply_tab_stops(GtkWidget *label, PangoLayout *layout);
