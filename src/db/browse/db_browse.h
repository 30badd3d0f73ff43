// The browse page the user interface reads, its fill from one window of a sorted list, and the
// position of a song in a browse order. Everything runs on the caller's thread with its own
// connection; the page is shared, so the interface reads it right after its own fetch.
#pragma once

#include "db/browse/db_list.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <cstddef>

inline constexpr std::size_t DB_BROWSE_PAGE_SIZE = 20480000;

// The browse page: null until db_browse_page_init, then DB_BROWSE_PAGE_SIZE bytes that live
// until the process ends. A filled page holds the cells of the result rows, row by row and
// column by column, each a text and its zero byte, from the first byte on.
extern char *db_lcd_browse_page;

// Makes the page (zeroed) the first time; later calls return the same page. Returns: the page,
// or null when memory is out.
char *db_browse_page_init();

// Copies the data rows of list into page (size bytes) as above, a NULL cell as an empty text.
// A row that does not fit whole is left out with every row after it.
// Returns: the number of rows copied.
u32 db_fill_browse_page(const DbList *list, char *page, std::size_t size);

// Returns: the ORDER BY terms of song order sort_type 0..13 (DbSortByCode), null for others.
const char *db_song_order(u32 sort_type);

// Finds the 1-based position of songid in song order sort_type (0..13) of the local database.
// Returns: 0 with *new_pos set; 1 with *new_pos 1 for song id 0, another order or a song that
// is not listed; a failure with *new_pos 1.
dbRtnCode db_get_songid_pos(u32 sort_type, u32 songid, u32 *new_pos);

// The same by counting the songs that come before it or with it (an order's keys compared as a
// row, the song id last). Returns: 0 with *new_pos set; 1 with *new_pos unchanged for a song
// that is not listed, song id 0 or another order; a failure with *new_pos unchanged.
dbRtnCode db_get_songid_pos_old(u32 sort_type, u32 songid, u32 *new_pos);

// Fills the browse page with at most limit rows of list sort_type from row offset on (1-based;
// 0 and 1 both mean the first). rows_copied, when given, receives the rows the page holds:
// fewer than came back when the window is larger than the page.
// Returns: 0 when the query ran; 1 when no list could be made or the page cannot be made.
dbRtnCode db_get_song_bucket(u32 sort_type, u32 limit, u32 offset, u32 *rows_copied = nullptr);

// The same for the songs of one playlist (plist_id as decimal text): orders 22 (playlist order)
// and 23 (reversed); any other order, or an id that is not a number, gives 1.
dbRtnCode db_get_plist_songs_bucket(u32 sort_type, u32 limit, u32 offset, const char *plist_id,
                                    u32 *rows_copied = nullptr);
