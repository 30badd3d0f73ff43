// The browse window: which rows of a long view (all songs, the play queue, a playlist's songs)
// the list holds, where it lies when a view opens, how each family of views keeps its last
// window, and how the selection moves over the whole view. Pure: the library is reached only
// through lcd_browse_source, so the arithmetic runs as well over a fake count and fetch.
#pragma once

#include "orvsys/orvint.h"

#include <array>
#include <string>

// The most rows a window of a paged view holds.
inline constexpr u32 LCD_BROWSE_WINDOW_ROWS = 10;
inline constexpr int LCD_BROWSE_SLOTS = 5;
// Views are DbSortByCode values 0..32.
inline constexpr int LCD_BROWSE_LAST_VIEW = 32;

struct lcd_browse_slot {
    s32 sort_type = 0;
    s32 depth = 0;      // rows of the whole view
    u32 min_browse = 0; // first row of the window, 1-based; 0 when empty
    u32 max_browse = 0; // last row of the window
    u32 select_browse = 0;
    u32 browse_range = 0; // max_browse - min_browse + 1
};

// Slot 0 is the view on screen; 1 songs and sessions, 2 playlists, 3 the play queue, 4 a
// playlist's songs keep the last window of their family.
struct lcd_browse_window {
    std::array<lcd_browse_slot, LCD_BROWSE_SLOTS> slot{};
    u32 browse_track_id = 0;     // the song last selected in a song view
    std::string playlist_string; // the playlist whose songs views 22 and 23 show
};

// What the window needs of the library. Each call may fail; a failure reads as an empty view.
class lcd_browse_source {
  public:
    virtual ~lcd_browse_source() = default;
    // Returns: the rows of view (its depth), for the paged and playlist views; plist: the
    // playlist id of views 22 and 23.
    virtual u32 count(int view, const std::string &plist) = 0;
    // Fetches at most limit rows of view from row first (1-based) into the page. Returns: the
    // rows the page now holds, or -1 when nothing could be fetched.
    virtual s64 fetch(int view, u32 limit, u32 first, const std::string &plist) = 0;
    // Fetches a whole search, bad-song, device or video list. Returns: its rows, -1 on failure.
    virtual s64 fetch_whole(int view, const std::string &text) = 0;
    // Returns: true with *pos, the 1-based position of song_id in song order view.
    virtual bool song_position(int view, u32 song_id, u32 *pos) = 0;
};

// Returns: the family slot of view (1..4), or 0 for views that are never kept (25..32) and
// codes outside 0..32.
int lcd_browse_family_slot(int view);

// Clears every window: slot codes 0, 0, 16, 24, 22, no remembered song.
void lcd_browse_window_reset(lcd_browse_window &w);

// Places the window of a view of size rows holding at most window rows in out; with restore,
// from the saved selection and first row of saved when its depth is not 0. An empty view has
// every value 0.
void lcd_browse_place(lcd_browse_slot &out, const lcd_browse_slot &saved, bool restore, u32 size, u32 window);

// Copies slot 0 into its family slot; for songs (0..13) a non-zero selected_id becomes the
// remembered song; sessions too when with_sessions.
void lcd_browse_save(lcd_browse_window &w, u32 selected_id, bool with_sessions = false);

// Opens a song or session view (0..15): size from the library, the remembered song found in
// the new order (a re-sort brings it to the sixth row), then placement and fetch. selected_id:
// the id on the old view's selected row. Returns: the rows fetched (0 for an empty view).
u32 lcd_browse_open_songs(lcd_browse_window &w, lcd_browse_source &src, int view, bool restore,
                          u32 selected_id);
// Opens a playlist (16..21), playlist-song (22, 23) or play-queue (24) view. Returns: as above.
u32 lcd_browse_open_playlist(lcd_browse_window &w, lcd_browse_source &src, int view, bool restore,
                             u32 selected_id);
// Opens a search, bad-song, device or video view (25..32) with the whole result of text.
// Returns: as above.
u32 lcd_browse_open_search(lcd_browse_window &w, lcd_browse_source &src, int view, const std::string &text,
                           u32 selected_id);

// The result of a move: whether a new page was fetched, and its rows.
struct lcd_browse_moved {
    bool moved = false;   // the selection changed
    bool fetched = false; // a new page is in the page buffer
    u32 rows = 0;         // its rows
};

// Moves the selection by rows_up (positive: up), wrapping at both ends; a target outside the
// window slides it and fetches the new page. Nothing for an empty view.
lcd_browse_moved lcd_browse_move(lcd_browse_window &w, lcd_browse_source &src, s64 rows_up);
// Moves the selection to row target (1-based) of the view.
lcd_browse_moved lcd_browse_move_to(lcd_browse_window &w, lcd_browse_source &src, s64 target);

// The rows the page keys go to from the selection of slot: 10 down (or to the last row, or
// from the last row to row 1), 10 up (or to row 1, or from row 1 to the last row), the end.
u32 lcd_browse_pgdn_target(const lcd_browse_slot &s);
u32 lcd_browse_pgup_target(const lcd_browse_slot &s);

// A letter or tempo jump from an end of the view wraps without asking the library: forward
// from the last row to row 1, backward from row 1 to the last row. Returns: true with *target
// set when it does.
bool lcd_browse_jump_wraps(const lcd_browse_slot &s, bool forward, u32 *target);
// The row a letter or tempo jump goes to from the library's 0-based offset: -1 means the end
// (the last row forward, row 1 backward); other offsets are held inside the view.
u32 lcd_browse_jump_target(const lcd_browse_slot &s, s64 offset, bool forward);

// A page shorter than asked for (rows went away between count and fetch) ends the view there:
// the window, selection and depth shrink to what the page holds; no rows make the view empty.
void lcd_browse_fit_fetched(lcd_browse_slot &s, u32 rows);

// Returns: the 0-based list row of the selection, never below 0 nor past the window.
u32 lcd_browse_cursor_row(const lcd_browse_slot &s);

// Returns: the position line, as "Song 12/340" (word untranslated: "Playlist", "Session",
// "Device", "Video" or "Song").
const char *lcd_browse_position_word(int view);
