// The decks' entries: play-state changes and the automatic mix's next two entries.
#include "db/queue/db_rbox.h"

#include "db/connect/db_handles.h"
#include "db/queue/db_rbox_internal.h"

using namespace db_rbox_detail;

namespace {

// Writes one entry's play_state inside changeQueue. It returns DBRC_DB_NOT_FOUND when no
// connection is handed over, and otherwise the exec result.
int setRowState(u32 entry, u32 state) {
    return changeQueue(nullptr, [entry, state](sqlite3 *con) -> int {
        if (con == nullptr) return DBRC_DB_NOT_FOUND;
        const DbSqlText sql(sqlite3_mprintf("UPDATE RBox SET play_state=%u WHERE id=%u;", state, entry));
        return exec(con, sql.get());
    });
}

// Gives the position of the first entry at DB_PS_NOT_LOADED or below. It is 0 when there is none
// or the read fails, because the outputs start at 0.
u32 firstUnloadedPosition() {
    u32 entry = 0;
    u32 position = 0;
    db_get_first_unloaded_entry(nullptr, &entry, &position);
    return position;
}

// Returns: column (id or songid) of the entry at position; 0 when none.
u32 atPosition(sqlite3 *con, const char *column, u32 position) {
    // column is pasted in with %s, not quoted, so callers pass only literal column names. When
    // positions repeat, LIMIT 1 takes a single row.
    const DbSqlText sql(
        sqlite3_mprintf("SELECT %s FROM RBox WHERE sort_order=%u LIMIT 1;", column, position));
    u32 value = 0;
    readU32(con, sql.get(), &value);
    return value;
}

} // namespace

int db_set_entry_play_state(u32 /*song*/, u32 deck, u32 entry, u32 state) {
    // deck indexes the db_Deck arrays, so any deck past DECK_B is refused before it is used.
    if (deck > DECK_B) return DBRC_DB_ERROR;
    auto &held = db_Deck.rbox_id[deck];
    const auto relaxed = std::memory_order_relaxed;
    int result = DBRC_OK;
    switch (state) {
    case DB_PS_NOT_LOADED: {
        db_Deck.ply_state[deck].store(DB_PS_NOT_LOADED, relaxed);
        const u16 mine = held.load(relaxed);
        // The row goes back to not loaded only when the two decks hold different entries. If both
        // decks hold this entry, the other deck still has it loaded; if both are empty (0), there
        // is no row to write.
        if (db_Deck.rbox_id[DECK_A].load(relaxed) != db_Deck.rbox_id[DECK_B].load(relaxed))
            result = setRowState(mine, DB_PS_NOT_LOADED);
        held.store(0, relaxed);
        break;
    }
    case DB_PS_LOADED:
        // Loading records the entry on the deck and clears played, so the deck counts as played
        // only once it starts.
        held.store(static_cast<u16>(entry), relaxed);
        db_Deck.deck_id[deck].store(static_cast<u8>(deck), relaxed);
        db_Deck.played[deck].store(false, relaxed);
        db_Deck.ply_state[deck].store(DB_PS_LOADED, relaxed);
        result = setRowState(entry, DB_PS_LOADED);
        break;
    case DB_PS_PLAYING:
        // Playing entries gather at the top in the order they started.
        if (entry == held.load(relaxed) && db_Deck.ply_state[deck].load(relaxed) == DB_PS_LOADED)
            db_move_rbox_entry(entry, db_get_last_played_sort() + 1, true);
        db_Deck.ply_state[deck].store(DB_PS_PLAYING, relaxed);
        db_Deck.played[deck].store(true, relaxed);
        // The state is written for the entry the deck holds, not for the entry argument.
        result = setRowState(held.load(relaxed), DB_PS_PLAYING);
        // The entry has moved above the unloaded ones, so the mix pointer is reset to the first
        // entry that is still not loaded.
        next_sort_id.store(firstUnloadedPosition(), relaxed);
        break;
    case DB_PS_PLAYED:
        db_Deck.ply_state[deck].store(DB_PS_PLAYED, relaxed);
        result = setRowState(held.load(relaxed), DB_PS_PLAYED);
        // Played releases the deck: held drops to 0 once the row is marked.
        held.store(0, relaxed);
        break;
    default:
        return DBRC_DB_ERROR;
    }
    return result;
}

// Fills entries and songs from the position at next_sort_id and the one after it, advancing the
// pointer by one per call. It returns the first entry id, or 0 with all four outputs left at 0.
u32 db_get_next_two_unloaded_entries(u32 entries[2], u32 songs[2]) {
    entries[0] = entries[1] = 0;
    songs[0] = songs[1] = 0;
    const RboxCon con;
    if (!con) return 0;
    const u32 count = db_get_rbox_list_length(con.get());
    const auto relaxed = std::memory_order_relaxed;
    const u32 p = next_sort_id.fetch_add(1, relaxed);
    u32 f;
    u32 g;
    // A pointer past the row count has run off the end, so it wraps to the first unloaded entry.
    // With none left, the pointer is reset to 0.
    if (p > count) {
        u32 entry = 0;
        u32 s = 0;
        db_get_first_unloaded_entry(con.get(), &entry, &s);
        if (entry == 0) {
            next_sort_id.store(0, relaxed);
            return 0;
        }
        f = s;
        g = s + 1;
        next_sort_id.store(g, relaxed);
    } else if (p >= 2) {
        f = p;
        g = p + 1;
    } else {
        // A pointer of 0 or 1 starts from the lowest position whose row is not loaded.
        const DbSqlText sql(
            sqlite3_mprintf("SELECT sort_order FROM RBox WHERE play_state <=%u ORDER BY sort_order LIMIT 1;",
                            DB_PS_NOT_LOADED));
        u32 s = 0;
        readU32(con.get(), sql.get(), &s);
        f = s;
        g = s + 1;
        next_sort_id.store(g, relaxed);
    }
    u32 first = atPosition(con.get(), "id", f);
    if (first == 0) return 0;
    // An entry already on a deck is skipped: if the entry at position 4 is on deck A, f becomes 5
    // and g becomes 6. If g is past the end, the search restarts at the first unloaded entry, and
    // the pointer falls to 1 when none is left.
    if (db_is_rbox_id_in_deck(first) != 2) {
        if (g <= count) {
            first = atPosition(con.get(), "id", g);
            f = g;
            g = g + 1;
        } else {
            u32 s = 0;
            db_get_first_unloaded_entry(con.get(), &first, &s);
            f = s;
            g = first != 0 ? f + 1 : 1;
            next_sort_id.store(g, relaxed);
        }
    }
    entries[0] = first;
    songs[0] = atPosition(con.get(), "songid", f);
    // The second entry gets no deck check, and it is 0 when g lies past the last position.
    entries[1] = atPosition(con.get(), "id", g);
    songs[1] = atPosition(con.get(), "songid", g);
    return first;
}
