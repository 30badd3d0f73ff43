/*
 * Runs the browse screen's commands. lcd_handle_browse_songs_buttons reads the current view and
 * sub-states into a context, looks up the button table and installs one handler per button, arrow
 * and fixed key. Each handler then reads the selected row through the row module and acts by
 * broadcasting a message, opening a pop-up or rebuilding the list through rebuild. The file's
 * statics carry state between presses: the entry being moved, the drive chosen for saving, the
 * song for the information screen, where a search began and the last search text. Handlers that
 * change a sub-state call the button handler again, so labels, handlers and lights follow the new
 * state.
 */
#include "dek/dek.h"
#include "lcd/browse/lcd_browse_commands.h"
#include "lcd/window/lcd_colours.h"

#include "db/connect/db_handles.h"
#include "db/drives/db_lookup.h"
#include "db/queue/db_rbox.h"
#include "db/records/db_settings.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_buttons.h"
#include "lcd/browse/lcd_browse_rows.h"
#include "lcd/window/lcd_gettext.h"
#include "lcd/home/lcd_info_screen.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/settings/lcd_settings.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_icon.h"
#include "lcd/window/lcd_text_entry.h"
#include "lcd/shell/lcd_transitions.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/shell/lcd_wrapper.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/popupids.h"
#include "sys/proc/verbose.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Button indices as the handlers receive them. lcd_handle_load tells deck A from deck B only by 3
// or 7, so the table must place LoadA and LoadB at those indices. Indices 4 and 6 are the buttons
// whose lights follow search_lit and move_lit.
constexpr int kLoadA = 3, kLoadB = 7;
constexpr int kSearchButton = 4;
constexpr int kMoveButton = 6;
// How long after a lock the mLockChangeDisplay message is put on the queue.
constexpr u32 kLockDelayMs = 5100;
// Upper bound on the playlist text stored in the browse state.
constexpr std::size_t kPlaylistText = 254;

// The queue entry marked for a move, 0 when none. The first move press sets it; sending or
// cancelling the move clears it.
u32 markedId = 0;
// The drive picked in the device list; lcd_save_rbox_to_device exports the queue to it.
u32 devId = 0;
// Set by lcd_handle_load_info just before it switches to the song information screen, which reads
// it back through lcd_browse_info_song_id.
u32 infoSongId = 0;
// The screen state when the search entry was opened. A search opened from the song information
// screen re-enters the browse screen when it opens and again when it closes.
int preSearchState = LCD_MENU_BROWSE;
// True when the search was opened over a playlist-family view (the playlist lists through the
// queue). Closing such a search with the search button then returns to the queue.
bool searchFromList = false;
// Ticket of the pending timed lock display change, kept so that a new lock can cancel it; once set
// it stays nonzero.
qticket_t lockTicket = 0;
// Text of the last search run; lcd_get_search and lcd_resort_search set it, and
// lcd_browse_search_string hands it out.
std::string searchString;

// The current view code is the browse module's sort factor.
int view() {
    return lcd_get_sort_factor();
}

bool inBrowseState() {
    return lcd_screen_state() == LCD_MENU_BROWSE;
}

LCDScreenWrapper *wrapper() {
    return lcd_get_screen_widget();
}

// Flashes by emitting the screen widget's flash signal; while no screen widget exists, nothing
// happens.
void flash(int button) {
    if (LCDScreenWrapper *w = wrapper()) g_signal_emit(w, lcd_signals[FLASH_BUTTON_SIGNAL], 0, button);
}

void light(int button, bool on) {
    if (LCDScreenWrapper *w = wrapper()) {
        if (on)
            lcd_light_button(w, button);
        else
            lcd_douse_button(w, button);
    }
}

// The id in the selected row of the current view, 0 when there is none. In the queue this is the
// entry id.
u32 rowId() {
    return lcd_row_get_current_row_id(view());
}

// The song of the selected row: a queue row names its entry.
u32 rowSongId() {
    const u32 id = rowId();
    if (id == 0) return 0;
    return view() == DB_SORT_RBOX ? db_get_entry_song_id(id) : id;
}

