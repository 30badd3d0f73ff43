#include "db/schema/db_carry_source.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_connection_internal.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/schema/db_schema_entries.h"
#include "db/text/db_collation.h"
#include "orvsys/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using db_detail::SchemaEntry;

constexpr char kScript[] = "ldb_schema_create.sql";
// Bytes of a linked file copied at most: far beyond any library the unit keeps.
constexpr off_t kCopiedMaxBytes = off_t{1} << 30;
// Bytes changed, added or dropped in an entry's names and SQL that still pair it with the
// program's own: what a few damaged bits make of it, not another table.
constexpr std::size_t kEditsPaired = 8;

std::string copyName(const std::string &path) {
    return path + ".carry";
}

// A connection of the carry's own kind on a file of the card, never through a link.
class RawDb {
  public:
    explicit RawDb(const std::string &path) {
        rc_ = sqlite3_open_v2(path.c_str(), &con_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                              nullptr);
        if (rc_ == SQLITE_OK) sqlite3_busy_handler(con_, db_busy_handler, nullptr);
    }
    ~RawDb() { sqlite3_close_v2(con_); }
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;
    sqlite3 *get() const { return rc_ == SQLITE_OK ? con_ : nullptr; }

  private:
    sqlite3 *con_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

bool programTables(std::vector<SchemaEntry> *tables) {
    std::vector<SchemaEntry> own;
    if (!db_detail::scriptSchemaEntries(kScript, db_detail::ScriptOf::local, &own)) return false;
    for (const SchemaEntry &e : own)
        if (db_detail::isPlainTable(e, own)) tables->push_back(e);
    return true;
}

// Whether the carry finds each of the program's tables, with its columns, under its own name.
bool readsAsItIs(const std::string &path) {
    const RawDb db(path);
    std::vector<SchemaEntry> found, tables;
    if (db.get() == nullptr || db_detail::readSchemaEntries(db.get(), &found) != SQLITE_OK || !programTables(&tables))
        return false;
    return std::all_of(tables.begin(), tables.end(), [&](const SchemaEntry &t) {
        return std::find(found.begin(), found.end(), t) != found.end();
    });
}

// A new file of the unit's own at copy, opened for writing. Returns: its descriptor, or -1.
int createCopy(const std::string &copy) {
    db_delete_with_companions(copy);
    return open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// The database at path, its log's commits included, page by page into copy; damaged pages stay as
// they are for the carry to step over.
bool copyDatabase(const std::string &path, const std::string &copy) {
    const int fd = createCopy(copy);
    if (fd < 0 || close(fd) != 0) return false;
    const RawDb from(path), to(copy);
    if (from.get() == nullptr || to.get() == nullptr) return false;
    sqlite3_backup *backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (backup == nullptr) return false;
    const int stepped = sqlite3_backup_step(backup, -1);
    return sqlite3_backup_finish(backup) == SQLITE_OK && stepped == SQLITE_DONE;
}

// The regular file the link at path names, byte for byte into copy: opened without waiting on a
// pipe or a device, only read, bounded.
bool copyLinkedFile(const std::string &path, const std::string &copy) {
    const int in = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
        std::printf("DB: The file local.db links to cannot be read: %s\n", std::strerror(errno));
        return false;
    }
    const orv::UniqueFd hold(in);
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kCopiedMaxBytes) {
        std::printf("DB: local.db links to no database file of the unit's\n");
        return false;
    }
    const int out = createCopy(copy);
    if (out < 0) return false;
    const orv::UniqueFd holdOut(out);
    std::vector<char> buffer(1 << 16);
    off_t left = st.st_size;
    while (left > 0) {
        const ssize_t got = read(in, buffer.data(), static_cast<std::size_t>(std::min<off_t>(left, buffer.size())));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (write(out, buffer.data(), static_cast<std::size_t>(got)) != got) return false;
        left -= got;
    }
    return true;
}

// Levenshtein distance of a and b, or limit + 1 when it is larger.
std::size_t edits(const std::string &a, const std::string &b, std::size_t limit) {
    const std::size_t n = a.size(), m = b.size();
    if ((n > m ? n - m : m - n) > limit) return limit + 1;
    std::vector<std::size_t> row(m + 1), next(m + 1);
    for (std::size_t j = 0; j <= m; ++j) row[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        next[0] = i;
        std::size_t least = next[0];
        for (std::size_t j = 1; j <= m; ++j) {
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            least = std::min(least, next[j]);
        }
        if (least > limit) return limit + 1;
        row.swap(next);
    }
    return std::min(row[m], limit + 1);
}

std::size_t entryEdits(const SchemaEntry &a, const SchemaEntry &b) {
    std::size_t used = edits(a.sql, b.sql, kEditsPaired);
    if (used <= kEditsPaired) used += edits(a.name, b.name, kEditsPaired - used);
    if (used <= kEditsPaired) used += edits(a.table, b.table, kEditsPaired - used);
    return used;
}

