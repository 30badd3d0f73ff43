#include "lcd/window/lcd_cell_fit.h"

#include "lcd/window/lcd_label_fit.h"

namespace {

constexpr int kStep = PANGO_SCALE / 2; // half a point

// Returns: the width of text laid out in tree's font at size (Pango units), in pixels.
int widthAt(GtkWidget *tree, const char *text, int size) {
    PangoLayout *layout = gtk_widget_create_pango_layout(tree, text);
    PangoAttrList *attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_size_new(size));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return logical.width;
}

// The list's own size: the font of its style.
int listSize(GtkWidget *tree) {
    const GtkStyle *style = gtk_widget_get_style(tree);
    const int size = style && style->font_desc ? pango_font_description_get_size(style->font_desc) : 0;
    return size > 0 ? size : LCD_LABEL_FLOOR_PT * PANGO_SCALE;
}

// A row's height at the list's size, as the renderer would ask for it with the text unfitted.
int rowHeight(GtkWidget *tree, GtkCellRenderer *cell, int size) {
    PangoLayout *layout = gtk_widget_create_pango_layout(tree, "");
    PangoFontDescription *font = pango_font_description_copy(gtk_widget_get_style(tree)->font_desc);
    pango_font_description_set_size(font, size);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return logical.height + 2 * static_cast<int>(cell->ypad);
}

// Returns: the width the cell's text is laid out in (its cell less the separators, the focus
// line on each side and the renderer's padding), 0 or less while the list is not laid out.
int roomOf(GtkWidget *tree, GtkTreeViewColumn *column, GtkCellRenderer *cell, GtkTreeModel *model,
           GtkTreeIter *iter) {
    if (!gtk_widget_get_realized(tree) || !model || !iter) return 0;
    GtkTreePath *path = gtk_tree_model_get_path(model, iter);
    GdkRectangle area{};
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(tree), path, column, &area);
    gtk_tree_path_free(path);
    gint focus = 0;
    gtk_widget_style_get(tree, "focus-line-width", &focus, nullptr);
    return area.width - 2 * focus - 2 * static_cast<int>(cell->xpad);
}

void fitCell(GtkTreeViewColumn *column, GtkCellRenderer *cell, GtkTreeModel *model, GtkTreeIter *iter,
             gpointer own_height) {
    GtkWidget *tree = gtk_tree_view_column_get_tree_view(column);
    if (!tree) return;
    const int start = listSize(tree);
    // A smaller text would make its row lower than the others.
    if (GPOINTER_TO_INT(own_height)) {
        gint width = -1;
        gtk_cell_renderer_get_fixed_size(cell, &width, nullptr);
        gtk_cell_renderer_set_fixed_size(cell, width, rowHeight(tree, cell, start));
    }
    gchar *text = nullptr;
    g_object_get(cell, "text", &text, nullptr);
    const int room = roomOf(tree, column, cell, model, iter);
    int size = start;
    const int floor = LCD_LABEL_FLOOR_PT * PANGO_SCALE;
    if (text && *text && room > 0)
        while (size > floor && widthAt(tree, text, size) > room) size -= kStep;
    g_free(text);
    g_object_set(cell, "size", size < floor ? floor : size, "size-set", TRUE, "ellipsize", PANGO_ELLIPSIZE_END,
                 "ellipsize-set", TRUE, nullptr);
}

} // namespace

void lcd_cell_fit(GtkTreeViewColumn *column, GtkCellRenderer *cell) {
    if (!column || !cell || !GTK_IS_CELL_RENDERER_TEXT(cell)) return;
    gint height = -1;
    gtk_cell_renderer_get_fixed_size(cell, nullptr, &height);
    gtk_tree_view_column_set_cell_data_func(column, cell, fitCell, GINT_TO_POINTER(height < 0 ? 1 : 0), nullptr);
}