// Broadcasts a database message that carries a 16-bit id and a 32-bit value, with no text.
void sendValue(u16 name, u16 id, u32 value) {
    msg m{};
    msg_stuff_db(&m, name, id, value, nullptr);
    lcd_broadcast(m);
}

// The search result views form one contiguous range of view codes, from title to tag.
bool isSearchView(int v) {
    return v >= DB_SEARCH_TITLE && v <= DB_SEARCH_TAG;
}

// Rebuilds the list for a view code. text is the playlist id or the search text, for the views
// that need one.
void rebuild(int code, const char *text = nullptr) {
    lcd_browse_list_smart_get(code, text);
}

void showList() {
    lcd_browse_show_search_table(false);
    lcd_browse_show_list(true);
}

// Gives lcd_rbox_to_rbox the handler signature; the button index is dropped.
void rboxToRbox(int) {
    lcd_rbox_to_rbox();
}

// Queue saving is offered only with somewhere to save to and something to save.
bool saveOffered() {
    return db_get_active_dev_count(0) > 0 && db_get_rbox_count() > 0;
}

using Handler = void (*)(int);

// Escape in an entry calls button 8's handler with this (the key table's; the button itself
// gives 7). Button 8 of the text entry saves: Escape must leave without saving instead, as the
// entry's "Cancel" does. In the search entry button 8 is blank; Escape closes the entry as its
// "Search" button does.
constexpr int kEscapeParam = 4;

void entrySave(int param) {
    if (param == kEscapeParam) lcd_cancel_text_entry(param);
    else lcd_export_list(param);
}

// Installed for an empty button 8 (index 7). A press does nothing. Escape in the search entry
// closes the entry and passes the search button's index, so lcd_toggle_search takes the same path
// as a press of Search, including the return to the queue for a search begun from a list.
void blankButton8(int param) {
    if (param == kEscapeParam && lcd_in_substate(LCD_SUB_SEARCH)) lcd_toggle_search(kSearchButton);
}

// Maps a table command to its handler. None and Count map to nullptr, which orUnused replaces with
// a no-op. LoadA and LoadB share lcd_handle_load, which tells the decks apart by the button index.
Handler handlerOf(lcd_bcmd c) {
    switch (c) {
    case lcd_bcmd::SortBrowse:
        return lcd_handle_sort;
    case lcd_bcmd::SortPlist:
        return lcd_handle_plist_sort;
    case lcd_bcmd::SortRbox:
        return lcd_handle_rbox_sort;
    case lcd_bcmd::SortSearch:
        return lcd_handle_search_sort;
    case lcd_bcmd::AzBack:
        return lcd_handle_up_az;
    case lcd_bcmd::AzForward:
        return lcd_handle_dn_az;
    case lcd_bcmd::PgUp:
        return lcd_handle_pgup;
    case lcd_bcmd::PgDn:
        return lcd_handle_pgdn;
    case lcd_bcmd::LoadA:
    case lcd_bcmd::LoadB:
        return lcd_handle_load;
    case lcd_bcmd::Info:
        return lcd_handle_load_info;
    case lcd_bcmd::SearchToggle:
        return lcd_toggle_search;
    case lcd_bcmd::AppendSong:
        return lcd_handle_rbox_add;
    case lcd_bcmd::SessionDelete:
        return lcd_handle_recorded_session_delete;
    case lcd_bcmd::ToRbox:
        return lcd_to_rbox;
    case lcd_bcmd::ReplaceQueue:
        return lcd_handle_rbox_replace_list;
    case lcd_bcmd::AddList:
        return lcd_handle_rbox_add_list;
    case lcd_bcmd::OpenPlaylist:
        return lcd_expand_plist;
    case lcd_bcmd::BackToPlaylists:
        return lcd_back_to_playlist;
    case lcd_bcmd::ToPlaylists:
        return lcd_to_playlist;
    case lcd_bcmd::SaveQueue:
        return lcd_handle_save;
    case lcd_bcmd::RboxDelete:
        return lcd_handle_rbox_delete;
    case lcd_bcmd::Move:
        return lcd_handle_rbox_move;
    case lcd_bcmd::CancelMove:
        return lcd_cancel_rbox_move;
    case lcd_bcmd::ToSettings:
        return lcd_to_settings;
    case lcd_bcmd::SelectDevice:
        return lcd_select_device;
    case lcd_bcmd::PlayVideo:
        return lcd_handle_play_movie;
    case lcd_bcmd::NewSearch:
        return lcd_search_again;
    case lcd_bcmd::Go:
        return lcd_get_search;
    case lcd_bcmd::EntryCancel:
        return lcd_cancel_text_entry;
    case lcd_bcmd::EntrySave:
        return entrySave;
    case lcd_bcmd::Lock:
        return lcd_show_lock_popup;
    case lcd_bcmd::Eject:
        return lcd_show_device_list_popup;
    case lcd_bcmd::Power:
        return lcd_show_shutdown_popup;
    case lcd_bcmd::ListUp:
        return lcd_browse_up;
    case lcd_bcmd::ListDown:
        return lcd_browse_down;
    case lcd_bcmd::WheelUp:
        return lcd_text_entry_increment_wrapper;
    case lcd_bcmd::WheelDown:
        return lcd_text_entry_decrement_wrapper;
    case lcd_bcmd::WheelDelete:
        return lcd_text_entry_lshift_wrapper;
    case lcd_bcmd::WheelAccept:
        return lcd_text_entry_rshift_wrapper;
    case lcd_bcmd::None:
    case lcd_bcmd::Count:
        break;
    }
    return nullptr;
}

