// A matched song's result rows, and the two places they go: a result list and the browse page.
#include "db/browse/db_search.h"
#include "db/browse/db_search_rows.h"

#include <cstdlib>
#include <cstring>

namespace {

// The result list's first row: DbSearchListSink starts with these names, so its cell count is
// always 7 × (rows + 1), and rows() subtracts that row.
constexpr const char *kNames[DB_SEARCH_ROW_CELLS] = {"song_id", "title",   "result", "tag",
                                                     "bpm",     "bpmType", "length"};

// Labels by SongSearch column (null: not shown).
constexpr const char *kLabels[DB_SEARCH_COLUMNS] = {nullptr, "Title", "Artist", "Album",    nullptr,
                                                    "Genre", "BPM",   "Length", "Comments", nullptr};

// SongSearch column indices of the cells every result row carries; 6 and 7 are also the columns
// that kLabels shows as "BPM" and "Length".
constexpr int kSongId = 0, kTitle = 1, kBpmTapped = 6, kPlaytime = 7, kBpmType = 9;

DbSearchCell label(const char *text) {
    return {text, std::strlen(text)};
}

// Returns: a zero-terminated malloc'd copy for the list to own, or null for a NULL cell and also
// when malloc fails.
char *copyOf(const DbSearchCell &cell) {
    if (cell.text == nullptr) return nullptr;
    auto *copy = static_cast<char *>(std::malloc(cell.size + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, cell.text, cell.size);
    copy[cell.size] = '\0';
    return copy;
}

} // namespace

bool db_process_search_results(std::span<const u8> parsed, DbSearchSink &list, const DbSearchSong &table) {
    for (const u8 column : parsed) {
        // A column out of range or without a label yields no row. For example, parsed {0, 1, 6}
        // gives two rows, the Title match and the BPM match, and a repeated column gives a
        // repeated row.
        if (column >= DB_SEARCH_COLUMNS || kLabels[column] == nullptr) continue;
        const auto &c = table.cells;
        if (!list.add({c[kSongId], c[kTitle], c[column], label(kLabels[column]), c[kBpmTapped], c[kBpmType],
                       c[kPlaytime]}))
            return false;
    }
    return true;
}

DbSearchListSink::DbSearchListSink() {
    for (const char *name : kNames) cells_.push_back(strdup(name));
}

DbSearchListSink::~DbSearchListSink() {
    for (char *cell : cells_) std::free(cell);
}

bool DbSearchListSink::add(const std::array<DbSearchCell, DB_SEARCH_ROW_CELLS> &row) {
    // The cap counts data rows only, because rows() leaves out the header row.
    if (rows() >= DB_SEARCH_MAX_ROWS) return false;
    for (const DbSearchCell &cell : row) cells_.push_back(copyOf(cell));
    return true;
}

// With no data row, the header cells stay with the sink and its destructor frees them. On success
// the pointer array moves to the list, header row first, and cells_ is emptied so the destructor
// frees nothing.
DbList *DbSearchListSink::finish() {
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
    list->cols = DB_SEARCH_ROW_CELLS;
    list->is_sqlite = false;
    cells_.clear();
    return list;
}

bool DbSearchPageSink::add(const std::array<DbSearchCell, DB_SEARCH_ROW_CELLS> &row) {
    if (rows_ >= DB_SEARCH_MAX_ROWS || page_ == nullptr) return false;
    std::size_t need = 0;
    for (const DbSearchCell &cell : row) need += cell.size + 1;
    // Each cell needs its size plus a zero byte. For example, sizes 2, 4, 0, 5, 3, 1, 3 need 25
    // bytes, so a page with 24 bytes left refuses the row.
    if (need > size_ - used_) {
        // The page holds whole rows only: nothing after the first that does not fit.
        page_ = nullptr;
        return false;
    }
    for (const DbSearchCell &cell : row) {
        // A null cell has size 0, so it writes only its zero byte and its text is never read.
        if (cell.size > 0) std::memcpy(page_ + used_, cell.text, cell.size);
        page_[used_ + cell.size] = '\0';
        used_ += cell.size + 1;
    }
    ++rows_;
    return true;
}
