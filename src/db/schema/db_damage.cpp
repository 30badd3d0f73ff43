// Damage in a database file: the quick check that finds it, and the mending of damage that lies in
// indexes alone, which the tables' rows can always make again.
#include "db/connect/db_connection_internal.h"
#include "db/connect/db_handles.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema_internal.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Faults a check reports at most: the first says enough, and the list stays short on a file
// damaged everywhere.
constexpr int kFaultsListed = 100;

// The first fault of a check's report, without the heading that names the database ("*** in
// database main ***") and without the faults after it.
std::string firstFault(std::string_view report) {
    for (;;) {
        const std::size_t end = report.find('\n');
        const std::string_view line = report.substr(0, end);
        if (!(line.starts_with("***") && line.ends_with("***")) || end == std::string_view::npos)
            return std::string(line);
        report.remove_prefix(end + 1);
    }
}

} // namespace

namespace db_detail {

QuickCheck quickCheck(sqlite3 *con) {
    char sql[48];
    snprintf(sql, sizeof sql, "PRAGMA quick_check(%d);", kFaultsListed);
    sqlite3_stmt *raw = nullptr;
    int rc = db_wrap_sqlite3_prepare_v2(con, sql, -1, &raw, nullptr);
    const DbStmt stmt(raw);
    if (rc != SQLITE_OK) return {QuickCheck::unchecked, damageCode(rc, con), {}};
    rc = sqlite3_step(raw);
    if (rc != SQLITE_ROW) return {QuickCheck::unchecked, damageCode(rc, con), {}};
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
    if (text != nullptr && std::strcmp(text, "ok") == 0) return {QuickCheck::ok, SQLITE_OK, {}};
    return {QuickCheck::damaged, SQLITE_CORRUPT, firstFault(text != nullptr ? text : "")};
}

bool rebuildIndexesInPlace(sqlite3 *con) {
    // An index page that points into another tree could lead the rebuild to free pages of a
    // table: the check inside the transaction sees any such harm before anything is kept.
    if (execPlain(con, "BEGIN IMMEDIATE;") != SQLITE_OK) return false;
    const bool mended = execPlain(con, "REINDEX;") == SQLITE_OK && quickCheck(con).verdict == QuickCheck::ok;
    if (mended && execPlain(con, "COMMIT;") == SQLITE_OK) return true;
    execPlain(con, "ROLLBACK;");
    return false;
}

} // namespace db_detail