// No-op handler, installed wherever a button or key has no action so that no slot is left null.
void unused(int) {}

Handler orUnused(lcd_bcmd c) {
    Handler h = handlerOf(c);
    return h ? h : unused;
}

// Installs the handlers of the five fixed buttons for a view's variant. The queue view swaps in
// its own queue and home handlers, and the search variants swap in their own home and browse
// routes. Off disables all five; Keep changes nothing.
void installFixed(lcd_bfixed fixed) {
    switch (fixed) {
    case lcd_bfixed::Plain:
        lcd_set_fixed_btn_handlers(lcd_browse_to_browse, lcd_to_rbox, lcd_to_home, lcd_to_waveform,
                                   lcd_to_settings);
        break;
    case lcd_bfixed::Queue:
        lcd_set_fixed_btn_handlers(lcd_browse_to_browse, rboxToRbox, lcd_rbox_to_home, lcd_to_waveform,
                                   lcd_to_settings);
        break;
    case lcd_bfixed::Search:
        lcd_set_fixed_btn_handlers(lcd_browse_to_browse, lcd_to_rbox, lcd_search_to_home, lcd_to_waveform,
                                   lcd_to_settings);
        break;
    case lcd_bfixed::SearchEntry:
        lcd_set_fixed_btn_handlers(lcd_search_to_browse, lcd_search_to_rbox, lcd_search_input_to_home,
                                   lcd_to_waveform, lcd_to_settings);
        break;
    case lcd_bfixed::Off:
        lcd_set_fixed_btn_handlers(unused, unused, unused, unused, unused);
        break;
    case lcd_bfixed::Keep:
        break;
    }
}

} // namespace

// Marks browse as the screen in force and installs the button handler, which a redraw of the side
// buttons then runs.
void lcd_browse_enter() {
    lcd_state_set_menu(LCD_MENU_BROWSE);
    lcd_set_button_handler(lcd_handle_browse_songs_buttons);
}

