/*
 * Keeps slot 0's window of rows over the view on screen. Each open function saves the outgoing
 * slot into its family slot, sets the new view, asks the source for the view's size, places a
 * window with lcd_browse_place, fetches it, and shrinks the slot to what the page held. Moves wrap
 * or clamp the selection and slide the window, fetching only when the target lies outside the rows
 * held. All rows are 1-based: depth is the whole view, and min_browse..max_browse are the held
 * rows, browse_range of them.
 */
#include "lcd/browse/lcd_browse_window.h"

#include "sys/msg/msgvocab.h"

#include <algorithm>
#include <limits>

namespace {

bool isSongView(int view) {
    return view >= DB_SORT_TITLE && view <= DB_SORT_COMMENTS_DESC;
}

bool isSongOrSession(int view) {
    return view >= DB_SORT_TITLE && view <= DB_SORT_SESSIONS_DESC;
}

// Depth is s32, so counts are capped; a 3000000000-row count becomes 2147483647.
s32 asDepth(u64 rows) {
    return static_cast<s32>(std::min<u64>(rows, std::numeric_limits<s32>::max()));
}

void makeEmpty(lcd_browse_slot &s) {
    s.depth = 0;
    s.min_browse = s.max_browse = s.select_browse = s.browse_range = 0;
}

// Fetches the window of slot 0 and fits it to what came back. Returns: the rows shown.
u32 fetchWindow(lcd_browse_window &w, lcd_browse_source &src) {
    lcd_browse_slot &s = w.slot[0];
    if (s.browse_range == 0) return 0;
    const s64 got = src.fetch(s.sort_type, s.browse_range, s.min_browse, w.playlist_string);
    // A failed fetch (-1) reads as 0 rows and empties the slot. A larger count is capped at
    // browse_range, so the window never grows past its placement.
    lcd_browse_fit_fetched(s, got < 0 ? 0 : static_cast<u32>(std::min<s64>(got, s.browse_range)));
    // After fitting, this is the number of rows actually held, or 0 when the slot was emptied.
    return s.browse_range;
}

} // namespace

int lcd_browse_family_slot(int view) {
    if (isSongOrSession(view)) return 1;
    if (view >= DB_SORT_PLISTS_NAME && view <= DB_SORT_PLISTS_DATE_DESC) return 2;
    if (view == DB_SORT_RBOX) return 3;
    if (view == DB_SORT_PLIST_SONGS || view == DB_SORT_PLIST_SONGS_DESC) return 4;
    return 0;
}

void lcd_browse_window_reset(lcd_browse_window &w) {
    w.slot = {};
    // Slots 0 and 1 keep code 0, while slots 2 to 4 take the first code of their family.
    w.slot[2].sort_type = DB_SORT_PLISTS_NAME;
    w.slot[3].sort_type = DB_SORT_RBOX;
    w.slot[4].sort_type = DB_SORT_PLIST_SONGS;
    w.browse_track_id = 0;
}

void lcd_browse_place(lcd_browse_slot &out, const lcd_browse_slot &saved, bool restore, u32 size,
                      u32 window) {
    // A view shorter than the window is shown whole; for example, size 4 with window 10 holds 4
    // rows.
    window = std::min(window, size);
    if (size == 0 || window == 0) {
        makeEmpty(out);
        return;
    }
    u32 first = 1, select = 1;
    if (restore && saved.depth != 0) {
        first = std::max<u32>(saved.min_browse, 1);
        select = std::max<u32>(saved.select_browse, 1);
        // A saved selection above the saved first row pulls the window up so that it starts at the
        // selection.
        if (select < first) first = select;
    }
    // 64 bits: a saved first row near the top of u32 must not wrap past the size check.
    u64 last = static_cast<u64>(first) + window - 1;
    // When the selection is past the window's end, the window ends on it: first 1, window 10,
    // select 25 gives rows 16..25.
    if (last < select) {
        first = select - window + 1;
        last = select;
    }
    // A window past the view's end is pinned to the end: size 30, first 25, window 10 gives rows
    // 21..30.
    if (last > size) {
        last = size;
        first = size < LCD_BROWSE_WINDOW_ROWS ? 1 : size - window + 1;
        if (select > size) select = size;
    }
    out.depth = asDepth(size);
    out.min_browse = first;
    out.max_browse = static_cast<u32>(last);
    out.select_browse = std::clamp(select, first, static_cast<u32>(last));
    out.browse_range = out.max_browse - out.min_browse + 1;
}

