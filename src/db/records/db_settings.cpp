// Settings, the DJ name, the theme and the drives' free space.
#include "db/records/db_settings.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_free_space.h"
#include "db/connect/db_handles.h"
#include "db/connect/db_ldb_memory.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "sys/msg/msgvocab.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string ldbPath() {
    return db_get_ldb_path();
}

// The longest prefix of name of at most max bytes that ends on a UTF-8 character boundary.
std::size_t utf8Cut(const char *name, std::size_t max) {
    // A name already within max bytes is kept whole.
    std::size_t n = std::strlen(name);
    if (n <= max) return n;
    n = max;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Each call opens its own connection to the local database and closes it before returning the
// list. The result is null when the open fails.
DbList *deviceList(const char *query) {
    const std::string ldb = ldbPath();
    sqlite3 *con = nullptr;
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return nullptr;
    DbList *list = db_get_query_list_on_connection(con, query);
    db_close_connection(con);
    return list;
}

} // namespace

u32 db_get_setting(u32 code) {
    const DbSqlText query(sqlite3_mprintf("SELECT value FROM Config WHERE id=%u;", code));
    // sqlite3_mprintf gives null when memory is out; the setting then reads as unread rather than
    // as 0.
    if (!query) return DB_SETTING_UNREAD;
    u32 value = 0;
    const std::string ldb = ldbPath();
    const dbRtnCode result = db_read_u32(ldb.c_str(), query.get(), &value);
    // A read reporting too much data still yields the value it read; any other failure, such as no
    // row, reads as DB_SETTING_UNREAD.
    return result == DBRC_OK || result == DBRC_TOO_MUCH_DATA ? value : DB_SETTING_UNREAD;
}

namespace {

// db_save_setting's one statement. Returns: its result.
int saveSetting(u16 code, s32 value) {
    const std::string ldb = ldbPath();
    sqlite3 *con = nullptr;
    const dbRtnCode opened = db_open_connection(ldb.c_str(), &con);
    if (opened != DBRC_OK) return opened;
    int result = DBRC_OK;
    sqlite3_stmt *raw = nullptr;
    // inRange stays false when the limits query cannot be prepared or finds no row, so an unknown
    // code is rejected just like an out-of-range value.
    bool inRange = false;
    if (db_wrap_sqlite3_prepare_v2(con, "SELECT maxValue, minValue FROM Config WHERE id=?1;", -1, &raw, nullptr) ==
        SQLITE_OK) {
        const DbStmt limits(raw);
        sqlite3_bind_int(raw, 1, code);
        // The value is compared in 64 bits against the row's own limits. With minimum 0 and
        // maximum 10, a value of 11 fails and nothing is stored.
        if (sqlite3_step(raw) == SQLITE_ROW)
            inRange = value <= sqlite3_column_int64(raw, 0) && value >= sqlite3_column_int64(raw, 1);
    }
    if (!inRange) {
        // result stays DBRC_OK on this path, so a rejected value is reported only by the printed
        // line.
        printf("DB: Error - Attempt to set setting %i to invalid value %i\n", code, value);
    } else if (db_wrap_sqlite3_prepare_v2(con, "UPDATE Config SET value=?2 WHERE id=?1;", -1, &raw, nullptr) ==
               SQLITE_OK) {
        const DbStmt update(raw);
        sqlite3_bind_int(raw, 1, code);
        sqlite3_bind_int(raw, 2, value);
        const int rc = sqlite3_step(raw);
        if (rc != SQLITE_DONE) printf("DB: Error - Setting was not saved sql_rc = %i\n", rc);
        // The result is the mapping of the step's own code, whether the step succeeded or not.
        result = db_interpret_sqlite_rc(rc, con, "UPDATE Config SET value=?2 WHERE id=?1;", nullptr);
    } else {
        // When the update cannot be prepared, the connection's current error code is mapped
        // instead.
        result = db_interpret_sqlite_rc(sqlite3_errcode(con), con, "UPDATE Config", nullptr);
    }
    // Every path that opened the connection reaches this close.
    db_close_connection(con);
    return result;
}

} // namespace

int db_save_setting(u16 code, s32 value) {
    // code and value are captured by copy, so the lambda holds its own values whenever
    // db_ldb_redo_on_copy calls it.
    return db_ldb_redo_on_copy([code, value] { return saveSetting(code, value); });
}

dbRtnCode db_get_dj_name(char *buffer) {
    // A null buffer is a no-op and still reports success.
    if (buffer == nullptr) return DBRC_OK;
    const DbSqlText query(sqlite3_mprintf("SELECT value FROM Config WHERE id=%u;", static_cast<unsigned>(SETTING_DJ_NAME)));
    const std::string ldb = ldbPath();
    // The buffer is emptied before the read, so it holds "" whenever the read does not fill it.
    buffer[0] = '\0';
    if (query) db_read_string(ldb.c_str(), query.get(), buffer, DB_DJ_NAME_SIZE);
    return DBRC_OK;
}

dbRtnCode db_set_dj_name(const char *name) {
    if (name == nullptr) return DBRC_DB_ERROR;
    const std::string cut(name, utf8Cut(name, DB_DJ_NAME_SIZE - 1));
    // %q doubles single quotes, so a name such as O'Neil is stored as typed instead of ending the
    // SQL string early.
    const DbSqlText query(sqlite3_mprintf("UPDATE Config SET value='%q' WHERE id=%u;", cut.c_str(),
                                          static_cast<unsigned>(SETTING_DJ_NAME)));
    if (!query) return DBRC_MEM_ERROR;
    const std::string ldb = ldbPath();
    return db_run_query(ldb.c_str(), query.get(), nullptr, false);
}

