/*
 * Creates and updates the interface's GTK labels. lcd_new_gtk_label fixes a label's font size and
 * weight through a Pango attribute list and records that size on the widget. The setters either
 * show plain text or show Pango markup in a named colour. Each setter also keeps the label's
 * "colour" data in step with what it shows, so the stored colour is cleared by plain text and
 * replaced by coloured text.
 */
#include "lcd/lcd_label.h"

#include "lcd/lcd_text.h"

GtkWidget *lcd_new_gtk_label(const char *title, int font_size, bool ellipsize, GtkJustification justify,
                             int width, int height) {
    GtkWidget *label = gtk_label_new(nullptr);
    PangoAttrList *attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_NORMAL));
    // Pango sizes are in 1/PANGO_SCALE points, so a font_size of 12 becomes 12 × 1024 = 12288.
    pango_attr_list_insert(attrs, pango_attr_size_new(font_size * PANGO_SCALE));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    // The label now holds its own reference to the list, so dropping ours here does not free it.
    pango_attr_list_unref(attrs);
    g_object_set_data(G_OBJECT(label), LCD_LABEL_SIZE_KEY, GINT_TO_POINTER(font_size));
    lcd_set_label_text(label, title);
    // GTK treats -1 as "no request" for that dimension, so a label with only a width still gets
    // its natural height.
    if (width != -1 || height != -1) gtk_widget_set_size_request(label, width, height);
    if (ellipsize) gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_justify(GTK_LABEL(label), justify);
    // Right justification gives x = 1.0, centre gives 0.5, and left or fill gives 0.0, while text
    // stays vertically centred.
    const float x = justify == GTK_JUSTIFY_RIGHT ? 1.0f : justify == GTK_JUSTIFY_CENTER ? 0.5f : 0.0f;
    gtk_misc_set_alignment(GTK_MISC(label), x, 0.5f);
    return label;
}

void lcd_set_label_text(GtkWidget *label, const char *text) {
    if (!label) return;
    gtk_label_set_text(GTK_LABEL(label), lcd_label_text(text).c_str());
    // Clearing the data runs the g_free set by lcd_set_label_text_colour, which drops any earlier
    // colour name.
    g_object_set_data(G_OBJECT(label), "colour", nullptr);
}

void lcd_set_label_text_colour(GtkWidget *label, const char *text, const char *colour) {
    if (!label) return;
    gchar *markup = g_markup_printf_escaped("<span color=\"%s\">%s</span>", colour ? colour : "white",
                                            lcd_label_text(text).c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    // A copy of the colour is stored and is freed on the next setter call or when the label is
    // destroyed.
    g_object_set_data_full(G_OBJECT(label), "colour", g_strdup(colour ? colour : "white"), g_free);
}

void lcd_set_label_text_sub(GtkWidget *label, int, const char *text, const char *colour) {
    lcd_set_label_text_colour(label, text, colour);
}