// Rebuilds every context button from scratch each time it runs, so any handler that changes the
// view or a sub-state can call it to bring labels, handlers and lights back in line. It reads only
// the search, move, text entry and settings sub-states.
void lcd_handle_browse_songs_buttons() {
    lcd_browse_context c;
    c.view = view();
    c.substates = 0;
    for (unsigned bit : {LCD_SUB_SEARCH, LCD_SUB_PLAYLIST_MOVE, LCD_SUB_TEXT_ENTRY, LCD_SUB_SETTINGS})
        if (lcd_in_substate(bit)) c.substates |= bit;
    c.descending = lcd_get_sort_desc() == 1;
    c.has_rows = lcd_get_sort_size() > 0;
    // Saving is checked only in the queue view, where the database counts decide it; every other
    // view leaves save_ok false.
    c.save_ok = c.view == DB_SORT_RBOX && saveOffered();
    c.settings_page = lcd_settings_get_current();
    const lcd_browse_button_set b = lcd_browse_button_table(c);
    // Both the search entry and the name entry show the search table; every other state hides it.
    const bool entry = (c.substates & (LCD_SUB_SEARCH | LCD_SUB_TEXT_ENTRY)) != 0;
    if (entry) {
        lcd_string_te_new(nullptr);
        lcd_browse_show_search_table(true);
    } else {
        lcd_browse_show_search_table(false);
    }
    // Buttons 0 to 3 form the left column and 4 to 7 the right; an empty command becomes the
    // no-op.
    lcd_set_left_ctext_handlers(orUnused(b.buttons[0]), orUnused(b.buttons[1]), orUnused(b.buttons[2]),
                                orUnused(b.buttons[3]));
    // An empty last button gets blankButton8 rather than the no-op, so Escape, which calls this
    // slot, still closes a search entry.
    lcd_set_right_ctext_handlers(orUnused(b.buttons[4]), orUnused(b.buttons[5]), orUnused(b.buttons[6]),
                                 b.buttons[7] == lcd_bcmd::None ? blankButton8 : orUnused(b.buttons[7]));
    // On the settings screen the arrows stay as the settings code installed them.
    if (!b.keep_arrows)
        lcd_set_arrow_key_handlers(orUnused(b.up), orUnused(b.down), orUnused(b.left), orUnused(b.right));
    installFixed(b.fixed);
    // Arrow and jump labels are shown as they stand; every other label goes through lcd_gettext
    // here, when the buttons are installed.
    std::array<const char *, LCD_SIDE_BUTTONS> labels{};
    for (int i = 0; i < LCD_SIDE_BUTTONS; ++i)
        labels[i] = lcd_browse_label_translated(b.labels[i]) ? lcd_gettext(b.labels[i]) : b.labels[i];
    if (LCDScreenWrapper *w = wrapper()) lcd_update_ctext_btns(w, labels);
    light(kSearchButton, b.search_lit);
    // The move light is changed only in the queue view; in every other view button 6 keeps
    // whatever light it has.
    if (c.view == DB_SORT_RBOX) light(kMoveButton, b.move_lit);
}

// Loads the selected row's song on deck A for button 3 or deck B for button 7; any other index
// does nothing. A queue row also passes its entry id; every other view passes 0.
void lcd_handle_load(int button) {
    if (button != kLoadA && button != kLoadB) return;
    flash(button);
    const u32 id = rowId();
    const u32 song = rowSongId();
    // Nothing is sent for an empty list or for a queue entry whose song id is 0.
    if (id == 0 || song == 0) return;
    msg m{};
    msg_stuff_track(&m, mLoadReq, button == kLoadA ? DECK_A : DECK_B, song, view() == DB_SORT_RBOX ? id : 0);
    lcd_broadcast(m);
}

// Works only from the browse state. The song id is stored before the row is checked, so an empty
// list leaves infoSongId at 0 and the screen does not change.
void lcd_handle_load_info(int) {
    if (!inBrowseState()) return;
    infoSongId = rowSongId();
    if (rowId() == 0) return;
    lcd_switch_state(LCD_MENU_SONG_INFO);
}

// Appends the selected row's song to the queue directly through the database, not by a message.
void lcd_handle_rbox_add(int button) {
    flash(button);
    if (const u32 song = rowSongId()) db_append_rbox_entry(song);
}

// This handler and the next send the selected row's id as the value, with id 0. An empty list
// sends nothing.
void lcd_handle_rbox_add_list(int button) {
    flash(button);
    if (const u32 id = rowId()) sendValue(mAddListToRbox, 0, id);
}

void lcd_handle_rbox_replace_list(int button) {
    flash(button);
    if (const u32 id = rowId()) sendValue(mReplaceRBox, 0, id);
}

