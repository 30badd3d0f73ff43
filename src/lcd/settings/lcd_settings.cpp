/*
 * Runs the settings screen inside the main panel. Each key goes to lcd_settings_key_* with a fresh
 * environment read from the library (drives, active drive, MIDI channel); that returns an outcome,
 * and perform carries it out, mostly ending in a redraw through the browse screen.
 * lcd_settings_refresh then rebuilds the page that matches st.cursor.view: the two-column list
 * from lcd_settings_fill, or the clock page (six spin buttons) or brightness page (one slider),
 * each beside a side list. Widgets are reached only through weak-pointer slots in area, which GTK
 * nulls when a page is destroyed. The clock and the MIDI channel are also kept in file state so
 * they outlive the widgets.
 */
#include "lcd/settings/lcd_settings.h"

#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/records/db_settings.h"
#include "dek/dek_link.h"
#include "lcd/lcd.h"
#include "lcd/shell/lcd_backlight.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_buttons.h"
#include "lcd/browse/lcd_browse_commands.h"
#include "lcd/window/lcd_cell_fit.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/window/lcd_label.h"
#include "lcd/window/lcd_label_fit.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/settings/lcd_settings_nav.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_icon.h"
#include "lcd/window/lcd_text_entry.h"
#include "lcd/shell/lcd_transitions.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/shell/lcd_wrapper.h"
#include "orvsys/drivefolder.h"
#include "orvsys/driveopen.h"
#include "orvsys/uniquefd.h"
#include "platform/appdirs.h"
#include "platform/platform.h"
#include "sys/proc/childproc.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/popupids.h"
#include "sys/msg/translate.h"
#include "sys/proc/verbose.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Size of every settings box installed in the panel.
constexpr int kPanelW = 422, kPanelH = 204;
// The settings lists' windows, the two-column list and the clock and brightness pages' side list
// alike: the pane starts 4 pixels down the screen, and a list of the pane's 204 pixels had its
// last row half under the screen's edge. The pane's last rows stay blank.
constexpr int kListH = 198;
// Fixed width of the two-column list's left column.
constexpr int kColumnW = 206;
// Half of the 422-pixel panel width, for the side list.
constexpr int kSideW = 211;
// Delay before the controller-mode picture is written.
constexpr int kPictureDelayMs = 1000;

using A = lcd_settings_act;

// Navigation state shared with the lcd_settings_* functions: the view, the selected row and the
// MIDI channel all live in st.cursor.
lcd_settings_state st;
// Read by the supervisor while the program ends: the last write before the shutdown request
// is the channel controller mode starts with.
std::atomic<int> midiChannelOut{0};

// The settings area: the box in the panel and what it holds.
struct Area {
    // Every widget slot in Area is a weak pointer set through weak(), so it turns null when its
    // widget is destroyed.
    GtkWidget *box = nullptr;
    GtkWidget *tree = nullptr;
    // Made once and cleared on each rebuild, so it outlives every tree that shows it.
    GtkListStore *store = nullptr; // the two-column list's, made once
    // Indexed like clockValues, with one label per index in kLabels order.
    GtkWidget *spin[6] = {};       // hour, minute, second, month, day, year
    GtkWidget *slider = nullptr;
    // GLib source id of the one-second clock refresh; 0 means none.
    guint clockTimer = 0;
    // True only while the two-column list is built; lcd_settings_rows_shown depends on it.
    bool listShown = false;
    std::vector<lcd_settings_row> rows;
};
Area area;

// Finds a drive's root for the playlist generator. Tests may replace it; null restores the
// library's lookup.
char *(*rootLookup)(u32) = db_alloc_dev_root;

// The clock as last read or set, and the field under edit (lcd_clock_field order).
int clockValues[6];
// Index into kSpinOrder of the field being edited, 0 to 5.
int dateTimeField = 0;

// Spin buttons in field order: hour, minute, second, month, day, year.
constexpr int kSpinOrder[6] = {LCD_CLOCK_HOUR, LCD_CLOCK_MIN, LCD_CLOCK_SEC, LCD_CLOCK_MONTH, LCD_CLOCK_DAY,
                               LCD_CLOCK_YEAR};

// Points slot at w until w is finalized; a widget it pointed at before no longer clears it.
void weak(GtkWidget *w, GtkWidget **slot) {
    // Unregisters the slot from its old widget, so that widget's later destruction cannot null a
    // slot that now points elsewhere. w must be a widget, never null.
    if (*slot) g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer *>(slot));
    *slot = w;
    g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer *>(slot));
}

void stopClockTimer() {
    // Reset to 0 so a second call does not remove the id again.
    if (area.clockTimer != 0) g_source_remove(area.clockTimer);
    area.clockTimer = 0;
}

