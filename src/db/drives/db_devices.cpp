// Drive rows of the local and the drive databases.
#include "db/drives/db_devices.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <string>

namespace {

// Treats null and an empty string alike, so an empty key falls through to the next way of finding
// the drive instead of matching rows whose column is empty.
bool isSet(const char *text) {
    return text != nullptr && *text != '\0';
}

// The look-up statement of a drive: by id string, else name, else root.
DbSqlText lookUpQuery(const char *table, const char *dev_root, const char *dev_id_str, const char *dev_name_str) {
    // The %q conversion doubles any single quote, so a name such as DJ's Stick stays one quoted
    // literal. The table name goes in through %s unquoted, so only the fixed names passed below
    // belong there. With all three keys unset, the root look-up runs on an empty string.
    if (isSet(dev_id_str)) return DbSqlText(sqlite3_mprintf("SELECT id FROM %s WHERE dev_id_str='%q';", table, dev_id_str));
    if (isSet(dev_name_str)) return DbSqlText(sqlite3_mprintf("SELECT id FROM %s WHERE name='%q';", table, dev_name_str));
    return DbSqlText(
        sqlite3_mprintf("SELECT id FROM %s WHERE root_folder='%q';", table, dev_root != nullptr ? dev_root : ""));
}

// Several rows (DBRC_TOO_MUCH_DATA) still yield the id read. Any other failure gives 0, and so
// does a null query left by a failed sqlite3_mprintf. This makes 0 mean "not found".
u32 readId(const char *db_path, const char *query) {
    if (db_path == nullptr || query == nullptr) return 0;
    u32 id = 0;
    const dbRtnCode result = db_read_u32(db_path, query, &id);
    return result == DBRC_OK || result == DBRC_TOO_MUCH_DATA ? id : 0;
}

const char *columnText(sqlite3_stmt *stmt, int column) {
    return reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
}

// A null query, which a failed sqlite3_mprintf leaves, is reported as a memory error before the
// local database path is built.
dbRtnCode runLocal(const char *query, const char *dev_root, bool fast_write) {
    if (query == nullptr) return DBRC_MEM_ERROR;
    const std::string ldb = db_get_ldb_path();
    return db_run_query(ldb.c_str(), query, dev_root, fast_write);
}

} // namespace

u32 db_get_ldb_dev_id(const char *dev_root, const char *dev_id_str, const char *dev_name_str) {
    const DbSqlText query = lookUpQuery("Devices", dev_root, dev_id_str, dev_name_str);
    const std::string ldb = db_get_ldb_path();
    return readId(ldb.c_str(), query.get());
}

u32 db_get_ddb_dev_id(const char *ddb_path, const char *dev_id_str, const char *dev_name_str) {
    const DbSqlText query = lookUpQuery("Device", nullptr, dev_id_str, dev_name_str);
    return readId(ddb_path, query.get());
}

// Opens its own connection to the local database and closes it on every path. The statement holder
// lives inside the if block, so it is gone before db_close_connection runs.
DbDevRec *db_get_ldb_dev_rec(u32 dev_id) {
    const std::string ldb = db_get_ldb_path();
    sqlite3 *con = nullptr;
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return nullptr;
    DbDevRec *rec = nullptr;
    sqlite3_stmt *raw = nullptr;
    const char *query = "SELECT dev_root, root_folder, name, format, dev_id_str, status FROM Devices WHERE id=?1;";
    if (db_wrap_sqlite3_prepare_v2(con, query, -1, &raw, nullptr) == SQLITE_OK) {
        const DbStmt stmt(raw);
        // Bound as a 64-bit integer, so an id above 2^31 keeps its value instead of turning
        // negative through int.
        sqlite3_bind_int64(raw, 1, dev_id);
        // Only the first matching row is used. The record is allocated only once a row exists, so
        // a missing drive returns null with nothing allocated.
        if (sqlite3_step(raw) == SQLITE_ROW && (rec = db_alloc_dev_rec()) != nullptr) {
            rec->deviceID = dev_id;
            rec->device_root = db_alloc_rec_string(columnText(raw, 0));
            rec->root_folder = db_alloc_rec_string(columnText(raw, 1));
            rec->name = db_alloc_rec_string(columnText(raw, 2));
            rec->fileFormat = static_cast<u8>(sqlite3_column_int(raw, 3));
            rec->dev_id_str = db_alloc_rec_string(columnText(raw, 4));
            rec->status = static_cast<u8>(sqlite3_column_int(raw, 5));
            // A NULL string column, or a failed copy, hands the whole record to db_free_dev_rec,
            // and rec takes what that returns.
            if (rec->device_root == nullptr || rec->root_folder == nullptr || rec->name == nullptr ||
                rec->dev_id_str == nullptr)
                rec = db_free_dev_rec(rec);
        }
    }
    db_close_connection(con);
    return rec;
}

