// The old database read by its pages, where SQLite cannot read it: leaves beneath a damaged
// interior page or root, a table whose first leaf is damaged (SQLite's read of it ends there),
// and every table when its schema cannot be read. The file is opened through the same guards as
// the old database (a drive's through the confined open) and read page by page by a bounded
// parser (db/pages). What SQLite reads of a table is carried as it reads it; the pages only add
// the rows, by row id, that it could not reach.
//
// The log: local.db's old file is read by SQLite with its write-ahead log, so its pages are read
// with the log's committed frames in place. A drive's old file is read by SQLite as the file
// holds it (immutable, no side file looked at), so its pages are too: the check's own connection
// folded the log into the file when it closed, and a log still left then is another writer's.
#pragma once

#include "db/pages/db_page_image.h"
#include "db/pages/db_page_map.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace db_carry {

// Whether a failure says the new database cannot take rows now (no room, I/O, a lock), or the
// old one cannot be read for now: the new one is dropped and the old one stays the source, rather
// than standing in for it with less.
bool cannotGoOn(int rc);

struct TableCopy {
    long long rows = 0;
    bool partial = false;
    int fatal = SQLITE_OK; // a failure that ends the whole carry
};

// The one bound of a whole carry's work, set by the work a database of the old file's size needs
// and never by time, so that a slower processor cuts no library a faster one carries whole. Work is
// counted in pages of 512 bytes visited (db_pages::kWorkPageBytes; a page of 4096 bytes is eight):
// the old file's pages read by its pages, and SQLite's on the old file (the pages its cache gives
// its statements, read or already held, and kStepsPerWorkPage of its statements' steps as one
// more). A whole carry may visit kCarryWorkPerPage times the pages of the old file and its log,
// and kCarryWorkBase more; it is counted from the bound's making and never started again, so that
// reads begun anew after damage add up to no more. The old file's statements and the reads of its
// pages stop once it is reached.
inline constexpr u64 kCarryWorkPerPage = 64;
inline constexpr u64 kCarryWorkBase = u64{1} << 20;
inline constexpr u64 kStepsPerWorkPage = 1000;

// Sets the bound's share of work per page and its base (kCarryWorkPerPage and kCarryWorkBase at
// start); tests shorten them.
void setCarryWork(u64 per_page, u64 base);

class CarryBound {
  public:
    // old_file_bytes: the old file's size and its log's.
    explicit CarryBound(u64 old_file_bytes);
    // Prints the work the carry did (a line), for the record.
    ~CarryBound();
    CarryBound(const CarryBound &) = delete;
    CarryBound &operator=(const CarryBound &) = delete;

    // Counts pages of work done. Returns: over().
    bool add(u64 pages) const;
    // Returns: true once the bound is reached (a line says so, once).
    bool over() const;
    // Counts the work of the statements of old, a connection to the old file, and stops them once
    // the bound is reached.
    void watch(sqlite3 *old) const;

    // The work done so far, and the most the carry may do, in pages of 512 bytes.
    u64 worked() const { return worked_; }
    u64 allowed() const { return allowed_; }

  private:
    static int progress(void *self);

    u64 allowed_;
    mutable u64 worked_ = 0;
    mutable bool over_ = false;
    mutable sqlite3 *old_ = nullptr;
    mutable u64 steps_ = 0;          // of old's statements, not yet counted as a page
    mutable u64 sqlitePageWork_ = 1; // pages of work one page of old's is
};

class OldPages {
  public:
    // bound: the carry's, which the reads of the pages stop at (none: they do not stop).
    OldPages(std::string path, bool drive, const CarryBound *bound = nullptr);
    OldPages(const OldPages &) = delete;
    OldPages &operator=(const OldPages &) = delete;
    ~OldPages();

    // Maps the file's pages to the tables of the old schema as SQLite reads it on old: their
    // roots, and the columns of those named in wanted (the others' rows are not read). Only the
    // first call of either map does the work. Returns: false when the file cannot be read by
    // pages.
    bool mapBySchema(sqlite3 *old, const std::vector<std::string> &wanted);
    // Maps them by the schema rows the pages hold: the program's own tables on con stand for the
    // tables whose schema rows are lost (when the file's version is the program's, or unknown),
    // and a table whose schema row names another layout is not read. Returns: as mapBySchema.
    bool mapByPages(sqlite3 *con);

    // Returns: true when a map was made.
    bool mapped() const { return map_ != nullptr; }
    // Returns: true when the file's header names another count of reserved bytes at the end of
    // each page than its pages have: SQLite, which takes the header's, misreads every page.
    bool reservedMisnamed() const;
    // Returns: true when the file's header names another page size than its pages bear out:
    // SQLite, which takes the header's, reads every page in the wrong place. Opens the file's pages
    // (once) when no map has.
    bool sizeMisnamed();
    // Returns: the row ids of table whose cells the pages show damaged (an overflow chain that is
    // not the cell's own, bytes partly another cell's): SQLite would read them with another row's
    // bytes. Empty without a map.
    std::unordered_set<s64> damagedRows(const std::string &table) const;

    // Returns: true when the map has leaves or a root of table, whose layout it knows.
    bool holds(const std::string &table) const;
    // Returns: true when the map knows table but not its layout: its rows cannot be read.
    bool layoutUnknown(const std::string &table) const;
    // Returns: false when the map holds no row of table above after; else true with *next the
    // first such row id (read from the leaf that holds after, or the next leaf's first; with
    // past_leaf, the first of a leaf beyond the one that holds after).
    bool nextRow(const std::string &table, s64 after, bool past_leaf, s64 *next) const;
    // Groups of leaves with rows that no table could take.
    u32 unplaced() const;

    // Copies into the table of the same name on to (the columns both have) the rows of table
    // whose old row ids seen lacks, adding each to seen; a row whose overflow chain cannot be
    // read as its own comes without the columns it holds there (the new table's defaults).
    // partial: a page of its tree could not be read, a cell failed its checks, a row came
    // without some columns or was refused, or the carry's bound stopped the reads.
    TableCopy copyRows(sqlite3 *to, const std::string &table, std::unordered_set<s64> *seen) const;

  private:
    // Opens the file's pages, once. Returns: false when they cannot be read.
    bool open();
    // Returns: the shape of table in shapes_, -1 when there is none.
    int indexOf(const std::string &table) const;

    std::string path_;
    bool drive_;
    const CarryBound *bound_;
    bool tried_ = false;  // a map was tried
    bool opened_ = false; // the file's pages were tried
    bool readable_ = false;
    std::unique_ptr<db_pages::PageImage> image_;
    std::vector<db_pages::TableShape> shapes_;
    std::vector<std::vector<std::string>> names_; // the column names of each shape
    std::unique_ptr<db_pages::PageMap> map_;
};

} // namespace db_carry
