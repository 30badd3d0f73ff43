// Keeping the EURO indexes in the order of the collation in use: the order follows the locale
// and the C library's collation tables, and an index built under others is out of order.
#include "db/connect/db_handles.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema_internal.h"
#include "db/connect/db_transaction.h"

#include <clocale>
#include <cstdio>
#include <gnu/libc-version.h>
#include <string>

namespace {

struct Stamp {
    std::string locale;
    std::string libc;
    bool operator==(const Stamp &) const = default;
};

Stamp currentStamp() {
    const char *locale = setlocale(LC_COLLATE, nullptr);
    return {locale != nullptr ? locale : "C", gnu_get_libc_version()};
}

// Returns: the recorded stamp; empty fields when none is recorded or it cannot be read.
Stamp recordedStamp(sqlite3 *con) {
    sqlite3_stmt *raw = nullptr;
    db_wrap_sqlite3_prepare_v2(con, "SELECT locale, libc_version FROM CollationStamp WHERE id = 1;", -1, &raw,
                               nullptr);
    const DbStmt stmt(raw);
    if (!stmt || sqlite3_step(raw) != SQLITE_ROW) return {};
    const auto text = [raw](int col) {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(raw, col));
        return std::string(t != nullptr ? t : "");
    };
    return {text(0), text(1)};
}

dbRtnCode writeStamp(sqlite3 *con, const Stamp &stamp) {
    char *sql = sqlite3_mprintf("INSERT OR REPLACE INTO CollationStamp (id, locale, libc_version) VALUES (1, %Q, %Q);",
                                stamp.locale.c_str(), stamp.libc.c_str());
    if (sql == nullptr) return DBRC_MEM_ERROR;
    const dbRtnCode result = db_run_query_on_con(con, sql, nullptr, false);
    sqlite3_free(sql);
    return result;
}

constexpr const char *kStampTable = "CREATE TABLE IF NOT EXISTS CollationStamp (id INTEGER PRIMARY KEY CHECK (id = 1), "
                                    "locale TEXT NOT NULL, libc_version TEXT NOT NULL);";

} // namespace

namespace db_detail {

dbRtnCode writeCollationStamp(sqlite3 *ldb_con) {
    return writeStamp(ldb_con, currentStamp());
}

dbRtnCode checkCollationStamp(sqlite3 *ldb_con) {
    const Stamp now = currentStamp();
    if (recordedStamp(ldb_con) == now) return DBRC_OK;
    printf("DB: Collation is %s with C library %s: rebuilding the EURO indexes\n", now.locale.c_str(),
           now.libc.c_str());
    DbTransaction transaction(ldb_con);
    dbRtnCode result = transaction.began();
    // A database upgraded from before the stamp existed has no table for it.
    if (result == DBRC_OK) result = db_run_query_on_con(ldb_con, kStampTable, nullptr, false);
    if (result == DBRC_OK) result = db_run_query_on_con(ldb_con, "REINDEX EURO;", nullptr, false);
    if (result == DBRC_OK) result = writeStamp(ldb_con, now);
    if (result == DBRC_OK) result = transaction.commit();
    return result;
}

} // namespace db_detail
