#include "db/schema/db_carry_pages.h"

#include "db/connect/db_drive_policy.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_drive_fs.h"
#include "db/pages/db_page_rows.h"
#include "orvsys/driveopen.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>

namespace db_carry {
namespace {

using db_pages::TableShape;

// A record is at most two of the longest values a drive connection takes, with room for the rest.
constexpr u64 kLongestRecord = 2 * u64{db_detail::kDriveValueMaxBytes} + (1 << 16);

// Tables of the old schema that are not read whose records are told apart from ours.
constexpr std::size_t kMostOtherShapes = 32;

// Virtual machine steps of a statement on the old file between two countings of its work: few,
// as one step may read a long overflow chain.
constexpr int kStepsBetweenLooks = 100;

std::atomic<u64> carryWorkPerPage{kCarryWorkPerPage};
std::atomic<u64> carryWorkBase{kCarryWorkBase};

const char *const kSchemaColumns[] = {"type", "name", "tbl_name", "rootpage", "sql"};

// The schema table's own shape: its root is always page 1.
TableShape schemaShape() {
    TableShape s{"sqlite_schema", {}, 1};
    for (const char *type : {"TEXT", "TEXT", "TEXT", "INTEGER", "TEXT"})
        s.columns.push_back(db_pages::columnOf(type, false));
    return s;
}

std::vector<std::string> schemaNames() {
    return {std::begin(kSchemaColumns), std::end(kSchemaColumns)};
}

bool sameName(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string textOf(const db_pages::Value &v) {
    return v.kind == db_pages::ValueKind::text ? std::string(v.bytes.begin(), v.bytes.end()) : std::string();
}

// The columns of table in con's main database as SQLite reads its schema: their names and
// shape, the row id's alias told as SQLite tells it (the one key column, of the type INTEGER).
bool shapeOf(sqlite3 *con, const std::string &table, TableShape *shape, std::vector<std::string> *names) {
    const DbSqlText sql(
        sqlite3_mprintf("SELECT name, type, pk FROM pragma_table_info(%Q, 'main');", table.c_str()));
    sqlite3_stmt *raw = nullptr;
    if (sql == nullptr || sqlite3_prepare_v2(con, sql.get(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    const DbStmt stmt(raw);
    struct Column {
        std::string name, type;
        int pk;
    };
    std::vector<Column> columns;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
        const auto *type = reinterpret_cast<const char *>(sqlite3_column_text(raw, 1));
        columns.push_back(
            {name != nullptr ? name : "", type != nullptr ? type : "", sqlite3_column_int(raw, 2)});
    }
    if (rc != SQLITE_DONE || columns.empty()) return false;
    const auto keys = std::count_if(columns.begin(), columns.end(), [](const Column &c) { return c.pk > 0; });
    shape->columns.clear();
    names->clear();
    for (const Column &c : columns) {
        std::string upper = c.type;
        for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        shape->columns.push_back(db_pages::columnOf(c.type, keys == 1 && c.pk == 1 && upper == "INTEGER"));
        names->push_back(c.name);
    }
    return true;
}

// Opens a file of the old database as SQLite's reader of it: a drive's through the confined
// open, local.db's without following a link and without waiting.
int openOld(const std::string &path, bool drive) {
    return drive ? db_drive_open_database_file(path.c_str()) : orv_drive_open_path(path.c_str(), O_RDONLY | O_NOFOLLOW);
}

int bindValue(sqlite3_stmt *stmt, int i, const db_pages::Value &v, u32 encoding) {
    static const char kNothing[] = "";
    const void *data = v.bytes.empty() ? kNothing : static_cast<const void *>(v.bytes.data());
    switch (v.kind) {
    case db_pages::ValueKind::null:
        return sqlite3_bind_null(stmt, i);
    case db_pages::ValueKind::integer:
        return sqlite3_bind_int64(stmt, i, v.integer);
    case db_pages::ValueKind::real:
        return sqlite3_bind_double(stmt, i, v.real);
    case db_pages::ValueKind::text: {
        const unsigned char enc = encoding == 2   ? SQLITE_UTF16LE
                                  : encoding == 3 ? SQLITE_UTF16BE
                                                  : SQLITE_UTF8;
        return sqlite3_bind_text64(stmt, i, static_cast<const char *>(data), v.bytes.size(), SQLITE_TRANSIENT,
                                   enc);
    }
    case db_pages::ValueKind::blob:
        return sqlite3_bind_blob64(stmt, i, data, v.bytes.size(), SQLITE_TRANSIENT);
    }
    return SQLITE_MISUSE;
}

} // namespace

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

void setCarryWork(u64 per_page, u64 base) {
    carryWorkPerPage.store(per_page, std::memory_order_relaxed);
    carryWorkBase.store(base, std::memory_order_relaxed);
}

CarryBound::CarryBound(u64 old_file_bytes)
    : allowed_(carryWorkBase.load(std::memory_order_relaxed) +
               carryWorkPerPage.load(std::memory_order_relaxed) *
                   ((old_file_bytes + db_pages::kWorkPageBytes - 1) / db_pages::kWorkPageBytes)) {}

CarryBound::~CarryBound() {
    std::printf("DB: Carrying the old database's rows visited %llu pages of 512 bytes of the %llu it may\n",
                static_cast<unsigned long long>(worked_), static_cast<unsigned long long>(allowed_));
}

bool CarryBound::add(u64 pages) const {
    worked_ += pages;
    return over();
}

bool CarryBound::over() const {
    if (over_) return true;
    if (worked_ <= allowed_) return false;
    over_ = true;
    std::printf(
        "DB: Carrying the old database's rows did all the work a file of its size may take (%llu pages of "
        "512 bytes) and was stopped; what was read is kept\n",
        static_cast<unsigned long long>(allowed_));
    return true;
}

int CarryBound::progress(void *self) {
    const auto *bound = static_cast<const CarryBound *>(self);
    // The pages its cache gave since the last count, held or read (each count is taken and reset).
    u64 pages = 0;
    for (const int counter : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS}) {
        int current = 0, highest = 0;
        if (sqlite3_db_status(bound->old_, counter, &current, &highest, 1) == SQLITE_OK && current > 0)
            pages += static_cast<u64>(current);
    }
    bound->steps_ += kStepsBetweenLooks;
    const u64 steps = bound->steps_ / kStepsPerWorkPage;
    bound->steps_ %= kStepsPerWorkPage;
    return bound->add(pages * bound->sqlitePageWork_ + steps) ? 1 : 0;
}

void CarryBound::watch(sqlite3 *old) const {
    // A page of SQLite's is as much work as its size says: the header's size, which it reads by.
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(old, "PRAGMA page_size;", -1, &raw, nullptr) == SQLITE_OK &&
        sqlite3_step(raw) == SQLITE_ROW) {
        const sqlite3_int64 size = sqlite3_column_int64(raw, 0);
        if (size >= db_pages::kWorkPageBytes && size <= 65536)
            sqlitePageWork_ = static_cast<u64>(size) / db_pages::kWorkPageBytes;
    }
    sqlite3_finalize(raw);
    old_ = old;
    for (const int counter : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS}) {
        int current = 0, highest = 0;
        sqlite3_db_status(old, counter, &current, &highest, 1);
    }
    sqlite3_progress_handler(old, kStepsBetweenLooks, progress, const_cast<CarryBound *>(this));
}

OldPages::OldPages(std::string path, bool drive, const CarryBound *bound)
    : path_(std::move(path)), drive_(drive), bound_(bound) {}

OldPages::~OldPages() = default;

bool OldPages::open() {
    if (opened_) return readable_;
    opened_ = true;
    const int fd = openOld(path_, drive_);
    if (fd < 0) {
        std::printf("DB: The old database's pages cannot be read: %s\n", std::strerror(-fd));
        return false;
    }
    db_pages::ByteSource log;
    if (!drive_) {
        const int walFd = openOld(path_ + "-wal", false);
        if (walFd >= 0) log = db_pages::ByteSource(walFd);
    }
    db_pages::WorkHook work;
    if (bound_ != nullptr) work = [bound = bound_](u64 pages) { return bound->add(pages); };
    image_ = std::make_unique<db_pages::PageImage>(db_pages::ByteSource(fd), std::move(log),
                                                   db_pages::kMostPagesRead, std::move(work));
    if (image_->tooLarge()) {
        std::printf("DB: The old database is too large to be read by its pages (%u pages)\n",
                    image_->pageCount());
        return false;
    }
    readable_ = image_->readable();
    return readable_;
}

bool OldPages::sizeMisnamed() {
    return open() && image_->sizeMisnamed();
}

bool OldPages::mapBySchema(sqlite3 *old, const std::vector<std::string> &wanted) {
    if (map_ != nullptr) return true;
    if (tried_) return false;
    tried_ = true;
    if (!open()) return false;
    shapes_ = {schemaShape()};
    names_ = {schemaNames()};
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(old,
                           "SELECT name, rootpage FROM sqlite_master WHERE type = 'table' AND rootpage > 0;",
                           -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    const DbStmt stmt(raw);
    std::size_t others = 0;
    while (sqlite3_step(raw) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
        const sqlite3_int64 root = sqlite3_column_int64(raw, 1);
        if (name == nullptr || root > image_->pageCount()) continue;
        TableShape shape{name, {}, static_cast<u32>(root)};
        std::vector<std::string> names;
        // The records of the tables whose rows are read are told apart, and so are those of a few
        // others, so that their pages are not taken for ours: a file of many tables makes no more
        // work per record.
        const bool read = std::find(wanted.begin(), wanted.end(), shape.name) != wanted.end();
        if (read || others < kMostOtherShapes) {
            shapeOf(old, name, &shape, &names);
            others += !read;
        }
        shapes_.push_back(std::move(shape));
        names_.push_back(std::move(names));
    }
    map_ = std::make_unique<db_pages::PageMap>(*image_, shapes_);
    return true;
}

bool OldPages::reservedMisnamed() const {
    return image_ != nullptr && image_->readable() && image_->reservedMisnamed();
}

std::unordered_set<s64> OldPages::damagedRows(const std::string &table) const {
    std::unordered_set<s64> damaged;
    const int i = indexOf(table);
    if (i < 0 || map_ == nullptr) return damaged;
    db_pages::damagedRows(*image_, *map_, static_cast<std::size_t>(i), [&](s64 id) { damaged.insert(id); });
    return damaged;
}

bool OldPages::mapByPages(sqlite3 *con) {
    if (map_ != nullptr) return true;
    if (tried_) return false;
    tried_ = true;
    if (!open()) return false;
    // The program's own tables, as the new database holds them.
    struct Own {
        std::string name, sql;
        TableShape shape;
        std::vector<std::string> names;
    };
    std::vector<Own> own;
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(con,
                           "SELECT name, sql FROM main.sqlite_master WHERE type = 'table' AND rootpage > 0 "
                           "ORDER BY rowid;",
                           -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return false;
    }
    {
        const DbStmt stmt(raw);
        while (sqlite3_step(raw) == SQLITE_ROW) {
            const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(raw, 0));
            const auto *sql = reinterpret_cast<const char *>(sqlite3_column_text(raw, 1));
            if (name != nullptr) own.push_back({name, sql != nullptr ? sql : "", {name, {}, 0}, {}});
        }
    }
    for (Own &o : own) shapeOf(con, o.name, &o.shape, &o.names);
    u32 version = 0;
    if (sqlite3_prepare_v2(con, "PRAGMA main.user_version;", -1, &raw, nullptr) == SQLITE_OK) {
        const DbStmt stmt(raw);
        if (sqlite3_step(raw) == SQLITE_ROW) version = static_cast<u32>(sqlite3_column_int64(raw, 0));
    } else {
        sqlite3_finalize(raw);
    }

    // First the schema's rows: its leaves from page 1 down, and those that only their shape
    // tells from the program's tables' leaves.
    std::vector<TableShape> first{schemaShape()};
    for (const Own &o : own) first.push_back(o.shape);
    struct Entry {
        std::string type, name, sql;
        s64 root;
    };
    std::vector<Entry> entries;
    {
        const db_pages::PageMap schemaMap(*image_, first);
        db_pages::readRows(
            *image_, schemaMap, 0, first[0], kLongestRecord, [](s64) { return false; },
            [&](const db_pages::PageRow &row) {
                const auto &v = row.values;
                if (v.size() == 5 && v[3].kind == db_pages::ValueKind::integer)
                    entries.push_back({textOf(v[0]), textOf(v[1]), textOf(v[4]), v[3].integer});
                return true;
            });
    }
    const auto rootOf = [&](s64 root) {
        return root >= 2 && root <= image_->pageCount() ? static_cast<u32>(root) : 0;
    };
    // A file of another version whose schema row of a table is lost may lay it out otherwise.
    const bool ownVersion = !image_->headerWhole() || image_->userVersion() == version;
    shapes_ = {schemaShape()};
    names_ = {schemaNames()};
    for (const Own &o : own) {
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) {
            return e.type == "table" && sameName(e.name, o.name);
        });
        TableShape shape{o.name, {}, 0};
        if (entry != entries.end()) {
            shape.root = rootOf(entry->root);
            if (entry->sql == o.sql) shape.columns = o.shape.columns;
        } else if (ownVersion) {
            shape.columns = o.shape.columns;
        }
        shapes_.push_back(std::move(shape));
        names_.push_back(o.names);
    }
    // The old file's other tables keep their pages, so that none of them is taken for one of ours.
    for (const Entry &e : entries) {
        const bool ours =
            std::any_of(own.begin(), own.end(), [&](const Own &o) { return sameName(e.name, o.name); });
        if (e.type != "table" || ours || rootOf(e.root) == 0) continue;
        shapes_.push_back({e.name, {}, rootOf(e.root)});
        names_.emplace_back();
    }
    map_ = std::make_unique<db_pages::PageMap>(*image_, shapes_);
    return true;
}

