// The full-text searches: result rows per shown match, built cell by cell.
#include "db/db_search.h"

#include "db/db_connection.h"
#include "db/db_handles.h"
#include "db/db_paths.h"
#include "db/db_query.h"
#include "sys/verbose.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kCols = 7;
constexpr const char *kNames[kCols] = {"song_id", "title", "result", "tag", "bpm", "bpmType", "length"};
// Labels by SongSearch column (null: not shown).
constexpr const char *kLabels[10] = {nullptr, "Title", "Artist", "Album",    nullptr,
                                     "Genre", "BPM",   "Length", "Comments", nullptr};

// A result list built row by row, each cell a heap copy (null for NULL).
class ListBuilder {
  public:
    ListBuilder() {
        for (const char *name : kNames) cells_.push_back(strdup(name));
    }
    ListBuilder(const ListBuilder &) = delete;
    ListBuilder &operator=(const ListBuilder &) = delete;
    ~ListBuilder() {
        for (char *cell : cells_) std::free(cell);
    }
    u32 rows() const { return static_cast<u32>(cells_.size() / kCols) - 1; }
    bool full() const { return rows() >= DB_SEARCH_MAX_ROWS; }
    // Adds one row from the statement's columns at cols[0..6].
    void addRow(sqlite3_stmt *stmt, const int cols[kCols], const char *label) {
        for (int c = 0; c < kCols; ++c) {
            if (c == 3) {
                cells_.push_back(strdup(label));
                continue;
            }
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, cols[c]));
            cells_.push_back(text != nullptr ? strdup(text) : nullptr);
        }
    }
    // Returns: the list (taking the cells), or null when it has no row or memory is out.
    DbList *finish() {
        if (rows() == 0) return nullptr;
        DbList *list = db_create_list();
        auto *results = static_cast<char **>(std::malloc(cells_.size() * sizeof(char *)));
        if (list == nullptr || results == nullptr) {
            std::free(results);
            return db_free_list(list);
        }
        std::memcpy(results, cells_.data(), cells_.size() * sizeof(char *));
        list->results = results;
        list->rows = static_cast<int>(rows());
        list->cols = kCols;
        list->is_sqlite = false;
        cells_.clear();
        return list;
    }

  private:
    std::vector<char *> cells_;
};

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

// Adds the result rows of one matched song: one per column in parsed (the shown columns of its
// offsets text, db_offset_parser), from the song's row of table (offsets, then SongSearch's
// columns). Returns: false once the list is full.
bool db_process_search_results(const std::vector<u8> &parsed, ListBuilder &list, sqlite3_stmt *table) {
    for (const u8 column : parsed) {
        if (list.full()) return false;
        // songid 1, title 2, ... bpm_type 10.
        const int cols[kCols] = {1, 2, column + 1, 0, 7, 10, 8};
        list.addRow(table, cols, kLabels[column]);
    }
    return true;
}

// The searches by title, tempo and play time, which differ in their order only.
DbList *matchSearch(const char *text, const char *order, bool report) {
    const std::string expr = db_search_match_any(db_search_tokens(text));
    if (expr.empty()) return nullptr;
    const std::string format =
        std::string(
            "SELECT offsets( SongSearch ), *  FROM SongSearch WHERE SongSearch MATCH '%q' ORDER BY ") +
        order + ";";
    ListBuilder builder;
    std::vector<u8> kept;
    eachRow(format.c_str(), expr, [&](sqlite3_stmt *stmt) {
        kept.clear();
        db_offset_parser(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), &kept);
        return db_process_search_results(kept, builder, stmt);
    });
    if (report && verbose)
        std::printf("Allocated: %u table entries\n", (builder.rows() + 1) * kCols + builder.rows() + 1);
    return builder.finish();
}

// Returns: true when every term 0..terms-1 of the offsets text has a match in column.
bool allTermsIn(const char *offsets, u32 column, std::size_t terms) {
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
    return matchSearch(text, "title COLLATE EURO ASC, bpm_tapped ASC", true);
}

DbList *db_get_search_bpm_sort(const char *text) {
    return matchSearch(text, "bpm_tapped ASC, title COLLATE EURO ASC", false);
}

DbList *db_get_search_duration_sort(const char *text) {
    return matchSearch(text, "playtime ASC, title COLLATE EURO ASC", false);
}

DbList *db_get_search_tag_sort(const char *text) {
    struct Tag {
        const char *column;
        u32 index; // in SongSearch
        const char *label;
    };
    static constexpr Tag kTags[] = {{"album", 3, "Album"},    {"artist", 2, "Artist"},
                                    {"bpm_tapped", 6, "BPM"}, {"comments", 8, "Comments"},
                                    {"genre", 5, "Genre"},    {"playtime", 7, "Length"},
                                    {"title", 1, "Title"}};
    const std::vector<std::string> tokens = db_search_tokens(text);
    if (tokens.empty()) return nullptr;
    ListBuilder builder;
    for (const Tag &tag : kTags) {
        if (builder.full()) break;
        std::string expr = db_search_match_column(tag.column, tokens);
        const bool scoped = !expr.empty();
        if (!scoped) expr = db_search_match_any(tokens);
        const std::string format =
            std::string("SELECT offsets( SongSearch ), songid, title, ") + tag.column +
            ", bpm_tapped, bpm_type, playtime FROM SongSearch WHERE SongSearch MATCH '%q' "
            "ORDER BY title COLLATE EURO ASC, bpm_tapped ASC;";
        eachRow(format.c_str(), expr, [&](sqlite3_stmt *stmt) {
            if (builder.full()) return false;
            if (!scoped && !allTermsIn(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                                       tag.index, tokens.size()))
                return true;
            const int cols[kCols] = {1, 2, 3, 0, 4, 5, 6};
            builder.addRow(stmt, cols, tag.label);
            return true;
        });
    }
    return builder.finish();
}
