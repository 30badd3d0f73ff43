// LCDMainPanel: the browse list screen, the main pane of the browse state: one tree view over a
// window of the view on screen, the position line under it and the search table. It draws the
// rows of the library's browse page right after each fetch. Interface thread only.
#pragma once

#include "lcd/window/lcd_list_params.h"
#include "lcd/shell/lcd_wrapper.h"
#include "orvsys/orvint.h"

#include <array>

#include <gtk/gtk.h>

struct LCDMainPanel {
    GtkVBox parent;
    GtkWidget *treeview;     // the tree view now shown
    GtkWidget *treeview_top; // the box around it
    GtkWidget *browse_treeview;
    GtkWidget *browse_tree;
    GtkWidget *browse_label; // the position line
    GtkWidget *searchtable;
    GtkListStore *store;
    int view; // the view code the tree view was built for
    bool searchtablescreencreated;
    // The song information pane (lcd_info_screen), built once.
    GtkWidget *infotable, *info_box;
    GtkWidget *title, *artist, *album, *genre, *bpm, *track_number, *year, *playtime, *bitrate, *file_type,
        *device, *comments, *album_art;
    bool browseinfoscreencreated;
    u32 last_song_previewed_id;
    bool song_preview_is_active;
};

struct LCDMainPanelClass {
    GtkVBoxClass parent_class;
};

GType lcd_main_panel_get_type();
#define LCD_MAIN_PANEL(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), lcd_main_panel_get_type(), LCDMainPanel))

// Returns: a new object of a screen class with the eight side-button labels as its properties;
// the browse panel class's one object is made once and returned again (its labels untouched).
GObject *lcd_build_screen_object(GType type, const std::array<const char *, LCD_SIDE_BUTTONS> &labels);
// Returns: the browse panel, made (with the eight labels) the first time; null without a wrapper.
LCDMainPanel *lcd_get_main_panel();
// Returns: the panel when it exists, without making it.
LCDMainPanel *lcd_main_panel_if_made();

// Rebuilds the tree view for view (columns from its column table) and fills it from the library.
void lcd_list_treeview_new(LCDMainPanel *panel, int view);
// Redraws the list from the browse page: the window's rows, the cursor on the selection.
void lcd_display_new_bucket();
// Puts the cursor on the selection of the window on screen.
void lcd_browse_set_cursor();
// Returns: the selected row's hidden id; 0 when nothing is selected or there is no list.
u32 lcd_row_get_current_row_id(int view);
// Returns: the text of a visible column (0..4) of the selected row, or "" (a new copy: g_free).
char *lcd_row_get_current_text(int column);
// Re-colours every text of the selected row (the queue's row being moved).
void lcd_row_mark_selected(const char *colour);
// Updates the position line from the window on screen.
void lcd_browse_update_position_line();
// Packs a screen's view (table) into the panel in a 1 x 1 table, hidden until shown with
// lcd_main_panel_show_view; gone is called when that table is destroyed with the panel.
// Returns: the table (the box to show).
GtkWidget *lcd_main_panel_add_view(LCDMainPanel *panel, GtkWidget *table, GWeakNotify gone);
// Shows box, a screen's view packed into the panel, in the wrapper's main pane in place of the
// panel's list, song information and search table.
void lcd_main_panel_show_view(LCDMainPanel *panel, GtkWidget *box);
// Shows or hides the list (the tree box) and the search table.
void lcd_browse_show_list(bool show);
void lcd_browse_show_search_table(bool show);

// The menu-state machine over the panel's views: the view of the current state gives way to the
// destination's (LCD_Menu_State): the list with the keyboard focus (its buttons installed when
// coming from another state), the song information of the list's current row, the home or the
// waveform view. Another value prints "LCD Screen State Machine invalid state" (verbose).
void lcd_switch_state(int destination);
// To the browse state: from another state the list shows again with its buttons; on the browse
// state the browse screen is built (the first time: the screen type becomes defined and the
// browse level's rebuilder runs) or rebuilt.
void lcd_to_browse(int param);
// The active list level: the browse level while the screen type is defined, else none.
void lcd_set_active_lp(int type);
LCD_List_Params *lcd_get_active_lp();
// With a defined screen type the browse level's rebuilder becomes the title screen again; else,
// when verbose, "Refresh browse but nothing defined, so dont.".
void lcd_reset_stack();
// Builds the browse screen with the title labels and installs the browse buttons.
void lcd_set_title_screen(int param);
// The common end of building a list screen: first-call start values, browse state, the tree
// view of the view on screen, handler as the button handler.
void lcd_finish_list_screen_setup(LCDMainPanel *panel, void (*handler)());
// Brings the list's selection back to the normal look and focus after a pop-up.
void lcd_fix_style();

// Test hook: the rows the list holds now.
int lcd_main_panel_rows();
// Test hook: the text of column (0..4) of list row row; "" when there is none.
const char *lcd_main_panel_cell(int row, int column);
