// The bad-song, drive and video lists, and the copy of a list or search into the browse page.
#include "db/browse/db_search.h"

#include "db/browse/db_browse.h"
#include "db/connect/db_connection.h"
#include "db/drives/db_drive_paths.h"
#include "db/drives/db_free_space.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_records.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

// The drive id must be a whole decimal u32 other than 0. For example, "3" is drive 3, while "",
// "3a", "-1" and "0" give null.
DbList *db_get_bad_list_result(const char *drive_id) {
    if (drive_id == nullptr) return nullptr;
    u32 drive = 0;
    const char *end = drive_id + std::strlen(drive_id);
    const auto parsed = std::from_chars(drive_id, end, drive);
    if (parsed.ec != std::errc() || parsed.ptr != end || drive == 0) return nullptr;
    const DbText ddb(db_get_ddb_path(drive, nullptr));
    if (!ddb) return nullptr;
    // When sqlite3_mprintf cannot allocate it gives null, and then no list is returned; the LIMIT
    // caps the list at DB_SEARCH_MAX_ROWS rows.
    const DbSqlText sql(
        sqlite3_mprintf("SELECT Songs.songid, Songs.title, Songs.artist, Songs.error_text FROM Songs "
                        "WHERE is_bad = 1 ORDER BY songid ASC, title COLLATE EURO ASC LIMIT %u;",
                        DB_SEARCH_MAX_ROWS));
    return sql ? db_get_query_list(ddb.get(), sql.get()) : nullptr;
}

DbList *db_get_device_list_result() {
    const std::string ldb = db_get_ldb_path();
    sqlite3 *con = nullptr;
    // One connection serves both the percentage refresh and the final query, and it is closed only
    // after the list has been read.
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return nullptr;
    u32 count = 0;
    // A failed count leaves count at 0 and skips the refresh. Otherwise ids are walked from the
    // count down to 1, so only rows whose ids fall in that range are refreshed.
    db_read_u32_on_con(con, "SELECT COUNT(*) FROM Devices;", &count);
    for (u32 id = count; id >= 1; --id) {
        const DbSqlText query(sqlite3_mprintf("SELECT status FROM Devices WHERE id= %u;", id));
        u32 status = 0;
        // A row that cannot be read, or whose status is 0, keeps its stored percent_free.
        if (db_read_u32_on_con(con, query.get(), &status) != DBRC_OK || status == 0) continue;
        const u32 percent = db_get_free_percentage(id);
        if (verbose) std::printf("DB: Percent free updated value is: %u\n", percent);
        const s64 params[2] = {percent, id};
        sqlite3_stmt *raw = nullptr;
        db_int_stmt_query(con, "UPDATE Devices SET percent_free = ?1 WHERE id = ?2;", 2, params, &raw);
        // Releases the update's statement each round; sqlite3_finalize on a null statement does
        // nothing.
        sqlite3_finalize(raw);
    }
    // Only devices at DB_DS_SETTING_UP_DB status or above that are not demo devices are listed,
    // and they carry the percentages just stored.
    const DbSqlText sql(
        sqlite3_mprintf("SELECT Devices.id, Devices.name, Devices.percent_free FROM Devices WHERE "
                        "status >= %u  AND is_demo_device = 0  ORDER BY id ASC  LIMIT %u;",
                        DB_DS_SETTING_UP_DB, DB_SEARCH_MAX_ROWS));
    DbList *list = sql ? db_get_query_list_on_connection(con, sql.get()) : nullptr;
    db_close_connection(con);
    return list;
}

DbList *db_get_video_list_result(bool ascending) {
    const std::string ldb = db_get_ldb_path();
    const DbSqlText sql(
        sqlite3_mprintf("SELECT id, file_path FROM Videos ORDER BY file_path COLLATE EURO %q LIMIT %u;",
                        ascending ? "ASC" : "DESC", DB_SEARCH_MAX_ROWS));
    return sql ? db_get_query_list(ldb.c_str(), sql.get()) : nullptr;
}

namespace {

// The special lists and the tag search, as lists to copy into the page.
DbList *searchList(u32 sort_type, const char *text) {
    // Any other sort type gives null. The tag search needs its text, while the bad list checks its
    // own argument.
    switch (sort_type) {
    case DB_SORT_BAD_LIST:
        return db_get_bad_list_result(text);
    case DB_SORT_DEVICE_LIST:
        return db_get_device_list_result();
    case DB_SORT_VIDEO_LIST:
        return db_get_video_list_result(true);
    case DB_SEARCH_TAG:
        return text != nullptr ? db_get_search_tag_sort(text) : nullptr;
    default:
        return nullptr;
    }
}

// The title, tempo and play-time searches go straight into the page: their lists are the largest
// and only ever copied there.
bool fillsPageItself(u32 sort_type) {
    return sort_type == DB_SEARCH_TITLE || sort_type == DB_SEARCH_BPM || sort_type == DB_SEARCH_DURATION;
}

void reportTime(u32 sort_type, const void *result, std::chrono::steady_clock::time_point started) {
    if (!verbose) return;
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count();
    // The printed pointer is the page, the list or null, which shows whether the search produced a
    // result.
    std::printf("DB Util: search %d, RL %p, time: %lu us\n", static_cast<int>(sort_type), result,
                static_cast<unsigned long>(us));
}

} // namespace

dbRtnCode db_get_search_bucket(u32 sort_type, u32 *size, const char *search_string) {
    const auto started = std::chrono::steady_clock::now();
    // These searches write rows straight into the page. *size gets the rows reported even when the
    // fill fails, and a null page or search string gives DBRC_NOT_ENOUGH_DATA with 0 rows.
    if (fillsPageItself(sort_type)) {
        char *page = db_browse_page_init();
        u32 rows = 0;
        const bool filled = page != nullptr && search_string != nullptr &&
                            db_fill_search_page(sort_type, search_string, page, DB_BROWSE_PAGE_SIZE, &rows);
        reportTime(sort_type, filled ? page : nullptr, started);
        if (size != nullptr) *size = rows;
        return filled ? DBRC_OK : DBRC_NOT_ENOUGH_DATA;
    }
    DbList *list = searchList(sort_type, search_string);
    // The time reported here covers building the list only, not the copy into the page.
    reportTime(sort_type, list, started);
    char *page = db_browse_page_init();
    // The list is freed on every path once the page is handled; db_free_list is also called when
    // the search gave no list.
    if (list == nullptr || page == nullptr) {
        db_free_list(list);
        if (size != nullptr) *size = 0;
        return DBRC_NOT_ENOUGH_DATA;
    }
    // *size is the row count that db_fill_browse_page reports for the page.
    const u32 rows = db_fill_browse_page(list, page, DB_BROWSE_PAGE_SIZE);
    db_free_list(list);
    if (size != nullptr) *size = rows;
    return DBRC_OK;
}
