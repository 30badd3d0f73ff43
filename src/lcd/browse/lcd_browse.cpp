/*
 * Keeps the browse window (slot 0 is the view on screen, slot 1 the view that lcd_home_to_browse
 * returns to) and routes every refresh, move and key through the browse source in use, which is
 * the library unless a test has set an override. A refresh first checks the substate and the view
 * range, then has lcd_browse_open_* recompute the window and fetch a page, and showFetched redraws
 * the list, buttons and position line. A move goes through lcd_browse_move or lcd_browse_move_to,
 * and the list is redrawn only when a new page was fetched. The browse string is owned here, so
 * setting it frees the old text.
 */
#include "lcd/browse/lcd_browse.h"

#include "db/browse/db_jump.h"
#include "lcd/browse/lcd_browse_buttons.h"
#include "lcd/browse/lcd_browse_library.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/shell/lcd_wrapper.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Built through lcd_browse_window_reset during static initialisation, so any call that reads the
// window sees the reset state.
lcd_browse_window win = [] {
    lcd_browse_window w;
    lcd_browse_window_reset(w);
    return w;
}();
// Not owned. Null means the library; lcd_browse_set_source sets it, and the source must outlive
// its use.
lcd_browse_source *sourceOverride = nullptr;
// Null when no browse string is set; lcd_list_get_browse_string then returns null.
std::unique_ptr<std::string> browseString;

// The tempo that cellTempo gives a cell holding no usable number; it is also the bound that real
// tempos stay under.
constexpr int kNoTempo = 9999;

bool isSongOrSession(int view) {
    return view >= DB_SORT_TITLE && view <= DB_SORT_SESSIONS_DESC;
}

bool isListView(int view) {
    return view >= DB_SORT_PLISTS_NAME && view <= DB_SORT_RBOX;
}

// All three ranges are inclusive. This widest one, from the bad-song list to the last search view,
// is the only set that lcd_refresh_search accepts.
bool isWholeView(int view) {
    return view >= DB_SORT_BAD_LIST && view <= DB_SEARCH_TAG;
}

// The row id under the cursor of slot 0's view. It is passed to the opens and saves so the
// selection can be found again.
u32 selectedId() {
    return lcd_row_get_current_row_id(win.slot[0].sort_type);
}

// Without a screen widget nothing is flashed, and the caller goes on anyway.
void flash(int button) {
    if (LCDScreenWrapper *w = lcd_get_screen_widget())
        g_signal_emit(w, lcd_signals[FLASH_BUTTON_SIGNAL], 0, button);
}

// After a view's page is in: redraw, buttons, position line.
void showFetched() {
    lcd_display_new_bucket();
    lcd_handle_browse_songs_buttons();
    lcd_browse_update_position_line();
}

// A move that stayed inside the fetched page only moves the cursor; a freshly fetched page needs
// the whole list redrawn. The position line is updated in both cases.
void showMoved(const lcd_browse_moved &moved) {
    if (moved.fetched)
        lcd_display_new_bucket();
    else
        lcd_browse_set_cursor();
    lcd_browse_update_position_line();
}

void moveTo(s64 target) {
    showMoved(lcd_browse_move_to(win, lcd_browse_source_in_use(), target));
}

// The sort column of a letter or tempo jump (0-based).
int jumpColumn(int view) {
    switch (view) {
    case DB_SORT_BPM:
    case DB_SORT_BPM_DESC:
    case DB_SORT_ALBUM:
    case DB_SORT_ALBUM_DESC:
    case DB_SORT_GENRE:
    case DB_SORT_GENRE_DESC:
    case DB_SORT_COMMENTS:
    case DB_SORT_COMMENTS_DESC:
        return 2;
    case DB_SORT_DURATION:
    case DB_SORT_DURATION_DESC:
        return 3;
    case DB_SORT_ARTIST:
    case DB_SORT_ARTIST_DESC:
        return 1;
    default:
        // Title and every other sort read the first column.
        return 0;
    }
}

// Returns: the tempo a cell shows; "N/A" and anything that is no number read as none.
int cellTempo(const char *text) {
    // Examples: "120.9" gives 120 (truncated), while "N/A", "", "12x" (trailing text), "-3" and
    // "9999" all give kNoTempo.
    double bpm = kNoTempo;
    const char *end = text + std::strlen(text);
    const auto [last, ec] = std::from_chars(text, end, bpm);
    if (ec != std::errc() || last != end || !std::isfinite(bpm) || bpm < 0 || bpm >= kNoTempo)
        return kNoTempo;
    return static_cast<int>(bpm);
}