void lcd_handle_rbox_delete(int button) {
    flash(button);
    // Opens the delete pop-up with the selected entry's id; an empty list opens nothing.
    if (lcd_get_sort_size() > 0 && rowId() != 0) lcd_popup_request(POPUP_ID_RBOX_DELETE, rowId(), nullptr);
}

void lcd_handle_recorded_session_delete(int button) {
    flash(button);
    if (const u32 id = rowId()) lcd_popup_request(POPUP_ID_SESSION_DELETE, id, nullptr);
}

// Opens the selected playlist. Its id, in decimal, is stored in the browse state so that the queue
// and search routes can rebuild the same playlist later, and is then passed as the view's text.
// Example: row 42 stores "42" and rebuilds the playlist songs view with "42".
void lcd_expand_plist(int button) {
    flash(button);
    const u32 id = rowId();
    if (id == 0) return;
    std::string text = std::to_string(id);
    text.resize(std::min(text.size(), kPlaylistText));
    lcd_browse_state().playlist_string = text;
    rebuild(DB_SORT_PLIST_SONGS, text.c_str());
}

// Returns from a playlist's songs to the view stored in slot 2 of the browse state; from any other
// view it only flashes the button.
void lcd_back_to_playlist(int button) {
    flash(button);
    const int v = view();
    if (v == DB_SORT_PLIST_SONGS || v == DB_SORT_PLIST_SONGS_DESC)
        rebuild(lcd_browse_state().slot[2].sort_type);
}

void lcd_handle_play_movie(int button) {
    flash(button);
    const u32 id = rowId();
    if (verbose) std::printf("Movie ID is <%d>\n", static_cast<int>(id));
    if (id != 0) sendValue(mPlayMovieReq, 0, id);
}

// Each sort handler opens the re-sort pop-up of its view family and ignores the button index.
void lcd_handle_sort(int) {
    lcd_popup_request(POPUP_ID_RESORT_BROWSE, 0, nullptr);
}

void lcd_handle_rbox_sort(int) {
    lcd_popup_request(POPUP_ID_RESORT_RBOX, 0, nullptr);
}

void lcd_handle_plist_sort(int) {
    lcd_popup_request(POPUP_ID_RESORT_PLIST_SONGS, 0, nullptr);
}

void lcd_handle_search_sort(int) {
    lcd_popup_request(POPUP_ID_RESORT_SEARCH_RESULTS, 0, nullptr);
}

// Works in two presses. The first, outside the move sub-state, marks the selected entry in red and
// switches the buttons to the move set. The second reads the target row and sends the move.
void lcd_handle_rbox_move(int) {
    if (!lcd_in_substate(LCD_SUB_PLAYLIST_MOVE)) {
        const u32 id = rowId();
        // The message names the entry in its 16-bit id: a larger entry cannot be moved.
        if (id == 0 || id >= MSG_NO_ID) return;
        lcd_row_mark_selected(LCD_COLOUR_RED);
        markedId = id;
        lcd_add_substate(LCD_SUB_PLAYLIST_MOVE);
        lcd_handle_browse_songs_buttons();
        return;
    }
    // Column 0 of a queue row shows its position in the queue, the same number that
    // lcd_browse_format_row compares with the last played position. The text comes back allocated
    // and is freed here.
    char *text = lcd_row_get_current_text(0);
    const u32 target = lcd_browse_field_u32(text);
    g_free(text);
    // Example: with last played position 5, a target row at 3 is refused and the move stays armed,
    // while a target row at 8 sends entry markedId to 8.
    if (target == 0 || target <= db_get_last_played_sort()) return; // a played row: the move goes on
    // The entry goes in the message's 16-bit id and the target position in its value.
    sendValue(mMoveRBoxEntry, static_cast<u16>(markedId), target);
    lcd_remove_substate(LCD_SUB_PLAYLIST_MOVE);
    markedId = 0;
    lcd_reset_side_buttons();
    light(kMoveButton, false);
    // The queue is refreshed so that the moved entry shows in its new place.
    lcd_refresh_playlist(DB_SORT_RBOX, true);
}

// Leaves a move without sending anything; outside a move it does nothing.
void lcd_cancel_rbox_move(int) {
    if (!lcd_in_substate(LCD_SUB_PLAYLIST_MOVE)) return;
    lcd_remove_substate(LCD_SUB_PLAYLIST_MOVE);
    markedId = 0;
    lcd_reset_side_buttons();
}

