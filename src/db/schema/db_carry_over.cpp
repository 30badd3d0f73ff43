#include "db/schema/db_carry_over.h"

#include "db/connect/db_connection_internal.h"
#include "db/connect/db_drive_policy.h"
#include "db/connect/db_drive_vfs.h"
#include "db/connect/db_handles.h"
#include "db/text/db_collation.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// Damaged stretches a table's read steps over before it gives up on the rest of it.
constexpr int kGapsSkipped = 100;

// Whether a failure says the new database cannot take rows now (no room, I/O, a lock), or the
// old one cannot be read for now: the new one is dropped and the old one stays the source, rather
// than standing in for it with less.
bool cannotGoOn(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL:
        return true;
    default:
        return false;
    }
}

// Runs a statement that returns one text column. Returns: SQLite's code of its end (SQLITE_DONE
// when all rows were read).
int texts(sqlite3 *con, const char *sql, std::vector<std::string> *out) {
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(con, sql, -1, &raw, nullptr);
    const DbStmt stmt(raw);
    if (rc != SQLITE_OK) return rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
        if (text != nullptr) out->emplace_back(text);
    }
    return rc;
}

std::vector<std::string> texts(sqlite3 *con, const char *sql) {
    std::vector<std::string> out;
    texts(con, sql, &out);
    return out;
}