// With an id string given, dev_id is ignored. Both status (%d) and dev_id (%u) are numbers, so
// neither needs quoting.
dbRtnCode db_set_dev_status(u32 dev_id, const char *dev_id_str, int status) {
    const DbSqlText query(isSet(dev_id_str)
                              ? sqlite3_mprintf("UPDATE Devices SET status=%d WHERE dev_id_str='%q';", status, dev_id_str)
                              : sqlite3_mprintf("UPDATE Devices SET status=%d WHERE id=%u;", status, dev_id));
    return runLocal(query.get(), nullptr, true);
}

// Reuses the id reader on the status column and cuts the u32 to a signed byte, so a stored 255
// comes back as -1. A missing row or failed read gives 0, which looks the same as a stored status
// 0.
s8 db_get_dev_status(u32 dev_id) {
    const DbSqlText query(sqlite3_mprintf("SELECT status FROM Devices WHERE id=%u;", dev_id));
    const std::string ldb = db_get_ldb_path();
    return static_cast<s8>(readId(ldb.c_str(), query.get()));
}

dbRtnCode db_delete_ldb_dev_rec(u32 dev_id) {
    const DbSqlText query(sqlite3_mprintf("DELETE FROM Devices WHERE id=%u;", dev_id));
    return runLocal(query.get(), nullptr, false);
}

// One single-row query per status. A hit shows up as readId returning the very status searched
// for. Since both statuses are nonzero, the 0 of "no row" is never taken for a hit.
bool db_is_scanning_any_device() {
    const std::string ldb = db_get_ldb_path();
    for (const int status : {DB_DS_SETTING_UP_DB, DB_DS_LOADING_DB}) {
        const DbSqlText query(sqlite3_mprintf("SELECT status FROM Devices WHERE status=%d LIMIT 1;", status));
        if (readId(ldb.c_str(), query.get()) == static_cast<u32>(status)) return true;
    }
    return false;
}

// Any nonzero to_analyse is stored as 1. The drive's mount point goes to runLocal as its dev_root
// argument. The line on failure is printed only when verbose is set.
int db_set_analysis_state(const DbDevRec *dr, u32 to_analyse) {
    if (dr == nullptr) return -1;
    const DbSqlText query(
        sqlite3_mprintf("UPDATE Devices SET do_analysis=%u WHERE id=%u;", to_analyse != 0 ? 1u : 0u, dr->deviceID));
    const dbRtnCode result = runLocal(query.get(), dr->device_root, true);
    if (result != DBRC_OK && verbose) printf("DB: Failed to update LDB_DT analysis state.\n");
    return result;
}

// Maps the global song id to its drive id first. An unknown drive or a failed read yields 0 and so
// false.
bool db_get_analysis_state(u32 song_id) {
    const DbSqlText query(
        sqlite3_mprintf("SELECT do_analysis FROM Devices WHERE id=%u;", db_get_device_id(song_id)));
    const std::string ldb = db_get_ldb_path();
    return readId(ldb.c_str(), query.get()) != 0;
}
