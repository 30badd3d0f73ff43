// Rebuilding the local Songs table.
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"
#include "db/schema/db_songs_schema.h"

#include <string>

// Creates the table, then its three SongSearch triggers, then its seven indexes. The first
// statement that fails stops the rest, and its code is returned.
dbRtnCode db_recreate_songs_table(sqlite3 *ldb_con) {
    // There is no IF NOT EXISTS, so an existing Songs table makes this fail and nothing after it
    // runs.
    dbRtnCode result = db_run_query_on_con(ldb_con, (std::string("CREATE TABLE Songs") + DB_SONGS_COLUMNS).c_str(),
                                           nullptr, false);
    for (const char *trigger : DB_SONG_SEARCH_TRIGGERS)
        if (result == DBRC_OK) result = db_run_query_on_con(ldb_con, trigger, nullptr, false);
    for (const char *index : DB_SONGS_INDEXES)
        if (result == DBRC_OK) result = db_run_query_on_con(ldb_con, index, nullptr, false);
    return result;
}

// SongsTemp gets the same columns but no triggers or indexes, so its rows never reach SongSearch.
dbRtnCode db_create_songs_temp(sqlite3 *ldb_con) {
    return db_run_query_on_con(ldb_con, (std::string("CREATE TABLE SongsTemp") + DB_SONGS_COLUMNS).c_str(), nullptr,
                               false);
}
