// Takes any bytes as a database file, followed by its write-ahead log where a log's header begins
// at a multiple of 512 bytes, and reads it by its pages as the carry does for a file whose schema
// SQLite cannot read: the schema's rows first, then every table of the drive's and the local
// schema by the roots they name or the shape of their records. Every read stays inside the bytes
// given, every walk ends, no page is given to two tables, no row id is handed on twice for a
// table, and every row handed on has its table's shape where its leaf was told by shape. Each
// input is read on a thread with the library thread's stack, as the unit reads an old database.
#include "../support/unit_stack.h"
#include "db/pages/db_page_map.h"
#include "db/pages/db_page_rows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

void checkAt(bool ok, const char *what, int line) {
    if (ok) return;
    std::fprintf(stderr, "db_pages_fuzz.cpp:%d: %s\n", line, what);
    std::abort();
}
#define check(cond) checkAt((cond), #cond, __LINE__)

using db_pages::TableShape;

// A table as "name:type,type,...", "*" marking the row id's alias.
TableShape shapeOf(const std::string &text) {
    const std::size_t colon = text.find(':');
    TableShape shape{text.substr(0, colon), {}, 0};
    std::size_t at = colon + 1;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        std::string type = text.substr(at, end - at);
        const bool alias = type == "*";
        shape.columns.push_back(db_pages::columnOf(alias ? "INTEGER" : type, alias));
        at = end + 1;
    }
    return shape;
}

const std::vector<TableShape> &programTables() {
    static const std::vector<TableShape> tables = [] {
        std::vector<TableShape> t;
        for (const char *text :
             {"sqlite_schema:TEXT,TEXT,TEXT,INTEGER,TEXT",
              "Songs:*,TEXT,INTEGER,TEXT,TEXT,TEXT,TEXT,REAL,REAL,INTEGER,INTEGER,TEXT,INTEGER,INTEGER,TEXT,"
              "INTEGER,"
              "INTEGER,TEXT,INTEGER,INTEGER,TEXT,TEXT,INTEGER,INTEGER,BLOB,INTEGER",
              "SongAnalysis:TEXT,INTEGER,REAL,INTEGER,INTEGER,INTEGER,INTEGER,INTEGER,INTEGER,BLOB",
              "Device:*,TEXT,TEXT,TEXT,TEXT,INTEGER,INTEGER,INTEGER",
              "Playlists:*,TEXT,TEXT,INTEGER,TEXT,INTEGER,BLOB,BLOB", "Videos:*,TEXT,INTEGER,INTEGER",
              "LocalSongs:*,TEXT,TEXT,TEXT,TEXT,INTEGER,TEXT,REAL,REAL,INTEGER,TEXT,INTEGER,INTEGER,INTEGER",
              "Config:*,,,INTEGER,INTEGER", "ListSongs:INTEGER,INTEGER,INTEGER",
              "RBox:*,INTEGER,INTEGER,INTEGER", "Themes:*,TEXT,TEXT"})
            t.push_back(shapeOf(text));
        t[0].root = 1;
        return t;
    }();
    return tables;
}

std::string textOf(const db_pages::Value &v) {
    return v.kind == db_pages::ValueKind::text ? std::string(v.bytes.begin(), v.bytes.end()) : std::string();
}

// Reads every row of every table of the map, checking what it hands on.
void readAll(const db_pages::PageImage &image, const db_pages::PageMap &map,
             const std::vector<TableShape> &shapes, std::vector<std::pair<std::string, s64>> *roots) {
    std::set<u32> taken;
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        for (const db_pages::MappedLeaf &leaf : map.of(s).leaves) {
            check(leaf.page >= 1 && leaf.page <= image.pageCount());
            check(taken.insert(leaf.page).second);
        }
        std::set<s64> ids;
        db_pages::readRows(
            image, map, s, shapes[s], 1 << 20, [](s64) { return false; },
            [&](const db_pages::PageRow &row) {
                check(row.values.size() <= shapes[s].columns.size());
                // No two cells are handed on as one row: an id two cells give is neither's.
                check(ids.insert(row.rowid).second);
                if (s == 0 && roots != nullptr && row.values.size() == 5 &&
                    row.values[3].kind == db_pages::ValueKind::integer)
                    roots->emplace_back(textOf(row.values[1]), row.values[3].integer);
                return true;
            });
    }
}

} // namespace

namespace {

void readAsTheCarry(const uint8_t *data, size_t size) {
    std::size_t split = size;
    for (std::size_t at = 512; at + 4 <= size; at += 512) {
        if (std::memcmp(data + at, "\x37\x7f\x06\x82", 4) == 0 ||
            std::memcmp(data + at, "\x37\x7f\x06\x83", 4) == 0) {
            split = at;
            break;
        }
    }
    const db_pages::PageImage image(db_pages::ByteSource({data, split}),
                                    db_pages::ByteSource({data + split, size - split}));
    if (!image.readable()) return;
    check(image.usableSize() >= 480 && image.usableSize() <= image.pageSize());

    std::vector<std::pair<std::string, s64>> roots;
    readAll(image, db_pages::PageMap(image, programTables()), programTables(), &roots);
    std::vector<TableShape> named = programTables();
    for (TableShape &t : named)
        for (const auto &[name, root] : roots)
            if (name == t.name && root >= 2 && root <= image.pageCount()) t.root = static_cast<u32>(root);
    readAll(image, db_pages::PageMap(image, named), named, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    orvtest::onUnitStack(orvtest::kLibraryStack, [data, size] { readAsTheCarry(data, size); });
    return 0;
}
