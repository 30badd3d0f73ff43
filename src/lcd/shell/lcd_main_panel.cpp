/*
 * Builds and fills the single browse panel, a GTK vertical box that holds the list, the song
 * information, the search table and other views, showing one at a time. The panel is held in made
 * through a weak pointer, so once it is finalized the accessors return nothing and
 * lcd_get_main_panel builds a new one. Each list view gets a new tree and store in which every
 * visible column takes three model columns: text, colour and colour-set. lcd_list_treeview_new
 * rebuilds the tree for a sort, lcd_display_new_bucket fills it from the fetched page, and the row
 * accessors read the selection back.
 */
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/window/lcd_colours.h"

#include "db/browse/db_browse.h"
#include "db/drives/db_devices.h"
#include "db/queue/db_rbox.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_buttons.h"
#include "lcd/browse/lcd_browse_rows.h"
#include "lcd/window/lcd_cell_fit.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/home/lcd_home_view.h"
#include "lcd/home/lcd_info_screen.h"
#include "lcd/window/lcd_label.h"
#include "lcd/shell/lcd_screen_props.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/settings/lcd_settings.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/window/lcd_text_entry.h"
#include "lcd/wave/lcd_wave_screen_view.h"
#include "lcd/shell/lcd_wrapper.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <string>

G_DEFINE_TYPE(LCDMainPanel, lcd_main_panel, GTK_TYPE_VBOX)

namespace {

constexpr int kPanelW = 422, kPanelH = 204;
constexpr int kListH = 180;
constexpr int kRowH = 11;
constexpr int kLineFont = 12;
// Each group is three model columns, so group 4, the hidden id, starts at 12; 15 columns hold five
// groups and the queue's 18 hold six.
constexpr int kGroups = 5;        // four visible columns and the hidden id
constexpr int kIdColumn = 12;     // the hidden id's text
constexpr int kQueueColumns = 18; // with the play queue's fifth column
constexpr int kColumns = 15;

// The one panel; the weak pointer set in track clears it when the panel is finalized.
LCDMainPanel *made = nullptr;
// Both flags stay set for the rest of the run, so the first-run and ready-for-popups messages and
// the jump-to query each go out once.
bool firstSetup = true;
bool jumptoAsked = false;
// The browse screen's list level: it is rebuilt as the title screen. Active while the screen
// type is defined.
LCD_List_Params browseLevel{lcd_set_title_screen, nullptr, nullptr, 0, 0, -1, 0, 0, true, false};
// Points at browseLevel while the screen type is defined and is null otherwise; only
// lcd_set_active_lp changes it.
LCD_List_Params *activeLevel = nullptr;

void track(LCDMainPanel *panel) {
    made = panel;
    g_object_add_weak_pointer(G_OBJECT(panel), reinterpret_cast<gpointer *>(&made));
}

// Returning TRUE stops the tree view's own key handling, so its built-in navigation and type-ahead
// never move the cursor.
gboolean swallowKey(GtkWidget *, GdkEventKey *, gpointer) {
    return TRUE; // keys reach the screen only through the key table
}

int columnsOf(int view) {
    return view == DB_SORT_RBOX ? kQueueColumns : kColumns;
}

// A text cell of the list: width by kRowH pixels, the text using all of that height (the default
// padding would leave 7 pixels and cut accents and descenders).
GtkCellRenderer *newCell(int width) {
    GtkCellRenderer *renderer = gtk_cell_renderer_text_new();
    gtk_cell_renderer_set_fixed_size(renderer, width, kRowH);
    g_object_set(renderer, "ypad", 0, nullptr);
    return renderer;
}

// The group picks the model columns: group 2 binds text to 6, foreground to 7 and foreground-set
// to 8. Fixed sizing is needed because the tree runs in fixed-height mode.
GtkTreeViewColumn *addColumn(GtkWidget *tree, const char *title, int group, int width, bool right) {
    GtkCellRenderer *renderer = newCell(width);
    if (right) g_object_set(renderer, "xalign", 0.9f, "yalign", 0.5f, nullptr);
    GtkTreeViewColumn *column =
        gtk_tree_view_column_new_with_attributes(title, renderer, "text", group * 3, "foreground",
                                                 group * 3 + 1, "foreground-set", group * 3 + 2, nullptr);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, width);
    // A title longer than its column ends in an ellipsis rather than cut.
    lcd_cell_fit(column, renderer);
    if (right) gtk_tree_view_column_set_alignment(column, 0.5f);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree), column);
    return column;
}