// Does nothing on an empty list, with no selection (select_browse 0) or under a popup. A wrapping
// jump takes its target from lcd_browse_jump_wraps; otherwise the target is derived from the
// current row's cell in the sort column.
void jump(int button, bool forward) {
    const lcd_browse_slot &s = win.slot[0];
    if (s.depth <= 0 || s.select_browse == 0 || lcd_in_substate(LCD_SUB_POPUP)) return;
    flash(button);
    u32 target = 0;
    if (!lcd_browse_jump_wraps(s, forward, &target)) {
        const int view = s.sort_type;
        // Even view codes count as ascending, odd ones as descending.
        const bool ascending = (view & 1) == 0;
        char *text = lcd_row_get_current_text(jumpColumn(view));
        int offset;
        if (view == DB_SORT_BPM || view == DB_SORT_BPM_DESC) {
            int tempo = cellTempo(text);
            if (tempo == kNoTempo) {
                if (verbose) {
                    if (forward)
                        std::printf("down_bpm: IN THE UNANALYZED ZONE (d:%d b:%d)\n", !ascending, tempo);
                    else
                        std::printf("up_bpm: IN THE UNANALYZED ZONE (b:%d)\n", tempo);
                }
                // An unanalysed row starts the search from an edge. Moving forward in an ascending
                // view, or backward in a descending one, looks from tempo 1; the other two cases
                // look from kNoTempo.
                tempo = forward == ascending ? 1 : kNoTempo;
            }
            offset = db_get_a_z_offset(0, tempo, static_cast<u32>(view), forward, ascending);
        } else {
            // The whole first character: a letter outside ASCII is more than its first byte.
            const gunichar first = g_utf8_get_char_validated(text, -1);
            // Invalid (-1) or incomplete (-2) UTF-8 becomes character 0.
            const u32 character =
                first == static_cast<gunichar>(-1) || first == static_cast<gunichar>(-2) ? 0 : first;
            offset = db_get_a_z_offset(character, 0, static_cast<u32>(view), forward, ascending);
        }
        g_free(text);
        // The text from lcd_row_get_current_text was released just above with g_free; the offset
        // that came from it is turned into a row here.
        target = lcd_browse_jump_target(s, offset, forward);
    }
    // Jumping to the row already selected causes no move and no redraw.
    if (target != s.select_browse) moveTo(target);
}

bool inBrowseState() {
    return lcd_screen_state() == LCD_MENU_BROWSE;
}

} // namespace

lcd_browse_window &lcd_browse_state() {
    return win;
}

void lcd_browse_set_source(lcd_browse_source *source) {
    sourceOverride = source;
}

lcd_browse_source &lcd_browse_source_in_use() {
    return sourceOverride ? *sourceOverride : lcd_browse_library();
}

// Order of checks: under settings it returns silently, list views are rejected only in verbose
// output, and any other view outside songs and sessions always prints a warning.
void lcd_refresh_browse(int view, bool restore) {
    if (lcd_in_substate(LCD_SUB_SETTINGS)) return;
    if (isListView(view)) {
        if (verbose) std::printf("lcd_refresh_browse invalid sort type\n");
        return;
    }
    if (!isSongOrSession(view)) {
        std::printf("WARNING: lcd_refresh_browse called on non-browse type %d\n", view);
        return;
    }
    // selectedId is read from the window before the open replaces it, so the old row can be looked
    // up.
    lcd_browse_open_songs(win, lcd_browse_source_in_use(), view, restore, selectedId());
    showFetched();
}

void lcd_refresh_playlist(int view, bool restore) {
    if (lcd_in_substate(LCD_SUB_SETTINGS)) return;
    if (!isListView(view)) {
        if (verbose) std::printf("lcd_refresh_playlist invalid sort type\n");
        return;
    }
    lcd_browse_open_playlist(win, lcd_browse_source_in_use(), view, restore, selectedId());
    showFetched();
}

// Codes outside both ranges, such as the search views, are left as they stand.
void lcd_refresh_current_view() {
    const int code = lcd_get_sort_factor();
    if (code >= DB_SORT_TITLE && code <= DB_SORT_SESSIONS_DESC) lcd_refresh_browse(code, true);
    else if (code >= DB_SORT_PLISTS_NAME && code <= DB_SORT_RBOX) lcd_refresh_playlist(code, true);
}

void lcd_refresh_search(int view, const char *text) {
    if (lcd_in_substate(LCD_SUB_SETTINGS)) return;
    if (!isWholeView(view)) {
        if (verbose) std::printf("lcd_refresh_search invalid sort type: %d\n", view);
        return;
    }
    // A null text reads as an empty query.
    const std::string kept = text ? text : "";
    // The result search (29) has no query of its own and stays empty.
    if (view == DB_SEARCH_RESULT)
        lcd_browse_open_search(win, lcd_browse_source_in_use(), view, "", selectedId());
    else
        lcd_browse_open_search(win, lcd_browse_source_in_use(), view, kept, selectedId());
    if (view == DB_SEARCH_RESULT) lcd_browse_fit_fetched(win.slot[0], 0);
    showFetched();
}

// Ignored on an empty list or under a popup.
void lcd_handle_browse_move(int rows_up) {
    if (win.slot[0].depth <= 0 || lcd_in_substate(LCD_SUB_POPUP)) return;
    showMoved(lcd_browse_move(win, lcd_browse_source_in_use(), rows_up));
}

void lcd_browse_up(int steps) {
    lcd_handle_browse_move(steps);
}

void lcd_browse_down(int steps) {
    lcd_handle_browse_move(steps);
}

