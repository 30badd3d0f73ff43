// The cue point, hot cues and loop of the songs on decks A and B, stored as the sound engine
// confirms each one. The player and the controls write them back only when a song leaves its
// deck or the unit shuts down; a unit that loses its power in between would lose every cue set
// during the set. Here they reach the drive as they change, on the library thread (the engine's
// confirmations come here as they go to the player and the controls).
#include "db/drives/db_cursor_value.h"
#include "db/drives/db_cursors.h"
#include "db/records/db_records.h"
#include "db/thread/db_thread_internal.h"

#include <array>
#include <cstdio>
#include <initializer_list>

namespace {

constexpr u8 kHotCues = 3;
constexpr u8 kCueTrigger = 3; // the cue point among the engine's triggers

// The song each main deck holds, from the engine's load and unload confirmations; the
// confirmations arrive in the engine's order, so a position always lands on its own song.
std::array<u32, 2> deckSong{};

bool mainDeck(u16 deck) {
    return deck == DECK_A || deck == DECK_B;
}

struct Cursor {
    u32 index;
    u32 value;
};

// Writes each value as the song's cursor where the library holds another one. A song without a
// cue point gets 0 on its deck, so an unset cue counts as 0: loading such a song writes nothing.
// A song whose cursors cannot be read (its drive is gone, or its database does not answer) is
// left to the save points at unload and shutdown.
void store(u32 song, std::initializer_list<Cursor> cursors) {
    u32 stored[8];
    if (db_get_user_cursors(stored, song) != DBRC_OK) return;
    for (const Cursor &c : cursors) {
        const u32 current =
            c.index == DB_CURSOR_CUE && stored[c.index] == DB_CURSOR_UNSET ? 0 : stored[c.index];
        if (current == c.value) continue;
        u32 written = c.value;
        const dbRtnCode rc = db_set_cursor(&written, c.index, song);
        if (rc != DBRC_OK)
            std::printf("DB: Error - cursor %u of song %u was not saved (%i)\n", c.index, song,
                        static_cast<int>(rc));
    }
}

} // namespace

void dbDeckCursorsReset() {
    deckSong.fill(0);
}

void dbDeckSongChanged(u16 deck, u32 song) {
    if (mainDeck(deck)) deckSong[deck] = song;
}

void dbDeckTriggerConfirmed(u16 deck, u8 tnum, u32 pos) {
    if (!mainDeck(deck) || deckSong[deck] == 0 || tnum > kCueTrigger) return;
    store(deckSong[deck], {{static_cast<u32>(tnum < kHotCues ? DB_CURSOR_T1 + tnum : DB_CURSOR_CUE), pos}});
}

void dbDeckLoopConfirmed(u16 deck, u8 type, u32 start, u32 end) {
    if (!mainDeck(deck) || deckSong[deck] == 0) return;
    store(deckSong[deck],
          {{DB_CURSOR_LOOP_TYPE, type}, {DB_CURSOR_LOOP_START, start}, {DB_CURSOR_LOOP_END, end}});
}