// Every third column (2, 5, 8, ...) is the boolean foreground-set and the rest are strings;
// columns must not exceed kQueueColumns, the array's size.
GtkListStore *newStore(int columns) {
    GType types[kQueueColumns];
    for (int i = 0; i < columns; ++i) types[i] = i % 3 == 2 ? G_TYPE_BOOLEAN : G_TYPE_STRING;
    return gtk_list_store_newv(columns, types);
}

// Writes groups 0..3 from the row's cells and group 4 from its id in white; only a queue row
// writes group 5 (15..17), so queue must match an 18-column store.
void setRow(GtkListStore *store, GtkTreeIter *iter, const lcd_browse_row &row, bool queue) {
    for (int col = 0; col < 4; ++col)
        gtk_list_store_set(store, iter, col * 3, row.cells[col].text.c_str(), col * 3 + 1,
                           row.cells[col].colour, col * 3 + 2, TRUE, -1);
    gtk_list_store_set(store, iter, kIdColumn, row.id.c_str(), kIdColumn + 1, "White", kIdColumn + 2, TRUE,
                       -1);
    if (queue)
        gtk_list_store_set(store, iter, 15, row.cells[4].text.c_str(), 16, row.cells[4].colour, 17, TRUE, -1);
}

// An empty list still shows one row, with id "0", the same value lcd_row_get_current_row_id gives
// when nothing is selected. The queue puts its text in the second cell beside a red first cell;
// the playlist song views also use the second cell, and the others use the first.
void addMessageRow(LCDMainPanel *panel, int view) {
    lcd_browse_row row;
    for (auto &cell : row.cells) cell = {"", "White"};
    row.id = "0";
    if (view == DB_SORT_RBOX) {
        row.cells[0].colour = LCD_COLOUR_RED;
        row.cells[1].text = lcd_gettext("Active Playlist is Empty");
    } else {
        const char *text =
            db_is_scanning_any_device() ? lcd_gettext("Scanning for devices.") : lcd_gettext("Nothing to display.");
        const bool second = view == DB_SORT_PLIST_SONGS || view == DB_SORT_PLIST_SONGS_DESC;
        row.cells[second ? 1 : 0].text = text;
    }
    GtkTreeIter iter;
    gtk_list_store_append(panel->store, &iter);
    setRow(panel->store, &iter, row, view == DB_SORT_RBOX);
}

// False without the panel or its tree, and also when the selected row belongs to a model other
// than the current store.
bool selectedIter(GtkTreeIter *iter) {
    if (!made || !made->treeview) return false;
    GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(made->treeview));
    GtkTreeModel *model = nullptr;
    return gtk_tree_selection_get_selected(selection, &model, iter) && model == GTK_TREE_MODEL(made->store);
}

// Returns: the model column of visible column 0..4 of view.
int textColumn(int column) {
    return column == 4 ? 15 : column * 3;
}

} // namespace

static void lcd_main_panel_dispose(GObject *object) {
    LCDMainPanel *panel = LCD_MAIN_PANEL(object);
    // The pointer is cleared so that a second dispose, which GObject allows, does not drop the
    // store twice.
    if (panel->store) {
        g_object_unref(panel->store);
        panel->store = nullptr;
    }
    G_OBJECT_CLASS(lcd_main_panel_parent_class)->dispose(object);
}

static void lcd_main_panel_class_init(LCDMainPanelClass *klass) {
    lcd_screen_install_ctext_properties(G_OBJECT_CLASS(klass));
    G_OBJECT_CLASS(klass)->dispose = lcd_main_panel_dispose;
}

