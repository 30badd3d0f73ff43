// Playlist rows and their song lists, on a drive and in the local database.
#include "db/records/db_writers.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_cursor_value.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_list_drives.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/connect/db_transaction.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Gives "" for null text, so %q and sqlite3_bind_text never receive null.
const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// The two blobs of a song list, little-endian.
struct SongListBlobs {
    std::vector<unsigned char> songs;
    std::vector<unsigned char> devices;
};

// The drive's own entries are stored under written_under, the id the drive's lists name it by;
// an entry whose drive that numbering cannot name is left out. A record of no drive (deviceID
// 0) is stored as it stands.
SongListBlobs blobsOf(const DbPlaylistRec *pr, u32 written_under) {
    SongListBlobs blobs;
    // A missing array or a zero length gives no entries, which falls through to the placeholder
    // below.
    const bool hasList = pr->list_length > 0 && pr->songlist != nullptr && pr->devicelist != nullptr;
    if (hasList) {
        blobs.songs.reserve(4 * static_cast<std::size_t>(pr->list_length));
        blobs.devices.reserve(2 * static_cast<std::size_t>(pr->list_length));
    }
    for (u32 i = 0; hasList && i < pr->list_length; ++i) {
        u16 device = pr->devicelist[i];
        // Entries that db_list_drive_renamed cannot map are skipped, so the blobs can hold fewer
        // entries than list_length.
        if (pr->deviceID != 0 && !db_list_drive_renamed(device, pr->deviceID, written_under, &device)) continue;
        unsigned char song[4];
        db_cursor_store(song, db_get_id_on_device(pr->songlist[i]));
        blobs.songs.insert(blobs.songs.end(), song, song + 4);
        // Each drive takes two bytes, low byte first: drive 0x0102 is stored as 0x02, 0x01.
        blobs.devices.push_back(static_cast<unsigned char>(device));
        blobs.devices.push_back(static_cast<unsigned char>(device >> 8));
    }
    // An empty list is stored as four zero bytes in each blob, not as empty blobs.
    if (blobs.songs.empty()) {
        blobs.songs.assign(4, 0);
        blobs.devices.assign(4, 0);
    }
    return blobs;
}

} // namespace

// Rewrites the songs and devices blobs of one Playlists row in a drive database. When the drive's
// lists have no id of their own (0), entries are written under the record's deviceID.
dbRtnCode db_update_songlist(sqlite3 *ddb_con, const DbPlaylistRec *pr) {
    if (ddb_con == nullptr || pr == nullptr) return DBRC_DB_NOT_FOUND;
    const u32 writtenUnder = db_get_ddb_lists_dev_id(ddb_con);
    const SongListBlobs blobs = blobsOf(pr, writtenUnder != 0 ? writtenUnder : pr->deviceID);
    const DbSqlText query(sqlite3_mprintf("UPDATE Playlists SET songs=?1, devices=?2 WHERE id=%u;",
                                          db_get_id_on_device(pr->plID)));
    if (!query) return DBRC_MEM_ERROR;
    sqlite3_stmt *raw = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(ddb_con, query.get(), -1, &raw, nullptr);
    // blobs is declared before stmt, so it outlives the statement, as SQLITE_STATIC requires for
    // bound data.
    const DbStmt stmt(raw);
    if (rc != SQLITE_OK) {
        printf("Error preparing statement: sql_rc = %i\n", rc);
        return db_interpret_sqlite_rc(rc, ddb_con, query.get(), nullptr);
    }
    rc = sqlite3_bind_blob(raw, 1, blobs.songs.data(), static_cast<int>(blobs.songs.size()), SQLITE_STATIC);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_blob(raw, 2, blobs.devices.data(), static_cast<int>(blobs.devices.size()), SQLITE_STATIC);
    if (rc != SQLITE_OK) {
        printf("Error binding blob: sql_rc = %i\n", rc);
        return db_interpret_sqlite_rc(rc, ddb_con, query.get(), nullptr);
    }
    rc = sqlite3_step(raw);
    if (rc != SQLITE_DONE) {
        printf("Error stepping statement: sql_rc = %i\n", rc);
        return db_interpret_sqlite_rc(rc, ddb_con, query.get(), nullptr);
    }
    return DBRC_OK;
}

// Inserts the row and, when with_songs is set, its song blobs inside one DbTransaction. Commit is
// reached only when both writes succeeded.
dbRtnCode db_add_ddb_plist_rec(sqlite3 *con, const char *mount_point, const DbPlaylistRec *pr, bool with_songs) {
    if (con == nullptr || pr == nullptr) return DBRC_DB_NOT_FOUND;
    const DbSqlText query(sqlite3_mprintf(
        "INSERT INTO Playlists (id, file_path, title, regen_confirm, modified, modified_u32) VALUES (%u, '%q', '%q', "
        "%d, '%q', %u);",
        db_get_id_on_device(pr->plID), db_mark_relative_path(orEmpty(pr->filepath), mount_point), orEmpty(pr->name),
        1, orEmpty(pr->modified), pr->modified_u32));
    if (!query) return DBRC_MEM_ERROR;
    DbTransaction transaction(con);
    if (transaction.began() != DBRC_OK) return transaction.began();
    dbRtnCode result = db_run_query_on_con(con, query.get(), mount_point, false);
    if (result == DBRC_OK && with_songs) result = db_update_songlist(con, pr);
    if (result == DBRC_OK) result = transaction.commit();
    return result;
}

