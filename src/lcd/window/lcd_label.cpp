/*
 * Builds the interface's labels and sets their texts. A new label gets its font size and normal
 * weight as Pango attributes, and the size is also kept as object data for the fitting code to
 * start from. Plain texts go through lcd_label_text and clear the label's "colour" record;
 * coloured texts are set as escaped markup and record the colour. Tab stops are kept as object
 * data and put on the label's current layout both when they are set and before every expose, since
 * the label makes new layouts.
 */
#include "lcd/window/lcd_label.h"

#include "lcd/window/lcd_text.h"

namespace {

// Object data holding the tab width in pixels; a value above 0 also shows that the expose handler
// is already connected.
constexpr const char *kTabKey = "lcd-tab-px";

// The label makes a new layout for each text, attribute list and style: the stops go on the one
// it is about to draw.
gboolean tabsBeforeDrawing(GtkWidget *label, GdkEventExpose *, gpointer) {
    lcd_label_apply_tab_stops(label, gtk_label_get_layout(GTK_LABEL(label)));
    // FALSE lets the label's own expose handler draw the text once the stops are on its layout.
    return FALSE;
}

} // namespace

GtkWidget *lcd_new_gtk_label(const char *title, int font_size, bool ellipsize, GtkJustification justify,
                             int width, int height) {
    GtkWidget *label = gtk_label_new(nullptr);
    PangoAttrList *attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_NORMAL));
    pango_attr_list_insert(attrs, pango_attr_size_new(font_size * PANGO_SCALE));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
    g_object_set_data(G_OBJECT(label), LCD_LABEL_SIZE_KEY, GINT_TO_POINTER(font_size));
    lcd_set_label_text(label, title);
    // Width 100 with height -1 requests only the width; both -1 leaves the label's natural
    // request.
    if (width != -1 || height != -1) gtk_widget_set_size_request(label, width, height);
    if (ellipsize) gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_justify(GTK_LABEL(label), justify);
    // Right gives 1.0, centre 0.5, left and fill 0.0, so the text sits on the side it is justified
    // to inside a wider allocation.
    const float x = justify == GTK_JUSTIFY_RIGHT ? 1.0f : justify == GTK_JUSTIFY_CENTER ? 0.5f : 0.0f;
    gtk_misc_set_alignment(GTK_MISC(label), x, 0.5f);
    return label;
}

void lcd_set_label_text(GtkWidget *label, const char *text) {
    if (!label) return;
    gtk_label_set_text(GTK_LABEL(label), lcd_label_text(text).c_str());
    // Clearing the colour record makes the fitting code set shortened texts as plain text rather
    // than markup.
    g_object_set_data(G_OBJECT(label), "colour", nullptr);
}

void lcd_set_label_text_colour(GtkWidget *label, const char *text, const char *colour) {
    if (!label) return;
    gchar *markup = g_markup_printf_escaped("<span color=\"%s\">%s</span>", colour ? colour : "white",
                                            lcd_label_text(text).c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    g_object_set_data_full(G_OBJECT(label), "colour", g_strdup(colour ? colour : "white"), g_free);
}

void lcd_set_label_text_sub(GtkWidget *label, int, const char *text, const char *colour) {
    lcd_set_label_text_colour(label, text, colour);
}

void lcd_label_set_tab_stops(GtkWidget *label, int px) {
    if (!label || !GTK_IS_LABEL(label) || px <= 0) return;
    if (!g_object_get_data(G_OBJECT(label), kTabKey))
        g_signal_connect(label, "expose-event", G_CALLBACK(tabsBeforeDrawing), nullptr);
    g_object_set_data(G_OBJECT(label), kTabKey, GINT_TO_POINTER(px));
    lcd_label_apply_tab_stops(label, gtk_label_get_layout(GTK_LABEL(label)));
}

void lcd_label_apply_tab_stops(GtkWidget *label, PangoLayout *layout) {
    const int px = label ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(label), kTabKey)) : 0;
    if (px <= 0 || !layout) return;
    if (PangoTabArray *now = pango_layout_get_tabs(layout)) {
        gint at = 0;
        const bool same = pango_tab_array_get_size(now) == 1 && pango_tab_array_get_positions_in_pixels(now) &&
                          (pango_tab_array_get_tab(now, 0, nullptr, &at), at == px);
        pango_tab_array_free(now);
        if (same) return; // setting them again would lay the text out anew at every redraw
    }
    PangoTabArray *tabs = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, px);
    pango_layout_set_tabs(layout, tabs);
    pango_tab_array_free(tabs);
}
