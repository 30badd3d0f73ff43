// LCDPopupPane: the content of the pop-up window: the text, the option list and a dial's value
// or an effect's name. Interface thread only.
#pragma once

#include "lcd/window/lcd_list.h"
#include "lcd/popups/lcd_popup_table.h"

#include <gtk/gtk.h>

struct PopupDesc;

struct LCDPopupPane {
    GtkHBox parent;
    LCDList *list;
    GtkWidget *vbox;
    GtkWidget *label;
    GtkWidget *bpmlabel; // the dial's value or the effect's name
    GtkWidget *img;
    const LCD_Popup *popup_params;
    const PopupDesc *desc;
    float bpm_as_float;
    s16 gain_as_midi;
};

struct LCDPopupPaneClass {
    GtkHBoxClass parent_class;
};

GType lcd_popup_pane_get_type();
#define LCD_POPUP_PANE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), lcd_popup_pane_get_type(), LCDPopupPane))

GtkWidget *lcd_popup_pane_new();