// Keeps the queue view as the sort factor, then shows the device list to pick a drive from.
void lcd_handle_save(int button) {
    flash(button);
    lcd_save_sort_factor(view());
    rebuild(DB_SORT_DEVICE_LIST);
}

// Picking a drive in the device list opens the name entry; devId holds the drive until the name is
// saved.
void lcd_select_device(int) {
    const u32 id = rowId();
    if (id == 0) return; // the placeholder row of an empty list names no drive
    devId = id;
    lcd_add_substate(LCD_SUB_TEXT_ENTRY);
    // The name's entry takes the drive list's place, as the search entry takes the songs': beside
    // the list it was squeezed into a sliver above it.
    lcd_browse_show_list(false);
    lcd_reset_side_buttons();
}

// Exports the queue to the chosen drive under the entered name. An empty name or no drive sends
// nothing, but the entry is closed either way.
void lcd_save_rbox_to_device(int button) {
    flash(button);
    const std::string name = lcd_text_entry_state().search_text_formatted_char.data();
    if (!name.empty() && devId != 0) {
        msg m{};
        msg_stuff_db(&m, mExportPlaylistCmd, static_cast<u16>(devId), 0,
                     strdup(name.c_str())); // the library frees it
        lcd_broadcast(m);
        // Until the library's "saved" pop-up (or the overwrite question's No) takes it away.
        lcd_state_set_busy_icon();
    }
    lcd_cancel_text_entry(button);
}

// Both ways back close the entry themselves; the settings one keeps its view only while it still
// sees the entry open.
void lcd_cancel_text_entry(int) {
    // The settings screen's entry goes back to settings; any other entry goes back by the queue
    // route, which also clears the entry sub-state.
    if (lcd_in_substate(LCD_SUB_SETTINGS))
        lcd_to_settings(0);
    else
        lcd_to_rbox(0);
}

// Sends the lock and its first display at once, then schedules the display change kLockDelayMs
// (5.1 s) later.
void lcd_show_lock_popup(int) {
    lcd_send_sysex(mLock, 0);
    lcd_send_sysex(mLockFirstDisplay, 0);
    // A second lock inside the delay starts the delay again rather than ending the first early.
    if (lockTicket != 0) q_cancel_timedput(lockTicket);
    msg m{};
    msg_stuff_sysex(&m, mLockChangeDisplay, 0);
    lockTicket = q_timedput(nullptr, &m, Q_PRIORITY, kLockDelayMs);
}

void lcd_show_device_list_popup(int) {
    // Lists the drives that have space. A null list, or one with no rows, gets the
    // nothing-to-eject pop-up instead.
    const DbListPtr list(db_get_dev_list_with_space());
    lcd_popup_request(list && list->rows > 0 ? POPUP_ID_DEVICE_EJECT_LIST : POPUP_ID_NOTHING_TO_EJECT, 0,
                      nullptr);
}

void lcd_show_shutdown_popup(int) {
    // The controls read the answer as a power-off only once they know one was asked.
    dek_set_poweroff(nullptr);
    lcd_popup_request(POPUP_ID_SHUTDOWN_CONF, 1, nullptr);
}

