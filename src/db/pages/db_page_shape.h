// The shape of a table's records as the program knows its tables: how many values, and what kind
// of value each column holds. Leaves that no readable tree reaches are told apart by it.
#pragma once

#include "orvsys/orvint.h"

#include <string>
#include <string_view>
#include <vector>

namespace db_pages {

enum class Affinity : u8 { integer, text, blob, real, numeric };

struct ColumnShape {
    Affinity affinity = Affinity::blob;
    bool blobDeclared = false; // declared BLOB: its values are blobs (an undeclared column expects nothing)
    bool rowidAlias = false;   // the INTEGER PRIMARY KEY: its record holds NULL, the row id is its value
};

struct TableShape {
    std::string name;
    std::vector<ColumnShape>
        columns;  // empty: its layout is not known (its pages are told, its rows not read)
    u32 root = 0; // 0: not known
};

// Returns: the column's shape from its declared type, as SQLite gives a declared type its affinity.
ColumnShape columnOf(std::string_view declared_type, bool rowid_alias);

struct Fit {
    bool fits = false;
    int score = 0; // values of the kind their columns expect, less two for each column the record lacks
};

// How a record's serial types fit the table: not at all when it holds more values than the table
// has columns or a value its column never holds (a number in a text column, anything but NULL in
// the row id's).
Fit fitOf(const TableShape &table, const std::vector<u64> &types);

} // namespace db_pages
