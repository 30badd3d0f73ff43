// Drive and song paths from the slot cache and the local Devices table.
#include "db/drives/db_drive_paths.h"

#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_records.h"
#include "db/drives/db_root_cache.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// An empty string becomes null rather than an allocated empty string, so callers get one value for
// "nothing found".
char *heapCopy(const std::string &text) {
    return text.empty() ? nullptr : db_alloc_rec_string(text.c_str());
}

// A column of the drive's Devices row; empty when there is none or it is empty.
std::string deviceColumn(u32 dev_id, const char *column, sqlite3 *ldb_con) {
    // The column goes in through %s unquoted, so only the fixed column names used below belong
    // there. A failed sqlite3_mprintf yields an empty result.
    const DbSqlText query(sqlite3_mprintf("SELECT %s FROM Devices WHERE id=%u;", column, dev_id));
    if (!query) return {};
    const std::string ldb = db_get_ldb_path();
    const DbText text(db_read_and_alloc_string(ldb.c_str(), query.get(), ldb_con));
    return text ? std::string(text.get()) : std::string();
}

// Asks the slot cache first and reads the Devices row only when the cached value is empty.
// deviceRoot does the same for dev_root but never passes a caller's connection.
std::string rootFolder(u32 dev_id, sqlite3 *ldb_con) {
    std::string folder = db_get_cached_root_folder(dev_id);
    return folder.empty() ? deviceColumn(dev_id, "root_folder", ldb_con) : folder;
}

std::string deviceRoot(u32 dev_id) {
    std::string root = db_get_cached_device_root(dev_id);
    return root.empty() ? deviceColumn(dev_id, "dev_root", nullptr) : root;
}

} // namespace

char *db_get_ddb_path(u32 dev_id, sqlite3 *ldb_con) {
    const std::string folder = rootFolder(dev_id, ldb_con);
    return folder.empty() ? nullptr : db_alloc_ddb_path(folder.c_str());
}

char *db_get_ddb_path_from_songid(u32 song_id) {
    // A song whose drive-local id is 0 gets no path, before its drive is even looked up.
    if (db_get_id_on_device(song_id) == 0) return nullptr;
    return db_get_ddb_path(db_get_device_id(song_id), nullptr);
}

char *db_alloc_dev_root(u32 dev_id) {
    return heapCopy(deviceRoot(dev_id));
}

char *db_alloc_root_folder(u32 dev_id, sqlite3 *ldb_con) {
    return heapCopy(rootFolder(dev_id, ldb_con));
}

// The Songs.file_path read goes into a 4096-byte buffer and is appended to the mount point with no
// separator added, so a stored path beginning with "/" joins cleanly. An empty mount point or a
// failed read gives null.
char *db_alloc_abs_song_path(u32 song_id) {
    const std::string root = deviceRoot(db_get_device_id(song_id));
    if (root.empty()) return nullptr;
    const DbSqlText query(sqlite3_mprintf("SELECT file_path FROM Songs WHERE songid=%u;", song_id));
    if (!query) return nullptr;
    const std::string ldb = db_get_ldb_path();
    char file[4096];
    if (db_read_string(ldb.c_str(), query.get(), file, sizeof file) != DBRC_OK) return nullptr;
    return heapCopy(root + file);
}

// Both buffers are emptied on entry and again on each failure, so a nonzero result never leaves a
// partial path behind.
dbRtnCode db_alloc_abs_song_path2(u32 song_id, char *folder, std::size_t root_size, char *abs_path,
                                  std::size_t path_size) {
    if (folder == nullptr || abs_path == nullptr || root_size == 0 || path_size == 0) return DBRC_DB_ERROR;
    folder[0] = '\0';
    abs_path[0] = '\0';
    const std::string ldb = db_get_ldb_path();
    const DbSqlText rootQuery(
        sqlite3_mprintf("SELECT dev_root FROM Devices WHERE id=%u;", db_get_device_id(song_id)));
    const DbSqlText fileQuery(sqlite3_mprintf("SELECT file_path FROM Songs WHERE songid=%u;", song_id));
    if (!rootQuery || !fileQuery) return DBRC_MEM_ERROR;
    dbRtnCode result = db_read_string(ldb.c_str(), rootQuery.get(), folder, root_size);
    if (result != DBRC_OK) {
        folder[0] = '\0';
        return result;
    }
    // The file path is read into the tail of abs_path, so that only the joint has to fit.
    const std::size_t rootLength = std::strlen(folder);
    // For example, with path_size 64 and a 10-character root, the file path may use the last 54
    // bytes, terminator included. A root of 64 characters or more fails as too much data without
    // reading the file path.
    result = rootLength < path_size
                 ? db_read_string(ldb.c_str(), fileQuery.get(), abs_path + rootLength, path_size - rootLength)
                 : DBRC_TOO_MUCH_DATA;
    if (result != DBRC_OK) {
        folder[0] = '\0';
        abs_path[0] = '\0';
        return result;
    }
    // The root is copied in last, over exactly the first rootLength bytes, so the file path and
    // its terminator stay in place.
    std::memcpy(abs_path, folder, rootLength);
    return DBRC_OK;
}

// Only the file tail is checked, so a path that is just the tail looks up dev_root=''. The drive's
// name comes back as a new allocation, or null.
char *db_get_name_from_ddb_path(const char *ddb_path) {
    if (ddb_path == nullptr) return nullptr;
    const std::string tail = std::string("/") + DB_DDB_FOLDER + "/" + DB_DDB_FILE;
    const std::string_view path(ddb_path);
    if (!path.ends_with(tail)) return nullptr;
    const std::string root(path.substr(0, path.size() - tail.size()));
    const DbSqlText query(sqlite3_mprintf("SELECT name FROM Devices WHERE dev_root='%q';", root.c_str()));
    if (!query) return nullptr;
    const std::string ldb = db_get_ldb_path();
    return db_read_and_alloc_string(ldb.c_str(), query.get(), nullptr);
}
