// A database's schema as the entries of its sqlite_master, held against the schema the program's
// own creation script makes: what the program expects is never written out a second time, it is
// what the script makes in a database in memory.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace db_detail {

struct SchemaEntry {
    std::string type, name, table;
    std::string sql;  // normalisedSql of text: layout alone is no difference
    std::string text; // the SQL as the database holds it
    bool hasSql = false;
    sqlite3_int64 rowid = 0; // the entry's row in sqlite_master, for a rewrite of it

    // The same object: type, names and normalised SQL.
    bool operator==(const SchemaEntry &o) const {
        return type == o.type && name == o.name && table == o.table && sql == o.sql && hasSql == o.hasSql;
    }
};

// Returns: sql with every run of white space made one blank, none kept beside "(", ")", "," or
// ";", and none at either end.
std::string normalisedSql(std::string_view sql);

// Reads the entries of con's main database. Returns: SQLite's code (SQLITE_OK when all were read).
int readSchemaEntries(sqlite3 *con, std::vector<SchemaEntry> *entries);

// Which database a creation script makes: the local one needs the library's collation and
// tokenizer to be made.
enum class ScriptOf { local, drive };

// The entries the creation script makes in a new database in memory. Returns: false (after a
// line) when it cannot be made.
bool scriptSchemaEntries(const char *script, ScriptOf of, std::vector<SchemaEntry> *entries);

// Returns: true for the entry of a virtual table.
bool isVirtualTable(const SchemaEntry &entry);

// Returns: true for a table that holds rows of its own: neither a virtual table nor one that a
// virtual table of entries keeps for itself ("SongSearch_content" of "SongSearch").
bool isPlainTable(const SchemaEntry &entry, const std::vector<SchemaEntry> &entries);

// Returns: "an index index_title" or "a table Songs" (names cut to 80 bytes), for a line.
std::string describeEntry(const SchemaEntry &entry);

// Returns: what sets found apart from own: "holds an index X the unit did not make" for the
// first entry of found that own lacks (what runs code first: triggers, views and virtual tables,
// then indexes, then tables), or, with both_ways, "lacks a table X the unit makes" for the first
// of own that found lacks; empty when nothing does. Without both_ways plain tables of found are
// not held against own.
std::string schemaDifference(const std::vector<SchemaEntry> &found, const std::vector<SchemaEntry> &own,
                             bool both_ways);

} // namespace db_detail