// Page keys act only in the browse state; lcd_browse_page_move itself does not check the state.
void lcd_handle_pgup(int button) {
    if (inBrowseState()) lcd_browse_page_move(button, false);
}

void lcd_handle_pgdn(int button) {
    if (inBrowseState()) lcd_browse_page_move(button, true);
}

// The button flashes even when the list is empty.
void lcd_browse_page_move(int button, bool down) {
    flash(button);
    if (win.slot[0].depth <= 0) return;
    moveTo(down ? lcd_browse_pgdn_target(win.slot[0]) : lcd_browse_pgup_target(win.slot[0]));
}

// A select_browse equal to depth counts as already at the end, so End moves to row depth only from
// elsewhere.
void lcd_handle_key_end(int) {
    if (!inBrowseState()) return;
    const lcd_browse_slot &s = win.slot[0];
    if (s.depth > 0 && s.select_browse != static_cast<u32>(s.depth)) moveTo(s.depth);
}

// Home reopens the view with restore false, from its start rather than where it stood; search
// views reopen with the stored browse string.
void lcd_handle_key_home(int) {
    if (!inBrowseState() || win.slot[0].depth <= 0) return;
    const int view = win.slot[0].sort_type;
    if (isSongOrSession(view))
        lcd_refresh_browse(view, false);
    else if (isListView(view))
        lcd_refresh_playlist(view, false);
    else
        lcd_refresh_search(view, lcd_list_get_browse_string());
}

void lcd_handle_up_az(int button) {
    jump(button, false);
}

void lcd_handle_dn_az(int button) {
    jump(button, true);
}

void lcd_save_browse_state() {
    lcd_browse_save(win, selectedId());
}

// Only the view on screen is saved. Under settings the id 0 is stored in place of the selected
// row.
void lcd_save_sort_factor(int view) {
    if (view != win.slot[0].sort_type) {
        if (verbose) std::printf("lcd_save_sort_factor recieved an unexpected sort factor = %d\n", view);
        return;
    }
    lcd_browse_save(win, lcd_in_substate(LCD_SUB_SETTINGS) ? 0 : selectedId(), true);
    // List views are also recorded as the previous playlist view.
    if (isListView(view)) lcd_set_prev_playlist_factor(view);
}

int lcd_get_sort_factor() {
    return win.slot[0].sort_type;
}

long lcd_get_sort_size() {
    return win.slot[0].depth;
}

int lcd_get_browse_factor() {
    return win.slot[1].sort_type;
}

// Views past LCD_BROWSE_LAST_VIEW are ignored; a negative row is stored as 0.
void lcd_set_previous_list_row(int view, int row) {
    if (view > LCD_BROWSE_LAST_VIEW) return;
    win.slot[0].select_browse = row < 0 ? 0 : static_cast<u32>(row);
}

void lcd_list_set_browse_string(const char *text) {
    // Copied before the old one goes: a caller may pass the text it read from here.
    std::unique_ptr<std::string> fresh = text ? std::make_unique<std::string>(text) : nullptr;
    browseString = std::move(fresh);
}

const char *lcd_list_get_browse_string() {
    return browseString ? browseString->c_str() : nullptr;
}

// Acts only outside settings and only when the browse treeview is the one on top.
void lcd_browse_list_smart_get(int code, const char *text) {
    if (lcd_in_substate(LCD_SUB_SETTINGS)) return;
    LCDMainPanel *panel = lcd_main_panel_if_made();
    if (!panel || panel->treeview_top != panel->browse_treeview) return;
    // A view code up to DB_SORT_RBOX with no text is rebuilt at once. With text, only the cases
    // below apply, and any other code, including a song view given text, just warns.
    if (code >= 0 && code <= DB_SORT_RBOX && text == nullptr) {
        lcd_list_treeview_new(panel, code);
        return;
    }
    switch (code) {
    // Playlist-song views keep the browse string that is already stored.
    case DB_SORT_PLIST_SONGS:
    case DB_SORT_PLIST_SONGS_DESC:
        break;
    case DB_SORT_BAD_LIST:
    // A GNU case range covering every search view.
    case DB_SEARCH_TITLE ... DB_SEARCH_TAG:
        lcd_list_set_browse_string(text);
        break;
    case DB_SORT_DEVICE_LIST:
    case DB_SORT_VIDEO_LIST:
        lcd_list_set_browse_string(nullptr);
        break;
    default:
        std::printf("WARNING: Unhandled Sort type: %d\n", code);
        return;
    }
    lcd_list_treeview_new(panel, code);
}

// The view comes from slot 1, and codes past LCD_BROWSE_LAST_VIEW fall back to 0. The list is
// shown and rebuilt only if the panel has been made.
void lcd_home_to_browse() {
    int code = lcd_get_browse_factor();
    if (code > LCD_BROWSE_LAST_VIEW) code = 0;
    lcd_browse_enter();
    if (LCDMainPanel *panel = lcd_main_panel_if_made()) {
        lcd_browse_show_list(true);
        lcd_list_treeview_new(panel, code);
    }
}
