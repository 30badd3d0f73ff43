// Browse pages and song positions.
#include "db/browse/db_browse.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Set once by db_browse_page_init. Every fill writes into this one buffer from its first byte, so
// each fill replaces the page that came before.
char *db_lcd_browse_page = nullptr;

namespace {

// Song orders are codes 0..13 in pairs, even for ascending and odd for descending. kSongOrderTerms
// follows this layout, and so do the kKeys pairs that db_get_songid_pos_old indexes with sort_type
// / 2.
constexpr u32 kSongOrders = 14;

// The orders of the song lists; a position found in one is the row the page shows.
constexpr const char *kSongOrderTerms[kSongOrders] = {
    "title COLLATE EURO ASC, artist COLLATE EURO ASC, songid ASC",
    "title COLLATE EURO DESC, artist COLLATE EURO DESC, songid DESC",
    "artist COLLATE EURO ASC, title COLLATE EURO ASC, songid ASC",
    "artist COLLATE EURO DESC, title COLLATE EURO DESC, songid DESC",
    "bpm_tapped ASC, title COLLATE EURO ASC, songid ASC",
    "bpm_tapped DESC, title COLLATE EURO DESC, songid DESC",
    "playtime ASC, title COLLATE EURO ASC, songid ASC",
    "playtime DESC, title COLLATE EURO DESC, songid DESC",
    "album COLLATE EURO ASC, track_num ASC, title COLLATE EURO ASC, songid ASC",
    "album COLLATE EURO DESC, track_num DESC, title COLLATE EURO DESC, songid DESC",
    "genre COLLATE EURO ASC, title COLLATE EURO ASC, songid ASC",
    "genre COLLATE EURO DESC, title COLLATE EURO DESC, songid DESC",
    "comments COLLATE EURO ASC, title COLLATE EURO ASC, songid ASC",
    "comments COLLATE EURO DESC, title COLLATE EURO DESC, songid DESC",
};

// The columns of a song order's page.
const char *songColumns(u32 sort_type) {
    // The album, genre and comments orders show their sort column as the fourth cell. Every other
    // song order shows the tempo, its type and the play time instead.
    switch (sort_type) {
    case DB_SORT_ALBUM:
    case DB_SORT_ALBUM_DESC:
        return "songid AS ListID, title, artist, album";
    case DB_SORT_GENRE:
    case DB_SORT_GENRE_DESC:
        return "songid AS ListID, title, artist, genre";
    case DB_SORT_COMMENTS:
    case DB_SORT_COMMENTS_DESC:
        return "songid AS ListID, title, artist, comments";
    default:
        return "songid AS ListID, title, artist, bpm_tapped, bpm_type, playtime";
    }
}

// The first half lists playlists whose id, shifted right by 22, equals a Devices.id, with that
// device's name. The UNION adds playlist 1, named with the DJ name from Config. The first and
// third %s add the date column to both halves together, so the two halves keep the same column
// count.
constexpr char kPlaylistsSelect[] =
    "SELECT Playlists.id, Playlists.title, Devices.name, Playlists.modified%s FROM Playlists JOIN Devices ON "
    "Playlists.id >> 22 = Devices.id UNION SELECT id, title, (SELECT value FROM Config WHERE id=%u), modified%s FROM "
    "Playlists WHERE id=1 ORDER BY %s LIMIT %u OFFSET %u;";

// The statement of a page, or null for an order without one.
DbSqlText pageQuery(u32 sort_type, u32 limit, u32 sqlOffset) {
    // Song orders 0..13 use the same terms as db_get_songid_pos, so a position found there is the
    // same row on the page.
    if (sort_type < kSongOrders)
        return DbSqlText(sqlite3_mprintf("SELECT %s FROM Songs ORDER BY %s LIMIT %u OFFSET %u;", songColumns(sort_type),
                                         kSongOrderTerms[sort_type], limit, sqlOffset));
    // The low bit picks the direction. Each order handled below must therefore keep its ascending
    // form on an even code and its descending form on an odd one.
    const bool desc = (sort_type & 1) != 0;
    const char *dir = desc ? "DESC" : "ASC";
    switch (sort_type) {
    case DB_SORT_SESSIONS:
    case DB_SORT_SESSIONS_DESC:
        // Session songs (session = 1) are grouped by the device bits of their id and named by that
        // device.
        return DbSqlText(sqlite3_mprintf(
            "SELECT Songs.songid, Songs.title, Devices.name, Songs.playtime FROM Songs JOIN Devices ON Songs.songid >> "
            "22 = Devices.id WHERE session = 1 ORDER BY songid >> 22 %s, title COLLATE EURO %s LIMIT %u OFFSET %u;",
            dir, dir, limit, sqlOffset));
    case DB_SORT_PLISTS_NAME:
    case DB_SORT_PLISTS_NAME_DESC:
    case DB_SORT_PLISTS_DEVICE:
    case DB_SORT_PLISTS_DEVICE_DESC:
    case DB_SORT_PLISTS_DATE:
    case DB_SORT_PLISTS_DATE_DESC: {
        // The chain relies on the playlist codes running name, device, date in pairs. Codes up to
        // NAME_DESC sort by title, codes up to DEVICE_DESC sort by device name, and the rest sort
        // by modified_u32. The id comes last so that ties keep a fixed order.
        const DbSqlText order(
            sort_type <= DB_SORT_PLISTS_NAME_DESC
                ? sqlite3_mprintf("title COLLATE EURO %s, id %s", dir, dir)
            : sort_type <= DB_SORT_PLISTS_DEVICE_DESC
                ? sqlite3_mprintf("name COLLATE EURO %s, title COLLATE EURO %s, id %s", dir, dir, dir)
                : sqlite3_mprintf("modified_u32 %s, title COLLATE EURO %s, id %s", dir, dir, dir));
        // A compound SELECT can only order by its result columns, so the date orders add
        // modified_u32 to both halves of the UNION.
        const char *date = sort_type >= DB_SORT_PLISTS_DATE ? ", Playlists.modified_u32" : "";
        const char *localDate = sort_type >= DB_SORT_PLISTS_DATE ? ", modified_u32" : "";
        // If formatting the terms failed there is no statement; fillFrom then returns
        // DBRC_NOT_ENOUGH_DATA.
        if (!order) return nullptr;
        return DbSqlText(sqlite3_mprintf(kPlaylistsSelect, date, static_cast<unsigned>(SETTING_DJ_NAME), localDate,
                                         order.get(), limit, sqlOffset));
    }
    // RBox rows carry their own id and sort_order before the song's cells.
    case DB_SORT_RBOX:
        return DbSqlText(sqlite3_mprintf("SELECT id, sort_order, title, artist, bpm_tapped, bpm_type, playtime FROM RBox "
                                         "JOIN Songs ON RBox.songid = Songs.songid ORDER BY sort_order ASC LIMIT %u "
                                         "OFFSET %u;",
                                         limit, sqlOffset));
    // An unknown code falls back to the page of order 0, so the page is still filled.
    default:
        return DbSqlText(sqlite3_mprintf("SELECT %s FROM Songs ORDER BY %s LIMIT %u OFFSET %u;", songColumns(0),
                                         kSongOrderTerms[0], limit, sqlOffset));
    }
}

// Uses the steady clock so that the verbose timings are not thrown off by changes to the wall
// clock.
s64 monotonicUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Offsets are 1-based: 0 and 1 both give SQL OFFSET 0, and 5 gives 4.
u32 sqlOffsetOf(u32 offset) {
    return offset > 0 ? offset - 1 : 0;
}

// Runs query on the local database and copies its rows into the page.
dbRtnCode fillFrom(const char *query, u32 sort_type, u32 limit, u32 offset, u32 *rows_copied) {
    // Cleared first so that every early return reports no rows.
    if (rows_copied != nullptr) *rows_copied = 0;
    char *page = db_browse_page_init();
    // The page is made on first use here. Without a query or memory, nothing is read.
    if (query == nullptr || page == nullptr) return DBRC_NOT_ENOUGH_DATA;
    const s64 start = monotonicUs();
    const std::string ldb = db_get_ldb_path();
    const DbListPtr list(db_get_query_list(ldb.c_str(), query));
    if (!list) return DBRC_NOT_ENOUGH_DATA;
    if (verbose)
        printf("DB Util: type %u, RL %p, time: %lu us\n", sort_type, static_cast<const void *>(list.get()),
               static_cast<unsigned long>(monotonicUs() - start));
    // The limit here is the page's byte size, not limit rows. A window larger than the page is cut
    // after its last whole row.
    const u32 copied = db_fill_browse_page(list.get(), page, DB_BROWSE_PAGE_SIZE);
    if (rows_copied != nullptr) *rows_copied = copied;
    if (copied < limit && verbose)
        printf("DB Util: get_song_bucket limit %u but only got %u rows (offset %u)\n", limit, copied, offset);
    // Returns success even for a short or empty page; a short page shows only in the verbose
    // output.
    return DBRC_OK;
}

} // namespace