static void lcd_main_panel_init(LCDMainPanel *panel) {
    gtk_box_set_homogeneous(GTK_BOX(panel), FALSE);
    gtk_box_set_spacing(GTK_BOX(panel), 0);
}

LCDMainPanel *lcd_main_panel_if_made() {
    return made;
}

GObject *lcd_build_screen_object(GType type, const std::array<const char *, LCD_SIDE_BUTTONS> &labels) {
    // One browse panel: the screens build their views into it.
    if (type == lcd_main_panel_get_type() && made) return G_OBJECT(made);
    // Any other type, and the first main panel, is made with the eight labels as its button
    // properties; only a main panel is tracked.
    GObject *object = G_OBJECT(g_object_new(type, "ctext_btn1", labels[0], "ctext_btn2", labels[1], "ctext_btn3",
                                            labels[2], "ctext_btn4", labels[3], "ctext_btn5", labels[4],
                                            "ctext_btn6", labels[5], "ctext_btn7", labels[6], "ctext_btn8",
                                            labels[7], nullptr));
    if (type == lcd_main_panel_get_type()) track(LCD_MAIN_PANEL(object));
    return object;
}

LCDMainPanel *lcd_get_main_panel() {
    // Made on first use, and only once the screen wrapper exists; the default side-button labels
    // apply then.
    if (made) return made;
    if (!lcd_get_screen_widget()) return nullptr;
    return LCD_MAIN_PANEL(lcd_build_screen_object(
        lcd_main_panel_get_type(), {"Sort", "PgUp", "PgDn", "Load A", "Search", " ", "ToPlaylst", "Load B"}));
}