int OldPages::indexOf(const std::string &table) const {
    for (std::size_t i = 1; i < shapes_.size(); ++i)
        if (shapes_[i].name == table) return static_cast<int>(i);
    return -1;
}

bool OldPages::holds(const std::string &table) const {
    const int i = indexOf(table);
    return i > 0 && map_ != nullptr && !shapes_[i].columns.empty() &&
           (shapes_[i].root != 0 || !map_->of(i).leaves.empty());
}

bool OldPages::layoutUnknown(const std::string &table) const {
    const int i = indexOf(table);
    return i > 0 && map_ != nullptr && shapes_[i].columns.empty() &&
           (shapes_[i].root != 0 || !map_->of(i).leaves.empty());
}

bool OldPages::nextRow(const std::string &table, s64 after, bool past_leaf, s64 *next) const {
    const int i = indexOf(table);
    if (i < 0 || map_ == nullptr) return false;
    const std::vector<db_pages::MappedLeaf> &leaves = map_->of(i).leaves;
    // Leaves without rows come first, then the rest by their first row id.
    const auto rows =
        std::find_if(leaves.begin(), leaves.end(), [](const db_pages::MappedLeaf &l) { return !l.empty; });
    const auto beyondOf = [&](s64 id) {
        return std::upper_bound(rows, leaves.end(), id,
                                [](s64 key, const db_pages::MappedLeaf &l) { return key < l.first; });
    };
    auto beyond = beyondOf(after);
    if (past_leaf && beyond != rows && std::prev(beyond)->last > after)
        beyond = beyondOf(std::prev(beyond)->last);
    // A row that cannot be read (its chain broken) costs that row alone: the read goes on at the
    // next row of its leaf.
    if (!past_leaf && beyond != rows && std::prev(beyond)->last > after) {
        const u32 page_no = std::prev(beyond)->page;
        std::vector<unsigned char> buffer;
        const db_pages::Bytes page = image_->read(page_no, &buffer);
        const db_pages::PageHeader h = db_pages::readPageHeader(page, page_no);
        bool found = false;
        for (u16 c = 0; c < h.cells; ++c) {
            db_pages::LeafCell cell;
            if (!db_pages::readLeafCell(page, h, c, image_->pageCount(), kLongestRecord, &cell)) continue;
            if (cell.rowid > after && (!found || cell.rowid < *next)) {
                *next = cell.rowid;
                found = true;
            }
        }
        if (found) return true;
    }
    if (beyond == leaves.end()) return false;
    *next = beyond->first;
    return true;
}