char *db_get_theme_path() {
    // The join picks the Themes row whose id equals the current-theme setting's value; LIMIT 1
    // keeps only the first match.
    const DbSqlText query(sqlite3_mprintf(
        "SELECT Themes.path FROM Themes JOIN Config ON Themes.id=Config.value WHERE Config.id=%u LIMIT 1;",
        static_cast<unsigned>(SETTING_CURRENT_THEME)));
    if (!query) return nullptr;
    const std::string ldb = ldbPath();
    sqlite3 *con = nullptr;
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return nullptr;
    char *path = db_read_and_alloc_string(ldb.c_str(), query.get(), con);
    db_close_connection(con);
    return path;
}

DbList *db_get_theme_list() {
    return nullptr;
}

u32 db_get_active_dev_count(u32 include_demo) {
    // Both queries count drives whose status is not 0; only the second also leaves out demo
    // drives.
    const char *query = include_demo != 0
                            ? "SELECT COUNT(*) FROM Devices WHERE status!= 0;"
                            : "SELECT COUNT(*) FROM Devices WHERE status != 0  AND is_demo_device = 0 ";
    u32 count = 0;
    const std::string ldb = ldbPath();
    const dbRtnCode result = db_read_u32(ldb.c_str(), query, &count);
    // A failed read counts as no active drives.
    return result == DBRC_OK ? count : 0;
}

dbRtnCode db_update_free_space(u32 dev_id) {
    const std::string ldb = ldbPath();
    const DbSqlText statusQuery(sqlite3_mprintf("SELECT status FROM Devices WHERE id= %u;", dev_id));
    u32 status = 0;
    // A query text that could not be built is reported as a memory error without touching the
    // database.
    const dbRtnCode read = statusQuery ? db_read_u32(ldb.c_str(), statusQuery.get(), &status) : DBRC_MEM_ERROR;
    if (read != DBRC_OK) return read;
    // Status 0 is DB_DS_NOT_CONNECTED: no space is measured for a drive that is not mounted.
    if (status == 0) return DBRC_NOT_ENOUGH_DATA;
    const u32 mbytes = db_get_free_space_mbytes(dev_id);
    const u32 minutes = db_get_free_time(dev_id);
    const u32 percent = db_get_free_percentage(dev_id);
    sqlite3 *con = nullptr;
    const dbRtnCode opened = db_open_connection(ldb.c_str(), &con);
    if (opened != DBRC_OK) return opened;
    const char *update = "UPDATE Devices SET percent_free = ?1, time_free = ?2, space_free = ?3 WHERE id = ?4;";
    sqlite3_stmt *raw = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(con, update, -1, &raw, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(raw, 1, percent);
        sqlite3_bind_int64(raw, 2, minutes);
        sqlite3_bind_int64(raw, 3, mbytes);
        sqlite3_bind_int64(raw, 4, dev_id);
        // The step's code is not checked directly, because sqlite3_finalize returns the error of a
        // failed step. rc therefore still reports a failed update.
        sqlite3_step(raw);
        rc = sqlite3_finalize(raw);
    }
    // When the prepare failed, rc is the prepare's code and nothing was written.
    const dbRtnCode result = db_interpret_sqlite_rc(rc, con, update, nullptr);
    db_close_connection(con);
    return result;
}

void db_update_devices_free_space() {
    const std::string ldb = ldbPath();
    const DbListPtr list(db_get_query_list(ldb.c_str(), "SELECT id FROM Devices WHERE status != 0;"));
    if (!list) return;
    std::vector<u32> ids;
    // List rows are numbered from 1, and cells arrive as decimal text; a null cell is skipped.
    for (int row = 1; row <= list->rows; ++row) {
        const char *cell = db_list_result(list.get(), row, 1);
        if (cell != nullptr) ids.push_back(static_cast<u32>(std::strtoul(cell, nullptr, 10)));
    }
    // Each update opens its own connection, and its result is ignored, so one failing drive does
    // not stop the others.
    for (const u32 id : ids) db_update_free_space(id);
}

DbList *db_get_dev_list_with_space() {
    // Ordered by name, while the other two lists order by id; all are capped at 10 drives.
    return deviceList("SELECT id AS ListID, name AS ListSort, space_free FROM Devices WHERE status != 0  AND "
                      "is_demo_device = 0  ORDER BY ListSort ASC LIMIT 10;");
}

DbList *db_get_dev_list_with_time() {
    return deviceList("SELECT id AS ListID, name AS ListSort, time_free FROM Devices WHERE status != 0  AND "
                      "is_demo_device = 0  ORDER BY ListID ASC LIMIT 10;");
}

DbList *db_get_dev_list(DbList *list, const void *include_unconnected) {
    (void)list;
    (void)include_unconnected;
    // Both arguments are ignored; the query is the same as the time list's apart from the third
    // column.
    return deviceList("SELECT id AS ListID, name AS ListSort, status FROM Devices WHERE status != 0  AND "
                      "is_demo_device = 0  ORDER BY ListID ASC LIMIT 10;");
}