// In the settings substate only the settings view is refreshed and the list is left alone.
// Otherwise the settings view is dropped and, once the browse page exists, the box, tree, store
// and position line are rebuilt for view and filled by the matching refresh.
void lcd_list_treeview_new(LCDMainPanel *panel, int view) {
    if (!panel) return;
    if (lcd_in_substate(LCD_SUB_SETTINGS)) {
        lcd_settings_refresh(panel);
        return;
    }
    lcd_settings_drop(panel);
    if (db_lcd_browse_page == nullptr) {
        if (verbose) std::printf("LCD: Too early to process browse data (Refresh)\n");
        return;
    }
    lcd_save_browse_state();
    // Destroying the old box takes its tree with it and clears the panel's pointers to both
    // through their weak pointers.
    if (panel->browse_treeview) gtk_widget_destroy(panel->browse_treeview);
    const bool queue = view == DB_SORT_RBOX;
    GtkWidget *box = gtk_vbox_new(FALSE, 1);
    gtk_widget_set_size_request(box, kPanelW, kPanelH);
    GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    // No scroll bars appear; the list shows only the rows that fit in its 180 pixels.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
    gtk_widget_set_size_request(scrolled, kPanelW, kListH);
    GtkWidget *tree = gtk_tree_view_new();
    gtk_widget_set_name(tree, "browse_tree"); // the theme's list font
    // Fixed-height mode lets GTK size rows without measuring each one, so every column appended
    // below is given fixed sizing.
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(tree), TRUE);
    gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(tree), GTK_TREE_VIEW_GRID_LINES_VERTICAL);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(tree), FALSE);
    gtk_tree_view_set_reorderable(GTK_TREE_VIEW(tree), FALSE);
    gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(tree), FALSE);
    g_signal_connect(tree, "key-press-event", G_CALLBACK(swallowKey), nullptr);
    const lcd_browse_column_set &set = lcd_browse_columns(view);
    for (int col = 0; col < 4; ++col) {
        // Only the third and fourth columns can be right-aligned, and only when the column set
        // marks them with 1.
        const bool right = (col == 2 || col == 3) && set.justify[col] == 1;
        GtkTreeViewColumn *column =
            addColumn(tree, lcd_gettext(set.titles[col]), col, set.widths[col + 1], right);
        if (col == 0) gtk_tree_view_column_set_sort_column_id(column, 0);
    }
    // Group 4 (model columns 12..14) holds the row id that lcd_row_get_current_row_id reads; it
    // stays one pixel wide and hidden.
    GtkTreeViewColumn *hidden = addColumn(tree, "-hidden-id-", 4, 1, false);
    gtk_tree_view_column_set_visible(hidden, FALSE);
    if (queue) {
        // Group 5 of the model: the play queue's fifth column, always right-aligned.
        GtkCellRenderer *renderer = newCell(set.widths[4]);
        g_object_set(renderer, "xalign", 0.9f, "yalign", 0.5f, nullptr);
        GtkTreeViewColumn *fifth =
            gtk_tree_view_column_new_with_attributes(lcd_gettext(set.titles[4]), renderer, "text", 15,
                                                     "foreground", 16, "foreground-set", 17, nullptr);
        gtk_tree_view_column_set_sizing(fifth, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(fifth, set.widths[4]);
        gtk_tree_view_column_set_alignment(fifth, 0.5f);
        gtk_tree_view_append_column(GTK_TREE_VIEW(tree), fifth);
    }
    // The new store has 18 columns for the queue and 15 otherwise, so its layout matches the tree
    // just built.
    if (panel->store) g_object_unref(panel->store);
    panel->store = newStore(columnsOf(view));
    gtk_tree_view_set_model(GTK_TREE_VIEW(tree), GTK_TREE_MODEL(panel->store));
    gtk_container_add(GTK_CONTAINER(scrolled), tree);
    gtk_box_pack_start(GTK_BOX(box), scrolled, FALSE, FALSE, 0);
    // Starts as "Song 0/0" and is rewritten by lcd_browse_update_position_line.
    GtkWidget *line = lcd_new_gtk_label("Song 0/0", kLineFont, false, GTK_JUSTIFY_LEFT, -1, -1);
    gtk_misc_set_alignment(GTK_MISC(line), 0.0f, 0.5f);
    gtk_misc_set_padding(GTK_MISC(line), 3, 0);
    gtk_box_pack_start(GTK_BOX(box), line, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), box, FALSE, FALSE, 0);
    // Moved to the front, so the list sits above the views packed earlier and above the search
    // table packed at the end.
    gtk_box_reorder_child(GTK_BOX(panel), box, 0);
    gtk_widget_show_all(box);
    // Shown and then hidden, so the children stay marked visible: a later plain show of the box
    // shows all of it. Until then the box waits hidden for a bucket or lcd_browse_show_list.
    gtk_widget_hide(box);
    panel->browse_treeview = panel->treeview_top = box;
    panel->browse_tree = panel->treeview = tree;
    panel->browse_label = line;
    panel->view = view;
    // Cleared with the box: the pointers must not outlive the widgets.
    g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer *>(&panel->browse_treeview));
    g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer *>(&panel->treeview_top));
    g_object_add_weak_pointer(G_OBJECT(tree), reinterpret_cast<gpointer *>(&panel->browse_tree));
    g_object_add_weak_pointer(G_OBJECT(tree), reinterpret_cast<gpointer *>(&panel->treeview));
    g_object_add_weak_pointer(G_OBJECT(line), reinterpret_cast<gpointer *>(&panel->browse_label));
    // The view's place in the sort codes picks the refresh: browse sorts, the playlist views up to
    // the queue, or the views from the bad list to DB_SEARCH_TAG, which take the browse string.
    if (view >= DB_SORT_TITLE && view <= DB_SORT_SESSIONS_DESC)
        lcd_refresh_browse(view, true);
    else if (view >= DB_SORT_PLISTS_NAME && view <= DB_SORT_RBOX)
        lcd_refresh_playlist(view, true);
    else if (view >= DB_SORT_BAD_LIST && view <= DB_SEARCH_TAG)
        lcd_refresh_search(view, lcd_list_get_browse_string());
    else
        std::printf("LCD ERROR: Treeview: Un-handled Sort: %d\n", view);
}

