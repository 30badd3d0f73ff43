// The searches by title, tempo and play time as their SQL reads: SQLite computes offsets() for
// every match and sorts the rows with EURO. The reference the faster db_search_rows is held to.
#include "db/browse/db_search.h"
#include "db/browse/db_search_rows.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"

#include <cstring>

namespace {

// DbSearchOrder::title, and any value not listed, falls through to the title-first terms.
const char *orderTerms(DbSearchOrder order) {
    switch (order) {
    case DbSearchOrder::bpm:
        return "bpm_tapped ASC, title COLLATE EURO ASC";
    case DbSearchOrder::playtime:
        return "playtime ASC, title COLLATE EURO ASC";
    case DbSearchOrder::title:
        break;
    }
    return "title COLLATE EURO ASC, bpm_tapped ASC";
}

// The row's cell of result column col (offsets in 0, then SongSearch's columns).
DbSearchCell cellOf(sqlite3_stmt *stmt, int col) {
    // The text lives in SQLite's memory and stays valid only until the statement steps again. Each
    // song is therefore handed on within the same row.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
    return {text, text != nullptr ? std::strlen(text) : 0};
}

} // namespace

bool db_search_rows_by_sql(const std::string &match, DbSearchOrder order, DbSearchSink &sink) {
    sqlite3 *con = nullptr;
    const std::string ldb = db_get_ldb_path();
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return false;
    // %q doubles any single quote in match, so the whole expression stays inside the SQL string
    // literal.
    const std::string format =
        std::string("SELECT offsets( SongSearch ), *  FROM SongSearch WHERE SongSearch "
                    "MATCH '%q' ORDER BY ") +
        orderTerms(order) + ";";
    const DbSqlText sql(sqlite3_mprintf(format.c_str(), match.c_str()));
    sqlite3_stmt *raw = nullptr;
    // A failed sqlite3_mprintf counts as SQLITE_NOMEM. The loop is then skipped and the error is
    // reported below.
    int rc = sql ? db_wrap_sqlite3_prepare_v2(con, sql.get(), -1, &raw, nullptr) : SQLITE_NOMEM;
    {
        // The inner scope finalises the statement before the connection is closed.
        const DbStmt stmt(raw);
        std::vector<u8> kept;
        while (rc == SQLITE_OK && (rc = sqlite3_step(raw)) == SQLITE_ROW) {
            kept.clear();
            db_offset_parser(reinterpret_cast<const char *>(sqlite3_column_text(raw, 0)), &kept);
            DbSearchSong song;
            // Result column 0 is offsets(), so SongSearch column k is read from result column k +
            // 1.
            for (const u8 column : kept) song.cells[column] = cellOf(raw, column + 1);
            // songid, title, bpm_tapped, playtime and bpm_type are filled for every row, whether
            // or not they matched.
            for (const int column : {0, 1, 6, 7, 9}) song.cells[column] = cellOf(raw, column + 1);
            if (!db_process_search_results(kept, sink, song)) break;
            // Resetting rc keeps the loop going. A break leaves SQLITE_ROW, which the return still
            // counts as success.
            rc = SQLITE_OK;
        }
        // SQLITE_ROW here only means the sink stopped early; it is not an error.
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
            db_interpret_sqlite_rc(rc, con, sql.get(), nullptr);
    }
    db_close_connection(con);
    return rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW;
}