std::vector<int> driveIds(const DbList *list) {
    std::vector<int> ids;
    if (!list) return ids;
    // Library rows are numbered from 1 and capped at LCD_SETTINGS_DRIVES_READ. A missing id gives
    // -1.
    for (int r = 1; r <= list->rows && r <= LCD_SETTINGS_DRIVES_READ; ++r) {
        const char *id = db_list_result(list, r, 1);
        ids.push_back(id ? static_cast<int>(std::strtol(id, nullptr, 10)) : -1);
    }
    return ids;
}

// What the list shows of the library now.
lcd_settings_source readSource() {
    lcd_settings_source src;
    src.setting = db_get_setting;
    src.tr = lcd_gettext;
    // strnlen stops at the buffer's end, so a name filling all of it without a terminator is still
    // read in bounds.
    char name[DB_DJ_NAME_SIZE] = {};
    db_get_dj_name(name);
    src.dj_name.assign(name, strnlen(name, sizeof name));
    u8 board[4] = {};
    // -1 means no board to report, and the version bytes are copied only when there is one.
    src.has_board = dek_get_cf_version(board) != -1;
    if (src.has_board) std::memcpy(src.board.data(), board, 4);
    const int v = st.cursor.view;
    // The drive list is read only on view 5, the drives view and the views from
    // LCD_SETTINGS_ACTIONS up; other pages skip the query.
    if (v == 5 || v == LCD_SETTINGS_DRIVES || v >= LCD_SETTINGS_ACTIONS) {
        const DbListPtr list(db_get_dev_list_with_space());
        const auto ids = driveIds(list.get());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const char *n = db_list_result(list.get(), static_cast<int>(i) + 1, 2);
            const char *mb = db_list_result(list.get(), static_cast<int>(i) + 1, 3);
            // A missing name reads "" and missing free space reads "0".
            src.drives.push_back({ids[i], n ? n : "", mb ? mb : "0"});
        }
        if (ids.empty() && verbose && v == 5) std::printf("Device list was empty.\n");
        // The ids of the drives a page lists, in its order.
        std::vector<int> shown(ids.begin(),
                               ids.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(ids.size()),
                                                                      v == 5 ? 9 : LCD_SETTINGS_DRIVES_READ));
        // View 5 lists at most 9 drives and other pages at most LCD_SETTINGS_DRIVES_READ, so the
        // navigation is told exactly the ids on screen.
        lcd_settings_note_drives(st, shown);
    }
    return src;
}

lcd_settings_env readEnv() {
    static std::vector<int> ids;
    const DbListPtr list(db_get_dev_list_with_space());
    ids = driveIds(list.get());
    lcd_settings_env env;
    env.drive_ids = ids;
    // Only the low byte of the active-drive count is tested.
    env.active_drive = (db_get_active_dev_count(0) & 0xFF) != 0;
    env.stored_midi_channel = db_get_setting(SETTING_MIDI_CHANNEL);
    env.setting = db_get_setting;
    return env;
}

// Five columns per group: text, foreground colour, foreground-set, background colour,
// background-set. Two groups give ten columns.
GtkListStore *newStore(int groups) {
    std::vector<GType> types;
    for (int g = 0; g < groups; ++g)
        for (GType t : {G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_BOOLEAN}) types.push_back(t);
    return gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
}

// The last column takes what the others leave of the list's width (the last column gets a
// list's spare room): at its own 206 pixels, its end lay under the scroll bar.
void addColumn(GtkWidget *tree, int group, bool last) {
    GtkCellRenderer *cell = gtk_cell_renderer_text_new();
    // Each group's columns start at group x 5, matching newStore and setCell.
    const int base = group * 5;
    GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes(
        "Setting", cell, "text", base, "foreground", base + 1, "foreground-set", base + 2, "background",
        base + 3, "background-set", base + 4, nullptr);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    // A fixed width of 1 leaves the last column only what the list has to spare.
    gtk_tree_view_column_set_fixed_width(column, last ? 1 : kColumnW);
    lcd_cell_fit(column, cell);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree), column);
}

void setCell(GtkListStore *store, GtkTreeIter *iter, int group, const lcd_settings_cell &c) {
    const int base = group * 5;
    // Both colour-set flags are TRUE, so every cell's colours apply even when the colour strings
    // are null.
    gtk_list_store_set(store, iter, base, c.text.c_str(), base + 1, c.fg, base + 2, TRUE, base + 3, c.bg,
                       base + 4, TRUE, -1);
}

gboolean swallowKey(GtkWidget *, GdkEventKey *, gpointer) {
    // Returning TRUE ends the event, so the tree's own key bindings never move its cursor.
    return TRUE; // keys reach the screen only through the key table
}

GtkWidget *newTree(GtkListStore *store, int groups) {
    GtkWidget *tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree), FALSE);
    // Disables type-to-search so key presses never open a search box.
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(tree), FALSE);
    g_signal_connect(tree, "key-press-event", G_CALLBACK(swallowKey), nullptr);
    for (int g = 0; g < groups; ++g) addColumn(tree, g, g == groups - 1);
    return tree;
}

