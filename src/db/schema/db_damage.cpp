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
#include <vector>

namespace {

// Faults a check reports at most: the first says enough, and the list stays short on a file
// damaged everywhere.
constexpr int kFaultsListed = 100;

// A check's report names the database its faults are in: "*** in database main ***".
bool isHeading(std::string_view line) {
    return line.starts_with("***") && line.ends_with("***");
}

// The first fault of a check's report, without the heading and without the faults after it.
std::string firstFault(std::string_view report) {
    for (;;) {
        const std::size_t end = report.find('\n');
        const std::string_view line = report.substr(0, end);
        if (!isHeading(line) || end == std::string_view::npos) return std::string(line);
        report.remove_prefix(end + 1);
    }
}

// Whether every fault of a check's report is a page no tree or free list holds.
bool strayPagesOnly(std::string_view report) {
    constexpr std::string_view kPage = "Page ", kUnused = " is never used";
    bool any = false;
    while (!report.empty()) {
        const std::size_t end = report.find('\n');
        const std::string_view line = report.substr(0, end);
        report.remove_prefix(end == std::string_view::npos ? report.size() : end + 1);
        if (isHeading(line)) continue;
        if (!line.starts_with(kPage) || !line.ends_with(kUnused) || line.size() == kPage.size() + kUnused.size())
            return false;
        const std::string_view number = line.substr(kPage.size(), line.size() - kPage.size() - kUnused.size());
        if (number.find_first_not_of("0123456789") != std::string_view::npos) return false;
        any = true;
    }
    return any;
}

struct IndexSql {
    std::string name, sql;
};

// Returns: SQLite's code of the read, with the indexes of con's main database: their SQL, or an
// empty one for those SQLite makes for a constraint.
int indexesOf(sqlite3 *con, std::vector<IndexSql> *indexes) {
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(con, "SELECT name, sql FROM main.sqlite_master WHERE type = 'index';", -1, &raw,
                                nullptr);
    const DbStmt stmt(raw);
    if (rc != SQLITE_OK) return rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
        const auto *sql = reinterpret_cast<const char *>(sqlite3_column_text(raw, 1));
        indexes->push_back({name != nullptr ? name : "", sql != nullptr ? sql : ""});
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Drops the entries of the indexes with SQL from the schema without reading their pages, and
// makes each again. Needs: a transaction on con. Returns: SQLite's code.
int remakeIndexes(sqlite3 *con, const std::vector<IndexSql> &indexes) {
    u32 version = 0;
    if (db_read_u32_on_con(con, "PRAGMA schema_version;", &version) != DBRC_OK) return SQLITE_ERROR;
    const std::string bump = "PRAGMA schema_version = " + std::to_string(u64{version} + 1) + ";";
    int rc = db_detail::execPlain(con, "PRAGMA writable_schema = ON;");
    if (rc == SQLITE_OK)
        rc = db_detail::execPlain(con, "DELETE FROM main.sqlite_master WHERE type = 'index' AND sql IS NOT NULL;");
    if (rc == SQLITE_OK) rc = db_detail::execPlain(con, bump.c_str());
    // Reads the schema anew, without the entries just dropped.
    const int reset = db_detail::execPlain(con, "PRAGMA writable_schema = RESET;");
    if (rc == SQLITE_OK) rc = reset;
    for (const IndexSql &index : indexes) {
        if (rc != SQLITE_OK) break;
        if (!index.sql.empty()) {
            rc = db_detail::execPlain(con, index.sql.c_str());
        } else {
            // A constraint's index has no SQL of its own to make it from.
            const DbSqlText reindex(sqlite3_mprintf("REINDEX main.\"%w\";", index.name.c_str()));
            rc = reindex != nullptr ? db_detail::execPlain(con, reindex.get()) : SQLITE_NOMEM;
        }
    }
    return rc;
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
    const std::string_view report = text != nullptr ? text : "";
    return {QuickCheck::damaged, SQLITE_CORRUPT, firstFault(report), strayPagesOnly(report)};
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

bool rebuildIndexesOverDamage(sqlite3 *con) {
    std::vector<IndexSql> indexes;
    if (execPlain(con, "BEGIN IMMEDIATE;") != SQLITE_OK) return false;
    bool kept = indexesOf(con, &indexes) == SQLITE_OK && remakeIndexes(con, indexes) == SQLITE_OK;
    if (kept) {
        const QuickCheck check = quickCheck(con);
        kept = check.verdict == QuickCheck::ok || (check.verdict == QuickCheck::damaged && check.strayPagesOnly);
    }
    if (!kept || execPlain(con, "COMMIT;") != SQLITE_OK) {
        execPlain(con, "ROLLBACK;");
        // The schema as the file holds it again.
        execPlain(con, "PRAGMA writable_schema = RESET;");
        return false;
    }
    if (execPlain(con, "VACUUM;") != SQLITE_OK)
        std::printf("DB: The pages of the old indexes stay unused for now: %s\n", sqlite3_errmsg(con));
    return true;
}

} // namespace db_detail
