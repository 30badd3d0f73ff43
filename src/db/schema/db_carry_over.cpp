#include "db/schema/db_carry_over.h"

#include "db/connect/db_connection_internal.h"
#include "db/connect/db_drive_vfs.h"

#include <algorithm>
#include <cstdio>

namespace {

// Runs a statement that returns one text column. Returns: its rows.
std::vector<std::string> texts(sqlite3 *con, const char *sql) {
    std::vector<std::string> out;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(con, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            if (text != nullptr) out.emplace_back(text);
        }
    }
    sqlite3_finalize(stmt);
    return out;
}

std::vector<std::string> columnsOf(sqlite3 *con, const char *schema, const std::string &table) {
    char *sql = sqlite3_mprintf("SELECT name FROM pragma_table_info(%Q, %Q);", table.c_str(), schema);
    std::vector<std::string> out = sql != nullptr ? texts(con, sql) : std::vector<std::string>{};
    sqlite3_free(sql);
    return out;
}

// The tables of the program's own schema that hold rows of their own.
std::vector<std::string> ownTables(sqlite3 *con) {
    const std::vector<std::string> virtuals =
        texts(con, "SELECT name FROM main.sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%';");
    std::vector<std::string> tables;
    for (const std::string &name :
         texts(con, "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                    "ORDER BY rowid;")) {
        const bool shadow = std::any_of(virtuals.begin(), virtuals.end(), [&](const std::string &v) {
            return name == v || (name.size() > v.size() && name.compare(0, v.size(), v) == 0 && name[v.size()] == '_');
        });
        if (!shadow) tables.push_back(name);
    }
    return tables;
}

// Copies one table. Returns: the rows copied, or -1 after a line saying why not.
long long copyTable(sqlite3 *con, const std::string &table) {
    const std::vector<std::string> theirs = columnsOf(con, "old", table);
    std::string list;
    for (const std::string &column : columnsOf(con, "main", table)) {
        if (std::find(theirs.begin(), theirs.end(), column) == theirs.end()) continue;
        char *quoted = sqlite3_mprintf("%s\"%w\"", list.empty() ? "" : ", ", column.c_str());
        if (quoted == nullptr) return -1;
        list += quoted;
        sqlite3_free(quoted);
    }
    if (list.empty()) return 0;
    char *sql = sqlite3_mprintf("INSERT OR REPLACE INTO main.\"%w\" (%s) SELECT %s FROM old.\"%w\";", table.c_str(),
                                list.c_str(), list.c_str(), table.c_str());
    if (sql == nullptr) return -1;
    char *error = nullptr;
    const int rc = sqlite3_exec(con, sql, nullptr, nullptr, &error);
    sqlite3_free(sql);
    if (rc != SQLITE_OK) {
        std::printf("DB: The rows of %s could not be carried over: %s\n", table.c_str(),
                    error != nullptr ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        return -1;
    }
    return sqlite3_changes(con);
}

} // namespace

std::vector<DbCarried> db_carry_over(sqlite3 *con, const std::string &old_path,
                                     const std::vector<std::string> &skip) {
    std::vector<DbCarried> carried;
    if (con == nullptr) return carried;
    // On a drive connection the old file is a stranger's, and the drive's file layer lets only
    // the new database be opened: it is read through the layer beneath, unchanging and read-only,
    // so that none of its side files (a journal naming a super-journal) is ever looked at.
    const db_detail::ConnSnapshot snapshot = db_detail::snapshotOf(con);
    std::string name = old_path;
    if (snapshot.found && !snapshot.local) {
        name = db_detail::driveVfsBaseUri(old_path);
        name += name.find('?') == std::string::npos ? "?mode=ro&immutable=1" : "&mode=ro&immutable=1";
    }
    char *attach = sqlite3_mprintf("ATTACH DATABASE %Q AS old;", name.c_str());
    if (attach == nullptr) return carried;
    const int attached = sqlite3_exec(con, attach, nullptr, nullptr, nullptr);
    sqlite3_free(attach);
    if (attached != SQLITE_OK) {
        std::printf("DB: The old database %s could not be read back: %s\n", old_path.c_str(), sqlite3_errmsg(con));
        return carried;
    }
    const std::vector<std::string> theirs =
        texts(con, "SELECT name FROM old.sqlite_master WHERE type = 'table';");
    // One transaction: the new file holds all that could be carried, or none of a failed table.
    sqlite3_exec(con, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    for (const std::string &table : ownTables(con)) {
        if (std::find(skip.begin(), skip.end(), table) != skip.end()) continue;
        if (std::find(theirs.begin(), theirs.end(), table) == theirs.end()) continue;
        sqlite3_exec(con, "SAVEPOINT carry;", nullptr, nullptr, nullptr);
        const long long rows = copyTable(con, table);
        sqlite3_exec(con, rows < 0 ? "ROLLBACK TO carry; RELEASE carry;" : "RELEASE carry;", nullptr, nullptr,
                     nullptr);
        if (rows > 0) carried.push_back({table, rows});
    }
    if (sqlite3_exec(con, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::printf("DB: What the old database held could not be kept: %s\n", sqlite3_errmsg(con));
        sqlite3_exec(con, "ROLLBACK;", nullptr, nullptr, nullptr);
        carried.clear();
    }
    sqlite3_exec(con, "DETACH DATABASE old;", nullptr, nullptr, nullptr);
    return carried;
}

std::string db_carried_line(const std::vector<DbCarried> &carried) {
    std::string line;
    for (const DbCarried &c : carried)
        line += (line.empty() ? "" : ", ") + c.table + " " + std::to_string(c.rows);
    return line;
}