// Puts box in the panel's place of the list, replacing the browse list's or the last page's box.
void install(LCDMainPanel *panel, GtkWidget *box, GtkWidget *focus) {
    // Destroying the old widgets nulls their slots through the weak pointers, so neither is
    // destroyed twice.
    if (panel->browse_treeview) gtk_widget_destroy(panel->browse_treeview);
    if (area.box) gtk_widget_destroy(area.box);
    gtk_widget_set_size_request(box, kPanelW, kPanelH);
    gtk_box_pack_start(GTK_BOX(panel), box, FALSE, FALSE, 0);
    // Moves the box to the first position in the panel, where the browse list was.
    gtk_box_reorder_child(GTK_BOX(panel), box, 0);
    // One box fills both area.box and the panel's treeview_top, and the focus widget fills
    // panel->treeview, so all three slots clear when the page goes.
    weak(box, &area.box);
    weak(box, &panel->treeview_top);
    weak(focus, &panel->treeview);
    gtk_widget_show_all(box);
    // Built but kept hidden while the panel is in the text-entry or search sub-state.
    if (lcd_in_substate(LCD_SUB_TEXT_ENTRY | LCD_SUB_SEARCH)) gtk_widget_hide(box);
    gtk_widget_grab_focus(focus);
}

// Adapts the int-argument button handler signature to the settings exits.
void toBrowse(int) {
    lcd_settings_to_browse();
}

void toRbox(int) {
    lcd_settings_to_rbox();
}

void installHandlers() {
    // While settings are shown, the arrow keys route into the settings navigation and the fixed
    // buttons leave for their screens.
    lcd_set_arrow_key_handlers(lcd_settings_browse_up, lcd_settings_browse_down, lcd_settings_browse_left,
                               lcd_settings_browse_right);
    lcd_set_fixed_btn_handlers(toBrowse, toRbox, lcd_settings_to_home, lcd_settings_to_waveform, lcd_to_settings);
}

// Whoever leaves the settings sub-state, the list goes with it.
void leaveSettings() {
    // Registered as the settings leaver on every refresh.
    lcd_settings_drop(lcd_main_panel_if_made());
}

// A tree in a scrolled window of w x h: no horizontal bar, a vertical one when the rows need it
// (the settings lists have up to eleven rows, more than the pane holds).
GtkWidget *scrolledList(GtkWidget *tree, int w, int h) {
    GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    // Never a horizontal bar; a vertical bar only when the rows exceed the height.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scrolled, w, h);
    gtk_container_add(GTK_CONTAINER(scrolled), tree);
    return scrolled;
}

void scrollToMarked(GtkWidget *tree, GtkAllocation *, gpointer row) {
    // Disconnects itself first, so it runs on the first size allocation only.
    g_signal_handlers_disconnect_by_func(tree, reinterpret_cast<gpointer>(scrollToMarked), row);
    GtkTreePath *path = gtk_tree_path_new_from_indices(GPOINTER_TO_INT(row), -1);
    // use_align FALSE scrolls only as far as needed to bring the row on screen.
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(tree), path, nullptr, FALSE, 0.0f, 0.0f);
    gtk_tree_path_free(path);
}

// Scrolls the new list so that row is on screen, once the list has its size: asked before, the
// tree view works with a window of no height and can scroll the row out of sight.
void keepInView(GtkWidget *tree, int row) {
    // A negative row means nothing to keep in view.
    if (row < 0) return;
    g_signal_connect_after(tree, "size-allocate", G_CALLBACK(scrollToMarked), GINT_TO_POINTER(row));
}

} // namespace

void lcd_list_settings(LCDMainPanel *panel) {
    if (!area.store) area.store = newStore(2);
    // Old rows go before the new fill, so the store holds only this rebuild's rows.
    gtk_list_store_clear(area.store);
    const lcd_settings_source src = readSource();
    // area.rows keeps the cells shown, one entry per store row, for lcd_settings_rows_shown.
    area.rows = lcd_settings_fill(st.cursor, src);
    for (const auto &row : area.rows) {
        GtkTreeIter iter;
        gtk_list_store_append(area.store, &iter);
        // Group 0 holds the left cell and group 1 the right, in the columns newStore(2) made.
        setCell(area.store, &iter, 0, row.left);
        setCell(area.store, &iter, 1, row.right);
    }
    GtkWidget *box = gtk_vbox_new(FALSE, 0);
    GtkWidget *tree = newTree(area.store, 2);
    gtk_widget_set_name(tree, "settings_tree");
    gtk_box_pack_start(GTK_BOX(box), scrolledList(tree, kPanelW, kListH), FALSE, FALSE, 0);
    install(panel, box, tree);
    weak(tree, &area.tree);
    // The shown row comes from the same source the rows were filled from.
    keepInView(tree, lcd_settings_shown_row(st.cursor, src));
    area.listShown = true;
}

