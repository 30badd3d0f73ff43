/*
 * Gives each column of a known table an affinity from its declared type, by substring tests in a
 * fixed order, and scores how a record's serial types fit those columns. fitOf reads the
 * rowidAlias, affinity and blobDeclared that columnOf sets, so a table's columns come from
 * columnOf before records are fitted to it.
 */
#include "db/pages/db_page_shape.h"

#include "db/pages/db_page_btree.h"

#include <algorithm>
#include <cctype>

namespace db_pages {
namespace {

// True when part occurs in text, ignoring text's case; part must already be upper case, since only
// text's characters are raised.
bool contains(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           }) != text.end();
}

} // namespace

// The first matching test wins: "BIGINT" and "FLOATING POINT" (both holding INT) give integer,
// "VARCHAR(10)" gives text, and "DATE" matches none and gives numeric.
ColumnShape columnOf(std::string_view declared_type, bool rowid_alias) {
    ColumnShape c;
    c.rowidAlias = rowid_alias;
    if (contains(declared_type, "INT")) {
        c.affinity = Affinity::integer;
    } else if (contains(declared_type, "CHAR") || contains(declared_type, "CLOB") ||
               contains(declared_type, "TEXT")) {
        c.affinity = Affinity::text;
    } else if (contains(declared_type, "BLOB") || declared_type.empty()) {
        c.affinity = Affinity::blob;
        c.blobDeclared = !declared_type.empty();
    } else if (contains(declared_type, "REAL") || contains(declared_type, "FLOA") ||
               contains(declared_type, "DOUB")) {
        c.affinity = Affinity::real;
    } else {
        c.affinity = Affinity::numeric;
    }
    return c;
}

Fit fitOf(const TableShape &table, const std::vector<u64> &types) {
    Fit fit;
    // Every early return {} gives a default Fit: fits false, score 0.
    if (table.columns.empty() || types.size() > table.columns.size()) return fit;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const ColumnShape &c = table.columns[i];
        const ValueKind kind = kindOfType(types[i]);
        const bool number = kind == ValueKind::integer || kind == ValueKind::real;
        // The row id's column must hold NULL, and it always scores one.
        if (c.rowidAlias) {
            if (kind != ValueKind::null) return {};
            ++fit.score;
            continue;
        }
        // A NULL fits any other column and scores nothing.
        if (kind == ValueKind::null) continue;
        switch (c.affinity) {
        case Affinity::integer:
            if (!number) return {};
            // A real in an integer column fits but scores nothing.
            fit.score += kind == ValueKind::integer;
            break;
        case Affinity::real:
        case Affinity::numeric:
            if (!number) return {};
            ++fit.score;
            break;
        case Affinity::text:
            // A number stored in a text column is turned into text.
            if (number) return {};
            fit.score += kind == ValueKind::text;
            break;
        case Affinity::blob:
            fit.score += c.blobDeclared && kind == ValueKind::blob;
            break;
        }
    }
    fit.fits = true;
    // Each missing column costs two: a record of two values that both score, in a table of three
    // columns, ends at 2 - 2 = 0.
    fit.score -= 2 * static_cast<int>(table.columns.size() - types.size());
    return fit;
}

} // namespace db_pages
