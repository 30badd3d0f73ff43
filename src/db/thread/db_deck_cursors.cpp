// The cue point, hot cues and loop of the songs on decks A and B, stored as the sound engine
// confirms each change the DJ makes. The player and the controls write them back only when a
// song leaves its deck or the unit shuts down; a unit that loses its power in between would
// lose every cue set during the set. Here they reach the drive as they change, on the library
// thread (the engine's confirmations come here as they go to the player and the controls). What
// the engine confirms of a load is the song's own stored value put back, perhaps cut to a song
// shorter than it: it is never stored.
#include "db/drives/db_cursor_value.h"
#include "db/drives/db_cursors.h"
#include "db/records/db_records.h"
#include "db/thread/db_deck_store.h"
#include "db/thread/db_thread_internal.h"

#include <array>
#include <initializer_list>
#include <iterator>

namespace {

constexpr u8 kHotCues = 3;
constexpr u8 kCueTrigger = 3; // the cue point among the engine's triggers

// The song each main deck holds, from the engine's load and unload confirmations; the
// confirmations arrive in the engine's order, so a position always lands on its own song.
std::array<u32, 2> deckSong{};

bool mainDeck(u16 deck) {
    return deck == DECK_A || deck == DECK_B;
}

// Stores the values the deck confirmed, together: a loop's type, start and end land as one. A
// song without a cue point gets 0 on its deck, so an unset cue counts as 0: loading such a song
// writes nothing. A store the drive refuses is told to the DJ by the store itself.
void store(u32 song, std::initializer_list<DbCursorChange> cursors) {
    u32 stored[8];
    const bool read = db_get_user_cursors(stored, song) == DBRC_OK;
    DbCursorChange changes[3];
    int count = 0;
    for (const DbCursorChange &c : cursors) {
        const bool unsetCue = !read || stored[DB_CURSOR_CUE] == DB_CURSOR_UNSET;
        if (c.index == DB_CURSOR_CUE && c.value == 0 && unsetCue) continue;
        if (count < static_cast<int>(std::size(changes))) changes[count++] = c;
    }
    if (count > 0) db_store_deck_cursors(song, changes, count, nullptr, true);
}

} // namespace

void dbDeckCursorsReset() {
    deckSong.fill(0);
}

void dbDeckSongChanged(u16 deck, u32 song) {
    if (mainDeck(deck)) deckSong[deck] = song;
}

void dbDeckTriggerConfirmed(u16 deck, u8 tnum, u32 pos, bool loaded) {
    if (!mainDeck(deck) || deckSong[deck] == 0 || tnum > kCueTrigger || loaded) return;
    store(deckSong[deck], {{static_cast<u32>(tnum < kHotCues ? DB_CURSOR_T1 + tnum : DB_CURSOR_CUE), pos}});
}

void dbDeckLoopConfirmed(u16 deck, u8 type, u8 flag, u32 start, u32 end) {
    if (!mainDeck(deck) || deckSong[deck] == 0 || flag == LOOP_LOADED) return;
    store(deckSong[deck],
          {{DB_CURSOR_LOOP_TYPE, type}, {DB_CURSOR_LOOP_START, start}, {DB_CURSOR_LOOP_END, end}});
}
