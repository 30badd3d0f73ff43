/*
 * Implements LCDList, a vertical box of up to ten fixed-height rows, each a viewport around a
 * button holding an hbox of one or two fitted labels and an optional theme image. The
 * "update_text_list" signal rebuilds every row in use from the caller's string and image arrays.
 * The "list_move" signal shifts the highlight and restyles the old and new rows. Both signals work
 * on the shared LCD_List_Params cursor record. lcd_static_list_new sets the arrays, then emits a
 * rebuild followed by a zero move.
 */
#include "lcd/window/lcd_list.h"

#include "db/browse/db_list.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/window/lcd_label.h"
#include "lcd/window/lcd_label_fit.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/window/lcd_window.h"
#include "lcd/shell/lcd_wrapper.h"

#include <algorithm>

namespace {

constexpr int kRowHeight = 17;
constexpr int kFontSize = 8;
constexpr int kRowSpacing = 5;

// The last row in use: a library page may hold fewer rows than the list has.
int lastRow(const LCDList *l) {
    // Example: max_rows 10 with a page of 4 data rows and 1 control row gives 5; with no page the
    // bound is max_rows.
    int last = l->lp->max_rows;
    if (l->list_data) last = std::min(last, l->list_data->rows + l->lp->ctrl_rows);
    return last;
}

void redrawLook(LCDList *l, int row) {
    if (row < 0 || row >= LCD_LIST_MAX_ROWS) return;
    // The highlight is pulled back into range before the comparison below; a list made with 1 row
    // starts at highlight 1, which lastRow 1 brings to 0.
    lcd_list_params_fix(l->lp, lastRow(l));
    GtkWidget *button = l->list_rows[row];
    // Only the rows in use, and row 0 in every case, get the alternating even and odd widget
    // names.
    if (row < lastRow(l) || row == 0) gtk_widget_set_name(button, row % 2 == 0 ? "list_entry_even" : "list_entry_odd");
    // Every row other than the highlighted one is set back to normal, which is why a move restyles
    // the old row too.
    gtk_widget_set_state(button, row == l->lp->hl_row ? GTK_STATE_ACTIVE : GTK_STATE_NORMAL);
    // GTK's ellipsis is off: a long text is fitted to the row, smaller or shortened (rowLabel).
    for (auto &side : l->list_elms)
        if (side[row]) gtk_label_set_ellipsize(GTK_LABEL(side[row]), PANGO_ELLIPSIZE_NONE);
}

// A row's label keeps its whole text inside the row: drawn smaller when it is long, and only
// past the smallest legible size shortened with an ellipsis.
GtkWidget *rowLabel(bool ellipsize) {
    GtkWidget *label = lcd_new_gtk_label("", kFontSize, ellipsize, GTK_JUSTIFY_LEFT, -1, -1);
    lcd_label_fit(label);
    return label;
}

void drawTextRow(LCDList *l, int row, const char *first, const char *second, bool greyed) {
    if (row >= l->lp->max_rows) return;
    GtkWidget *button = l->list_rows[row];
    // The hbox is built only when the button is empty; onRebuild destroys the old child first, so
    // the column layout is chosen anew at each rebuild.
    if (!gtk_bin_get_child(GTK_BIN(button))) {
        const bool highlighted = row == l->lp->hl_row;
        // Two columns when a second text is given or the screen type is not the defined one; the
        // right label then expands, otherwise the left one does.
        const bool twoColumns = second || lcd_get_screen_def() != LCD_SCREEN_TYPE_DEFINED;
        GtkWidget *hbox = gtk_hbox_new(FALSE, kRowSpacing);
        l->list_elms[0][row] = rowLabel(!twoColumns && !highlighted);
        l->list_elms[1][row] = rowLabel(twoColumns && !highlighted);
        gtk_box_pack_start(GTK_BOX(hbox), l->list_elms[0][row], !twoColumns, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(hbox), l->list_elms[1][row], twoColumns, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(button), hbox);
    }
    lcd_set_label_text(l->list_elms[0][row], first ? lcd_gettext(first) : "");
    lcd_set_label_text(l->list_elms[1][row], second ? lcd_gettext(second) : "");
    for (auto &side : l->list_elms) gtk_widget_set_sensitive(side[row], !greyed);
    l->elips = second != nullptr;
}

void drawIconRow(LCDList *l, int row, const char *image, const char *text, bool greyed) {
    if (row >= l->lp->max_rows) return;
    GtkWidget *button = l->list_rows[row];
    if (!gtk_bin_get_child(GTK_BIN(button))) {
        GtkWidget *hbox = gtk_hbox_new(FALSE, kRowSpacing);
        if (image) gtk_box_pack_start(GTK_BOX(hbox), lcd_get_theme_image(image), FALSE, FALSE, 0);
        l->list_elms[0][row] = rowLabel(row != l->lp->hl_row);
        // The icon row has no right label; the null slot makes the label loops in redrawLook skip
        // it.
        l->list_elms[1][row] = nullptr;
        gtk_box_pack_start(GTK_BOX(hbox), l->list_elms[0][row], TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(button), hbox);
    }
    lcd_set_label_text(l->list_elms[0][row], text);
    gtk_widget_set_sensitive(l->list_elms[0][row], !greyed);
}

void onMove(LCDList *l, int shift, gpointer) {
    const int old = lcd_list_params_move(l->lp, shift);
    // A zero shift leaves the highlight where it was, so only that row is restyled.
    if (shift != 0) redrawLook(l, old);
    redrawLook(l, l->lp->hl_row);
}

void onRebuild(LCDList *l, gpointer) {
    for (int row = 0; row < l->lp->max_rows; ++row) {
        // Each row's old child is destroyed and its label slots cleared, so the draw functions
        // build fresh labels rather than reusing stale ones.
        if (GtkWidget *child = gtk_bin_get_child(GTK_BIN(l->list_rows[row]))) gtk_widget_destroy(child);
        l->list_elms[0][row] = l->list_elms[1][row] = nullptr;
        // Both arrays are read at every row index below max_rows.
        const char *text = l->str_array ? l->str_array[row] : nullptr;
        if (l->img_array) drawIconRow(l, row, l->img_array[row], text, false);
        else drawTextRow(l, row, text, nullptr, false);
        redrawLook(l, row);
        gtk_widget_show_all(l->vp[row]);
    }
}

// The rows are buttons only for their look: the knob moves the cursor, never the pointer. A
// button under the pointer takes the pointer's state in place of the cursor's (the row it
// covers loses its highlight, and the pointer sits over a centred pop-up's rows), so the
// pointer's crossings stop here.
gboolean ignoreCrossing(GtkWidget *, GdkEventCrossing *, gpointer) {
    return TRUE;
}

guint listSignal(const char *name, bool withShift) {
    // ACTION lets the signals be emitted by name; a class offset of 0 gives no class handler, so
    // only the handlers connected in lcd_list_init run. list_move carries one int, the shift.
    const auto flags = static_cast<GSignalFlags>(G_SIGNAL_RUN_FIRST | G_SIGNAL_ACTION);
    if (withShift)
        return g_signal_new(name, lcd_list_get_type(), flags, 0, nullptr, nullptr, g_cclosure_marshal_VOID__INT,
                            G_TYPE_NONE, 1, G_TYPE_INT);
    return g_signal_new(name, lcd_list_get_type(), flags, 0, nullptr, nullptr, g_cclosure_marshal_VOID__VOID,
                        G_TYPE_NONE, 0);
}

} // namespace