u32 OldPages::unplaced() const {
    return map_ != nullptr ? map_->unplaced() : 0;
}

TableCopy OldPages::copyRows(sqlite3 *to, const std::string &table, std::unordered_set<s64> *seen) const {
    TableCopy copy;
    const int i = indexOf(table);
    if (i < 0 || map_ == nullptr || shapes_[i].columns.empty()) {
        copy.partial = true;
        return copy;
    }
    const TableShape &shape = shapes_[i];
    // The columns both have, in the new table's order, with their place in the old record.
    std::vector<std::pair<std::size_t, std::string>> both;
    {
        TableShape ignored;
        std::vector<std::string> theirs;
        if (!shapeOf(to, table, &ignored, &theirs)) return copy;
        for (const std::string &column : theirs) {
            const auto at = std::find(names_[i].begin(), names_[i].end(), column);
            if (at != names_[i].end())
                both.emplace_back(static_cast<std::size_t>(at - names_[i].begin()), column);
        }
    }
    if (both.empty()) return copy;
    // A record may hold fewer values than its table has columns (added since it was written):
    // the columns it lacks take the new table's defaults.
    std::map<std::size_t, DbStmt> writers;
    const auto writerFor = [&](std::size_t values) -> sqlite3_stmt * {
        DbStmt &stmt = writers[values];
        if (stmt != nullptr) return stmt.get();
        std::string list, marks;
        for (const auto &[at, column] : both) {
            if (at >= values && !shape.columns[at].rowidAlias) continue;
            const DbSqlText quoted(sqlite3_mprintf("%s\"%w\"", list.empty() ? "" : ", ", column.c_str()));
            if (quoted == nullptr) return nullptr;
            list += quoted.get();
            marks += marks.empty() ? "?" : ", ?";
        }
        const DbSqlText sql(sqlite3_mprintf("INSERT OR REPLACE INTO main.\"%w\" (%s) VALUES (%s);",
                                            table.c_str(), list.c_str(), marks.c_str()));
        sqlite3_stmt *raw = nullptr;
        if (sql == nullptr || sqlite3_prepare_v2(to, sql.get(), -1, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return nullptr;
        }
        stmt.reset(raw);
        return raw;
    };
    const db_pages::RowsRead read = db_pages::readRows(
        *image_, *map_, static_cast<std::size_t>(i), shape, kLongestRecord,
        [&](s64 id) { return seen->count(id) != 0; },
        [&](const db_pages::PageRow &row) {
            seen->insert(row.rowid);
            sqlite3_stmt *write = writerFor(row.values.size());
            if (write == nullptr) {
                copy.fatal = SQLITE_NOMEM;
                return false;
            }
            int at = 0;
            int bound = SQLITE_OK;
            for (const auto &[place, column] : both) {
                if (bound != SQLITE_OK) break;
                if (shape.columns[place].rowidAlias)
                    bound = sqlite3_bind_int64(write, ++at, row.rowid);
                else if (place < row.values.size())
                    bound = bindValue(write, ++at, row.values[place], image_->textEncoding());
            }
            // A value the new database refuses to take (too long) would leave its column empty.
            const int wrote = bound == SQLITE_OK ? sqlite3_step(write) : bound;
            sqlite3_reset(write);
            sqlite3_clear_bindings(write);
            if (wrote == SQLITE_DONE) {
                ++copy.rows;
            } else if (cannotGoOn(wrote)) {
                copy.fatal = wrote;
                return false;
            } else {
                // A row the new table refuses (a constraint) is left out alone.
                copy.partial = true;
            }
            return true;
        });
    if (read.dropped > 0 || read.cut > 0 || map_->of(i).holed || image_->stopped()) copy.partial = true;
    return copy;
}

} // namespace db_carry
