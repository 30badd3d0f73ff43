// The result rows of the searches by title, tempo and play time, and where they go: a result
// list or the browse page. Two ways make them: the search as its SQL reads (offsets() of every
// match, SQLite's ORDER BY with EURO), and the same rows made without either (db_search_rows),
// which the screens use.
#pragma once

#include "db/text/db_collation.h"
#include "db/browse/db_list.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The SongSearch columns, in the table's order.
inline constexpr int DB_SEARCH_COLUMNS = 10;
// The cells of a result row: "song_id", "title", "result", "tag", "bpm", "bpmType", "length".
inline constexpr int DB_SEARCH_ROW_CELLS = 7;

// One cell: a text as SQLite's text of the value reads up to its first zero byte (what a copy
// of it keeps), or null for NULL.
struct DbSearchCell {
    const char *text = nullptr;
    std::size_t size = 0;
};

// One matched song as its result rows read it: its SongSearch cells by column (those of columns
// it did not match may be left null, but for the song id, title, tempo, tempo type and play time).
struct DbSearchSong {
    std::array<DbSearchCell, DB_SEARCH_COLUMNS> cells{};
};

// Where result rows go, in order.
class DbSearchSink {
  public:
    virtual ~DbSearchSink() = default;
    // Returns: false when the row is not taken (the sink is full); no row is offered after that.
    virtual bool add(const std::array<DbSearchCell, DB_SEARCH_ROW_CELLS> &row) = 0;
};

// Adds to list the result rows of one matched song: one per column in parsed (its shown matched
// columns, db_offset_parser), each {song id, title, the column's text, its label, tapped tempo,
// tempo type, play time}. Returns: false once the list takes no more.
bool db_process_search_results(std::span<const u8> parsed, DbSearchSink &list, const DbSearchSong &table);

// Rows into a new result list (cells copied), at most DB_SEARCH_MAX_ROWS.
class DbSearchListSink : public DbSearchSink {
  public:
    DbSearchListSink();
    ~DbSearchListSink() override;
    DbSearchListSink(const DbSearchListSink &) = delete;
    DbSearchListSink &operator=(const DbSearchListSink &) = delete;

    bool add(const std::array<DbSearchCell, DB_SEARCH_ROW_CELLS> &row) override;
    u32 rows() const { return static_cast<u32>(cells_.size() / DB_SEARCH_ROW_CELLS) - 1; }
    // Returns: the list (taking the cells), or null when it has no row or memory is out.
    DbList *finish();

  private:
    std::vector<char *> cells_;
};

// Rows straight into the browse page, as db_fill_browse_page copies a list: each cell a text and
// its zero byte, at most DB_SEARCH_MAX_ROWS rows, and none after a row that does not fit whole.
class DbSearchPageSink : public DbSearchSink {
  public:
    DbSearchPageSink(char *page, std::size_t size) : page_(page), size_(size) {}
    bool add(const std::array<DbSearchCell, DB_SEARCH_ROW_CELLS> &row) override;
    u32 rows() const { return rows_; }

  private:
    char *page_;
    std::size_t size_;
    std::size_t used_ = 0;
    u32 rows_ = 0;
};

// The orders of the three searches; ties keep the full-text index's order (its docids).
enum class DbSearchOrder {
    title,    // title COLLATE EURO ASC, bpm_tapped ASC
    bpm,      // bpm_tapped ASC, title COLLATE EURO ASC
    playtime, // playtime ASC, title COLLATE EURO ASC
};

// The search for match (a MATCH expression, db_search_match_any) as its SQL reads: "SELECT
// offsets( SongSearch ), *  FROM SongSearch WHERE SongSearch MATCH ... ORDER BY" the order, each
// row's offsets parsed (db_offset_parser) and its rows added to sink. Slower than
// db_search_rows, which gives the same rows; kept as its reference. Returns: false when the
// query could not run (the rows added before the failure stay).
bool db_search_rows_by_sql(const std::string &match, DbSearchOrder order, DbSearchSink &sink);

// The same rows without offsets() and without SQLite's sort: the matched songs and their matched
// columns from the full-text index alone (matchinfo's column bits), their cells from the search
// table's content, and their order from a sort here that compares values as the ORDER BY does
// (types, EURO for the title), ties in index order as SQLite's sort leaves them.
// Returns: false when the query could not run (no row added).
bool db_search_rows(const std::string &match, DbSearchOrder order, DbSearchSink &sink);
