// LCDList: the small fixed-row list of the interface: up to ten text rows, one highlighted,
// moved by the "list_move" signal; pop-ups show their options in it. Interface thread only.
#pragma once

#include "lcd/window/lcd_list_params.h"

#include <gtk/gtk.h>

struct DbList;

struct LCDList {
    GtkVBox box;
    GtkWidget *vp[LCD_LIST_MAX_ROWS];
    GtkWidget *list_rows[LCD_LIST_MAX_ROWS];
    GtkWidget *list_elms[2][LCD_LIST_MAX_ROWS]; // left and right label of each row
    LCD_List_Params *lp;
    DbList *list_data; // a library page; null for static lists
    void *db_data_fcn;
    void *data_struct;
    const char *const *str_array; // the caller's row texts, alive while the list lives
    const char *const *img_array; // the caller's theme image paths per row, or null
    guint scroll_timer;
    bool free_lp;
    bool elips;
};

struct LCDListClass {
    GtkVBoxClass parent_class;
};

GType lcd_list_get_type();
#define LCD_LIST(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), lcd_list_get_type(), LCDList))
#define LCD_IS_LIST(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), lcd_list_get_type()))

// Returns: a new list over rows strings (and images, or null). With a null lp the list owns
// its own cursor record; else it uses the caller's, which must outlive it.
GtkWidget *lcd_static_list_new(LCD_List_Params *lp, const char *const *strings, const char *const *images, int rows);

// Returns: the id of the highlighted row of the list's library page; 0 for a static list.
u32 lcd_get_selected_id(LCDList *list);