namespace {

// The left half of the clock and brightness pages: the category's entries, the page's marked
// and on screen.
GtkWidget *sideList(GtkWidget **treeOut) {
    // A fresh store for each side list, unlike the two-column list's shared one.
    GtkListStore *store = newStore(1);
    for (const auto &cell : lcd_settings_side_rows(st.cursor.view, readSource())) {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        setCell(store, &iter, 0, cell);
    }
    GtkWidget *tree = newTree(store, 1);
    // The tree now holds the only reference, so the store goes when the tree is destroyed.
    g_object_unref(store);
    gtk_widget_set_size_request(tree, kSideW, kListH);
    // Scrolls to the page's marked entry once the side list has a size.
    keepInView(tree, lcd_settings_side_marked_row(st.cursor.view));
    *treeOut = tree;
    return scrolledList(tree, kSideW, kListH);
}

GtkWidget *pageBox(GtkWidget *side, GtkWidget *widget) {
    // Homogeneous box: the side list and the page's widget get equal halves, 10 pixels apart.
    GtkWidget *box = gtk_hbox_new(TRUE, 10);
    // Scales of 0 keep the widget at its natural size, placed right of centre and slightly above
    // it.
    GtkWidget *align = gtk_alignment_new(0.75f, 0.4f, 0.0f, 0.0f);
    gtk_container_add(GTK_CONTAINER(align), widget);
    // The side list keeps its own height rather than the row's (see kListH).
    GtkWidget *top = gtk_alignment_new(0.0f, 0.0f, 1.0f, 0.0f);
    gtk_container_add(GTK_CONTAINER(top), side);
    gtk_box_pack_start(GTK_BOX(box), top, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), align, TRUE, TRUE, 0);
    return box;
}

// The clock's fields read as a clock does, each with its two digits: an hour of 6 stood
// unpadded beside a minute of 33.
gboolean twoDigits(GtkSpinButton *spin, gpointer) {
    char text[16];
    // "%.2d" pads with zeros: 6 gives "06" and 33 stays "33".
    std::snprintf(text, sizeof text, "%.2d", gtk_spin_button_get_value_as_int(spin));
    // The entry is set only when its text differs.
    if (std::strcmp(text, gtk_entry_get_text(GTK_ENTRY(spin))) != 0) gtk_entry_set_text(GTK_ENTRY(spin), text);
    // TRUE tells GTK the output is handled, so its own unpadded text is not written over this one.
    return TRUE;
}

int spinValue(int field) {
    // Falls back to the stored clock value when the spin button has been destroyed.
    return area.spin[field] ? gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(area.spin[field])) : clockValues[field];
}

gboolean bypassKey(GtkWidget *, GdkEventKey *, gpointer) {
    // Returning TRUE keeps GTK's arrow-key stepping off the slider.
    return TRUE; // the slider moves only through the brightness steps
}

void redraw() {
    // Redraws by re-entering the browse screen.
    lcd_to_browse(0);
}

void runClockTools() {
    // Builds the date text from the stored clock values, not from the spin buttons.
    const std::string when = lcd_clock_text(clockValues[LCD_CLOCK_HOUR], clockValues[LCD_CLOCK_MIN],
                                            clockValues[LCD_CLOCK_SEC], clockValues[LCD_CLOCK_YEAR],
                                            clockValues[LCD_CLOCK_MONTH], clockValues[LCD_CLOCK_DAY]);
    // Failures (a 31st of a 30-day month) leave the clock as it was; nothing to report.
    const char *const date[] = {"date", "-s", when.c_str(), nullptr};
    platform_run_wait(PLATFORM_TOOL_DATE, date);
    const char *const hw[] = {"hwclock", "--systohc", nullptr};
    // hwclock --systohc copies the system time, so it must run after date -s has set it.
    platform_run_wait(PLATFORM_TOOL_HWCLOCK, hw);
}

void broadcastSetting(int name, int value) {
    lcd_send_setting(static_cast<u16>(name), static_cast<u32>(value));
}