char *db_browse_page_init() {
    static std::once_flag made;
    // call_once lets threads that arrive at the same time allocate only once. If calloc fails, the
    // page stays null and later calls do not try again.
    std::call_once(made, [] { db_lcd_browse_page = static_cast<char *>(std::calloc(DB_BROWSE_PAGE_SIZE, 1)); });
    return db_lcd_browse_page;
}

u32 db_fill_browse_page(const DbList *list, char *page, std::size_t size) {
    // results is read as rows + 1 rows of cols cells each. Row 0 is skipped, and data row r starts
    // at index r * cols.
    if (list == nullptr || page == nullptr || list->results == nullptr || list->rows <= 0 || list->cols <= 0) return 0;
    std::size_t used = 0;
    u32 rows = 0;
    for (int row = 1; row <= list->rows; ++row) {
        // Each cell needs its length plus a zero byte. For example, "ab", NULL and "c" need 3 + 1
        // + 2 = 6 bytes. The size is measured before copying so that a row never lands half on the
        // page.
        std::size_t need = 0;
        for (int col = 0; col < list->cols; ++col) {
            const char *cell = list->results[static_cast<std::size_t>(row) * list->cols + col];
            need += (cell != nullptr ? std::strlen(cell) : 0) + 1;
        }
        // Comparing against size - used cannot overflow, because used never goes past size.
        if (need > size - used) break;
        for (int col = 0; col < list->cols; ++col) {
            const char *cell = list->results[static_cast<std::size_t>(row) * list->cols + col];
            const std::size_t n = cell != nullptr ? std::strlen(cell) : 0;
            if (n > 0) std::memcpy(page + used, cell, n);
            page[used + n] = '\0';
            used += n + 1;
        }
        ++rows;
    }
    return rows;
}