// Checks three cases in order: closing an entry opened over a library or session view; closing one
// opened over any other view, or backing out of search results; and opening the entry.
void lcd_toggle_search(int button) {
    const int v = view();
    // Case one: the entry was opened over a view below the playlist family. The list under it is
    // shown again unchanged and the buttons are reinstalled.
    if (lcd_in_substate(LCD_SUB_SEARCH) && v < DB_SORT_PLISTS_NAME) {
        lcd_remove_substate(LCD_SUB_SEARCH);
        lcd_browse_show_search_table(false);
        light(kSearchButton, false);
        lcd_browse_show_list(true);
        lcd_handle_browse_songs_buttons();
        return;
    }
    // Case two: an entry over a playlist-family or later view, or a search result view with the
    // entry closed. Only a press of the search button itself (index 4) on a search begun from a
    // list goes back to the queue. Any other caller, such as lcd_get_search with 5, goes through
    // lcd_browse_to_browse.
    if (lcd_in_substate(LCD_SUB_SEARCH) || isSearchView(v)) {
        lcd_browse_show_search_table(false);
        light(kSearchButton, false);
        if (preSearchState == LCD_MENU_SONG_INFO) lcd_browse_enter();
        if (searchFromList && button == kSearchButton) {
            searchFromList = false;
            lcd_remove_substate(LCD_SUB_SEARCH);
            lcd_to_rbox(0);
        } else {
            lcd_browse_to_browse(0);
        }
        lcd_browse_show_list(true);
        return;
    }
    // Case three, opening the entry: with no active drive there is nothing to search, so only the
    // pop-up shows.
    if (db_get_active_dev_count(1) == 0) {
        lcd_popup_request(POPUP_ID_NO_DEVICES, 0, nullptr);
        return;
    }
    // The state is read before lcd_browse_enter changes it. The view is saved as the sort factor
    // so that the way back can find it.
    preSearchState = lcd_screen_state();
    lcd_add_substate(LCD_SUB_SEARCH);
    if (preSearchState == LCD_MENU_SONG_INFO) lcd_browse_enter();
    // The settings sub-state is dropped so that the button table sees the search entry rather than
    // the settings screen.
    lcd_remove_substate(LCD_SUB_SETTINGS);
    searchFromList = v >= DB_SORT_PLISTS_NAME && v <= DB_SORT_RBOX;
    lcd_save_sort_factor(v);
    lcd_browse_show_search_table(true);
    lcd_browse_show_list(false);
    lcd_handle_browse_songs_buttons();
}

// Runs the entered search. The text is kept in searchString and the title search is rebuilt with
// it, without text when no drive is active. The text, cut to LCD_OLD_SEARCH_BYTES - 1 bytes, is
// saved as the old search for re-sorting, and the entry is then closed.
void lcd_get_search(int) {
    searchString = lcd_text_entry_state().search_text_formatted_char.data();
    if (db_get_active_dev_count(1) > 0) {
        rebuild(DB_SEARCH_TITLE, searchString.c_str());
    } else {
        if (verbose) std::printf("dev_list is null\n");
        rebuild(DB_SEARCH_TITLE);
    }
    lcd_wheel_set_old_search(lcd_text_entry_state(), searchString.substr(0, LCD_OLD_SEARCH_BYTES - 1));
    showList();
    // Passing 5 rather than the search button sends the close through lcd_browse_to_browse, which
    // keeps a search view's results instead of rebuilding the browse list.
    lcd_toggle_search(5);
    lcd_browse_enter();
}

// Reopens the entry over the current results. preSearchState and searchFromList are left
// untouched, so they keep the values from when the search was first opened.
void lcd_search_again(int) {
    lcd_add_substate(LCD_SUB_SEARCH);
    lcd_browse_show_search_table(true);
    lcd_browse_show_list(false);
    lcd_handle_browse_songs_buttons();
}

// Reruns the last search under another sort code, using the text lcd_get_search saved rather than
// the entry's current text.
void lcd_resort_search(int code) {
    searchString = lcd_text_entry_state().old_search_string.data();
    const std::string text = searchString;
    rebuild(code, text.c_str());
    showList();
}

// Returns to the browse list and clears the move and bad-list sub-states. With the search entry
// open, the list is rebuilt only when the view is not a search view, so results already on screen
// stay.
void lcd_browse_to_browse(int) {
    const int v = view();
    lcd_save_sort_factor(v);
    lcd_remove_substate(LCD_SUB_BAD_LIST | LCD_SUB_PLAYLIST_MOVE);
    lcd_browse_enter();
    if (lcd_in_substate(LCD_SUB_SEARCH)) {
        lcd_remove_substate(LCD_SUB_SEARCH);
        lcd_browse_show_search_table(false);
        if (!isSearchView(v)) rebuild(lcd_get_browse_factor());
    } else {
        rebuild(lcd_get_browse_factor());
    }
    lcd_browse_show_list(true);
    lcd_handle_browse_songs_buttons();
}

