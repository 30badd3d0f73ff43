// Saving the play queue as the local setlist, the local playlist with id 1.
#include "db/queue/db_rbox.h"

#include "db/connect/db_handles.h"
#include "db/queue/db_rbox_internal.h"
#include "db/records/db_settings.h"
#include "db/records/db_writers.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace db_rbox_detail;

// Writes "<dj> Setlist YY-MM-DD hh:mm:ss" in UTC into buffer, cut to DB_SETLIST_NAME_SIZE bytes,
// which buffer must be able to hold. tm_year % 100 gives the two-digit year, and tm_mon counts
// from 0, hence the +1.
void db_get_saved_plist_name(char *buffer) {
    char dj[DB_DJ_NAME_SIZE] = {};
    db_get_dj_name(dj);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::snprintf(buffer, DB_SETLIST_NAME_SIZE, "%s %s %.2d-%.2d-%.2d %.2d:%.2d:%.2d", dj, "Setlist",
                  utc.tm_year % 100, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

u32 db_count_saved_rboxes(sqlite3 *given) {
    const RboxCon con(given);
    if (!con) return 0;
    // Only playlist ids below 1 << 22 count as saved queues.
    const DbSqlText sql(sqlite3_mprintf("SELECT COUNT(id) FROM Playlists WHERE id<%i;", 1 << 22));
    u32 count = 0;
    readU32(con.get(), sql.get(), &count);
    return count;
}

// Deletes the playlist the query finds, together with its songs, in one transaction, and returns
// its id. Any failure returns 0, and the RboxTxn destructor rolls back what was done. The query
// reaches only ids up to 1.
u32 db_delete_first_saved_plist(sqlite3 *given) {
    const RboxCon con(given);
    if (!con) return 0;
    RboxTxn txn(con.get());
    if (txn.began() != DBRC_OK) return 0;
    const DbSqlText query(
        sqlite3_mprintf("SELECT id FROM Playlists WHERE id<=%i ORDER BY title ASC LIMIT 1;", 1));
    u32 id = 0;
    if (readU32(con.get(), query.get(), &id) != DBRC_OK || id == 0) return 0;
    const DbSqlText sql(sqlite3_mprintf(
        "DELETE FROM ListSongs WHERE plistid=%u; DELETE FROM Playlists WHERE id=%u;", id, id));
    if (exec(con.get(), sql.get()) != DBRC_OK) return 0;
    return txn.commit() == DBRC_OK ? id : 0;
}

int db_save_rbox_as_playlist(sqlite3 *given) {
    const RboxCon con(given);
    if (!con) return DBRC_DB_NOT_FOUND;
    const u32 saved = db_count_saved_rboxes(con.get());
    DbPlaylistRec *pr = db_alloc_playlist_rec();
    if (pr == nullptr) return DBRC_MEM_ERROR;
    pr->list_length = db_get_rbox_as_songlist(&pr->songlist, &pr->devicelist);
    // An empty queue returns DBRC_OK without writing anything.
    if (pr->list_length == 0) {
        db_free_plist_rec(pr);
        return DBRC_OK;
    }
    // The setlist is always id 1, also when no playlist could be taken out of its way.
    if (saved != 0) db_delete_first_saved_plist(con.get());
    pr->plID = 1;
    char name[DB_SETLIST_NAME_SIZE];
    db_get_saved_plist_name(name);
    // The name is stamped in UTC, while modified uses local time.
    pr->name = db_alloc_rec_string(name);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char modified[32];
    std::strftime(modified, sizeof modified, "%Y-%m-%d_%H-%M", &local);
    pr->modified = db_alloc_rec_string(modified);
    int result = db_add_ldb_plist_rec(pr, con.get());
    // A failed add is tried once more with the same record before the record is freed.
    if (result != DBRC_OK) result = db_add_ldb_plist_rec(pr, con.get());
    db_free_plist_rec(pr);
    return result;
}
