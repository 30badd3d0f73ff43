/*
 * Reads a database's sqlite_master into SchemaEntry values and compares them with the entries the
 * program's own creation script makes in a database in memory. readSchemaEntries passes each
 * entry's SQL through normalisedSql, so two schemas that differ only in layout compare equal.
 * SchemaEntry equality ignores the stored text and the rowid. scriptSchemaEntries builds the
 * reference set, and schemaDifference walks both sets in rank order to name the first entry that
 * sets them apart.
 */
#include "db/schema/db_schema_entries.h"

#include "db/connect/db_handles.h"
#include "db/schema/db_schema.h"
#include "db/text/db_collation.h"
#include "db/text/db_text_bound.h"
#include "db/text/db_unaccent.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace db_detail {
namespace {

// Bytes of an object's name in the line that names it.
constexpr std::size_t kNameShown = 80;

// normalisedSql keeps no blank beside these characters, so "t ( a , b )" and "t(a,b)" both become
// "t(a,b)".
bool partsNothing(char c) {
    return c == '(' || c == ')' || c == ',' || c == ';';
}

// Reads the column as bytes, so embedded zeros are kept whole. A NULL or empty column gives "",
// and hasSql is what tells a NULL sql apart from an empty one.
std::string columnBytes(sqlite3_stmt *stmt, int col) {
    const void *bytes = sqlite3_column_blob(stmt, col);
    const int n = sqlite3_column_bytes(stmt, col);
    return bytes != nullptr && n > 0 ? std::string(static_cast<const char *>(bytes), static_cast<std::size_t>(n))
                                     : std::string();
}

// The order in which differences are named: what runs code first, then indexes, then tables.
int rank(const SchemaEntry &entry) {
    // Triggers, views and virtual tables rank 0. Shadow tables of a virtual table are not virtual
    // themselves, so they rank 2 with the plain tables.
    if (entry.type == "index") return 1;
    if (entry.type == "table" && !isVirtualTable(entry)) return 2;
    return 0;
}

} // namespace

// A blank is only recorded after some output, so leading white space is dropped. It is only
// written when another character follows, so trailing white space goes too. Example: "  CREATE
// TABLE t ( a )\n" becomes "CREATE TABLE t(a)".
std::string normalisedSql(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    bool blank = false;
    for (const char c : sql) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            blank = !out.empty();
            continue;
        }
        // The pending blank is written only when neither the character before it nor the one after
        // it is a delimiter.
        if (blank && !partsNothing(c) && !partsNothing(out.back())) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

int readSchemaEntries(sqlite3 *con, std::vector<SchemaEntry> *entries) {
    sqlite3_stmt *raw = nullptr;
    // The rowid is read as well, so that a later rewrite can address the entry's row.
    int rc = sqlite3_prepare_v2(con, "SELECT type, name, tbl_name, sql, rowid FROM main.sqlite_master;", -1, &raw,
                                nullptr);
    // DbStmt takes raw before rc is checked, so the statement is owned on every return path,
    // including a failed prepare that leaves raw null.
    const DbStmt stmt(raw);
    if (rc != SQLITE_OK) return rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        // Entries whose sql column is NULL get hasSql false; their normalised sql is built from
        // the empty text.
        SchemaEntry entry{columnBytes(raw, 0), columnBytes(raw, 1), columnBytes(raw, 2), {}, columnBytes(raw, 3),
                          sqlite3_column_type(raw, 3) != SQLITE_NULL, sqlite3_column_int64(raw, 4)};
        entry.sql = normalisedSql(entry.text);
        entries->push_back(std::move(entry));
    }
    // Any step result other than DONE is returned as the failure. Entries read before it stay in
    // *entries.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool scriptSchemaEntries(const char *script, ScriptOf of, std::vector<SchemaEntry> *entries) {
    sqlite3 *mem = nullptr;
    // The local script can only be run once collations can be supplied on demand and the tokenizer
    // is registered; without them its statements that use these fail.
    bool made = sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (made && of == ScriptOf::local) {
        sqlite3_collation_needed(mem, nullptr, db_collation_reg);
        made = db_register_tokenizer(mem) == SQLITE_OK;
    }
    made = made && db_run_script_on_con(mem, script, nullptr, false) == DBRC_OK &&
           readSchemaEntries(mem, entries) == SQLITE_OK;
    // The database in memory is closed on every path, made or not.
    sqlite3_close_v2(mem);
    if (!made)
        std::printf("DB: the schema of %s as the unit makes it cannot be made\n",
                    of == ScriptOf::local ? "the local database" : "a drive database");
    return made;
}

bool isVirtualTable(const SchemaEntry &entry) {
    // The normalised SQL has exactly one blank between words, so an upper-cased prefix match is
    // enough. Example: "create virtual table s using fts5(x)" matches.
    constexpr std::string_view kVirtual = "CREATE VIRTUAL TABLE";
    return entry.type == "table" && entry.sql.size() >= kVirtual.size() &&
           std::equal(kVirtual.begin(), kVirtual.end(), entry.sql.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(b)) == a; });
}

// An entry counts as a shadow table when its name is a virtual table's name followed by '_' and
// more, as with "SongSearch_content" of "SongSearch".
bool isPlainTable(const SchemaEntry &entry, const std::vector<SchemaEntry> &entries) {
    if (entry.type != "table" || isVirtualTable(entry)) return false;
    return std::none_of(entries.begin(), entries.end(), [&](const SchemaEntry &v) {
        const std::string &n = v.name;
        return isVirtualTable(v) && entry.name.size() > n.size() && entry.name.compare(0, n.size(), n) == 0 &&
               entry.name[n.size()] == '_';
    });
}

std::string describeEntry(const SchemaEntry &entry) {
    const std::string kind = isVirtualTable(entry) ? "virtual table" : db_cut_text(entry.type, kNameShown);
    // The article is chosen from the first letter of the kind: "an index", "a trigger".
    const bool vowel = !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + kind + " " + db_cut_text(entry.name, kNameShown);
}

std::string schemaDifference(const std::vector<SchemaEntry> &found, const std::vector<SchemaEntry> &own,
                             bool both_ways) {
    // Ranks are checked 0, then 1, then 2, so the first difference named is of the lowest rank.
    // Without both_ways, rank 2 is skipped, and tables the found database holds beyond own's are
    // not reported.
    for (int r = 0; r <= 2; ++r)
        for (const SchemaEntry &entry : found)
            if (rank(entry) == r && (both_ways || r < 2) && std::find(own.begin(), own.end(), entry) == own.end())
                return "holds " + describeEntry(entry) + " the unit did not make";
    // Only with both_ways are entries of own that found lacks reported.
    if (both_ways)
        for (const SchemaEntry &entry : own)
            if (std::find(found.begin(), found.end(), entry) == found.end())
                return "lacks " + describeEntry(entry) + " the unit makes";
    return {};
}

} // namespace db_detail