const char *db_song_order(u32 sort_type) {
    return sort_type < kSongOrders ? kSongOrderTerms[sort_type] : nullptr;
}

dbRtnCode db_get_songid_pos(u32 sort_type, u32 songid, u32 *new_pos) {
    if (new_pos == nullptr) return DBRC_DB_ERROR;
    *new_pos = 1;
    if (songid == 0 || sort_type >= kSongOrders) return DBRC_NOT_ENOUGH_DATA;
    const s64 start = monotonicUs();
    const DbSqlText query(sqlite3_mprintf("SELECT songid FROM Songs ORDER BY %s;", kSongOrderTerms[sort_type]));
    const std::string ldb = db_get_ldb_path();
    sqlite3 *con = nullptr;
    // If formatting the statement failed, no connection is opened and the result is
    // DBRC_MEM_ERROR.
    dbRtnCode result = query ? db_open_connection(ldb.c_str(), &con) : DBRC_MEM_ERROR;
    u32 position = 0;
    if (result == DBRC_OK) {
        sqlite3_stmt *raw = nullptr;
        int rc = db_wrap_sqlite3_prepare_v2(con, query.get(), -1, &raw, nullptr);
        const DbStmt stmt(raw);
        // Stays DBRC_NOT_ENOUGH_DATA unless the song is found.
        result = DBRC_NOT_ENOUGH_DATA;
        // A good prepare becomes SQLITE_ROW so the loop's first test passes. A failed prepare
        // keeps its code, skips the loop and is turned into a result below.
        if (rc == SQLITE_OK) rc = SQLITE_ROW;
        // Steps through the rows in list order, counting from 1 until the id matches. A song in
        // third place stops the walk with position 3, so the work grows with the song's place.
        while (rc == SQLITE_ROW && (rc = sqlite3_step(raw)) == SQLITE_ROW) {
            ++position;
            if (static_cast<u64>(sqlite3_column_int64(raw, 0)) == songid) {
                *new_pos = position;
                result = DBRC_OK;
                break;
            }
        }
        // SQLITE_DONE means the end was reached without a match, which keeps DBRC_NOT_ENOUGH_DATA.
        // Any other error code from prepare or step goes to db_interpret_sqlite_rc.
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
            result = db_interpret_sqlite_rc(rc, con, query.get(), nullptr);
        db_close_connection(con);
    }
    if (verbose)
        printf("DB Util: songid %u, pos %u in sort %u, time: %lu us (rc %d)\n", songid, *new_pos, sort_type,
               static_cast<unsigned long>(monotonicUs() - start), result);
    return result;
}

