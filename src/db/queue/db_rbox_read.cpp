// Reads of the play queue: entries, positions by state, the queue as a song list, and which
// deck holds an entry.
#include "db/queue/db_rbox.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_lookup.h"
#include "db/connect/db_query.h"
#include "db/queue/db_rbox_internal.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace db_rbox_detail;

// Shared state of both decks, read and written with relaxed atomics by the queue files.
db_deck_status db_Deck{};
// The position that the automatic mix reads next; it starts at 1.
std::atomic<u32> next_sort_id{1};

namespace {

// Reads one u32 of entry with sql_format ("... WHERE id=%u"). Returns: the value or fallback.
u32 entryValue(const char *sql_format, u32 entry, u32 fallback) {
    const RboxCon con;
    if (!con) return fallback;
    const DbSqlText sql(sqlite3_mprintf(sql_format, entry));
    u32 value = 0;
    // A failed read gives fallback, not the 0 that readU32 leaves behind.
    return readU32(con.get(), sql.get(), &value) == DBRC_OK ? value : fallback;
}

} // namespace

// Returns a calloc'd record that the caller must release. It returns nullptr when there is no
// connection, no such entry, or no memory.
DbRBoxRec *db_get_rbox_rec(sqlite3 *given, u32 entry) {
    const RboxCon con(given);
    if (!con) return nullptr;
    const s64 id = entry;
    sqlite3_stmt *raw = nullptr;
    const int rc = db_int_stmt_query(
        con.get(), "SELECT sort_order, songid, play_state FROM RBox WHERE id=?1;", 1, &id, &raw);
    const DbStmt stmt(raw);
    if (rc != SQLITE_ROW) return nullptr;
    auto *rec = static_cast<DbRBoxRec *>(std::calloc(1, sizeof(DbRBoxRec)));
    if (rec == nullptr) return nullptr;
    // sort_order and the entry id are narrowed to 16 bits.
    rec->sort_order = static_cast<u16>(sqlite3_column_int64(raw, 0));
    rec->entry_id = static_cast<u16>(entry);
    rec->song_id = static_cast<u32>(sqlite3_column_int64(raw, 1));
    const s64 state = sqlite3_column_int64(raw, 2);
    // A stored state outside the known range reads as not loaded.
    rec->play_state = state >= DB_PS_NOT_LOADED && state <= DB_PS_PLAYED ? static_cast<DbPlayState>(state)
                                                                         : DB_PS_NOT_LOADED;
    return rec;
}

u32 db_get_entry_playstate(u32 entry) {
    // 255 is returned when the state cannot be read.
    return entryValue("SELECT play_state FROM RBox WHERE id=%u", entry, 255);
}

u32 db_get_entry_song_id(u32 entry) {
    return entryValue("SELECT songid FROM RBox WHERE id=%u", entry, 0);
}

u32 db_get_rbox_sort_order(u32 entry) {
    return entryValue("SELECT sort_order FROM RBox WHERE id=%u", entry, 0);
}

// Both outputs start null, so an empty or unreadable queue gives 0 with nothing allocated. Songs
// come in queue order.
u32 db_get_rbox_as_songlist(u32 **songs, u16 **drives) {
    *songs = nullptr;
    *drives = nullptr;
    const RboxCon con;
    if (!con) return 0;
    // One statement, so that an entry added meanwhile cannot make the count and the rows differ.
    std::vector<u32> ids;
    if (!readIds(con.get(), "SELECT songid FROM RBox ORDER BY sort_order ASC;", &ids)) return 0;
    u32 length = 0;
    for (const u32 song : ids) {
        const u32 before = length;
        db_append_to_songlist(songs, drives, &length, song);
        if (length == before) break; // memory out: what was read so far
    }
    return length;
}

// Returns a calloc'd array of every entry that holds song, ended by a 0: a song in entries 5 and 9
// gives {5, 9, 0}. A failed read gives just the closing 0. nullptr comes back only when there is
// no connection or no memory.
u32 *db_get_all_rbox_ids_from_song_id(u32 song, sqlite3 *given) {
    const RboxCon con(given);
    if (!con) return nullptr;
    std::vector<u32> ids;
    const DbSqlText sql(sqlite3_mprintf("SELECT id FROM RBox WHERE songid = %u", song));
    if (!readIds(con.get(), sql.get(), &ids)) ids.clear();
    auto *out = static_cast<u32 *>(std::calloc(ids.size() + 1, sizeof(u32)));
    if (out != nullptr && !ids.empty()) std::memcpy(out, ids.data(), ids.size() * sizeof(u32));
    return out;
}