void lcd_browse_save(lcd_browse_window &w, u32 selected_id, bool with_sessions) {
    const lcd_browse_slot &s = w.slot[0];
    const int family = lcd_browse_family_slot(s.sort_type);
    if (family == 0) return;
    w.slot[family] = s;
    // The family slot is updated for every kept view. The remembered song changes only for song
    // views, and for sessions only with with_sessions.
    const bool remembers = isSongView(s.sort_type) || (with_sessions && isSongOrSession(s.sort_type));
    if (remembers && selected_id != 0) w.browse_track_id = selected_id;
}

u32 lcd_browse_open_songs(lcd_browse_window &w, lcd_browse_source &src, int view, bool restore,
                          u32 selected_id) {
    if (!isSongOrSession(view)) return 0;
    // This must run before sort_type is overwritten, so the outgoing view lands in its own family
    // slot.
    lcd_browse_save(w, selected_id);
    const int previous = w.slot[0].sort_type;
    w.slot[0].sort_type = view;
    // Every song is a row: the list has no placeholder row to leave out.
    const u32 size = src.count(view, w.playlist_string);
    lcd_browse_slot &kept = w.slot[1];
    // Asking to restore with no kept window falls back to the top of the view.
    if (kept.depth == 0) restore = false;
    u32 pos = 1;
    const bool found =
        isSongView(view) && w.browse_track_id != 0 && src.song_position(view, w.browse_track_id, &pos);
    // If the remembered song is not found, selection starts at row 1. If found, it goes to the
    // song's new position, unless the kept slot is a song view already at row 1.
    if (!found)
        kept.select_browse = 1;
    else if (!(kept.select_browse == 1 && isSongView(kept.sort_type)))
        kept.select_browse = pos;
    // When switching between two different song or session views, the selection lands on the
    // window's sixth row; select 40 gives first row 35, and select 5 or less gives first row 1.
    if (isSongOrSession(previous) && previous != view)
        kept.min_browse = kept.select_browse <= 5 ? 1 : kept.select_browse - 5;
    lcd_browse_place(w.slot[0], kept, restore, size, LCD_BROWSE_WINDOW_ROWS);
    w.slot[0].sort_type = view;
    return fetchWindow(w, src);
}

u32 lcd_browse_open_playlist(lcd_browse_window &w, lcd_browse_source &src, int view, bool restore,
                             u32 selected_id) {
    const int family = lcd_browse_family_slot(view);
    if (family < 2) return 0;
    lcd_browse_save(w, selected_id);
    w.slot[0].sort_type = view;
    const u32 size = src.count(view, w.playlist_string);
    // A playlist view holds its whole list in one window, while other families page 10 rows at a
    // time.
    const u32 window = family == 2 ? size : LCD_BROWSE_WINDOW_ROWS; // playlists: the whole list
    lcd_browse_place(w.slot[0], w.slot[family], restore, size, window);
    w.slot[0].sort_type = view;
    return fetchWindow(w, src);
}

u32 lcd_browse_open_search(lcd_browse_window &w, lcd_browse_source &src, int view, const std::string &text,
                           u32 selected_id) {
    if (view < DB_SORT_BAD_LIST || view > DB_SEARCH_TAG) return 0;
    lcd_browse_save(w, selected_id);
    lcd_browse_slot &s = w.slot[0];
    s.sort_type = view;
    const s64 rows = src.fetch_whole(view, text);
    // The whole result is already held, so no window fetch follows; depth being s32 caps the
    // count.
    const u32 shown = rows <= 0 ? 0 : static_cast<u32>(std::min<s64>(rows, std::numeric_limits<s32>::max()));
    if (shown == 0) {
        makeEmpty(s);
        return 0;
    }
    s.depth = static_cast<s32>(shown);
    s.min_browse = 1;
    s.max_browse = shown;
    s.select_browse = 1;
    s.browse_range = shown;
    return shown;
}

lcd_browse_moved lcd_browse_move(lcd_browse_window &w, lcd_browse_source &src, s64 rows_up) {
    const lcd_browse_slot &s = w.slot[0];
    if (s.depth <= 0 || s.browse_range == 0) return {};
    s64 target = static_cast<s64>(s.select_browse) - rows_up;
    // Moving past either end wraps instead of clamping: depth 30, select 2, rows_up 5 gives target
    // -3, which becomes row 30.
    if (target < 1)
        target = s.depth;
    else if (target > s.depth)
        target = 1;
    return lcd_browse_move_to(w, src, target);
}

