// Adding, inserting, deleting and clearing play-queue entries.
#include "db/queue/db_rbox.h"

#include "db/connect/db_handles.h"
#include "db/drives/db_lookup.h"
#include "db/queue/db_rbox_internal.h"

#include <vector>

using namespace db_rbox_detail;

namespace {

// Inserts an unloaded entry of song at position inside the caller's transaction.
// Returns: the new entry id, 0 on failure.
u32 insertAt(sqlite3 *con, u32 song, u32 position) {
    const DbSqlText sql(
        sqlite3_mprintf("UPDATE RBox SET sort_order=sort_order+1 WHERE sort_order>=%u; "
                        "INSERT INTO RBox (sort_order, songid, play_state) VALUES (%u, %u, %i);",
                        position, position, song, DB_PS_NOT_LOADED));
    if (exec(con, sql.get()) != DBRC_OK) return 0;
    return static_cast<u32>(db_get_last_insert_rowid(con));
}

// Deletes the entry and closes the gap in the caller's transaction. Returns: 0, 1 when the
// entry is not there, or the failure.
int deleteEntry(sqlite3 *con, u32 entry) {
    DbRBoxRec *rec = db_get_rbox_rec(con, entry);
    if (rec == nullptr) return DBRC_NOT_ENOUGH_DATA;
    const u32 position = rec->sort_order;
    db_free_rbox_rec(rec);
    const DbSqlText sql(
        sqlite3_mprintf("DELETE FROM RBox WHERE id=%u; UPDATE RBox SET sort_order=sort_order-1 "
                        "WHERE sort_order>%u;",
                        entry, position));
    return exec(con, sql.get());
}

// Appends the playlist's songs whose drives are listed. Returns: the mapped result.
dbRtnCode appendPlaylist(sqlite3 *con, u32 plist_id) {
    if (con == nullptr) return DBRC_DB_NOT_FOUND;
    RboxTxn txn(con);
    if (txn.began() != DBRC_OK) return txn.began();
    const u32 next = db_get_next_id(con, "sort_order", "RBox");
    if (next == 0) return DBRC_DB_ERROR;
    // Numbered by the songs that come, not by their playlist positions: a song of a drive
    // that is not listed would otherwise leave a gap in the queue's positions.
    const DbSqlText sql(sqlite3_mprintf(
        "INSERT INTO RBox (sort_order, songid, play_state) SELECT (%u+ ROW_NUMBER() OVER (ORDER BY "
        "ListSongs.song_order ASC)), ListSongs.songid, %i FROM ListSongs INNER JOIN Devices ON Devices.id  == "
        "(ListSongs.songid >> 22) WHERE ListSongs.plistid = %u ORDER BY ListSongs.song_order ASC;",
        next - 1, DB_PS_NOT_LOADED, plist_id));
    const dbRtnCode result = exec(con, sql.get());
    return result == DBRC_OK ? txn.commit() : result;
}

// Deletes every entry but the decks' and numbers those 1..n in their order, in one transaction;
// their ids in kept. Returns: the mapped result.
dbRtnCode keepDecksEntries(sqlite3 *con, std::vector<u32> *kept) {
    if (con == nullptr) return DBRC_DB_NOT_FOUND;
    kept->clear();
    RboxTxn txn(con);
    if (txn.began() != DBRC_OK) return txn.began();
    const DbSqlText sql(sqlite3_mprintf("DELETE FROM RBox WHERE play_state NOT IN (%u, %u);", DB_PS_LOADED,
                                        DB_PS_PLAYING));
    dbRtnCode result = exec(con, sql.get());
    if (result != DBRC_OK) return result;
    if (!readIds(con, "SELECT id FROM RBox ORDER BY sort_order ASC;", kept)) return DBRC_DB_ERROR;
    std::vector<u32> positions(kept->size());
    for (std::size_t i = 0; i < kept->size(); ++i) positions[i] = static_cast<u32>(i) + 1;
    result = writePositions(con, *kept, positions, "UPDATE RBox SET sort_order=?1 WHERE id=?2;");
    return result == DBRC_OK ? txn.commit() : result;
}

// db_move_rbox_entry's change on con; *tried tells whether a change was tried (and the screens
// are to be refreshed). Returns: its result.
int moveEntry(sqlite3 *con, u32 entry, u32 new_pos, bool move_loaded, bool *tried) {
    *tried = false;
    if (con == nullptr) return DBRC_DB_NOT_FOUND;
    const u32 first_unloaded = db_first_sort_order_at_state(DB_PS_NOT_LOADED);
    DbRBoxRec *rec = db_get_rbox_rec(con, entry);
    if (rec == nullptr || new_pos == 0) {
        db_free_rbox_rec(rec);
        return DBRC_DB_ERROR;
    }
    const u32 old_pos = rec->sort_order;
    const u32 song = rec->song_id;
    const bool unloaded = rec->play_state == DB_PS_NOT_LOADED;
    db_free_rbox_rec(rec);
    if (new_pos < first_unloaded && !move_loaded) return DBRC_OK;
    const u32 count = db_get_rbox_list_length(con);
    *tried = true;
    if (!unloaded && !move_loaded) {
        if (new_pos > count + 1) new_pos = count + 1;
        return db_insert_rbox_entry(con, song, new_pos) != 0 ? DBRC_OK : DBRC_DB_ERROR;
    }
    // Past the end would leave a gap in the positions.
    if (new_pos > count) new_pos = count;
    if (new_pos == old_pos) return DBRC_OK;
    const DbSqlText sql(
        new_pos > old_pos
            ? sqlite3_mprintf("UPDATE RBox SET sort_order=sort_order-1 WHERE sort_order>%u AND sort_order<=%u; "
                              "UPDATE RBox SET sort_order=%u WHERE id=%u;",
                              old_pos, new_pos, new_pos, entry)
            : sqlite3_mprintf("UPDATE RBox SET sort_order=sort_order+1 WHERE sort_order<%u AND sort_order>=%u; "
                              "UPDATE RBox SET sort_order=%u WHERE id=%u;",
                              old_pos, new_pos, new_pos, entry));
    RboxTxn txn(con);
    int result = txn.began();
    if (result == DBRC_OK) result = exec(con, sql.get());
    if (result == DBRC_OK) result = txn.commit();
    return result;
}

} // namespace