// The model is detached while the rows go in and attached again before the cursor is set, because
// the cursor's path refers to rows of the attached model.
void lcd_display_new_bucket() {
    LCDMainPanel *panel = made;
    if (!panel || !panel->treeview || !db_lcd_browse_page) {
        if (verbose)
            std::printf("LCD: Warning: browse (%p) or treeview (%p) NULL\n",
                        static_cast<void *>(db_lcd_browse_page),
                        panel ? static_cast<void *>(panel->treeview) : nullptr);
        return;
    }
    lcd_browse_slot &s = lcd_browse_state().slot[0];
    const int view = s.sort_type;
    GtkTreeView *tree = GTK_TREE_VIEW(panel->treeview);
    gtk_tree_view_set_model(tree, nullptr);
    gtk_list_store_clear(panel->store);
    if (s.browse_range > 0) {
        const int fields = lcd_browse_field_count(view);
        const auto cells =
            lcd_browse_page_fields(db_lcd_browse_page, DB_BROWSE_PAGE_SIZE, s.browse_range, fields);
        // For example, 40 parsed fields at 4 a row give 10 rows; a view with no fields gives none.
        const u32 rows = fields > 0 ? static_cast<u32>(cells.size() / static_cast<std::size_t>(fields)) : 0;
        // s is passed by reference, so browse_range can change here; the loop and the checks below
        // use its value after this call.
        lcd_browse_fit_fetched(s, rows);
        const u32 lastPlayed = view == DB_SORT_RBOX ? db_get_last_played_sort() : 0;
        for (u32 r = 0; r < s.browse_range; ++r) {
            GtkTreeIter iter;
            gtk_list_store_append(panel->store, &iter);
            setRow(panel->store, &iter, lcd_browse_format_row(view, &cells[r * fields], lastPlayed),
                   view == DB_SORT_RBOX);
        }
    }
    // Not an else: a range that was positive can be 0 after the fit, and an empty list still gets
    // its message row.
    if (s.browse_range == 0) addMessageRow(panel, view);
    gtk_tree_view_set_model(tree, GTK_TREE_MODEL(panel->store));
    if (s.browse_range > 0) lcd_browse_set_cursor();
    // The list is shown only on the browse screen outside search; elsewhere it keeps its rows but
    // stays hidden.
    if (lcd_screen_state() == LCD_MENU_BROWSE && panel->treeview_top && !lcd_in_substate(LCD_SUB_SEARCH))
        gtk_widget_show(panel->treeview_top);
    // After the show: the selected row is drawn as focused only when the tree holds the focus.
    if (s.browse_range > 0) gtk_widget_grab_focus(panel->treeview);
}

void lcd_browse_set_cursor() {
    if (!made || !made->treeview) return;
    const lcd_browse_slot &s = lcd_browse_state().slot[0];
    if (s.browse_range == 0) return;
    GtkTreePath *path = gtk_tree_path_new_from_indices(static_cast<gint>(lcd_browse_cursor_row(s)), -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(made->treeview), path, nullptr, FALSE);
    gtk_tree_path_free(path);
}

// The argument is unused. Gives 0 with no selection or when the store has no id column (12 columns
// or fewer); otherwise the id text as a number.
u32 lcd_row_get_current_row_id(int) {
    GtkTreeIter iter;
    if (!selectedIter(&iter)) return 0;
    if (gtk_tree_model_get_n_columns(GTK_TREE_MODEL(made->store)) <= kIdColumn) return 0;
    gchar *text = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(made->store), &iter, kIdColumn, &text, -1);
    const u32 id = text ? lcd_browse_field_u32(text) : 0;
    g_free(text);
    return id;
}