// Outcomes that return stop there. Those that break also publish the MIDI channel and redraw
// through the browse screen.
void perform(const lcd_settings_outcome &o) {
    switch (o.act) {
    case A::Ignored:
        return;
    case A::SendChange:
        if (o.msg == mSettingChangeMIDIChannel && verbose) std::printf("Set MIDI Channel\n");
        broadcastSetting(o.msg, o.value);
        break;
    case A::FactoryPopup:
        // The factory-defaults question concerns no drive, so its argument is 0 and it carries no
        // text.
        lcd_popup_request(POPUP_ID_RESTORE_DEFAULT_CONFIRM, 0, nullptr);
        break;
    case A::VideoList:
        lcd_settings_to_videolist();
        return;
    case A::BadList:
        lcd_settings_to_badlist(0, o.dev);
        return;
    case A::ControllerMode:
        if (verbose) std::printf("Relaunch here as slave mode controller\n");
        lcd_setting_switch_to_midi_mode();
        break;
    case A::ClockUp:
    case A::ClockDown:
        // ClockDown passes true, which the adjuster reads as down.
        lcd_settings_clock_adjust(o.act == A::ClockDown);
        return;
    case A::ClockNext:
        lcd_settings_set_next_clock_field(true);
        return;
    case A::ClockSet:
        lcd_settings_set_next_clock_field(false);
        break;
    case A::BrighterStep:
    case A::DarkerStep:
        lcd_settings_brightness_adjust(o.act == A::BrighterStep);
        return;
    case A::BrightnessStore:
        // Saves the slider's value floored at 15, never the raw slider value.
        db_save_setting(SETTING_SCREEN_BRIGHTNESS, static_cast<s32>(lcd_get_brightness()));
        break;
    case A::NameEntry:
        lcd_add_substate(LCD_SUB_TEXT_ENTRY);
        // Opens the name entry; the box stays hidden while that sub-state lasts (see install).
        lcd_reset_side_buttons();
        break;
    case A::Eject: {
        // The generator holds the drive open: the unmount would find it busy.
        lcd_end_playlist_generators(o.dev);
        msg m{};
        // Asks for the drive's unload by its id, sent as 16 bits.
        msg_stuff_sysex(&m, mUnloadStorageDev, static_cast<u16>(o.dev));
        lcd_broadcast(m);
        break;
    }
    case A::GeneratePopup:
        // The drive pop-ups take the drive id as their argument.
        lcd_popup_request(POPUP_ID_GEN_DEV_PLAYLISTS, o.dev, nullptr);
        break;
    case A::EraseDbPopup:
        lcd_popup_request(POPUP_ID_ERASE_DEV_DB, o.dev, nullptr);
        break;
    case A::EraseAllPopup:
        lcd_popup_request(POPUP_ID_ERASE_SA_N_DEV_DB, o.dev, nullptr);
        break;
    case A::Redraw:
        break;
    }
    // Published after the action, so the supervisor reads the channel the last key produced.
    midiChannelOut.store(st.cursor.midi_channel, std::memory_order_relaxed);
    redraw();
}

} // namespace

void lcd_get_date_and_time() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Local time, in the same zone date -s sets.
    localtime_r(&now, &tm);
    clockValues[LCD_CLOCK_HOUR] = tm.tm_hour;
    clockValues[LCD_CLOCK_MIN] = tm.tm_min;
    clockValues[LCD_CLOCK_SEC] = tm.tm_sec;
    // tm_mon counts from 0 and tm_year from 1900; both are shifted to calendar values.
    clockValues[LCD_CLOCK_MONTH] = tm.tm_mon + 1;
    clockValues[LCD_CLOCK_DAY] = tm.tm_mday;
    clockValues[LCD_CLOCK_YEAR] = tm.tm_year + 1900;
}

gboolean lcd_refresh_date_and_time(gpointer) {
    // Only the plain clock view follows the clock. Any other view, the edit view included, leaves
    // the spins alone, so values being edited are not overwritten. TRUE keeps the timer alive
    // either way.
    if (st.cursor.view != LCD_SETTINGS_CLOCK) return TRUE;
    int before[6];
    // The old values are kept so that only fields that changed are written back; an unchanged
    // field keeps its spin untouched.
    std::memcpy(before, clockValues, sizeof before);
    lcd_get_date_and_time();
    for (int f = 0; f < 6; ++f)
        if (area.spin[f] && clockValues[f] != before[f])
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(area.spin[f]), clockValues[f]);
    return TRUE;
}

void lcd_list_settings_date_time(LCDMainPanel *panel) {
    lcd_get_date_and_time();
    GtkWidget *tree = nullptr;
    GtkWidget *side = sideList(&tree);
    // Field ranges in kLabels order; years 2011 to 2111.
    static constexpr int kLow[6] = {0, 0, 0, 1, 1, 2011};
    static constexpr int kHigh[6] = {23, 59, 59, 12, 31, 2111};
    static constexpr const char *kLabels[6] = {sys_gettext_noop("Hour:"), sys_gettext_noop("Min:"),
                                                sys_gettext_noop("Sec:"), sys_gettext_noop("Month:"),
                                                sys_gettext_noop("Day:"), sys_gettext_noop("Year:")};
    // Four rows by three columns. Hour, minute and second take rows 0 and 1, month, day and year
    // rows 2 and 3, each label above its spin.
    GtkWidget *table = gtk_table_new(4, 3, FALSE);
    for (int f = 0; f < 6; ++f) {
        GtkWidget *spin = gtk_spin_button_new_with_range(kLow[f], kHigh[f], 1);
        // Wrapping turns 59 stepped up into 0 and 1 stepped down into the range's top.
        gtk_spin_button_set_wrap(GTK_SPIN_BUTTON(spin), TRUE);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), clockValues[f]);
        gtk_widget_set_size_request(spin, 60, 40);
        g_signal_connect(spin, "key-press-event", G_CALLBACK(swallowKey), nullptr);
        g_signal_connect(spin, "output", G_CALLBACK(twoDigits), nullptr);
        // Forces an output pass, so the first value already shows padded by twoDigits.
        gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
        weak(spin, &area.spin[f]);
        GtkWidget *label = lcd_new_gtk_label(lcd_gettext(kLabels[f]), 12, false, GTK_JUSTIFY_LEFT, 40, -1);
        lcd_label_fit(label); // "Stunde:" is wider than its spin button's column
        const guint row = f < 3 ? 0 : 2;
        const guint col = static_cast<guint>(f % 3);
        gtk_table_attach(GTK_TABLE(table), label, col, col + 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
        gtk_table_attach(GTK_TABLE(table), spin, col, col + 1, row + 1, row + 2, GTK_FILL, GTK_FILL, 0, 0);
    }
    // Any view past LCD_SETTINGS_EDIT is an edit view; then editing starts at the hour.
    const bool editing = st.cursor.view > LCD_SETTINGS_EDIT;
    install(panel, pageBox(side, table), tree);
    // Stopping first keeps at most one refresh timer running across rebuilds.
    stopClockTimer();
    area.clockTimer = g_timeout_add(1000, lcd_refresh_date_and_time, nullptr);
    if (editing) {
        dateTimeField = 0;
        gtk_widget_grab_focus(area.spin[LCD_CLOCK_HOUR]);
    }
}