u32 db_append_rbox_entry(u32 song) {
    return changeQueue(nullptr, [song](sqlite3 *con) -> u32 {
        if (con == nullptr) return 0;
        RboxTxn txn(con);
        if (txn.began() != DBRC_OK) return 0;
        const u32 position = db_get_next_id(con, "sort_order", "RBox");
        if (position == 0) return 0;
        const DbSqlText sql(sqlite3_mprintf(
            "INSERT INTO RBox (sort_order, songid, play_state) VALUES (%u, %u, %i);", position, song,
            DB_PS_NOT_LOADED));
        if (exec(con, sql.get()) != DBRC_OK) return 0;
        const u32 entry = static_cast<u32>(db_get_last_insert_rowid(con));
        return txn.commit() == DBRC_OK ? entry : 0;
    });
}

u32 db_insert_rbox_entry(sqlite3 *given, u32 song, u32 position) {
    return changeQueue(given, [song, position](sqlite3 *con) -> u32 {
        if (con == nullptr || position == 0) return 0;
        RboxTxn txn(con);
        if (txn.began() != DBRC_OK) return 0;
        const u32 entry = insertAt(con, song, position);
        return entry != 0 && txn.commit() == DBRC_OK ? entry : 0;
    });
}

u32 db_prepend_rbox_entry(u32 song) {
    return changeQueue(nullptr, [song](sqlite3 *con) -> u32 {
        if (con == nullptr) return 0;
        RboxTxn txn(con);
        if (txn.began() != DBRC_OK) return 0;
        u32 last = 0;
        const DbSqlText query(sqlite3_mprintf(
            "SELECT sort_order FROM RBox WHERE play_state>=%i ORDER BY sort_order DESC LIMIT 1;", DB_PS_PLAYING));
        const dbRtnCode read = readU32(con, query.get(), &last);
        if (read != DBRC_OK && read != DBRC_NOT_ENOUGH_DATA) return 0;
        const u32 entry = insertAt(con, song, last + 1);
        return entry != 0 && txn.commit() == DBRC_OK ? entry : 0;
    });
}

dbRtnCode db_append_plist_to_rbox(u32 plist_id) {
    return changeQueue(nullptr, [plist_id](sqlite3 *con) { return appendPlaylist(con, plist_id); });
}

int db_delete_from_rbox(sqlite3 *given, u32 entry) {
    return changeQueue(given, [entry](sqlite3 *con) -> int {
        if (con == nullptr) return DBRC_DB_NOT_FOUND;
        RboxTxn txn(con);
        if (txn.began() != DBRC_OK) return txn.began();
        const int result = deleteEntry(con, entry);
        return result == DBRC_OK ? txn.commit() : result;
    });
}

int db_delete_track_from_rbox(u32 song) {
    // Deleting again what was deleted is harmless: the whole loop is one change.
    bool opened = false;
    const int result = changeQueue(nullptr, [song, &opened](sqlite3 *con) -> int {
        opened = con != nullptr;
        if (!opened) return DBRC_DB_NOT_FOUND;
        int last = DBRC_OK;
        const DbSqlText query(sqlite3_mprintf("SELECT id FROM RBox WHERE songid=%u LIMIT 1;", song));
        for (;;) {
            u32 entry = 0;
            if (readU32(con, query.get(), &entry) != DBRC_OK || entry == 0) break;
            last = db_delete_from_rbox(con, entry);
            // A delete that fails would be retried for ever on the same entry.
            if (last != DBRC_OK) break;
        }
        return last;
    });
    if (opened) refresh();
    return result;
}

dbRtnCode db_clear_rbox(sqlite3 *given) {
    bool opened = false;
    const dbRtnCode result = changeQueue(given, [&opened](sqlite3 *con) {
        opened = con != nullptr;
        return opened ? exec(con, "DELETE FROM RBox;") : DBRC_DB_NOT_FOUND;
    });
    if (!opened) return result;
    next_sort_id.store(1, std::memory_order_relaxed);
    refresh();
    return result;
}

dbRtnCode db_clear_rbox_idle_entries(sqlite3 *given) {
    std::vector<u32> kept;
    const dbRtnCode result = changeQueue(given, [&kept](sqlite3 *con) { return keepDecksEntries(con, &kept); });
    if (result != DBRC_OK) return result;
    next_sort_id.store(static_cast<u32>(kept.size()) + 1, std::memory_order_relaxed);
    refresh();
    return result;
}

int db_move_rbox_entry(u32 entry, u32 new_pos, bool move_loaded) {
    bool tried = false;
    const int result = changeQueue(
        nullptr, [&](sqlite3 *con) { return moveEntry(con, entry, new_pos, move_loaded, &tried); });
    if (tried) refresh();
    return result;
}