void lcd_to_playlist(int param) {
    // Only a call with 0 flashes button 0; lcd_to_rbox's call with 8 flashes nothing.
    if (param == 0) flash(0);
    int code = lcd_get_prev_playlist_factor();
    // The queue is not taken as a playlist view to return to here; the device playlists are shown
    // instead.
    if (code == DB_SORT_RBOX) code = DB_SORT_PLISTS_DEVICE;
    lcd_browse_enter();
    rebuild(code, code == DB_SORT_PLIST_SONGS || code == DB_SORT_PLIST_SONGS_DESC
                      ? lcd_browse_state().playlist_string.c_str()
                      : nullptr);
    lcd_browse_show_list(true);
}

// The queue key. Unless the last playlist-family view was the queue itself, it goes to that view
// instead, through lcd_to_playlist with 8.
void lcd_to_rbox(int) {
    lcd_remove_substate(LCD_SUB_TEXT_ENTRY | LCD_SUB_BAD_LIST | LCD_SUB_SETTINGS | LCD_SUB_SEARCH);
    lcd_browse_show_search_table(false);
    if (lcd_get_prev_playlist_factor() != DB_SORT_RBOX) {
        lcd_to_playlist(8);
        return;
    }
    lcd_browse_enter();
    rebuild(DB_SORT_RBOX);
    lcd_browse_show_list(true);
}

// Example: pressed on a playlist's songs view, it records that view, so a later lcd_to_rbox
// returns there; pressed on the device list, it leaves the previous factor as it was.
void lcd_to_rbox_via_button(int button) {
    flash(button);
    lcd_remove_substate(LCD_SUB_TEXT_ENTRY | LCD_SUB_BAD_LIST | LCD_SUB_SEARCH);
    lcd_browse_show_search_table(false);
    // Only a view of the playlist family is one to come back to: the device list is not.
    const int v = view();
    if (v >= DB_SORT_PLISTS_NAME && v <= DB_SORT_RBOX) lcd_set_prev_playlist_factor(v);
    if (verbose) std::printf("LCD BROWSE RBOX Via Button Sort type %d\n", DB_SORT_RBOX);
    lcd_browse_enter();
    rebuild(DB_SORT_RBOX);
    lcd_browse_show_list(true);
}

// Leaves the search entry for the browse list and always rebuilds the browse view.
void lcd_search_to_browse(int) {
    lcd_browse_enter();
    lcd_remove_substate(LCD_SUB_SEARCH);
    lcd_browse_show_search_table(false);
    rebuild(lcd_get_browse_factor());
    lcd_browse_show_list(true);
    lcd_handle_browse_songs_buttons();
}

// Closes the entry first. If the last playlist-family view was the queue or a playlist's songs, it
// shows that view again, with the stored playlist text for the latter; any other view goes through
// lcd_to_playlist.
void lcd_search_to_rbox(int param) {
    lcd_toggle_search(param);
    const int code = lcd_get_prev_playlist_factor();
    lcd_remove_substate(LCD_SUB_SEARCH);
    if (code == DB_SORT_RBOX || code == DB_SORT_PLIST_SONGS || code == DB_SORT_PLIST_SONGS_DESC) {
        if (verbose && code == DB_SORT_RBOX) std::printf("LCD BROWSE Sort type %d\n", code);
        lcd_browse_enter();
        rebuild(code, code == DB_SORT_RBOX ? nullptr : lcd_browse_state().playlist_string.c_str());
    } else {
        lcd_to_playlist(0);
    }
}

// Closes the search, restores the browse list, and only then goes home by the search route.
void lcd_search_input_to_home(int param) {
    lcd_toggle_search(param);
    lcd_browse_to_browse(param);
    lcd_search_to_home(param);
}

// Read access to the file's statics for the other screens.
u32 lcd_browse_marked_id() {
    return markedId;
}

u32 lcd_browse_dev_id() {
    return devId;
}

u32 lcd_browse_info_song_id() {
    return infoSongId;
}

qticket_t lcd_browse_lock_ticket() {
    return lockTicket;
}

const char *lcd_browse_search_string() {
    return searchString.c_str();
}
