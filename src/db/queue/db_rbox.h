// The play queue: the songs lined up for decks A and B, one RBox row per entry (entry id,
// position from 1, global song id, DbPlayState). Playing and played entries stay at the top;
// the rest can be reordered, sorted and shuffled. Every call opens its own connection to the
// local database unless it is given one. Changes the screens must redraw broadcast
// mRefreshScreenData with id REFRESH_RBOX.
#pragma once

#include "db/browse/db_list.h"
#include "db/records/db_records.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <atomic>
#include <cstddef>

// The queue's view of decks A and B. Written on the library thread, read without a lock by
// the player and the interface: every field is a relaxed atomic, read one at a time.
struct db_deck_status {
    std::atomic<u16> rbox_id[2];  // entry on the deck, 0 for none
    std::atomic<u8> ply_state[2]; // DbPlayState of that entry
    std::atomic<u8> deck_id[2];
    std::atomic<bool> played[2]; // the deck's entry has started playing
};
extern db_deck_status db_Deck;

// The position where the search for the next entry to load starts; 1 after a clear.
extern std::atomic<u32> next_sort_id;

// The shuffle's generator: seeded once from the clock on first use; tests seed it.
void db_rbox_seed_shuffle(u32 seed);

// --- Changes ---

// Appends song at the next free position (one transaction). Returns: the new entry id, 0 on
// failure.
u32 db_append_rbox_entry(u32 song);
// Puts song right after the playing and played entries. Returns: the new entry id, 0 on failure.
u32 db_prepend_rbox_entry(u32 song);
// Inserts song at position on con (own connection when null), moving later entries down.
// Returns: the new entry id, 0 on failure.
u32 db_insert_rbox_entry(sqlite3 *con, u32 song, u32 position);
// Appends the songs of local playlist plist_id whose drives are listed, in playlist order at the
// next free positions. Returns: the mapped result.
dbRtnCode db_append_plist_to_rbox(u32 plist_id);
// Deletes the entry and closes the gap in one transaction. Returns: 0; 1 when the entry does
// not exist; a failure (nothing changed).
int db_delete_from_rbox(sqlite3 *con, u32 entry);
// Deletes every entry of song, stopping at the first failed delete; refresh. Returns: the last
// delete's result (0 when there was none).
int db_delete_track_from_rbox(u32 song);
// Empties the queue; next_sort_id 1; refresh. Returns: the mapped result.
dbRtnCode db_clear_rbox(sqlite3 *con);
// Keeps only the loaded and playing entries, renumbered 1..n in their order (one transaction);
// next_sort_id n + 1; refresh. Returns: the mapped result.
dbRtnCode db_clear_rbox_idle_entries(sqlite3 *con);
// Moves entry to new_pos; a loaded, playing or played entry (without move_loaded) gets a new
// unloaded entry of its song there instead. The target is clamped to [first unloaded position,
// count] (count + 1 for the new entry). A target before the first unloaded position without
// move_loaded changes nothing. Returns: 0; -9 for a missing entry or position 0; a failure.
int db_move_rbox_entry(u32 entry, u32 new_pos, bool move_loaded);
// Orders the entries not yet playing (DbRboxSortByCode) from the first such position on;
// next_sort_id the first unloaded position; refresh. Returns: the mapped result.
dbRtnCode db_rbox_shuffle(u32 order);
// Records the deck's (A or B) entry as state (DbPlayState). Returns: the update's result; -9
// for another deck or state.
int db_set_entry_play_state(u32 song, u32 deck, u32 entry, u32 state);
// Saves the queue as local playlist 1, the setlist (nothing for an empty queue). Returns: the
// store's result; 0 when there was nothing to save; a failure.
int db_save_rbox_as_playlist(sqlite3 *con);

// --- Readers ---

// Returns: a new record (free it with db_free_rbox_rec), null when the entry cannot be read.
DbRBoxRec *db_get_rbox_rec(sqlite3 *con, u32 entry);
// Returns: the entry's state; 255 when unread.
u32 db_get_entry_playstate(u32 entry);
// Returns: the entry's song; 0 when unread.
u32 db_get_entry_song_id(u32 entry);
// Returns: the entry's position; 0 when unread.
u32 db_get_rbox_sort_order(u32 entry);
// Fills new arrays (free both) with the queue's songs in order and their drives.
// Returns: the count (0 with null arrays when empty or unread).
u32 db_get_rbox_as_songlist(u32 **songs, u16 **drives);
// Returns: a new zero-terminated array of the song's entry ids (only 0 when none); null when
// no connection or memory.
u32 *db_get_all_rbox_ids_from_song_id(u32 song, sqlite3 *con);
// Returns: the number of entries; 0 when unread.
u32 db_get_rbox_list_length(sqlite3 *con);
// Returns: the first position whose state is at most state; the next free position when none.
u32 db_first_sort_order_at_state(u32 state);
u32 db_get_next_unloaded_sort();
u32 db_get_next_unplayed_sort();
// Returns: the last position whose state is at least state; 0 when none.
u32 db_last_sort_order_at_state(u32 state);
u32 db_get_last_played_sort();
// Sets *entry and *position to the first entry whose state is at most state (0, 0 when none).
// Returns: the mapped result.
dbRtnCode db_first_entry_at_state(sqlite3 *con, u32 state, u32 *entry, u32 *position);
dbRtnCode db_get_first_unloaded_entry(sqlite3 *con, u32 *entry, u32 *position);
dbRtnCode db_get_next_unplayed_entry(sqlite3 *con, u32 *entry, u32 *position);
// The player's automatic mix: advances next_sort_id and gives the next entry to load and the
// one after it with their songs (0 for none). Returns: the first entry id, 0 for none.
u32 db_get_next_two_unloaded_entries(u32 entries[2], u32 songs[2]);
// Returns: 0 when entry is on deck A, 1 on deck B, 2 otherwise.
u32 db_is_rbox_id_in_deck(u32 entry);
// Returns: the deck's DbPlayState (0 for a deck other than A and B).
u32 db_get_current_play_state(u32 deck);
// Returns: the last 0-based row of list whose "ListID" is entry; -1 when none.
int db_get_row_from_entry_id(const DbList *list, u32 entry);

inline constexpr std::size_t DB_SETLIST_NAME_SIZE = 64;
// Writes "<DJ name> Setlist yy-mm-dd hh:mm:ss" (UTC now) into buffer (DB_SETLIST_NAME_SIZE).
void db_get_saved_plist_name(char *buffer);
// Returns: the number of local playlists.
u32 db_count_saved_rboxes(sqlite3 *con);
// Deletes the first local playlist by title with id 1 or less. Returns: its id, 0 on failure.
u32 db_delete_first_saved_plist(sqlite3 *con);