u32 db_get_rbox_list_length(sqlite3 *given) {
    const RboxCon con(given);
    if (!con) return 0;
    u32 count = 0;
    readU32(con.get(), "SELECT COUNT(*) FROM RBox;", &count);
    return count;
}

// Finds the first position whose state is at or below state. When that read does not succeed, it
// falls back to db_get_next_id for the sort_order column.
u32 db_first_sort_order_at_state(u32 state) {
    const RboxCon con;
    if (!con) return 0;
    const DbSqlText sql(sqlite3_mprintf(
        "SELECT sort_order FROM RBox WHERE play_state<=%u ORDER BY sort_order ASC LIMIT 1;", state));
    u32 position = 0;
    if (readU32(con.get(), sql.get(), &position) == DBRC_OK) return position;
    return db_get_next_id(con.get(), "sort_order", "RBox");
}

u32 db_get_next_unloaded_sort() {
    return db_first_sort_order_at_state(DB_PS_NOT_LOADED);
}

u32 db_get_next_unplayed_sort() {
    return db_first_sort_order_at_state(DB_PS_LOADED);
}

// Finds the highest position whose state is at or above state; it is 0 when there is none or the
// read fails.
u32 db_last_sort_order_at_state(u32 state) {
    const RboxCon con;
    if (!con) return 0;
    const DbSqlText sql(sqlite3_mprintf(
        "SELECT sort_order FROM RBox WHERE play_state>=%u ORDER BY sort_order DESC LIMIT 1;", state));
    u32 position = 0;
    readU32(con.get(), sql.get(), &position);
    return position;
}

u32 db_get_last_played_sort() {
    return db_last_sort_order_at_state(DB_PS_PLAYING);
}

// Both outputs start at 0. No matching row gives DBRC_NOT_ENOUGH_DATA, and any other SQLite code
// is mapped by db_interpret_sqlite_rc.
dbRtnCode db_first_entry_at_state(sqlite3 *given, u32 state, u32 *entry, u32 *position) {
    *entry = 0;
    *position = 0;
    const RboxCon con(given);
    if (!con) return DBRC_DB_NOT_FOUND;
    const s64 bound = state;
    sqlite3_stmt *raw = nullptr;
    const int rc = db_int_stmt_query(
        con.get(), "SELECT id, sort_order FROM RBox WHERE play_state<=?1 ORDER BY sort_order ASC LIMIT 1;", 1,
        &bound, &raw);
    const DbStmt stmt(raw);
    if (rc == SQLITE_ROW) {
        *entry = static_cast<u32>(sqlite3_column_int64(raw, 0));
        *position = static_cast<u32>(sqlite3_column_int64(raw, 1));
        return DBRC_OK;
    }
    return rc == SQLITE_DONE ? DBRC_NOT_ENOUGH_DATA
                             : db_interpret_sqlite_rc(rc, con.get(), "first entry", nullptr);
}

dbRtnCode db_get_first_unloaded_entry(sqlite3 *con, u32 *entry, u32 *position) {
    return db_first_entry_at_state(con, DB_PS_NOT_LOADED, entry, position);
}

dbRtnCode db_get_next_unplayed_entry(sqlite3 *con, u32 *entry, u32 *position) {
    return db_first_entry_at_state(con, DB_PS_LOADED, entry, position);
}

// Returns 0 for deck A, 1 for deck B and 2 for neither. Deck A is checked first, so an entry on
// both decks reports 0, and entry 0 matches any empty deck.
u32 db_is_rbox_id_in_deck(u32 entry) {
    if (db_Deck.rbox_id[DECK_A].load(std::memory_order_relaxed) == entry) return 0;
    if (db_Deck.rbox_id[DECK_B].load(std::memory_order_relaxed) == entry) return 1;
    return 2;
}

u32 db_get_current_play_state(u32 deck) {
    // An out-of-range deck reads as 0.
    return deck <= DECK_B ? db_Deck.ply_state[deck].load(std::memory_order_relaxed) : 0;
}

// Scans every row and keeps the last one whose ListID parses to entry. It returns -1 for a null
// list or no match, and a cell that is not a number parses as 0.
int db_get_row_from_entry_id(const DbList *list, u32 entry) {
    if (list == nullptr) return -1;
    int row = -1;
    for (int i = 0; i < list->rows; ++i) {
        const char *cell = db_get_list_value(list, i, "ListID");
        if (cell != nullptr && std::strtoul(cell, nullptr, 10) == entry) row = i;
    }
    return row;
}