std::vector<std::string> columnsOf(sqlite3 *con, const char *schema, const std::string &table) {
    const DbSqlText sql(sqlite3_mprintf("SELECT name FROM pragma_table_info(%Q, %Q);", table.c_str(), schema));
    return sql != nullptr ? texts(con, sql.get()) : std::vector<std::string>{};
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

// The connection the old database is read on, of its own: a read that meets damage inside the
// new one's write transaction would make that transaction refuse every later write. The old
// file is one the unit is replacing; on a drive it is a stranger's, read through the layer
// beneath the drive's file layer, unchanging and read-only, so that none of its side files (a
// journal naming a super-journal) is ever looked at, and under the drive's limits.
class OldReader {
  public:
    OldReader(const std::string &path, bool drive) {
        std::string name = path;
        int flags = SQLITE_OPEN_FULLMUTEX;
        if (drive) {
            name = db_detail::driveVfsBaseUri(path);
            name += name.find('?') == std::string::npos ? "?mode=ro&immutable=1" : "&mode=ro&immutable=1";
            flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        } else {
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
        }
        rc_ = sqlite3_open_v2(name.c_str(), &con_, flags, nullptr);
        if (rc_ != SQLITE_OK) return;
        sqlite3_extended_result_codes(con_, 1);
        sqlite3_busy_handler(con_, db_busy_handler, nullptr);
        // Its schema may name the library's collation; nothing of it is evaluated by a plain read.
        sqlite3_collation_needed(con_, nullptr, db_collation_reg);
        if (drive) rc_ = db_detail::applyDrivePolicy(con_);
    }
    OldReader(const OldReader &) = delete;
    OldReader &operator=(const OldReader &) = delete;
    ~OldReader() { sqlite3_close_v2(con_); }

    sqlite3 *get() const { return con_; }
    int opened() const { return rc_; }

  private:
    sqlite3 *con_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

struct TableCopy {
    long long rows = 0;
    bool partial = false;
    int fatal = SQLITE_OK; // a failure that ends the whole carry
};

// One table of the old database, read by its rows in the order of their ids, one at a time, and
// written into the new one: a damaged page ends a read, and the next read starts at the first row
// that can be reached beyond it.
class RowByRow {
  public:
    RowByRow(sqlite3 *from, sqlite3 *to, const std::string &table, const std::string &list, int columns)
        : from_(from), to_(to), columns_(columns) {
        const DbSqlText read(sqlite3_mprintf("SELECT rowid, %s FROM \"%w\" NOT INDEXED WHERE rowid > ?1 ORDER BY rowid;",
                                             list.c_str(), table.c_str()));
        const DbSqlText next(sqlite3_mprintf(
            "SELECT rowid FROM \"%w\" NOT INDEXED WHERE rowid > ?1 ORDER BY rowid LIMIT 1;", table.c_str()));
        std::string marks;
        for (int i = 0; i < columns; ++i) marks += i == 0 ? "?" : ", ?";
        const DbSqlText write(sqlite3_mprintf("INSERT OR REPLACE INTO main.\"%w\" (%s) VALUES (%s);", table.c_str(),
                                              list.c_str(), marks.c_str()));
        prepared_ = read != nullptr && next != nullptr && write != nullptr && prepare(from_, read.get(), &read_) &&
                    prepare(from_, next.get(), &next_) && prepare(to_, write.get(), &write_);
    }

    // Returns: what was copied.
    TableCopy run() {
        TableCopy copy;
        if (!prepared_) {
            copy.partial = true;
            return copy;
        }
        sqlite3_int64 after = LLONG_MIN;
        for (int gaps = 0;; ++gaps) {
            const int rc = readFrom(after, &copy);
            if (rc == SQLITE_DONE || copy.fatal != SQLITE_OK) return copy;
            if (cannotGoOn(rc)) {
                copy.fatal = rc;
                return copy;
            }
            copy.partial = true;
            // A read stopped for taking too long (a stranger's table made slow to read) is not
            // tried again.
            if ((rc & 0xFF) == SQLITE_INTERRUPT || gaps == kGapsSkipped || !skipDamage(&after)) return copy;
        }
    }

  private:
    static bool prepare(sqlite3 *con, const char *sql, DbStmt *stmt) {
        sqlite3_stmt *raw = nullptr;
        const int rc = sqlite3_prepare_v2(con, sql, -1, &raw, nullptr);
        stmt->reset(raw);
        return rc == SQLITE_OK;
    }

    // Copies the rows after `after` up to the end or the first that cannot be read; `after`
    // follows. Returns: SQLite's code of the read's end.
    int readFrom(sqlite3_int64 &after, TableCopy *copy) {
        sqlite3_stmt *read = read_.get();
        sqlite3_reset(read);
        sqlite3_bind_int64(read, 1, after);
        db_detail::restartStatementClock();
        int rc;
        while ((rc = sqlite3_step(read)) == SQLITE_ROW) {
            after = sqlite3_column_int64(read, 0);
            sqlite3_stmt *write = write_.get();
            for (int i = 1; i <= columns_; ++i) sqlite3_bind_value(write, i, sqlite3_column_value(read, i));
            const int wrote = sqlite3_step(write);
            sqlite3_reset(write);
            sqlite3_clear_bindings(write);
            if (wrote == SQLITE_DONE) {
                ++copy->rows;
            } else if (cannotGoOn(wrote)) {
                copy->fatal = wrote;
                break;
            } else {
                // A row the new table refuses (a constraint) is left out alone.
                copy->partial = true;
            }
        }
        sqlite3_reset(read);
        return rc;
    }

    // Looks further and further beyond *after for a row that can be reached, so that a damaged
    // page costs the rows it held and not the rest of the table. Returns: false when none is.
    bool skipDamage(sqlite3_int64 *after) {
        sqlite3_stmt *next = next_.get();
        for (int shift = 0; shift < 63; ++shift) {
            const sqlite3_int64 step = sqlite3_int64{1} << shift;
            if (*after > LLONG_MAX - step) return false;
            sqlite3_reset(next);
            sqlite3_bind_int64(next, 1, *after + step);
            db_detail::restartStatementClock();
            const int rc = sqlite3_step(next);
            if (rc == SQLITE_ROW) {
                *after = sqlite3_column_int64(next, 0) - 1;
                sqlite3_reset(next);
                return true;
            }
            if (rc == SQLITE_DONE) return false;
        }
        return false;
    }

    sqlite3 *from_;
    sqlite3 *to_;
    int columns_;
    bool prepared_ = false;
    DbStmt read_, next_, write_;
};

// Copies one table, in a savepoint of its own.
TableCopy copyTable(sqlite3 *from, sqlite3 *to, const std::string &table) {
    const std::vector<std::string> theirs = columnsOf(from, "main", table);
    std::string list;
    int columns = 0;
    for (const std::string &column : columnsOf(to, "main", table)) {
        if (std::find(theirs.begin(), theirs.end(), column) == theirs.end()) continue;
        const DbSqlText quoted(sqlite3_mprintf("%s\"%w\"", list.empty() ? "" : ", ", column.c_str()));
        if (quoted == nullptr) return {0, false, SQLITE_NOMEM};
        list += quoted.get();
        ++columns;
    }
    if (columns == 0) return {};
    db_detail::execPlain(to, "SAVEPOINT carry_table;");
    const TableCopy copy = RowByRow(from, to, table, list, columns).run();
    if (copy.fatal != SQLITE_OK) {
        db_detail::execPlain(to, "ROLLBACK TO carry_table; RELEASE carry_table;");
        return copy;
    }
    db_detail::execPlain(to, "RELEASE carry_table;");
    if (copy.partial)
        std::printf("DB: Some rows of %s could not be read or kept; %lld were carried over\n", table.c_str(), copy.rows);
    return copy;
}

// Ends a carry that cannot go on. Returns: the mapped failure.
DbCarry failed(sqlite3 *con, int rc, const char *what) {
    std::printf("DB: What the old database holds cannot be carried over now (%s: %s)\n", what, sqlite3_errstr(rc));
    DbCarry carry;
    carry.result = db_interpret_sqlite_rc(rc, con, what, nullptr);
    if (carry.result == DBRC_OK) carry.result = DBRC_DB_ERROR;
    return carry;
}

} // namespace

bool DbCarry::partial() const {
    return std::any_of(tables.begin(), tables.end(), [](const DbCarried &c) { return c.partial; });
}

DbCarry db_carry_over(sqlite3 *con, const std::string &old_path, const std::vector<std::string> &skip) {
    if (con == nullptr) return {DBRC_DB_ERROR, {}};
    const db_detail::ConnSnapshot snapshot = db_detail::snapshotOf(con);
    const OldReader old(old_path, snapshot.found && !snapshot.local);
    std::vector<std::string> theirs;
    const int listed = old.opened() == SQLITE_OK
                           ? texts(old.get(), "SELECT name FROM sqlite_master WHERE type = 'table';", &theirs)
                           : old.opened();
    // A file that is no database at all, or whose schema is damaged, has nothing to give.
    if (listed != SQLITE_DONE) {
        if (cannotGoOn(listed)) return failed(con, listed, "the old schema");
        std::printf("DB: The old database cannot be read: %s\n", sqlite3_errstr(listed));
        return {};
    }
    DbCarry carry;
    // One transaction: the new file holds all that could be carried, or nothing.
    int fatal = db_detail::execPlain(con, "BEGIN IMMEDIATE;");
    const char *stage = "BEGIN";
    for (const std::string &table : fatal == SQLITE_OK ? ownTables(con) : std::vector<std::string>{}) {
        if (std::find(skip.begin(), skip.end(), table) != skip.end()) continue;
        if (std::find(theirs.begin(), theirs.end(), table) == theirs.end()) continue;
        const TableCopy copy = copyTable(old.get(), con, table);
        if (copy.fatal != SQLITE_OK) {
            fatal = copy.fatal;
            stage = "copy";
            break;
        }
        if (copy.rows > 0 || copy.partial) carry.tables.push_back({table, copy.rows, copy.partial});
    }
    if (fatal == SQLITE_OK) {
        fatal = db_detail::execPlain(con, "COMMIT;");
        stage = "COMMIT";
    }
    if (fatal != SQLITE_OK) {
        db_detail::execPlain(con, "ROLLBACK;");
        return failed(con, fatal, stage);
    }
    return carry;
}

std::vector<DbCarried> db_rows_held(sqlite3 *con, const std::vector<std::string> &skip) {
    std::vector<DbCarried> held;
    for (const std::string &table : ownTables(con)) {
        if (std::find(skip.begin(), skip.end(), table) != skip.end()) continue;
        const DbSqlText sql(sqlite3_mprintf("SELECT count(*) FROM main.\"%w\";", table.c_str()));
        sqlite3_stmt *raw = nullptr;
        if (sql == nullptr || sqlite3_prepare_v2(con, sql.get(), -1, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            continue;
        }
        const DbStmt stmt(raw);
        const long long rows = sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
        if (rows > 0) held.push_back({table, rows, false});
    }
    return held;
}

std::string db_carried_line(const std::vector<DbCarried> &carried) {
    std::string line;
    for (const DbCarried &c : carried)
        line += (line.empty() ? "" : ", ") + c.table + " " + std::to_string(c.rows) + (c.partial ? " (part)" : "");
    return line;
}