void lcd_list_settings_brightness(LCDMainPanel *panel) {
    // A stored value above 255 shows as 0.
    const u32 stored = db_get_setting(SETTING_SCREEN_BRIGHTNESS);
    GtkWidget *tree = nullptr;
    GtkWidget *side = sideList(&tree);
    GtkWidget *scale = gtk_hscale_new_with_range(0, 255, 5);
    gtk_widget_set_size_request(scale, 181, 20);
    gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
    gtk_widget_set_name(scale, "pbar_horizontal");
    gtk_range_set_value(GTK_RANGE(scale), stored <= 255 ? static_cast<double>(stored) : 0.0);
    g_signal_connect(scale, "key-press-event", G_CALLBACK(bypassKey), nullptr);
    weak(scale, &area.slider);
    install(panel, pageBox(side, scale), tree);
    // One step each way: the slider lands on its 5-step grid, so 255 shows as 250.
    gboolean handled = FALSE;
    g_signal_emit_by_name(scale, "move-slider", GTK_SCROLL_STEP_RIGHT, &handled);
    g_signal_emit_by_name(scale, "move-slider", GTK_SCROLL_STEP_LEFT, &handled);
    // The slider takes focus only on the edit view.
    if (st.cursor.view > LCD_SETTINGS_EDIT) gtk_widget_grab_focus(scale);
}

void lcd_settings_set_clock_fields() {
    // The spins are read into clockValues before the tools run, since runClockTools reads only
    // clockValues.
    for (int f = 0; f < 6; ++f) clockValues[f] = spinValue(f);
    runClockTools();
    st.cursor.view = LCD_SETTINGS_CLOCK;
    // Returns to the plain clock view with no row selected.
    st.cursor.selected = -1;
}

void lcd_settings_clock_adjust(bool up_down) {
    const int f = kSpinOrder[dateTimeField];
    // Nothing happens once the field's spin is gone.
    if (!area.spin[f]) return;
    // Down (true) steps the field's value down.
    const int value = lcd_clock_step(f, spinValue(f), spinValue(LCD_CLOCK_MONTH), !up_down);
    // The month's spin value is passed along with the field's value.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(area.spin[f]), value);
}

void lcd_settings_set_next_clock_field(bool left_right) {
    // false commits the clock at once from any field.
    if (!left_right) {
        dateTimeField = 0;
        lcd_settings_set_clock_fields();
        return;
    }
    ++dateTimeField;
    // Example: at field 5 (year) a further step makes 6. The index resets, the clock is set and
    // the screen returns to browse.
    if (dateTimeField <= 5) {
        if (area.spin[kSpinOrder[dateTimeField]]) gtk_widget_grab_focus(area.spin[kSpinOrder[dateTimeField]]);
        lcd_fix_style();
        return;
    }
    dateTimeField = 0;
    lcd_settings_set_clock_fields();
    lcd_to_browse(0);
}

void lcd_settings_brightness_adjust(bool up_down) {
    // -1 (no slider) counts as 0 before stepping.
    const int value = lcd_brightness_step(std::max(lcd_settings_slider_value(), 0), up_down);
    if (area.slider) gtk_range_set_value(GTK_RANGE(area.slider), value);
    // The same value drives the backlight and is broadcast as the new brightness.
    lcd_backlight_set(value);
    lcd_send_setting(mSettingChangeScreenBrightness, static_cast<u32>(value));
}

int lcd_get_year() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char year[16] = {};
    std::strftime(year, sizeof year, "%Y", &tm);
    // The year read through strftime "%Y" and parsed back.
    return static_cast<int>(std::strtol(year, nullptr, 10));
}

u32 lcd_get_brightness() {
    // Never below 15; with no slider, -1 becomes 15.
    return static_cast<u32>(std::max(lcd_settings_slider_value(), 15));
}

