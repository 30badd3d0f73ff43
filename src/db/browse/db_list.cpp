// Pages of query results: making, freeing and reading them.
#include "db/browse/db_list.h"

#include "sys/proc/verbose.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Returns: the number of texts in the table, names included; 0 for a list whose counts are
// not a table's.
std::size_t cellCount(const DbList *list) {
    // Counting in size_t keeps rows + 1 from overflowing int. For example, rows 3 and cols 2 give
    // (3 + 1) * 2 = 8 texts, and the first 2 of them are the names.
    if (list->results == nullptr || list->rows < 0 || list->cols <= 0) return 0;
    return (static_cast<std::size_t>(list->rows) + 1) * static_cast<std::size_t>(list->cols);
}

void reportInvalid() {
    if (verbose) printf("DB: Attempt to retrieve invalid list result\n");
}

// *cache holds a 1-based column number, or 0 when the column has not been looked up yet. A failed
// lookup stores -1, so an absent column is searched for only once. The 0-based index becomes data
// row index + 1.
const char *cachedColumnCell(DbList *list, int *cache, const char *name, int index) {
    if (list == nullptr) return nullptr;
    if (*cache == 0) *cache = db_get_column_num(list, name);
    if (*cache < 0) return nullptr;
    return db_list_result(list, index + 1, *cache);
}

} // namespace

// calloc zeroes every field: results is null, rows and cols are 0, the column caches read "not
// looked up" and all flags are false. Only is_sqlite is then set.
DbList *db_create_list() {
    auto *list = static_cast<DbList *>(std::calloc(1, sizeof(DbList)));
    if (list != nullptr) list->is_sqlite = true;
    return list;
}

// The null return lets a caller write list = db_free_list(list) and clear its own pointer in the
// same step.
DbList *db_free_list(DbList *list) {
    if (list == nullptr) return nullptr;
    if (list->is_sqlite) {
        sqlite3_free_table(list->results);
    } else if (list->results != nullptr) {
        // For a table whose counts are not a table's, cellCount gives 0, so only the array itself
        // is freed.
        const std::size_t cells = cellCount(list);
        for (std::size_t i = 0; i < cells; ++i) std::free(list->results[i]);
        std::free(list->results);
    }
    std::free(list);
    return nullptr;
}

// A cellCount of 0 rejects a null table. A rows of 0 rejects a table that holds only the name row.
const char *db_list_result(const DbList *list, int row, int col) {
    if (list == nullptr || cellCount(list) == 0 || list->rows == 0 || row < 1 || row > list->rows || col < 1 ||
        col > list->cols) {
        reportInvalid();
        return nullptr;
    }
    // Row 0 of the table holds the column names.
    const int tableRow = list->is_rev ? list->rows + 1 - row : row;
    // Without is_rev, row 1 is table row 1, just past the names. With is_rev, rows 3 and cols 2,
    // row 1 is table row 3, and col 2 gives at = 3 * 2 + 1 = 7, the last cell.
    const std::size_t at = static_cast<std::size_t>(tableRow) * static_cast<std::size_t>(list->cols) +
                           static_cast<std::size_t>(col - 1);
    return list->results[at];
}

// Only the name row, cells 0 to cols - 1, is searched, and the first equal name wins. The result
// is never 0, which keeps 0 free as the cache's "not looked up" mark.
int db_get_column_num(const DbList *list, const char *name) {
    if (list == nullptr || name == nullptr || cellCount(list) == 0 || list->rows == 0) return -1;
    for (int c = 0; c < list->cols; ++c) {
        const char *header = list->results[c];
        if (header != nullptr && std::strcmp(header, name) == 0) return c + 1;
    }
    return -1;
}

u32 db_get_id_as_u32(const DbList *list, int index) {
    const int col = db_get_column_num(list, "ListID");
    if (col < 0) {
        reportInvalid();
        return 0;
    }
    const char *cell = db_list_result(list, index + 1, col);
    if (cell == nullptr) return 0;
    u32 id = 0;
    const char *end = cell + std::strlen(cell);
    // from_chars takes the leading digits only: "42x" gives 42. A sign, a leading blank or a value
    // above the u32 range makes the call fail, and 0 is returned.
    if (std::from_chars(cell, end, id).ec != std::errc()) return 0;
    return id;
}

// The null check has to come before the address of list->sort_col is taken.
const char *db_get_sort(DbList *list, int index) {
    return list == nullptr ? nullptr : cachedColumnCell(list, &list->sort_col, "ListSort", index);
}

const char *db_get_string(DbList *list, int index) {
    return list == nullptr ? nullptr : cachedColumnCell(list, &list->str_col, "ListStr", index);
}

const char *db_get_list_value(const DbList *list, int index, const char *name) {
    // A negative index is refused here without the verbose message that db_list_result would
    // print.
    if (index < 0) return nullptr;
    const int col = db_get_column_num(list, name);
    if (col < 0) return nullptr;
    return db_list_result(list, index + 1, col);
}

// The direction is compared, so one table read both ways counts as two different lists. is_sqlite
// and the column caches are not compared.
bool db_list_compare(const DbList *a, const DbList *b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->rows != b->rows || a->cols != b->cols || a->is_rev != b->is_rev) return false;
    const std::size_t cells = cellCount(a);
    // With rows and cols equal, the counts can differ only when one of the tables is null.
    if (cells != cellCount(b)) return false;
    for (std::size_t i = 0; i < cells; ++i) {
        const char *x = a->results[i];
        const char *y = b->results[i];
        if (x == nullptr || y == nullptr) {
            if (x != y) return false;
        } else if (std::strcmp(x, y) != 0) {
            return false;
        }
    }
    return true;
}
