// What the tests of a database made anew share: generated libraries, the page map of a sound file
// (dbstat), the page size changed, the big-endian numbers of a file's bytes, a drive database's
// check run on the set-up thread's stack, and the check that every row kept is the sound file's.
#pragma once

#include "db/cnt/cnt_walk.h"
#include "db/library_env.h"
#include "db/schema/db_schema.h"
#include "support/unit_stack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace carrytest {

using dbtest::Output;

// Songs of the generated libraries.
inline constexpr int kSongs = 300;
// Small pages, so that a few hundred songs make a tree with interior pages below its root and
// long values make chains of several pages; and the size the unit makes, where the schema of a
// drive fits its first page.
inline constexpr long kSmallPages = 512;
inline constexpr long kUnitPages = 4096;

inline std::string textAt(sqlite3_stmt *stmt, int i) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
    return text != nullptr ? text : "";
}

// Runs genlib in the unit's locale, the one the tests' connections sort in.
inline int genlib(std::vector<std::string> args) {
    args.insert(args.begin(), ORV_BINARY_DIR "/tools/genlib");
    const char *was = getenv("LC_ALL");
    const std::string saved = was != nullptr ? was : "";
    setenv("LC_ALL", "en_US.UTF-8", 1);
    const int status = orvtest::runTool(args);
    if (was != nullptr)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    return status;
}

// A page of the sound file as dbstat maps it.
struct Page {
    std::string name, path, type;
    long number, cells;
};

// The pages of db in each tree's key order (dbstat's paths).
inline std::vector<Page> pageMap(const std::string &db) {
    const dbtest::Connection con(db);
    sqlite3_stmt *stmt = nullptr;
    std::vector<Page> pages;
    EXPECT_EQ(sqlite3_prepare_v2(
                  con.get(), "SELECT name, path, pagetype, pageno, ncell FROM dbstat ORDER BY name, path;",
                  -1, &stmt, nullptr),
              SQLITE_OK);
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW)
        pages.push_back({textAt(stmt, 0), textAt(stmt, 1), textAt(stmt, 2), sqlite3_column_int(stmt, 3),
                         sqlite3_column_int(stmt, 4)});
    sqlite3_finalize(stmt);
    return pages;
}

inline long count(const dbtest::Connection &con, const std::string &sql) {
    const std::vector<std::string> v = con.column(sql);
    return v.size() == 1 ? std::stol(v[0]) : -1;
}

inline void setPageSize(const std::string &db, long page_size) {
    const dbtest::Connection con(db);
    const std::string mode = con.column("PRAGMA journal_mode;").at(0);
    ASSERT_EQ(
        con.exec("PRAGMA journal_mode=DELETE; PRAGMA page_size=" + std::to_string(page_size) + "; VACUUM;"),
        SQLITE_OK);
    ASSERT_EQ(con.column("PRAGMA journal_mode=" + mode + ";").at(0), mode);
}

inline long u32At(const std::vector<unsigned char> &bytes, std::size_t i) {
    return (long{bytes[i]} << 24) | (long{bytes[i + 1]} << 16) | (long{bytes[i + 2]} << 8) |
           long{bytes[i + 3]};
}

inline void putU32(std::vector<unsigned char> *bytes, std::size_t i, long v) {
    for (int k = 0; k < 4; ++k)
        (*bytes)[i + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// Checks that db holds every row of the sound file's tables but those the damaged page held, each
// the sound file's value for value (quote() tells a number from a text from a blob).
inline void expectKept(const std::string &db, const std::string &sound,
                       const std::vector<std::string> &tables, long lostSongs) {
    const dbtest::Connection con(db);
    ASSERT_EQ(con.exec("ATTACH '" + sound + "' AS sound;"), SQLITE_OK);
    EXPECT_EQ(con.column("PRAGMA main.integrity_check;"), (std::vector<std::string>{"ok"}));
    for (const std::string &table : tables) {
        std::string values;
        for (const std::string &c :
             con.column("SELECT name FROM pragma_table_info('" + table + "', 'main');"))
            values += (values.empty() ? "quote(\"" : ", quote(\"") + c + "\")";
        const long before = count(con, "SELECT count(*) FROM sound." + table + ";");
        EXPECT_EQ(count(con, "SELECT count(*) FROM main." + table + ";"),
                  before - (table == "Songs" ? lostSongs : 0))
            << table;
        EXPECT_EQ(count(con, "SELECT count(*) FROM (SELECT " + values + " FROM main." + table +
                                 " EXCEPT SELECT " + values + " FROM sound." + table + ");"),
                  0)
            << table << ": rows that are not the sound file's";
    }
}

// The count the log gives Songs on its line of what was kept.
inline long keptSongs(const std::string &log, const std::string &line) {
    const std::size_t at = log.find(line + "Songs ");
    if (at == std::string::npos) return -1;
    return std::stol(log.substr(at + line.size() + 6));
}

// The work the log says the last carry did, in pages of 512 bytes, and the most it could (-1
// without the line).
struct CarryWork {
    long long visited = -1, allowed = -1;
};

inline CarryWork carryWork(const std::string &log) {
    const std::string line = "DB: Carrying the old database's rows visited ";
    const std::size_t at = log.rfind(line);
    CarryWork work;
    if (at == std::string::npos) return work;
    std::size_t used = 0;
    const std::string rest = log.substr(at + line.size());
    work.visited = std::stoll(rest, &used);
    const std::size_t of = rest.find(" of the ");
    if (of != std::string::npos) work.allowed = std::stoll(rest.substr(of + 8));
    return work;
}

// Checks the drive database at path as a drive's set-up does, on its thread's stack. Returns: the
// log, with the verdict's check.
inline std::string driveCheck(const std::string &path, DbDdbCheck expected = DB_DDB_READY) {
    Output out;
    orvtest::onUnitStack(CNT_TAG_READER_STACK, [&] { EXPECT_EQ(db_ddb_check(path.c_str(), 1), expected); });
    return out.text();
}

// Checks local.db as the library's start does, on its thread's stack. Returns: the log.
inline std::string localCheck() {
    Output out;
    orvtest::onUnitStack(orvtest::kLibraryStack, [] { EXPECT_EQ(db_check_ldb_version(), DBRC_OK); });
    return out.text();
}

} // namespace carrytest