void lcd_settings_browse_up(int) {
    // Each key reads the library afresh, lets the navigation update st and then performs the
    // outcome.
    perform(lcd_settings_key_up(st, readEnv()));
}

void lcd_settings_browse_down(int) {
    perform(lcd_settings_key_down(st, readEnv()));
}

void lcd_settings_browse_left(int) {
    perform(lcd_settings_key_left(st, readEnv()));
}

void lcd_settings_browse_right(int) {
    perform(lcd_settings_key_right(st, readEnv()));
}

void lcd_to_settings(int) {
    lcd_remove_substate(LCD_SUB_PLAYLIST_MOVE);
    // Leaving search hides its table before settings are shown.
    if (lcd_in_substate(LCD_SUB_SEARCH)) {
        lcd_remove_substate(LCD_SUB_SEARCH);
        lcd_browse_show_search_table(false);
    }
    // With the name entry open, the key closes the entry rather than changing pages.
    if (lcd_in_substate(LCD_SUB_TEXT_ENTRY)) {
        lcd_remove_substate(LCD_SUB_TEXT_ENTRY);
        lcd_browse_show_search_table(false);
    } else if (lcd_in_substate(LCD_SUB_SETTINGS) && lcd_screen_state() == LCD_MENU_BROWSE) {
        lcd_settings_set_current(0);
    } else {
        lcd_add_substate(LCD_SUB_SETTINGS);
    }
    // The bad-file and video lists are dropped whichever branch ran.
    lcd_remove_substate(LCD_SUB_BAD_LIST | LCD_SUB_VIDEO_LIST);
    lcd_save_sort_factor(lcd_get_sort_factor());
    lcd_state_set_menu(LCD_MENU_BROWSE);
    lcd_set_title_screen(0);
    lcd_emit_tree_change();
}

void lcd_settings_refresh(LCDMainPanel *panel) {
    if (!panel) return;
    // The leaver and the key handlers are installed again on every refresh.
    lcd_state_set_settings_leaver(leaveSettings);
    installHandlers();
    // The entry keeps the list as it was while it is open.
    if (lcd_in_substate(LCD_SUB_TEXT_ENTRY) && area.box) {
        gtk_widget_hide(area.box);
        return;
    }
    const int v = st.cursor.view;
    area.listShown = false;
    area.rows.clear();
    // The clock page serves both its plain and its edit view.
    if (v == LCD_SETTINGS_CLOCK || v == LCD_SETTINGS_CLOCK + LCD_SETTINGS_EDIT) {
        lcd_list_settings_date_time(panel);
        return;
    }
    // Every page but the clock stops the refresh timer.
    stopClockTimer();
    if (v == LCD_SETTINGS_BRIGHTNESS || v == LCD_SETTINGS_BRIGHTNESS + LCD_SETTINGS_EDIT)
        lcd_list_settings_brightness(panel);
    else
        lcd_list_settings(panel);
}

void lcd_settings_drop(LCDMainPanel *) {
    stopClockTimer();
    // Destroying the box nulls area.box and the panel's slots through their weak pointers.
    if (area.box) gtk_widget_destroy(area.box);
    area.listShown = false;
    area.rows.clear();
}

int lcd_settings_get_current() {
    return st.cursor.view;
}

void lcd_settings_set_current(int view) {
    st.cursor.view = view;
    // A new view starts on its first row.
    st.cursor.selected = 0;
}

int lcd_get_midi_channel() {
    // Relaxed load of the last channel published; the supervisor reads it while the program ends.
    return midiChannelOut.load(std::memory_order_relaxed);
}

void lcd_set_midi_channel(int channel) {
    // Channels run 0 to 15; anything else, -1 included, becomes 0.
    st.cursor.midi_channel = channel >= 0 && channel <= 15 ? channel : 0;
    midiChannelOut.store(st.cursor.midi_channel, std::memory_order_relaxed);
}

void lcd_decr_flow_control_delay() {
    lcd_settings_tick(st);
}

void lcd_settings_set_db_value(int view) {
    // Views without a change message send nothing.
    const int id = lcd_settings_change_msg(view);
    if (id == LCD_SETTINGS_NO_MSG) return;
    // The MIDI channel view sends the channel; every other view sends the selected row.
    broadcastSetting(id, id == mSettingChangeMIDIChannel ? st.cursor.midi_channel : st.cursor.selected);
}

void lcd_setting_switch_to_midi_mode() {
    const u32 stored = db_get_setting(SETTING_MIDI_CHANNEL);
    // A stored channel above 15 falls back to 0.
    lcd_set_midi_channel(stored <= 15 ? static_cast<int>(stored) : 0);
    lcd_send_sysex(mShutdownReq, SHUTDOWN_ID_MIDI_LAUNCH);
    // The controller-mode picture, once the interface has let the screen go.
    const std::string input =
        "if=" + platform_resource_dir() + "/themes/GrayRed480x272/gtk-2.0/quilofour_midi_screen_init.rgb565";
    const std::string output = std::string("of=") + platform_path(PLATFORM_FB0);
    // An RGB565 picture is 2 bytes a pixel, so 480 x 2 = 960 bytes per row, and 272 rows fill the
    // 480 x 272 screen.
    const char *const args[] = {"dd", input.c_str(), output.c_str(), "bs=960", "count=272", nullptr};
    sys_spawn_options options;
    options.delay_ms = kPictureDelayMs;
    // Spawned unwaited after a 1000 ms delay, so the shutdown request goes first.
    options.unwaited = true;
    sys_spawn(platform_tool_path(PLATFORM_TOOL_DD).c_str(), args, options);
}