// Whether SQLite reads the entry's SQL (in a database of its own, so that it touches nothing).
bool parses(const SchemaEntry &entry) {
    sqlite3 *mem = nullptr;
    bool read = sqlite3_open_v2(":memory:", &mem, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (read) {
        sqlite3_collation_needed(mem, nullptr, db_collation_reg);
        read = db_detail::execPlain(mem, entry.text.c_str()) == SQLITE_OK;
    }
    sqlite3_close_v2(mem);
    return read;
}

// Gives the entry at rowid the program's names and SQL of table.
int renameEntry(sqlite3 *con, const SchemaEntry &table, sqlite3_int64 rowid) {
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(
        con, "UPDATE main.sqlite_master SET type = 'table', name = ?1, tbl_name = ?2, sql = ?3 WHERE rowid = ?4;", -1,
        &raw, nullptr);
    const DbStmt stmt(raw);
    if (rc != SQLITE_OK) return rc;
    int n = 0;
    for (const std::string *text : {&table.name, &table.table, &table.text})
        sqlite3_bind_text(raw, ++n, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(raw, ++n, rowid);
    rc = sqlite3_step(raw);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int dropEntry(sqlite3 *con, sqlite3_int64 rowid) {
    const std::string sql = "DELETE FROM main.sqlite_master WHERE rowid = " + std::to_string(rowid) + ";";
    return db_detail::execPlain(con, sql.c_str());
}

// Pairs each of the program's tables with the entry of found that is its own, or else with the
// one that differs from it by the fewest bytes, at most kEditsPaired. Returns: for each table,
// the index in found of its entry (found.size() for none).
std::vector<std::size_t> pairTables(const std::vector<SchemaEntry> &tables, const std::vector<SchemaEntry> &found) {
    std::vector<std::size_t> pair(tables.size(), found.size());
    std::vector<bool> taken(found.size(), false);
    for (std::size_t t = 0; t < tables.size(); ++t)
        for (std::size_t i = 0; i < found.size(); ++i)
            if (!taken[i] && found[i] == tables[t]) {
                pair[t] = i;
                taken[i] = true;
                break;
            }
    for (std::size_t t = 0; t < tables.size(); ++t) {
        if (pair[t] != found.size()) continue;
        std::size_t least = kEditsPaired + 1;
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (taken[i]) continue;
            const std::size_t used = entryEdits(found[i], tables[t]);
            if (used < least) {
                least = used;
                pair[t] = i;
            }
        }
        if (pair[t] != found.size()) taken[pair[t]] = true;
    }
    return pair;
}

// Makes the copy's schema one the carry reads: each of the program's tables whose entry is
// damaged in a few bytes takes the program's names and SQL back (its columns are where they
// were), and the entries the carry does not read (indexes, triggers, virtual tables and theirs,
// tables SQLite cannot read) leave. Rows are not touched.
bool mendSchema(const std::string &copy) {
    std::vector<SchemaEntry> tables;
    if (!programTables(&tables)) return false;
    const RawDb db(copy);
    sqlite3 *con = db.get();
    std::vector<SchemaEntry> found;
    // Read as data, the schema's SQL is not read by SQLite: damaged SQL is no bar.
    if (con == nullptr || db_detail::execPlain(con, "PRAGMA writable_schema = ON;") != SQLITE_OK ||
        db_detail::readSchemaEntries(con, &found) != SQLITE_OK || db_detail::execPlain(con, "BEGIN;") != SQLITE_OK)
        return false;
    const std::vector<std::size_t> pair = pairTables(tables, found);
    std::vector<bool> kept(found.size(), false);
    int rc = SQLITE_OK;
    for (std::size_t t = 0; t < tables.size() && rc == SQLITE_OK; ++t) {
        const std::size_t i = pair[t];
        if (i == found.size()) continue;
        kept[i] = true;
        if (found[i] == tables[t]) continue;
        std::printf("DB: Reading the old local database's \"%s\" as %s\n", found[i].name.c_str(),
                    db_detail::describeEntry(tables[t]).c_str());
        rc = renameEntry(con, tables[t], found[i].rowid);
    }
    for (std::size_t i = 0; i < found.size() && rc == SQLITE_OK; ++i)
        if (!kept[i] && !(db_detail::isPlainTable(found[i], found) && parses(found[i])))
            rc = dropEntry(con, found[i].rowid);
    if (rc == SQLITE_OK) rc = db_detail::execPlain(con, "COMMIT;");
    if (rc != SQLITE_OK) db_detail::execPlain(con, "ROLLBACK;");
    return rc == SQLITE_OK;
}

} // namespace

DbCarrySource::DbCarrySource(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    const bool link = S_ISLNK(st.st_mode);
    if (!link && !S_ISREG(st.st_mode)) return;
    if (!link && readsAsItIs(path)) {
        file_ = path;
        return;
    }
    copy_ = copyName(path);
    const bool copied = link ? copyLinkedFile(path, copy_) : copyDatabase(path, copy_);
    if (copied && mendSchema(copy_)) {
        file_ = copy_;
    } else if (!link) {
        file_ = path;
    }
}

DbCarrySource::~DbCarrySource() {
    if (!copy_.empty()) db_delete_with_companions(copy_);
}

void db_carry_source_clear(const std::string &path) {
    const std::string copy = copyName(path);
    struct stat st {};
    if (lstat(copy.c_str(), &st) == 0 || db_has_companions(copy)) db_delete_with_companions(copy);
}