G_DEFINE_TYPE(LCDList, lcd_list, GTK_TYPE_VBOX)

static void lcd_list_destroy(GtkObject *object) {
    LCDList *l = LCD_LIST(object);
    // A cursor record passed in by the caller is left alone; only one the list allocated itself is
    // cleared and freed.
    if (l->free_lp && l->lp) {
        lcd_clear_list_params(l->lp);
        g_free(l->lp);
    }
    // Resetting each field makes a repeated destroy call find nothing left to free.
    l->lp = nullptr;
    l->free_lp = false;
    l->list_data = db_free_list(l->list_data);
    if (l->scroll_timer) g_source_remove(l->scroll_timer);
    l->scroll_timer = 0;
    GTK_OBJECT_CLASS(lcd_list_parent_class)->destroy(object);
}

static void lcd_list_class_init(LCDListClass *klass) {
    GTK_OBJECT_CLASS(klass)->destroy = lcd_list_destroy;
    lcd_signals[LIST_MOVE_SIGNAL] = listSignal("list_move", true);
    lcd_signals[UPDATE_TEXT_LIST_SIGNAL] = listSignal("update_text_list", false);
}

static void lcd_list_init(LCDList *l) {
    gtk_box_set_homogeneous(GTK_BOX(l), FALSE);
    // All ten rows are built for every list; lcd_static_list_new marks the unused ones
    // no-show-all.
    for (int row = 0; row < LCD_LIST_MAX_ROWS; ++row) {
        l->vp[row] = gtk_viewport_new(nullptr, nullptr);
        gtk_container_set_border_width(GTK_CONTAINER(l->vp[row]), 0);
        gtk_viewport_set_shadow_type(GTK_VIEWPORT(l->vp[row]), GTK_SHADOW_NONE);
        l->list_rows[row] = gtk_button_new();
        gtk_button_set_focus_on_click(GTK_BUTTON(l->list_rows[row]), FALSE);
        gtk_widget_set_size_request(l->list_rows[row], -1, kRowHeight);
        g_signal_connect(l->list_rows[row], "enter-notify-event", G_CALLBACK(ignoreCrossing), nullptr);
        g_signal_connect(l->list_rows[row], "leave-notify-event", G_CALLBACK(ignoreCrossing), nullptr);
        gtk_container_add(GTK_CONTAINER(l->vp[row]), l->list_rows[row]);
        // Packed without expand or fill, so each row keeps its 17-pixel request and any extra
        // height stays unused below the rows.
        gtk_box_pack_start(GTK_BOX(l), l->vp[row], FALSE, FALSE, 0);
    }
    g_signal_connect(l, "list_move", G_CALLBACK(onMove), nullptr);
    g_signal_connect(l, "update_text_list", G_CALLBACK(onRebuild), nullptr);
}

