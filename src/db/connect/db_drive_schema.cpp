// A drive database's schema held against the one the unit makes. Its author's schema is code
// the unit's statements run: an index on an expression or with a condition is evaluated on
// every row the scan writes, a trigger or a view runs on every statement that touches it. What
// the unit expects is not written out here a second time: it is what the unit's own creation
// script makes in a database in memory.
#include "db/connect/db_drive_policy.h"

#include "db/connect/db_handles.h"
#include "db/schema/db_schema.h"
#include "db/text/db_text_bound.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace db_detail {
namespace {

constexpr char kCreateScript[] = "ddb_schema_create.sql";
// Bytes of an object's name in the line that names it.
constexpr std::size_t kNameShown = 80;

struct SchemaRow {
    std::string type, name, table, sql;
    bool hasSql;
    bool operator==(const SchemaRow &) const = default;
};

// The SQL text with each run of white space made one blank, so that layout alone is no difference.
std::string normalised(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    bool blank = false;
    for (const char c : sql) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string columnBytes(sqlite3_stmt *stmt, int col) {
    const void *bytes = sqlite3_column_blob(stmt, col);
    const int n = sqlite3_column_bytes(stmt, col);
    return bytes != nullptr && n > 0
               ? std::string(static_cast<const char *>(bytes), static_cast<std::size_t>(n))
               : std::string();
}

// Reads the schema of con's main database. Returns: false when it cannot be read.
bool readSchema(sqlite3 *con, std::vector<SchemaRow> *rows) {
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(con, "SELECT type, name, tbl_name, sql FROM main.sqlite_master;", -1, &raw,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    const DbStmt stmt(raw);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        rows->push_back({columnBytes(raw, 0), columnBytes(raw, 1), columnBytes(raw, 2),
                         normalised(columnBytes(raw, 3)), sqlite3_column_type(raw, 3) != SQLITE_NULL});
    }
    return rc == SQLITE_DONE;
}

// The schema the unit's creation script makes. Returns: false when it cannot be made.
bool unitSchema(std::vector<SchemaRow> *rows) {
    sqlite3 *mem = nullptr;
    const int opened = sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    bool made = opened == SQLITE_OK && db_run_script_on_con(mem, kCreateScript, nullptr, false) == DBRC_OK &&
                readSchema(mem, rows);
    sqlite3_close_v2(mem);
    if (!made) std::printf("DB: the schema of a drive database as the unit makes it cannot be made\n");
    return made;
}

bool isVirtualTable(const SchemaRow &row) {
    constexpr std::string_view kVirtual = "CREATE VIRTUAL TABLE";
    return row.type == "table" && row.sql.size() >= kVirtual.size() &&
           std::equal(kVirtual.begin(), kVirtual.end(), row.sql.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(b)) == a; });
}

// The order in which differences are named: what runs code first, then indexes, then tables.
int rank(const SchemaRow &row) {
    if (row.type == "index") return 1;
    if (row.type == "table" && !isVirtualTable(row)) return 2;
    return 0;
}

// Whether the scope holds row up against the unit's schema.
bool inScope(const SchemaRow &row, SchemaScope scope) {
    return scope == SchemaScope::whole || rank(row) < 2;
}

std::string describe(const SchemaRow &row) {
    const std::string kind = isVirtualTable(row) ? "virtual table" : db_cut_text(row.type, kNameShown);
    const bool vowel =
        !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + kind + " " + db_cut_text(row.name, kNameShown);
}

} // namespace

std::string foreignSchemaObject(sqlite3 *con, bool *readable, SchemaScope scope) {
    if (readable != nullptr) *readable = false;
    std::vector<SchemaRow> found, own;
    if (!readSchema(con, &found) || !unitSchema(&own)) return {};
    if (readable != nullptr) *readable = true;
    for (int r = 0; r <= 2; ++r)
        for (const SchemaRow &row : found)
            if (rank(row) == r && inScope(row, scope) && std::find(own.begin(), own.end(), row) == own.end())
                return "holds " + describe(row) + " the unit did not make";
    if (scope == SchemaScope::whole)
        for (const SchemaRow &row : own)
            if (std::find(found.begin(), found.end(), row) == found.end())
                return "lacks " + describe(row) + " the unit makes";
    return {};
}

} // namespace db_detail
