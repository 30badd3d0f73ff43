// Typed single-value reads.
#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/connect/db_query.h"
#include "db/records/db_records.h"

#include <charconv>
#include <cstring>

namespace {

// The table of query on db_path, or the failure that kept it from being read.
struct FirstCell {
    // Set whenever result is 0 or 2, and null for every other result. That is why callers test
    // list rather than result before reading text().
    dbRtnCode result;
    DbListPtr list;
    // Returns: the first row's first cell ("" for NULL); only when result is 0 or 2.
    const char *text() const {
        const char *cell = db_list_result(list.get(), 1, 1);
        return cell != nullptr ? cell : "";
    }
};

FirstCell readFirstCell(const char *db_path, const char *query) {
    DbListPtr list(db_create_list());
    if (!list) return {DBRC_MEM_ERROR, nullptr};
    const dbRtnCode selected = db_run_select(db_path, query, list.get());
    if (selected != DBRC_OK) return {selected, nullptr};
    // A query with no row carries no list, so the output stays 0 or empty.
    if (list->rows <= 0 || list->cols <= 0) return {DBRC_NOT_ENOUGH_DATA, nullptr};
    // More than one row keeps the list with result 2, so the first row's value is still read.
    // Example: 3 rows give 2 and row 1's value.
    return {list->rows > 1 ? DBRC_TOO_MUCH_DATA : DBRC_OK, std::move(list)};
}

template <typename T> T parsed(const char *text) {
    T value{};
    // from_chars parses a prefix. "12abc" reads as 12, while "-5" read as u64, a leading space or
    // a leading "+" fail and read as 0.
    if (std::from_chars(text, text + std::strlen(text), value).ec != std::errc()) return T{};
    return value;
}

template <typename T> dbRtnCode readNumber(const char *db_path, const char *query, T *out) {
    if (out == nullptr) return DBRC_DB_ERROR;
    *out = T{};
    const FirstCell first = readFirstCell(db_path, query);
    if (first.list) *out = parsed<T>(first.text());
    return first.result;
}

} // namespace

dbRtnCode db_read_u32_on_con(sqlite3 *con, const char *query, u32 *numBuf) {
    if (numBuf == nullptr) return DBRC_DB_ERROR;
    *numBuf = 0;
    if (con == nullptr || query == nullptr) return DBRC_DB_NOT_FOUND;
    sqlite3_stmt *raw = nullptr;
    const int prepared = db_wrap_sqlite3_prepare_v2(con, query, -1, &raw, nullptr);
    const DbStmt stmt(raw);
    if (prepared != SQLITE_OK) return db_interpret_sqlite_rc(prepared, con, query, nullptr);
    // A successful prepare with no statement means the text has nothing to run.
    if (!stmt) return DBRC_NOT_ENOUGH_DATA; // nothing but a comment
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return DBRC_NOT_ENOUGH_DATA;
    if (rc != SQLITE_ROW) return db_interpret_sqlite_rc(rc, con, query, nullptr);
    *numBuf = static_cast<u32>(sqlite3_column_int64(raw, 0));
    // This step only tells one row from more than one. Any other outcome goes to the mapping.
    rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) return DBRC_TOO_MUCH_DATA;
    return db_interpret_sqlite_rc(rc, con, query, nullptr);
}

dbRtnCode db_read_u32(const char *db_path, const char *query, u32 *num) {
    if (num == nullptr || db_path == nullptr) return DBRC_DB_ERROR;
    *num = 0;
    sqlite3 *con = nullptr;
    // Opens once, with no retries, unlike db_run_select.
    const dbRtnCode opened = db_open_connection(db_path, &con);
    if (opened != DBRC_OK) return opened;
    const dbRtnCode result = db_read_u32_on_con(con, query, num);
    db_close_connection(con);
    return result;
}

dbRtnCode db_read_u64(const char *dbPath, const char *query, u64 *numBuf) {
    return readNumber(dbPath, query, numBuf);
}

dbRtnCode db_read_float(const char *dbPath, const char *query, float *numBuf) {
    return readNumber(dbPath, query, numBuf);
}

dbRtnCode db_read_string(const char *db_path, const char *query, char *strBuf, std::size_t buff_len) {
    if (strBuf == nullptr) return DBRC_DB_ERROR;
    // With buff_len 0 the buffer is never written.
    if (buff_len > 0) strBuf[0] = '\0';
    const FirstCell first = readFirstCell(db_path, query);
    if (!first.list) return first.result;
    const char *text = first.text();
    // The size counts the zero byte. Example: "abc" needs 4 bytes, so a buff_len of 3 gives
    // DBRC_TOO_MUCH_DATA with strBuf left "".
    const std::size_t size = std::strlen(text) + 1;
    if (size > buff_len) return DBRC_TOO_MUCH_DATA;
    std::memcpy(strBuf, text, size);
    // Returns 2 when more rows followed, even though the text was copied.
    return first.result;
}

char *db_read_and_alloc_string(const char *db_path, const char *query, sqlite3 *open_con) {
    sqlite3 *con = open_con;
    // A connection passed in by the caller is never closed here. Only the one this function opened
    // is closed, on every path after the open.
    if (con == nullptr && db_open_connection(db_path, &con) != DBRC_OK) return db_alloc_rec_string("");
    DbListPtr list(db_create_list());
    char *copy = nullptr;
    if (list && db_run_select_on_con(con, query, list.get()) == DBRC_OK && list->rows > 0 && list->cols > 0)
        copy = db_alloc_rec_string(db_list_result(list.get(), 1, 1));
    if (open_con == nullptr) db_close_connection(con);
    return copy;
}