// Returns a newly allocated string that the caller frees with g_free: the cell's text, or an empty
// copy when the column is outside 0..4, nothing is selected, or the store lacks that column.
char *lcd_row_get_current_text(int column) {
    GtkTreeIter iter;
    gchar *text = nullptr;
    if (column >= 0 && column < kGroups && selectedIter(&iter) &&
        textColumn(column) < gtk_tree_model_get_n_columns(GTK_TREE_MODEL(made->store)))
        gtk_tree_model_get(GTK_TREE_MODEL(made->store), &iter, textColumn(column), &text, -1);
    return text ? text : g_strdup("");
}

// Sets the foreground of every group of the selected row (columns 1, 4, 7, 10, 13, and 16 in the
// queue), including the hidden id.
void lcd_row_mark_selected(const char *colour) {
    GtkTreeIter iter;
    if (!selectedIter(&iter)) return;
    const int columns = gtk_tree_model_get_n_columns(GTK_TREE_MODEL(made->store));
    for (int c = 1; c < columns; c += 3) gtk_list_store_set(made->store, &iter, c, colour, -1);
}

// With select_browse 12 and depth 340, the line shows the sort's position word followed by 12/340.
void lcd_browse_update_position_line() {
    if (!made || !made->browse_label || !made->treeview_top) return;
    const lcd_browse_slot &s = lcd_browse_state().slot[0];
    char line[64];
    std::snprintf(line, sizeof line, "%s %d/%d", lcd_gettext(lcd_browse_position_word(s.sort_type)),
                  static_cast<int>(s.select_browse), s.depth);
    gtk_label_set_text(GTK_LABEL(made->browse_label), line);
}

// Wraps table in a one-cell table packed into the panel and returns that box; gone runs when the
// box is finalized.
GtkWidget *lcd_main_panel_add_view(LCDMainPanel *panel, GtkWidget *table, GWeakNotify gone) {
    GtkWidget *box = gtk_table_new(1, 1, FALSE);
    gtk_table_attach_defaults(GTK_TABLE(box), table, 0, 1, 0, 1);
    gtk_box_pack_start(GTK_BOX(panel), box, FALSE, TRUE, 0);
    gtk_widget_show_all(box);
    // Kept hidden and out of show_all, so a later show_all of the panel leaves it hidden until
    // lcd_main_panel_show_view releases it.
    gtk_widget_hide(box);
    gtk_widget_set_no_show_all(box, TRUE);
    g_object_weak_ref(G_OBJECT(box), gone, nullptr);
    return box;
}

// Makes the panel the wrapper's screen, hides the list, the information and the search table, and
// then shows box, if given, with all its children.
void lcd_main_panel_show_view(LCDMainPanel *panel, GtkWidget *box) {
    if (!panel) return;
    if (LCDScreenWrapper *w = lcd_get_screen_widget()) lcd_set_screen_data(w, GTK_WIDGET(panel));
    for (GtkWidget *other : {panel->treeview_top, panel->info_box, panel->searchtable})
        if (other) gtk_widget_hide(other);
    if (box) {
        gtk_widget_set_no_show_all(box, FALSE);
        gtk_widget_show_all(box);
    }
}

// Showing the list hides the song information, because both take the same place; hiding the list
// leaves the information as it is.
void lcd_browse_show_list(bool show) {
    if (!made) return;
    // The list and the song information take the same place.
    if (show && made->info_box) gtk_widget_hide(made->info_box);
    if (!made->treeview_top) return;
    if (!show) {
        gtk_widget_hide(made->treeview_top);
        return;
    }
    gtk_widget_show(made->treeview_top);
    // The keys act on the list: its selected row draws as focused only while it has the focus
    // (it lost it to the search entry or behind a pop-up).
    if (made->treeview) gtk_widget_grab_focus(made->treeview);
}

// When shown, the search table also hides the song information and is released from no_show_all so
// that its children appear.
void lcd_browse_show_search_table(bool show) {
    if (!made || !made->searchtable) return;
    if (show) {
        if (made->info_box) gtk_widget_hide(made->info_box);
        gtk_widget_set_no_show_all(made->searchtable, FALSE);
        gtk_widget_show_all(made->searchtable);
    } else {
        gtk_widget_hide(made->searchtable);
    }
}

