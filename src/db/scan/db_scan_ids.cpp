// The ids a scan gives new rows. A drive's database comes from outside: a row whose id the
// global id scheme cannot carry (not an integer from 1 to 0x3FFFFF for songs, 1 to 0xFFFF for
// playlists and videos, whose counters have 16 bits) would take the id counter past its range
// and make every new song clash with an old one. Such rows are dropped, with a line, before the
// counters are read, and a counter at the top of its range takes the lowest free id instead.
#include "db/scan/db_scan_internal.h"

#include "db/connect/db_handles.h"
#include "db/connect/db_query.h"

#include <cstdio>
#include <string>

namespace db_scan_detail {
namespace {

struct Kind {
    const char *table;
    const char *column;
    s64 limit;
    const char *what;
};

constexpr Kind kKinds[] = {
    {"Songs", "songid", kMaxSongId, "song"},
    {"Playlists", "id", kMaxListId, "playlist"},
    {"Videos", "id", kMaxListId, "video"},
};

std::string carried(const char *column, s64 limit) {
    return std::string("typeof(") + column + ") = 'integer' AND " + column + " BETWEEN 1 AND " +
           std::to_string(limit);
}

s64 readNumber(sqlite3 *con, const std::string &sql, s64 fallback) {
    sqlite3_stmt *raw = nullptr;
    if (db_wrap_sqlite3_prepare_v2(con, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return fallback;
    }
    const DbStmt stmt(raw);
    if (sqlite3_step(raw) != SQLITE_ROW || sqlite3_column_type(raw, 0) == SQLITE_NULL) return fallback;
    return sqlite3_column_int64(raw, 0);
}

} // namespace

void dropUncarriedRows(sqlite3 *con, const char *dev_root) {
    for (const Kind &k : kKinds) {
        const std::string where =
            std::string(" FROM ") + k.table + " WHERE NOT (" + carried(k.column, k.limit) + ")";
        const s64 count = readNumber(con, "SELECT count(*)" + where + ";", 0);
        if (count <= 0) continue;
        std::printf("DB: %lld %s rows of the drive database have an id outside 1..%lld and are dropped\n",
                    static_cast<long long>(count), k.what, static_cast<long long>(k.limit));
        db_run_query_on_con(con, ("DELETE" + where + ";").c_str(), dev_root, false);
    }
}

u32 nextFreeId(sqlite3 *con, const char *table, const char *column, s64 limit) {
    const std::string t(table), c(column);
    const s64 highest =
        readNumber(con, "SELECT max(" + c + ") FROM " + t + " WHERE " + carried(column, limit) + ";", 0);
    if (highest < limit) return static_cast<u32>(highest + 1);
    // The counter is at the top: the lowest id with no row.
    if (!idTaken(con, table, column, 1)) return 1;
    const s64 gap =
        readNumber(con,
                   "SELECT min(a." + c + " + 1) FROM " + t + " AS a WHERE a." + c + " BETWEEN 1 AND " +
                       std::to_string(limit - 1) + " AND NOT EXISTS (SELECT 1 FROM " + t + " AS b WHERE b." +
                       c + " = a." + c + " + 1);",
                   0);
    return gap > 0 && gap <= limit ? static_cast<u32>(gap) : 0;
}

bool idTaken(sqlite3 *con, const char *table, const char *column, s64 id) {
    const std::string sql =
        std::string("SELECT count(*) FROM ") + table + " WHERE " + column + " = " + std::to_string(id) + ";";
    return readNumber(con, sql, 1) != 0;
}

} // namespace db_scan_detail