lcd_browse_moved lcd_browse_move_to(lcd_browse_window &w, lcd_browse_source &src, s64 target) {
    lcd_browse_slot &s = w.slot[0];
    if (s.depth <= 0 || s.browse_range == 0) return {};
    target = std::clamp<s64>(target, 1, s.depth);
    lcd_browse_moved result;
    result.moved = target != s.select_browse;
    // A target inside the held rows only moves the selection, with no fetch.
    if (target >= s.min_browse && target <= s.max_browse) {
        s.select_browse = static_cast<u32>(target);
        return result;
    }
    const s64 shift = target - static_cast<s64>(s.select_browse);
    if (shift < 0) {
        // When sliding up would pass row 1, both the window and the selection go to row 1.
        if (static_cast<s64>(s.min_browse) + shift < 1) {
            s.min_browse = 1;
            s.select_browse = 1;
        } else {
            s.min_browse = static_cast<u32>(s.min_browse + shift);
            s.select_browse = static_cast<u32>(target);
        }
    } else if (static_cast<s64>(s.max_browse) + shift > s.depth) {
        s.min_browse = static_cast<u32>(s.depth) - s.browse_range + 1;
        s.select_browse = static_cast<u32>(std::min<s64>(target, s.depth));
    } else {
        s.min_browse = static_cast<u32>(s.min_browse + shift);
        s.select_browse = static_cast<u32>(target);
    }
    // The range is unchanged, so max_browse follows from the new first row before the fetch.
    s.max_browse = s.min_browse + s.browse_range - 1;
    result.fetched = true;
    result.rows = fetchWindow(w, src);
    return result;
}

u32 lcd_browse_pgdn_target(const lcd_browse_slot &s) {
    const u32 depth = static_cast<u32>(std::max(s.depth, 0));
    if (s.select_browse >= depth) return 1;
    // Depth 30, select 25: fewer than 10 rows remain, so the target is row 30.
    if (depth - s.select_browse >= LCD_BROWSE_WINDOW_ROWS) return s.select_browse + LCD_BROWSE_WINDOW_ROWS;
    return depth;
}

u32 lcd_browse_pgup_target(const lcd_browse_slot &s) {
    if (s.select_browse > LCD_BROWSE_WINDOW_ROWS) return s.select_browse - LCD_BROWSE_WINDOW_ROWS;
    if (s.select_browse <= 1) return static_cast<u32>(std::max(s.depth, 0));
    return 1;
}

bool lcd_browse_jump_wraps(const lcd_browse_slot &s, bool forward, u32 *target) {
    if (s.depth <= 0) return false;
    if (forward && s.select_browse >= static_cast<u32>(s.depth)) {
        *target = 1;
        return true;
    }
    if (!forward && s.select_browse <= 1) {
        *target = static_cast<u32>(s.depth);
        return true;
    }
    return false;
}

u32 lcd_browse_jump_target(const lcd_browse_slot &s, s64 offset, bool forward) {
    // Depth is floored at 1, so an empty view still yields row 1. Offset + 1 turns the library's
    // 0-based offset into a row, capped at depth: offset 99 with depth 30 gives 30.
    const s64 depth = std::max(s.depth, 1);
    if (offset < 0) return forward ? static_cast<u32>(depth) : 1;
    return static_cast<u32>(std::min(offset + 1, depth));
}

void lcd_browse_fit_fetched(lcd_browse_slot &s, u32 rows) {
    // A full page leaves the slot as it was placed.
    if (rows >= s.browse_range) return;
    if (rows == 0) {
        makeEmpty(s);
        return;
    }
    s.max_browse = s.min_browse + rows - 1;
    s.browse_range = rows;
    // The view is taken to end at the last row received, so later moves wrap there.
    s.depth = asDepth(s.max_browse);
    s.select_browse = std::clamp(s.select_browse, s.min_browse, s.max_browse);
}

u32 lcd_browse_cursor_row(const lcd_browse_slot &s) {
    if (s.browse_range == 0) return 0;
    const s64 row = static_cast<s64>(s.select_browse) - static_cast<s64>(s.min_browse);
    // A selection outside the window is shown on the nearest edge row.
    return static_cast<u32>(std::clamp<s64>(row, 0, s.browse_range - 1));
}

const char *lcd_browse_position_word(int view) {
    if (view >= DB_SORT_PLISTS_NAME && view <= DB_SORT_PLISTS_DATE_DESC) return "Playlist";
    if (view == DB_SORT_SESSIONS || view == DB_SORT_SESSIONS_DESC) return "Session";
    if (view == DB_SORT_DEVICE_LIST) return "Device";
    if (view == DB_SORT_VIDEO_LIST) return "Video";
    return "Song";
}