// Sets the menu to browse, makes the search table once, rebuilds the list for the current sort and
// installs handler for the buttons. The first call also sends the first-run and ready-for-popups
// messages and resets the browse window.
void lcd_finish_list_screen_setup(LCDMainPanel *panel, void (*handler)()) {
    if (!panel) return;
    if (firstSetup) {
        firstSetup = false;
        lcd_send_sysex(mSettingGetFirstRun, 0);
        lcd_send_sysex(mReadyForPopups, MSG_NO_ID);
        lcd_browse_window_reset(lcd_browse_state());
    }
    lcd_state_set_menu(LCD_MENU_BROWSE);
    if (!panel->searchtable) {
        panel->searchtable = lcd_search_table_new();
        g_object_add_weak_pointer(G_OBJECT(panel->searchtable),
                                  reinterpret_cast<gpointer *>(&panel->searchtable));
        gtk_box_pack_end(GTK_BOX(panel), panel->searchtable, FALSE, FALSE, 0);
        panel->searchtablescreencreated = true;
    }
    lcd_list_treeview_new(panel, lcd_get_sort_factor());
    // Hidden by default, then shown again at the end only while search or text entry is open.
    lcd_browse_show_search_table(false);
    lcd_set_button_handler(handler);
    if (LCDScreenWrapper *w = lcd_get_screen_widget()) lcd_set_screen_data(w, GTK_WIDGET(panel));
    // Once the panel is in the window: a grab on a widget outside it sets no window focus.
    if (panel->treeview) gtk_widget_grab_focus(panel->treeview);
    lcd_browse_show_search_table(lcd_in_substate(LCD_SUB_SEARCH | LCD_SUB_TEXT_ENTRY));
    lcd_reset_side_buttons();
}

// Marks the screen type defined before the setup runs, and asks for the jump-to setting once per
// run.
void lcd_set_title_screen(int) {
    LCDMainPanel *panel = lcd_get_main_panel();
    if (!panel) return;
    lcd_state_set_screen_def(LCD_SCREEN_TYPE_DEFINED);
    lcd_finish_list_screen_setup(panel, lcd_handle_browse_songs_buttons);
    if (!jumptoAsked) {
        jumptoAsked = true;
        lcd_send_sysex(mSettingGetJumpTo, 0);
    }
}

void lcd_switch_state(int destination) {
    const int from = lcd_screen_state();
    LCDMainPanel *panel = made;
    switch (destination) {
    case LCD_MENU_BROWSE:
        lcd_state_set_menu(LCD_MENU_BROWSE);
        lcd_browse_show_list(!lcd_in_substate(LCD_SUB_SEARCH));
        if (panel && panel->treeview) gtk_widget_grab_focus(panel->treeview);
        // The browse button handler is installed and run only when arriving from another menu;
        // switching to browse from browse keeps the current buttons.
        if (from != LCD_MENU_BROWSE) {
            lcd_set_button_handler(lcd_handle_browse_songs_buttons);
            lcd_handle_browse_songs_buttons();
        }
        return;
    case LCD_MENU_SONG_INFO:
        lcd_state_set_menu(LCD_MENU_SONG_INFO);
        lcd_browse_show_list(false);
        lcd_show_browse_info_screen(panel ? panel->treeview : nullptr, panel ? panel->infotable : nullptr, 0,
                                    lcd_get_sort_factor());
        return;
    case LCD_MENU_HOME:
        lcd_home_show_view();
        lcd_state_set_menu(LCD_MENU_HOME);
        return;
    case LCD_MENU_WAVEFORM:
        lcd_wave_show_view();
        lcd_state_set_menu(LCD_MENU_WAVEFORM);
        return;
    default:
        if (verbose) std::printf("LCD Screen State Machine invalid state\n");
    }
}

void lcd_set_active_lp(int type) {
    activeLevel = type == LCD_SCREEN_TYPE_DEFINED ? &browseLevel : nullptr;
}

