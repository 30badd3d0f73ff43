// What the card still knows of a drive's song ids, read at the start of the drive's scan.
#include "db/scan/db_old_song_ids.h"

#include "db/connect/db_handles.h"
#include "db/connect/db_open_con.h"
#include "db/connect/db_query.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The card's rows of the drive whose ids no drive row holds, nor whose paths any drive row has.
constexpr char kLostSql[] =
    "SELECT l.songid - ?1, l.file_path FROM ldb.Songs AS l WHERE l.songid > ?1 AND l.songid < ?2 "
    "AND typeof(l.file_path) = 'text' AND length(CAST(l.file_path AS BLOB)) <= ?3 "
    "AND NOT EXISTS (SELECT 1 FROM main.Songs AS s WHERE s.songid = l.songid - ?1) "
    "AND NOT EXISTS (SELECT 1 FROM main.Songs AS s WHERE s.file_path = l.file_path) "
    "ORDER BY l.songid LIMIT ?4;";

// The highest global id of the drive the card's songs, queue and set lists name.
constexpr char kNamedSql[] =
    "SELECT max(id) FROM ("
    "SELECT max(songid) AS id FROM ldb.Songs WHERE songid > ?1 AND songid < ?2 "
    "UNION ALL SELECT max(songid) FROM ldb.RBox WHERE songid > ?1 AND songid < ?2 "
    "UNION ALL SELECT max(songid) FROM ldb.ListSongs WHERE songid > ?1 AND songid < ?2);";

// On failure the error is printed, any partly made statement is finalized and null is returned.
// Every caller then stops and keeps what it has.
sqlite3_stmt *prepare(sqlite3 *con, const char *sql) {
    sqlite3_stmt *raw = nullptr;
    if (db_wrap_sqlite3_prepare_v2(con, sql, -1, &raw, nullptr) != SQLITE_OK) {
        std::printf("DB: the old song ids of the drive cannot be read: %s\n", sqlite3_errmsg(con));
        sqlite3_finalize(raw);
        return nullptr;
    }
    return raw;
}

// Fills out->lost with path to drive-local id (global id minus lo) for card rows strictly between
// lo and hi whose id and path are both absent from the drive. Paths that are not text, or longer
// than the drive path limit, are filtered out in SQL.
void readLost(sqlite3 *con, u64 lo, u64 hi, DbOldSongIds *out) {
    const DbStmt stmt(prepare(con, kLostSql));
    if (!stmt) return;
    sqlite3_bind_int64(stmt.get(), 1, static_cast<s64>(lo));
    sqlite3_bind_int64(stmt.get(), 2, static_cast<s64>(hi));
    sqlite3_bind_int64(stmt.get(), 3, static_cast<s64>(DB_DRIVE_PATH_MAX_BYTES));
    sqlite3_bind_int64(stmt.get(), 4, static_cast<s64>(DB_OLD_IDS_MAX_SONGS));
    // Rows come in ascending id order, so when the running total of path bytes passes
    // DB_OLD_IDS_MAX_BYTES, the lower ids are the ones kept. The row that crosses the limit is not
    // added.
    std::size_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 1));
        const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 1));
        if (text == nullptr) continue;
        bytes += size;
        if (bytes > DB_OLD_IDS_MAX_BYTES) break;
        out->lost.emplace(std::string(text, size), static_cast<u32>(sqlite3_column_int64(stmt.get(), 0)));
    }
    // Stopping on the byte limit leaves rc as SQLITE_ROW, so that stop prints nothing.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        std::printf("DB: the old song ids of the drive cannot be read: %s\n", sqlite3_errmsg(con));
}

// Gives the highest global id within the drive's bounds found in the card's Songs, RBox or
// ListSongs, turned into a drive-local id. When all three are empty the outer max is NULL and 0 is
// returned.
u32 highestNamedOnCard(sqlite3 *con, u64 lo, u64 hi) {
    const DbStmt stmt(prepare(con, kNamedSql));
    if (!stmt) return 0;
    sqlite3_bind_int64(stmt.get(), 1, static_cast<s64>(lo));
    sqlite3_bind_int64(stmt.get(), 2, static_cast<s64>(hi));
    if (sqlite3_step(stmt.get()) != SQLITE_ROW || sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL) return 0;
    return db_get_id_on_device(static_cast<u32>(sqlite3_column_int64(stmt.get(), 0)));
}

// The highest song id the drive's own playlists list (each entry a drive-local id in 32 bits).
// A list the drive connection will not read is passed over.
u32 highestInPlaylists(sqlite3 *ddb_con) {
    std::vector<s64> ids;
    {
        const DbStmt list(prepare(ddb_con, "SELECT id FROM main.Playlists WHERE typeof(songs) = 'blob';"));
        if (!list) return 0;
        while (sqlite3_step(list.get()) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(list.get(), 0));
    }
    const DbStmt songs(prepare(ddb_con, "SELECT songs FROM main.Playlists WHERE id = ?1;"));
    if (!songs) return 0;
    u32 highest = 0;
    for (const s64 id : ids) {
        sqlite3_bind_int64(songs.get(), 1, id);
        if (sqlite3_step(songs.get()) == SQLITE_ROW) {
            const auto *blob = static_cast<const unsigned char *>(sqlite3_column_blob(songs.get(), 0));
            const int size = sqlite3_column_bytes(songs.get(), 0);
            // Only whole 4-byte entries are read. For example, a 10-byte blob gives entries at
            // offsets 0 and 4, and the last 2 bytes are skipped. Each entry is copied in the
            // unit's own byte order.
            for (int at = 0; blob != nullptr && at + 4 <= size; at += 4) {
                u32 entry = 0;
                std::memcpy(&entry, blob + at, sizeof entry);
                highest = std::max(highest, db_get_id_on_device(entry));
            }
        }
        // The reset lets the statement be bound again for the next playlist id, whether or not a
        // row came back.
        sqlite3_reset(songs.get());
    }
    return highest;
}

} // namespace

u32 DbOldSongIds::oldId(const char *relative_path) const {
    if (relative_path == nullptr || lost.empty()) return 0;
    const auto found = lost.find(relative_path);
    return found != lost.end() ? found->second : 0;
}

// The drive's playlists are read first on ddb_con. A second connection on ddb_path with dev_root
// then runs the queries that use the card's tables as ldb. If that connection fails, only the
// playlists' highest id is returned and lost stays empty.
DbOldSongIds db_read_old_song_ids(sqlite3 *ddb_con, const char *ddb_path, const char *dev_root, u32 dev_id) {
    DbOldSongIds ids;
    if (ddb_con == nullptr || dev_id == 0) return ids;
    ids.highest_named = highestInPlaylists(ddb_con);
    const DbOpenCon con(ddb_path, true, dev_root);
    if (con.result() != DBRC_OK) {
        std::printf("DB: the old song ids of the drive cannot be read (%d)\n", con.result());
        return ids;
    }
    // lo and hi are exclusive bounds on the global ids of drive dev_id, as both SQL texts compare
    // with > and <.
    const u64 lo = db_device_id_floor(dev_id), hi = db_device_id_ceiling(dev_id);
    ids.highest_named = std::max(ids.highest_named, highestNamedOnCard(con.get(), lo, hi));
    readLost(con.get(), lo, hi, &ids);
    if (!ids.lost.empty())
        std::printf(
            "DB: %zu songs the card knew on the drive are not in its database; those found again keep "
            "their ids\n",
            ids.lost.size());
    return ids;
}
