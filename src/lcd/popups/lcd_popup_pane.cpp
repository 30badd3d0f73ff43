/*
 * Defines the GTK box type that holds the pop-up window's content. Class set-up registers the
 * set_popup action signal, which carries one int and is stored in lcd_signals[SET_POPUP_SIGNAL].
 * Each new pane gets a vertical box holding a centred, wrapping label whose font shrinks to fit.
 */
#include "lcd/popups/lcd_popup_pane.h"

#include "lcd/window/lcd_label.h"
#include "lcd/window/lcd_label_fit.h"
#include "lcd/shell/lcd_wrapper.h"

namespace {
constexpr int kTextFontSize = 9;
}

G_DEFINE_TYPE(LCDPopupPane, lcd_popup_pane, GTK_TYPE_HBOX)

static void lcd_popup_pane_class_init(LCDPopupPaneClass *) {
    lcd_signals[SET_POPUP_SIGNAL] =
        g_signal_new("set_popup", lcd_popup_pane_get_type(),
                     static_cast<GSignalFlags>(G_SIGNAL_RUN_FIRST | G_SIGNAL_ACTION), 0, nullptr, nullptr,
                     g_cclosure_marshal_VOID__INT, G_TYPE_NONE, 1, G_TYPE_INT);
}

static void lcd_popup_pane_init(LCDPopupPane *pane) {
    // Children are not forced to equal widths.
    gtk_box_set_homogeneous(GTK_BOX(pane), FALSE);
    pane->vbox = gtk_vbox_new(FALSE, 0);
    pane->label = lcd_new_gtk_label("", kTextFontSize, false, GTK_JUSTIFY_CENTER, -1, -1);
    gtk_label_set_line_wrap(GTK_LABEL(pane->label), TRUE);
    // The text keeps whole in what the option list leaves of the pane: smaller when it is long.
    lcd_label_fit(pane->label);
    gtk_box_pack_start(GTK_BOX(pane->vbox), pane->label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(pane), pane->vbox, TRUE, TRUE, 0);
}

GtkWidget *lcd_popup_pane_new() {
    // Each call makes a new pane through the registered type, which runs lcd_popup_pane_init on
    // it.
    return GTK_WIDGET(g_object_new(lcd_popup_pane_get_type(), nullptr));
}
