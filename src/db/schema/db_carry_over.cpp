#include "db/schema/db_carry_over.h"

#include "db/connect/db_connection_internal.h"
#include "db/connect/db_drive_policy.h"
#include "db/connect/db_drive_vfs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_drive_fs.h"
#include "db/schema/db_carry_pages.h"
#include "db/text/db_collation.h"
#include "orvsys/driveopen.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unordered_set>

namespace {

using db_carry::cannotGoOn;
using db_carry::CarryBound;
using db_carry::OldPages;
using db_carry::TableCopy;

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
// journal naming a super-journal) is ever looked at, and under the drive's limits. Its
// statements stop at the carry's bound, which no new statement starts again.
class OldReader {
  public:
    OldReader(const std::string &path, bool drive, const CarryBound &bound) {
        std::string name = path;
        int flags = SQLITE_OPEN_FULLMUTEX;
        if (drive) {
            // SQLite opens the file by its path: what stands there is checked as every file of a
            // drive is, and a link in its place is not followed. Something that is no regular file
            // of the drive has nothing to give; one that cannot be opened now may have later.
            const int checked = db_drive_look_database_file(path.c_str());
            if (checked < 0) {
                rc_ = orv_drive_refused(checked) ? SQLITE_NOTADB : SQLITE_CANTOPEN;
                return;
            }
            name = db_detail::driveVfsBaseUri(path);
            name += name.find('?') == std::string::npos ? "?mode=ro&immutable=1" : "&mode=ro&immutable=1";
            flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW;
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
        bound.watch(con_);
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

void tellPageRows(const std::string &table, long long rows) {
    if (rows > 0) std::printf("DB: %lld rows of %s were read from the old file's pages\n", rows, table.c_str());
}

// One table of the old database, read by its rows in the order of their ids, one at a time, and
// written into the new one. A damaged page ends a read, and so does a row id that does not rise
// (a damaged tree); the next read starts at the next row the file's pages show beyond the last,
// and the rows no read could reach (beneath a damaged interior page or root) are then taken from
// the pages. A row whose cell the pages show damaged (an overflow chain that is not its own) is
// never taken as SQLite reads it, which would be with another row's bytes: the pages give it
// without those columns.
class RowByRow {
  public:
    RowByRow(sqlite3 *from, sqlite3 *to, const std::string &table, const std::string &list, int columns)
        : from_(from), to_(to), table_(table), columns_(columns) {
        const DbSqlText read(sqlite3_mprintf("SELECT rowid, %s FROM \"%w\" NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid;",
                                             list.c_str(), table.c_str()));
        std::string marks;
        for (int i = 0; i < columns; ++i) marks += i == 0 ? "?" : ", ?";
        const DbSqlText write(sqlite3_mprintf("INSERT OR REPLACE INTO main.\"%w\" (%s) VALUES (%s);", table.c_str(),
                                              list.c_str(), marks.c_str()));
        prepared_ = read != nullptr && write != nullptr && prepare(from_, read.get(), &read_) &&
                    prepare(to_, write.get(), &write_);
    }

    // Returns: what was copied.
    TableCopy run(OldPages *pages) {
        TableCopy copy;
        if (!prepared_) {
            copy.partial = true;
            return copy;
        }
        damaged_ = pages->damagedRows(table_);
        sqlite3_int64 from = LLONG_MIN;
        bool fromPages = !damaged_.empty();
        for (bool again = false;; again = true) {
            bool end = false, any = false;
            const int rc = readFrom(&from, &end, &any, &copy);
            if (end || rc == SQLITE_DONE || copy.fatal != SQLITE_OK) break;
            if (cannotGoOn(rc)) {
                copy.fatal = rc;
                return copy;
            }
            copy.partial = true;
            // A read stopped at the carry's bound of work (a stranger's table made slow to read)
            // is not tried again, by its rows or by its pages.
            if ((rc & 0xFF) == SQLITE_INTERRUPT) return copy;
            fromPages = true;
            // Each new start lies beyond the last row read: the reads end within the table's rows.
            // A start the pages gave where SQLite's tree does not lead (beneath a damaged page) leaves
            // the rest of its leaf to the pages.
            s64 next = 0;
            if (!pages->nextRow(table_, from, again && !any, &next)) break;
            from = next;
        }
        if (fromPages && copy.fatal == SQLITE_OK) {
            const TableCopy more = pages->copyRows(to_, table_, &seen_);
            copy.rows += more.rows;
            copy.partial = copy.partial || more.partial;
            copy.fatal = more.fatal;
            tellPageRows(table_, more.rows);
        }
        return copy;
    }

  private:
    static bool prepare(sqlite3 *con, const char *sql, DbStmt *stmt) {
        sqlite3_stmt *raw = nullptr;
        const int rc = sqlite3_prepare_v2(con, sql, -1, &raw, nullptr);
        stmt->reset(raw);
        return rc == SQLITE_OK;
    }

    // Copies the rows from *from on, up to the end or the first that cannot be read; *from
    // follows, one beyond the last row read (*end: the last possible row id was read; *any: a row
    // was). Returns: SQLite's code of the read's end (SQLITE_CORRUPT for a row id that does not
    // rise).
    int readFrom(sqlite3_int64 *from, bool *end, bool *any, TableCopy *copy) {
        sqlite3_stmt *read = read_.get();
        sqlite3_reset(read);
        sqlite3_bind_int64(read, 1, *from);
        int rc;
        while ((rc = sqlite3_step(read)) == SQLITE_ROW) {
            const sqlite3_int64 id = sqlite3_column_int64(read, 0);
            // A damaged tree can lead the read back below where it began.
            if (id < *from) {
                rc = SQLITE_CORRUPT;
                break;
            }
            *end = id == LLONG_MAX;
            *any = true;
            if (!*end) *from = id + 1;
            if (damaged_.count(id) == 0) {
                seen_.insert(id);
                write(read, copy);
            }
            if (*end || copy->fatal != SQLITE_OK) break;
        }
        sqlite3_reset(read);
        return rc;
    }

    // Writes the row read holds into the new table.
    void write(sqlite3_stmt *read, TableCopy *copy) {
        sqlite3_stmt *write = write_.get();
        for (int i = 1; i <= columns_; ++i) sqlite3_bind_value(write, i, sqlite3_column_value(read, i));
        const int wrote = sqlite3_step(write);
        sqlite3_reset(write);
        sqlite3_clear_bindings(write);
        if (wrote == SQLITE_DONE) {
            ++copy->rows;
        } else if (cannotGoOn(wrote)) {
            copy->fatal = wrote;
        } else {
            // A row the new table refuses (a constraint) is left out alone.
            copy->partial = true;
        }
    }

    sqlite3 *from_;
    sqlite3 *to_;
    std::string table_;
    int columns_;
    bool prepared_ = false;
    DbStmt read_, write_;
    std::unordered_set<s64> seen_;    // the old row ids read, carried or refused
    std::unordered_set<s64> damaged_; // the rows the pages show damaged: SQLite's values not taken
};

// Runs copy in a savepoint of its own on to: a failure that ends the carry undoes it.
TableCopy inSavepoint(sqlite3 *to, const std::string &table, const std::function<TableCopy()> &copy) {
    db_detail::execPlain(to, "SAVEPOINT carry_table;");
    const TableCopy copied = copy();
    if (copied.fatal != SQLITE_OK) {
        db_detail::execPlain(to, "ROLLBACK TO carry_table; RELEASE carry_table;");
        return copied;
    }
    db_detail::execPlain(to, "RELEASE carry_table;");
    if (copied.partial)
        std::printf("DB: Some rows of %s could not be read or kept; %lld were carried over\n", table.c_str(), copied.rows);
    return copied;
}

// Copies one table, in a savepoint of its own.
TableCopy copyTable(sqlite3 *from, sqlite3 *to, const std::string &table, OldPages *pages) {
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
    return inSavepoint(to, table, [&] { return RowByRow(from, to, table, list, columns).run(pages); });
}

// Copies one table of a file whose schema SQLite cannot read, from its pages alone.
TableCopy copyTablePages(sqlite3 *to, const std::string &table, const OldPages &pages) {
    return inSavepoint(to, table, [&] {
        std::unordered_set<s64> seen;
        const TableCopy copy = pages.copyRows(to, table, &seen);
        tellPageRows(table, copy.rows);
        return copy;
    });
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
    return unread || std::any_of(tables.begin(), tables.end(), [](const DbCarried &c) { return c.partial; });
}

DbCarry db_carry_over(sqlite3 *con, const std::string &old_path, const std::vector<std::string> &skip) {
    if (con == nullptr) return {DBRC_DB_ERROR, {}};
    const db_detail::ConnSnapshot snapshot = db_detail::snapshotOf(con);
    const bool drive = snapshot.found && !snapshot.local;
    // What stands at the path is only looked at, never followed: its size sets the bound alone,
    // with its log's where the log is read (local.db's; a drive's is not).
    u64 bytes = 0;
    for (const std::string &file : {old_path, drive ? std::string() : old_path + "-wal"}) {
        struct stat st {};
        if (!file.empty() && lstat(file.c_str(), &st) == 0 && st.st_size > 0)
            bytes += static_cast<u64>(st.st_size);
    }
    const CarryBound bound(bytes);
    const OldReader old(old_path, drive, bound);
    OldPages pages(old_path, drive, &bound);
    std::vector<std::string> wanted;
    for (const std::string &table : ownTables(con))
        if (std::find(skip.begin(), skip.end(), table) == skip.end()) wanted.push_back(table);
    std::vector<std::string> theirs;
    const int listed = old.opened() == SQLITE_OK
                           ? texts(old.get(), "SELECT name FROM sqlite_master WHERE type = 'table';", &theirs)
                           : old.opened();
    // A file whose schema is damaged gives what its pages hold; one that is no database at all
    // has nothing to give.
    bool byPages = listed != SQLITE_DONE;
    if (byPages) {
        if (cannotGoOn(listed)) return failed(con, listed, "the old schema");
        if (!pages.mapByPages(con)) {
            std::printf("DB: The old database cannot be read: %s\n", sqlite3_errstr(listed));
            return {};
        }
        std::printf("DB: The old database's schema cannot be read (%s); its tables are read page by page\n",
                    sqlite3_errstr(listed));
    } else if (pages.sizeMisnamed()) {
        // SQLite reads every page at the header's size, each in the wrong place, and the schema it
        // reads names the wrong pages: the schema's rows too are read from the pages.
        if (!pages.mapByPages(con)) {
            std::printf("DB: The old database cannot be read by its pages\n");
            return {};
        }
        std::printf(
            "DB: The old database's header names another page size than its pages have; its tables are "
            "read page by page\n");
        byPages = true;
    } else if (pages.mapBySchema(old.get(), wanted) && pages.reservedMisnamed()) {
        // The pages tell SQLite's reads apart from what they hold; where the header misleads
        // SQLite about every page, only the pages are read.
        std::printf(
            "DB: The old database's header names other reserved bytes than its pages have; its tables are "
            "read page by page\n");
        byPages = true;
    }
    DbCarry carry;
    // One transaction: the new file holds all that could be carried, or nothing.
    int fatal = db_detail::execPlain(con, "BEGIN IMMEDIATE;");
    const char *stage = "BEGIN";
    for (const std::string &table : fatal == SQLITE_OK ? wanted : std::vector<std::string>{}) {
        TableCopy copy;
        if (byPages && pages.layoutUnknown(table)) {
            std::printf("DB: The old %s is laid out otherwise; its rows cannot be read by its pages\n", table.c_str());
            copy.partial = true;
        } else if (byPages) {
            if (!pages.holds(table)) continue;
            copy = copyTablePages(con, table, pages);
        } else {
            if (std::find(theirs.begin(), theirs.end(), table) == theirs.end()) continue;
            copy = copyTable(old.get(), con, table, &pages);
        }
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
    // Rows on pages no table could take are lost with the schema rows that named them.
    if (byPages && pages.unplaced() > 0) {
        std::printf("DB: %u groups of pages of the old database belong to no table that could be told\n",
                    pages.unplaced());
        carry.unread = true;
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