GtkWidget *lcd_static_list_new(LCD_List_Params *lp, const char *const *strings, const char *const *images, int rows) {
    LCDList *l = LCD_LIST(g_object_new(lcd_list_get_type(), nullptr));
    // Without a caller's record the list allocates one, clears it and marks it to be freed in
    // destroy.
    if (!lp) {
        lp = g_new0(LCD_List_Params, 1);
        lcd_clear_list_params(lp);
        l->free_lp = true;
    }
    l->lp = lp;
    lcd_list_params_start(lp, rows);
    // These first redraws set row names and states only; no labels exist yet, so the label loop in
    // redrawLook finds nothing.
    for (int row = 0; row < lp->max_rows; ++row) redrawLook(l, row);
    // Showing the list shows only the rows in use.
    for (int row = lp->max_rows; row < LCD_LIST_MAX_ROWS; ++row) gtk_widget_set_no_show_all(l->vp[row], TRUE);
    // The arrays must be in place before the rebuild signal, whose handler reads them.
    l->str_array = strings;
    l->img_array = images;
    g_signal_emit(l, lcd_signals[UPDATE_TEXT_LIST_SIGNAL], 0);
    g_signal_emit(l, lcd_signals[LIST_MOVE_SIGNAL], 0, 0);
    return GTK_WIDGET(l);
}

u32 lcd_get_selected_id(LCDList *list) {
    if (!list || !list->list_data || !list->lp) return 0;
    // Example: highlight 3 with 1 control row gives data row 2; a highlight on a control row gives
    // a negative row and id 0.
    const int row = list->lp->hl_row - list->lp->ctrl_rows;
    return row < 0 ? 0 : db_get_id_as_u32(list->list_data, row);
}
