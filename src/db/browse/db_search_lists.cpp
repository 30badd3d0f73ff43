// The full-text searches: result rows per shown match, built cell by cell.
#include "db/browse/db_search.h"
#include "db/browse/db_search_rows.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "sys/msg/msgvocab.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Any sort_type other than DB_SEARCH_BPM or DB_SEARCH_DURATION, DB_SEARCH_TITLE included, sorts
// title first.
DbSearchOrder orderOf(u32 sort_type) {
    return sort_type == DB_SEARCH_BPM
               ? DbSearchOrder::bpm
               : (sort_type == DB_SEARCH_DURATION ? DbSearchOrder::playtime : DbSearchOrder::title);
}

// Runs query (with one %q for the MATCH expression) on the local database, feeding each row
// to on_row until it returns false. Returns: false when the query could not run.
template <typename OnRow>
bool eachRow(const char *query_format, const std::string &expr, OnRow on_row) {
    sqlite3 *con = nullptr;
    const std::string ldb = db_get_ldb_path();
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return false;
    const DbSqlText sql(sqlite3_mprintf(query_format, expr.c_str()));
    sqlite3_stmt *raw = nullptr;
    int rc = sql ? db_wrap_sqlite3_prepare_v2(con, sql.get(), -1, &raw, nullptr) : SQLITE_NOMEM;
    {
        const DbStmt stmt(raw);
        // A false from on_row breaks with rc still SQLITE_ROW, which counts as success. Resetting
        // rc to SQLITE_OK after each row is what lets the loop step again.
        while (rc == SQLITE_OK && (rc = sqlite3_step(raw)) == SQLITE_ROW) {
            if (!on_row(raw)) break;
            rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
            db_interpret_sqlite_rc(rc, con, sql.get(), nullptr);
    }
    db_close_connection(con);
    return rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// The title search's line: the cells and row pointers a list of rows takes.
void reportAllocated(u32 rows) {
    // The sum is computed in u32: (rows + 1) rows of DB_SEARCH_ROW_CELLS cells, name row included,
    // plus rows + 1 pointers.
    if (verbose) std::printf("Allocated: %u table entries\n", (rows + 1) * DB_SEARCH_ROW_CELLS + rows + 1);
}

// The searches by title, tempo and play time, which differ in their order only.
DbList *matchSearch(const char *text, u32 sort_type) {
    // A null text, or one made only of delimiters and quotes, gives no tokens and an empty
    // expression, so no query is run.
    const std::string expr = db_search_match_any(db_search_tokens(text));
    if (expr.empty()) return nullptr;
    DbSearchListSink sink;
    // The sink collects the rows in the chosen order; finish() then turns them into the list the
    // caller frees.
    db_search_rows(expr, orderOf(sort_type), sink);
    if (sort_type == DB_SEARCH_TITLE) reportAllocated(sink.rows());
    return sink.finish();
}

DbSearchCell cellOf(sqlite3_stmt *stmt, int col) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
    return {text, text != nullptr ? std::strlen(text) : 0};
}

// Returns: true when every term 0..terms-1 of the offsets text has a match in column.
bool allTermsIn(const char *offsets, u32 column, std::size_t terms) {
    // Term numbers at or beyond terms are ignored. With terms 0 the result is true. For example,
    // column 2 with 2 terms and the offsets "2 0 5 4 2 1 10 3" marks both terms seen and returns
    // true.
    std::vector<bool> seen(terms, false);
    unsigned long group[4];
    while (db_next_offset_group(&offsets, group))
        if (group[0] == column && group[1] < terms) seen[group[1]] = true;
    for (const bool s : seen)
        if (!s) return false;
    return true;
}

} // namespace

DbList *db_get_search_title_sort(const char *text) {
    return matchSearch(text, DB_SEARCH_TITLE);
}

DbList *db_get_search_bpm_sort(const char *text) {
    return matchSearch(text, DB_SEARCH_BPM);
}

DbList *db_get_search_duration_sort(const char *text) {
    return matchSearch(text, DB_SEARCH_DURATION);
}

bool db_fill_search_page(u32 sort_type, const char *text, char *page, std::size_t size, u32 *rows) {
    *rows = 0;
    const std::string expr = db_search_match_any(db_search_tokens(text));
    if (expr.empty()) return false;
    // The sink writes the rows into the caller's page of size bytes.
    DbSearchPageSink sink(page, size);
    db_search_rows(expr, orderOf(sort_type), sink);
    *rows = sink.rows();
    if (sort_type == DB_SEARCH_TITLE) reportAllocated(*rows);
    return *rows > 0;
}

DbList *db_get_search_tag_sort(const char *text) {
    struct Tag {
        const char *column;
        u32 index; // in SongSearch
        const char *label;
    };
    // The order of this table sets the order of the row groups in the list: each tag's matches are
    // appended after those of the tags before it. index is the SongSearch column number, compared
    // with the column numbers of offsets().
    static constexpr Tag kTags[] = {{"album", 3, "Album"},    {"artist", 2, "Artist"},
                                    {"bpm_tapped", 6, "BPM"}, {"comments", 8, "Comments"},
                                    {"genre", 5, "Genre"},    {"playtime", 7, "Length"},
                                    {"title", 1, "Title"}};
    const std::vector<std::string> tokens = db_search_tokens(text);
    if (tokens.empty()) return nullptr;
    DbSearchListSink builder;
    for (const Tag &tag : kTags) {
        // The limit is checked before each tag's query. Within a query, a false from builder.add
        // stops the rows.
        if (builder.rows() >= DB_SEARCH_MAX_ROWS) break;
        std::string expr = db_search_match_column(tag.column, tokens);
        // When a token holds bytes a column filter cannot take, the whole SongSearch is searched
        // instead, and the rows are filtered by offsets below.
        const bool scoped = !expr.empty();
        if (!scoped) expr = db_search_match_any(tokens);
        // Result columns: offsets 0, songid 1, title 2, the tag's column 3, bpm_tapped 4, bpm_type
        // 5, playtime 6.
        const std::string format =
            std::string("SELECT offsets( SongSearch ), songid, title, ") + tag.column +
            ", bpm_tapped, bpm_type, playtime FROM SongSearch WHERE SongSearch MATCH '%q' "
            "ORDER BY title COLLATE EURO ASC, bpm_tapped ASC;";
        eachRow(format.c_str(), expr, [&](sqlite3_stmt *stmt) {
            // Returning true skips a row whose tag column lacks some word, and reading goes on.
            if (!scoped && !allTermsIn(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                                       tag.index, tokens.size()))
                return true;
            // The cells follow the list's column order: the tag's value becomes "result", and the
            // fixed label becomes "tag".
            return builder.add({cellOf(stmt, 1), cellOf(stmt, 2), cellOf(stmt, 3),
                                DbSearchCell{tag.label, std::strlen(tag.label)}, cellOf(stmt, 4),
                                cellOf(stmt, 5), cellOf(stmt, 6)});
        });
    }
    return builder.finish();
}