LCD_List_Params *lcd_get_active_lp() {
    return activeLevel;
}

// Restores lcd_set_title_screen as the level's rebuilder, but only while the screen type is
// defined.
void lcd_reset_stack() {
    if (lcd_get_screen_def() != LCD_SCREEN_TYPE_DEFINED) {
        if (verbose) std::printf("Refresh browse but nothing defined, so dont.\n");
        return;
    }
    browseLevel.rebuilder = lcd_set_title_screen;
}

// From another menu this only switches to browse and keeps the list. Inside browse the title
// screen is rebuilt, through the level's rebuilder when no screen type was defined yet.
void lcd_to_browse(int param) {
    if (lcd_screen_state() != LCD_MENU_BROWSE) {
        lcd_switch_state(LCD_MENU_BROWSE);
        return;
    }
    if (lcd_get_screen_def() == LCD_SCREEN_TYPE_DEFINED) {
        lcd_reset_stack();
        lcd_set_title_screen(param);
    } else {
        lcd_state_set_screen_def(LCD_SCREEN_TYPE_DEFINED);
        lcd_set_active_lp(LCD_SCREEN_TYPE_DEFINED);
        browseLevel.rebuilder(param);
    }
    // In search the browse button handler runs once more after the rebuild.
    if (lcd_in_substate(LCD_SUB_SEARCH)) lcd_handle_browse_songs_buttons();
}

// On the browse screen in settings, the selected row takes the normal colours, so no highlight
// shows, and the tree takes the focus; elsewhere the theme's selection colours are restored.
void lcd_fix_style() {
    LCDMainPanel *panel = made;
    if (!lcd_get_screen_widget() || !panel) {
        if (verbose)
            std::printf("LCD: Fix style failed - sw or ls NULL (%p %p)\n",
                        static_cast<void *>(lcd_get_screen_widget()), static_cast<void *>(panel));
        return;
    }
    if (!panel->treeview || lcd_screen_state() != LCD_MENU_BROWSE) return;
    GtkWidget *tree = panel->treeview;
    if (lcd_in_substate(LCD_SUB_SETTINGS)) {
        GtkStyle *style = gtk_widget_get_style(tree);
        if (!gdk_color_equal(&style->base[GTK_STATE_SELECTED], &style->base[GTK_STATE_NORMAL]))
            gtk_widget_modify_base(tree, GTK_STATE_SELECTED, &style->base[GTK_STATE_NORMAL]);
        if (!gdk_color_equal(&style->bg[GTK_STATE_SELECTED], &style->bg[GTK_STATE_NORMAL]))
            gtk_widget_modify_bg(tree, GTK_STATE_SELECTED, &style->bg[GTK_STATE_NORMAL]);
        gtk_widget_grab_focus(tree);
    } else {
        gtk_widget_modify_base(tree, GTK_STATE_SELECTED, nullptr);
        gtk_widget_modify_bg(tree, GTK_STATE_SELECTED, nullptr);
        // Insensitive behind the pop-up, the list lost the keyboard focus; it has it back while
        // it shows.
        if (panel->treeview_top && gtk_widget_get_visible(panel->treeview_top)) gtk_widget_grab_focus(tree);
    }
}

int lcd_main_panel_rows() {
    return made && made->store ? gtk_tree_model_iter_n_children(GTK_TREE_MODEL(made->store), nullptr) : 0;
}

// Gives the text of a visible column of any row through a static string, which is valid only until
// the next call and is empty when the row or column does not exist.
const char *lcd_main_panel_cell(int row, int column) {
    static std::string cell;
    cell.clear();
    GtkTreeIter iter;
    if (made && made->store && column >= 0 && column < kGroups &&
        textColumn(column) < gtk_tree_model_get_n_columns(GTK_TREE_MODEL(made->store)) &&
        gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(made->store), &iter, nullptr, row)) {
        gchar *text = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(made->store), &iter, textColumn(column), &text, -1);
        if (text) cell = text;
        g_free(text);
    }
    return cell.c_str();
}