dbRtnCode db_get_songid_pos_old(u32 sort_type, u32 songid, u32 *new_pos) {
    // The keys of each pair of orders, the song id last.
    static constexpr const char *kKeys[kSongOrders / 2][2] = {
        {"t2.title, t2.artist, t2.songid", "t1.title, t1.artist, t1.songid"},
        {"t2.artist, t2.title, t2.songid", "t1.artist, t1.title, t1.songid"},
        {"t2.bpm_tapped, t2.title, t2.songid", "t1.bpm_tapped, t1.title, t1.songid"},
        {"t2.playtime, t2.title, t2.songid", "t1.playtime, t1.title, t1.songid"},
        {"t2.album, t2.track_num, t2.title, t2.songid", "t1.album, t1.track_num, t1.title, t1.songid"},
        {"t2.genre, t2.title, t2.songid", "t1.genre, t1.title, t1.songid"},
        {"t2.comments, t2.title, t2.songid", "t1.comments, t1.title, t1.songid"},
    };
    if (new_pos == nullptr) return DBRC_DB_ERROR;
    if (songid == 0 || sort_type >= kSongOrders) return DBRC_NOT_ENOUGH_DATA;
    // sort_type / 2 picks the pair of keys, so orders 2 and 3 both use the artist keys.
    const auto &keys = kKeys[sort_type / 2];
    // Compares the keys as a row value. In ascending orders it counts the songs whose keys are at
    // or before the target's, the song itself included, which makes the count its 1-based
    // position. Descending orders use >= instead.
    const DbSqlText query(sqlite3_mprintf("SELECT (SELECT COUNT(*) FROM Songs AS t2 WHERE (%s) %s (%s)) AS row_num FROM "
                                          "Songs AS t1 WHERE songid=%u;",
                                          keys[0], (sort_type & 1) != 0 ? ">=" : "<=", keys[1], songid));
    if (!query) return DBRC_MEM_ERROR;
    u32 position = 0;
    const std::string ldb = db_get_ldb_path();
    const dbRtnCode result = db_read_u32(ldb.c_str(), query.get(), &position);
    if (result == DBRC_NOT_ENOUGH_DATA && verbose) printf("DB Util: songid_pos unexpected cols/rows: %d %d\n", 0, 0);
    // A count of 0 leaves *new_pos as it was.
    if (result == DBRC_OK && position > 0) *new_pos = position;
    return result;
}

dbRtnCode db_get_song_bucket(u32 sort_type, u32 limit, u32 offset, u32 *rows_copied) {
    const DbSqlText query = pageQuery(sort_type, limit, sqlOffsetOf(offset));
    return fillFrom(query.get(), sort_type, limit, offset, rows_copied);
}

dbRtnCode db_get_plist_songs_bucket(u32 sort_type, u32 limit, u32 offset, const char *plist_id, u32 *rows_copied) {
    if (rows_copied != nullptr) *rows_copied = 0;
    if (plist_id == nullptr || (sort_type != DB_SORT_PLIST_SONGS && sort_type != DB_SORT_PLIST_SONGS_DESC))
        return DBRC_NOT_ENOUGH_DATA;
    u32 id = 0;
    const char *end = plist_id + std::strlen(plist_id);
    const auto parsed = std::from_chars(plist_id, end, id);
    // The whole text must be decimal: "12" gives 12, while "", "12a" or "-3" give
    // DBRC_NOT_ENOUGH_DATA.
    if (parsed.ec != std::errc() || parsed.ptr != end) return DBRC_NOT_ENOUGH_DATA;
    const DbSqlText query(sqlite3_mprintf(
        "SELECT Songs.songid, ListSongs.song_order, Songs. title, artist, bpm_tapped, bpm_type, playtime FROM Songs JOIN "
        "ListSongs ON Songs.songid = ListSongs.songid WHERE ListSongs.plistid = %u ORDER BY ListSongs.song_order %s "
        "LIMIT %u OFFSET %u;",
        id, sort_type == DB_SORT_PLIST_SONGS ? "ASC" : "DESC", limit, sqlOffsetOf(offset)));
    return fillFrom(query.get(), sort_type, limit, offset, rows_copied);
}
