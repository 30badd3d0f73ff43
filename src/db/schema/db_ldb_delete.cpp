// Deleting the local database whole.
#include "db/connect/db_connection.h"
#include "db/connect/db_fs.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"

dbRtnCode db_delete_ldb() {
    const std::string path = db_get_ldb_path();
    sqlite3 *con = nullptr;
    dbRtnCode result = db_open_connection(path.c_str(), &con);
    if (result == DBRC_OK) {
        // Tables first, so that a file that cannot be deleted holds no library any more.
        static constexpr const char *kDrops[] = {
            "DROP TABLE IF EXISTS Devices;",  "DROP TABLE IF EXISTS Songs;",    "DROP TABLE IF EXISTS SongSearch;",
            "DROP TABLE IF EXISTS Videos;",   "DROP TABLE IF EXISTS Playlists;", "DROP TABLE IF EXISTS ListSongs;",
            "DROP TABLE IF EXISTS RBox;",     "DROP TABLE IF EXISTS Config;",    "DROP TABLE IF EXISTS Themes;",
        };
        for (const char *drop : kDrops) {
            const dbRtnCode dropped = db_run_query_on_con(con, drop, nullptr, false);
            if (result == DBRC_OK) result = dropped;
        }
    }
    db_close_connection(con);
    // db_delete_with_companions syncs the folder after the deletion.
    if (!db_delete_with_companions(path) && result == DBRC_OK) result = DBRC_FILE_IO_ERROR;
    return result;
}