void lcd_export_list(int button) {
    // Outside settings the button saves the record box to a drive.
    if (!lcd_in_substate(LCD_SUB_SETTINGS)) {
        lcd_save_rbox_to_device(button);
        return;
    }
    if (LCDScreenWrapper *w = lcd_get_screen_widget()) g_signal_emit(w, lcd_signals[FLASH_BUTTON_SIGNAL], 0, button);
    const std::string name = lcd_text_entry_state().search_text_formatted_char.data();
    // An empty entry sends no name change.
    if (name.empty()) return;
    msg m{};
    // strdup hands a copy the message can own beyond this call.
    msg_stuff_db(&m, mChangeDJName, 0, 0, strdup(name.c_str())); // the library frees it
    lcd_broadcast(m);
}

void lcd_settings_set_clock(int h, int m, int s, int y, int mo, int d) {
    clockValues[LCD_CLOCK_HOUR] = h;
    clockValues[LCD_CLOCK_MIN] = m;
    clockValues[LCD_CLOCK_SEC] = s;
    clockValues[LCD_CLOCK_YEAR] = y;
    clockValues[LCD_CLOCK_MONTH] = mo;
    clockValues[LCD_CLOCK_DAY] = d;
    // Sets the clock without the spin buttons, straight from the arguments.
    runClockTools();
}

void lcd_settings_set_root_lookup(char *(*lookup)(u32 dev_id)) {
    // Null restores the library's lookup.
    rootLookup = lookup ? lookup : db_alloc_dev_root;
}

pid_t lcd_settings_generate_playlist(unsigned dev_id) {
    const DbText root(rootLookup(dev_id));
    // No root, or an empty root, gives 0 and starts nothing.
    if (!root || !*root) return 0;
    std::string tools = platform_resource_dir() + "/tools";
    char absolute[PATH_MAX];
    // If realpath fails, the unresolved path is used.
    if (realpath(tools.c_str(), absolute)) tools = absolute;
    const std::string program = tools + "/playlist_gen";
    // The generator is handed the drive's root opened, never a path it would open again.
    const orv::UniqueFd folder(orv_drive_open_folder(root.get(), root.get(), ORV_DRIVE_FOLDER_EXISTING));
    // -1 when the folder cannot be opened; the reason is printed with the drive's shown name.
    if (folder.get() < 0) {
        std::printf("LCD: no playlists for %s: %s\n", orv_drive_shown(root.get()).c_str(),
                    orv_drive_refusal(folder.get()));
        return -1;
    }
    const std::string descriptor = std::to_string(SYS_SPAWN_PASSED_FD);
    // Trailing slashes are stripped, keeping a lone "/", before orv_name_of takes the name.
    std::string rootPath = root.get();
    while (rootPath.size() > 1 && rootPath.back() == '/') rootPath.pop_back();
    const std::string name = orv_name_of(rootPath.c_str());
    // The generator gets the descriptor number the spawn passes the folder on, plus the drive's
    // name.
    const char *const argv[] = {"playlist_gen", descriptor.c_str(), name.c_str(), nullptr};
    sys_spawn_options options;
    options.pass_fd = folder.get();
    const pid_t pid = sys_spawn(program.c_str(), argv, options);
    // The busy icon shows only when a child was started.
    if (pid > 0) lcd_state_set_busy_icon();
    return pid;
}

std::vector<lcd_settings_row> lcd_settings_rows_shown() {
    // A copy of the rows, empty unless the two-column list is built.
    return area.listShown ? area.rows : std::vector<lcd_settings_row>{};
}

int lcd_settings_slider_value() {
    // -1 when no slider exists.
    return area.slider ? static_cast<int>(gtk_range_get_value(GTK_RANGE(area.slider))) : -1;
}

std::vector<std::string> lcd_settings_clock_texts() {
    std::vector<std::string> out;
    // Empty when the hour spin is gone; any other missing spin reads "".
    if (!area.spin[0]) return out;
    for (GtkWidget *spin : area.spin) out.emplace_back(spin ? gtk_entry_get_text(GTK_ENTRY(spin)) : "");
    return out;
}

std::vector<int> lcd_settings_clock_values() {
    std::vector<int> out;
    // Empty when the hour spin is gone; a missing field's stored clock value stands in.
    if (!area.spin[0]) return out;
    for (int f = 0; f < 6; ++f) out.push_back(spinValue(f));
    return out;
}
