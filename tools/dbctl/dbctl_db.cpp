// dbctl's database commands.
#include "dbctl.h"

#include "db/text/db_collation.h"
#include "db/connect/db_handles.h"
#include "db/text/db_unaccent.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// sqlite3_close_v2 accepts null. This lets a Db hold whatever handle sqlite3_open_v2 left,
// including none.
struct CloseDb {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;


struct FreeText {
    void operator()(char *text) const { sqlite3_free(text); }
};
using SqlText = std::unique_ptr<char, FreeText>;

// Opens path as the library does: EURO on demand, unaccent registered.
Db openLibraryDb(const char *path, int flags) {
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path, &raw, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    // The handle is wrapped before rc is checked, because sqlite3_open_v2 can return a handle even
    // on failure. Returning nullptr then closes it through CloseDb.
    Db db(raw);
    if (rc != SQLITE_OK) {
        fprintf(stderr, "dbctl: cannot open %s: %s\n", path, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_extended_result_codes(raw, 1);
    // EURO is registered only when a statement first asks for a collation it does not know.
    sqlite3_collation_needed(raw, nullptr, db_collation_reg);
    if (db_register_tokenizer(raw) != SQLITE_OK) {
        fprintf(stderr, "dbctl: cannot register the unaccent tokenizer: %s\n", sqlite3_errmsg(raw));
        return nullptr;
    }
    return db;
}

using Row = std::vector<std::string>;

// Runs every statement of sql; each result row goes to onRow. Returns SQLite's result code of
// the first failure, or SQLITE_OK.
template <typename OnRow> int runStatements(sqlite3 *db, const char *sql, OnRow onRow) {
    const char *rest = sql;
    while (rest != nullptr && *rest != '\0') {
        sqlite3_stmt *raw = nullptr;
        // sqlite3_prepare_v2 moves rest past the statement it compiled, so each pass runs the next
        // one. When a statement fails, those before it keep their effects.
        int rc = sqlite3_prepare_v2(db, rest, -1, &raw, &rest);
        if (rc != SQLITE_OK) return rc;
        const DbStmt stmt(raw);
        if (!stmt) continue; // blank text or a comment
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            Row row;
            for (int c = 0; c < sqlite3_column_count(raw); ++c) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(raw, c));
                // A NULL column comes back as a null pointer and becomes an empty cell. Copying by
                // sqlite3_column_bytes keeps any NUL inside the text.
                row.emplace_back(text != nullptr ? std::string(text, sqlite3_column_bytes(raw, c)) : std::string());
            }
            onRow(row);
        }
        if (rc != SQLITE_DONE) return rc;
    }
    return SQLITE_OK;
}

// Cells are written as raw bytes, so a "|" or NUL inside a cell passes through unchanged.
void printRow(const Row &row) {
    for (std::size_t c = 0; c < row.size(); ++c) {
        if (c > 0) fputc('|', stdout);
        fwrite(row[c].data(), 1, row[c].size(), stdout);
    }
    fputc('\n', stdout);
}

// The FTS3 and FTS4 tables of the database.
std::vector<std::string> ftsTables(sqlite3 *db, int *rc) {
    std::vector<std::string> names;
    *rc = runStatements(db,
                        "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%' "
                        "AND (sql LIKE '%USING fts3%' OR sql LIKE '%USING fts4%') ORDER BY name;",
                        [&names](const Row &row) { names.push_back(row.at(0)); });
    return names;
}

} // namespace

int dbctl_sql(const char *path, const char *sql) {
    const Db db = openLibraryDb(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) return 1;
    const int rc = runStatements(db.get(), sql, printRow);
    if (rc != SQLITE_OK) {
        fprintf(stderr, "dbctl: %s (%d)\n", sqlite3_errmsg(db.get()), rc);
        return 1;
    }
    return 0;
}

int dbctl_check(const char *path) {
    // The database is opened without SQLITE_OPEN_CREATE, so a missing file fails instead of being
    // made empty.
    const Db db = openLibraryDb(path, SQLITE_OPEN_READWRITE);
    if (!db) return 1;
    std::vector<Row> problems;
    // A sound database yields a single "ok" row. Any other row is kept as a problem.
    int rc = runStatements(db.get(), "PRAGMA integrity_check;", [&problems](const Row &row) {
        if (row.size() != 1 || row[0] != "ok") problems.push_back(row);
    });
    if (rc != SQLITE_OK) {
        fprintf(stderr, "dbctl: integrity check failed: %s (%d)\n", sqlite3_errmsg(db.get()), rc);
        return 1;
    }
    for (const Row &row : problems) printRow(row);
    bool ok = problems.empty();
    // Each table's check is written as an insert into its hidden column of the same name. A
    // failing table is reported on standard output with its error, and the other tables are still
    // checked.
    for (const std::string &table : ftsTables(db.get(), &rc)) {
        const SqlText command(
            sqlite3_mprintf("INSERT INTO \"%w\"(\"%w\") VALUES('integrity-check');", table.c_str(), table.c_str()));
        if (!command) return 1;
        if (runStatements(db.get(), command.get(), printRow) != SQLITE_OK) {
            printf("%s: %s\n", table.c_str(), sqlite3_errmsg(db.get()));
            ok = false;
        }
    }
    // A failed listing is reported only after the loop, which ran over whatever names it had
    // collected.
    if (rc != SQLITE_OK) {
        fprintf(stderr, "dbctl: cannot list the full-text tables: %s (%d)\n", sqlite3_errmsg(db.get()), rc);
        return 1;
    }
    // ok holds only when the integrity check gave nothing but "ok" and every full-text check
    // succeeded.
    if (ok) printf("ok\n");
    return ok ? 0 : 1;
}