// stmt must be prepared with six parameters in this order. After the step it is reset and its
// bindings are cleared, so the same statement can take the next record. SQLITE_TRANSIENT makes
// SQLite copy each text value.
dbRtnCode db_run_add_ddb_plist_stmt(sqlite3_stmt *stmt, const char *mount_point, const DbPlaylistRec *pr) {
    if (stmt == nullptr || pr == nullptr) return DBRC_DB_NOT_FOUND;
    sqlite3_bind_int64(stmt, 1, db_get_id_on_device(pr->plID));
    sqlite3_bind_text(stmt, 2, db_mark_relative_path(orEmpty(pr->filepath), mount_point), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, orEmpty(pr->name), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 4, 0);
    sqlite3_bind_text(stmt, 5, orEmpty(pr->modified), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 6, pr->modified_u32);
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The step's code is mapped using the statement's own connection and SQL text.
    return db_interpret_sqlite_rc(rc, sqlite3_db_handle(stmt), sqlite3_sql(stmt), nullptr);
}

// Writes the Playlists row and one ListSongs row per song in one transaction, returning DBRC_OK
// only after a successful commit. A null ldb_con opens a connection for this call and closes it at
// the end.
int db_add_ldb_plist_rec(const DbPlaylistRec *pr, sqlite3 *ldb_con) {
    if (pr == nullptr) return DBRC_DB_ERROR;
    sqlite3 *con = ldb_con;
    if (con == nullptr) {
        const std::string ldb = db_get_ldb_path();
        if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return DBRC_DB_ERROR;
    }
    int result = DBRC_DB_ERROR;
    {
        DbTransaction transaction(con);
        const DbSqlText insert(sqlite3_mprintf(
            "INSERT INTO Playlists (id, file_path, modified, modified_u32, title) VALUES (%u, '%q', '%q', %u, '%q');",
            pr->plID, orEmpty(pr->filepath), orEmpty(pr->modified), pr->modified_u32, orEmpty(pr->name)));
        // Every step is chained through ok, so the first failure skips the rest and result stays
        // DBRC_DB_ERROR.
        bool ok = transaction.began() == DBRC_OK && insert &&
                  db_run_query_on_con(con, insert.get(), nullptr, false) == DBRC_OK;
        sqlite3_stmt *raw = nullptr;
        ok = ok && db_wrap_sqlite3_prepare_v2(con, "INSERT INTO ListSongs ( plistid, songid, song_order) VALUES (?1, "
                                                   "?2, ?3);",
                                              -1, &raw, nullptr) == SQLITE_OK;
        const DbStmt stmt(raw);
        // A null songlist gives a playlist row with no songs.
        for (u32 i = 0; ok && pr->songlist != nullptr && i < pr->list_length; ++i) {
            sqlite3_bind_int64(raw, 1, pr->plID);
            sqlite3_bind_int64(raw, 2, pr->songlist[i]);
            // song_order counts from 1.
            sqlite3_bind_int64(raw, 3, static_cast<s64>(i) + 1);
            ok = sqlite3_step(raw) == SQLITE_DONE;
            sqlite3_reset(raw);
        }
        if (ok) {
            dbRtnCode committed = transaction.commit();
            // A commit that fails with DBRC_DB_ERROR is tried once more. Any other failure is
            // printed and leaves result at DBRC_DB_ERROR.
            if (committed == DBRC_DB_ERROR) committed = transaction.commit();
            if (committed != DBRC_OK)
                printf("%s: Sqlite error on COMMIT: %s\n", "db_add_ldb_plist_rec", sqlite3_errmsg(con));
            else
                result = DBRC_OK;
        }
    }
    if (ldb_con == nullptr) db_close_connection(con);
    return result;
}

// Inserts one Videos row with regen set to 1 and the path stored relative to mount_point. A null
// connection or path gives DBRC_DB_NOT_FOUND, and an out-of-memory query gives DBRC_MEM_ERROR.
dbRtnCode db_add_ddb_video_rec(sqlite3 *con, const char *mount_point, const char *path, u32 modified, u32 video_id) {
    if (con == nullptr || path == nullptr) return DBRC_DB_NOT_FOUND;
    const DbSqlText query(
        sqlite3_mprintf("INSERT INTO Videos ( id, file_path, modified, regen) VALUES (%u, '%q', %u, %d);",
                        db_get_id_on_device(video_id), db_mark_relative_path(path, mount_point), modified, 1));
    return query ? db_run_query_on_con(con, query.get(), mount_point, false) : DBRC_MEM_ERROR;
}
