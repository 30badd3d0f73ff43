// The carry of a crafted drive database ends, and its work grows with the file's pages:
// - interior pages of 512 bytes that all link the same 72 unreadable pages (72 holes each) above
//   leaves no tree reaches, whose rows span the whole range of row ids (each of those groups was
//   held against every hole: minutes for a file of 25 MB);
// - a sparse file whose header is damaged, of more pages than the reader takes, is refused before
//   anything is sized by its pages or read page by page;
// - a carry stopped by its bound keeps what it read and leaves no file of its making behind;
// - the bound is one of work, which time spent on the carrying thread does not reach.
// The work is asserted on its counters, never on time. Big files are made here, at test time.
#include "db/drives/db_paths.h"
#include "db/pages/carry_support.h"
#include "db/pages/db_page_map.h"
#include "db/schema/db_carry_pages.h"
#include "sys/msg/notice.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace carrytest;

std::string script(const char *name) {
    std::ifstream in(fs::path(ORV_SOURCE_DIR) / "resources" / "db" / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file of pages of 512 bytes, written page by page.
class PageFile {
  public:
    explicit PageFile(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
    long pages() const { return static_cast<long>(bytes_.size() / kSmallPages); }
    // Returns: the number of a new page, zeroed.
    long add() {
        bytes_.resize(bytes_.size() + kSmallPages, 0);
        return pages();
    }
    unsigned char *at(long page) { return bytes_.data() + (page - 1) * kSmallPages; }
    std::vector<unsigned char> &bytes() { return bytes_; }

  private:
    std::vector<unsigned char> bytes_;
};

void put16(unsigned char *p, unsigned v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char *p, unsigned long v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

// Writes an interior table page linking children, the last as its right child, with keys 1, 2, ...
// (one byte each, so that 72 links fit a page of 512 bytes).
void writeInterior(unsigned char *page, const std::vector<long> &children) {
    std::fill_n(page, kSmallPages, 0);
    const unsigned cells = static_cast<unsigned>(children.size() - 1);
    page[0] = 0x05;
    put16(page + 3, cells);
    put32(page + 8, static_cast<unsigned long>(children.back()));
    unsigned end = kSmallPages;
    for (unsigned i = 0; i < cells; ++i) {
        end -= 5;
        put32(page + end, static_cast<unsigned long>(children[i]));
        page[end + 4] = static_cast<unsigned char>(i + 1);
        put16(page + 12 + 2 * i, end);
    }
    put16(page + 5, end);
}

// A varint of the file format, for values below 2^28.
void putVarint(std::vector<unsigned char> *out, unsigned long v) {
    unsigned char groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
    } while (v != 0 && n < 4);
    for (int i = n - 1; i >= 0; --i)
        out->push_back(static_cast<unsigned char>(groups[i] | (i > 0 ? 0x80 : 0)));
}

// Writes a leaf of Songs holding rows ids, each a song with a path and a title (the other
// columns NULL).
void writeLeaf(unsigned char *page, const std::vector<long> &ids) {
    std::fill_n(page, kSmallPages, 0);
    page[0] = 0x0D;
    put16(page + 3, static_cast<unsigned>(ids.size()));
    unsigned end = kSmallPages;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string path = "/o/" + std::to_string(ids[i]) + ".mp3",
                          title = "Orphan " + std::to_string(ids[i]);
        std::vector<unsigned char> record{27, 0, static_cast<unsigned char>(2 * path.size() + 13), 0,
                                          static_cast<unsigned char>(2 * title.size() + 13)};
        record.resize(27, 0);
        record.insert(record.end(), path.begin(), path.end());
        record.insert(record.end(), title.begin(), title.end());
        std::vector<unsigned char> cell;
        putVarint(&cell, record.size());
        putVarint(&cell, static_cast<unsigned long>(ids[i]));
        cell.insert(cell.end(), record.begin(), record.end());
        end -= static_cast<unsigned>(cell.size());
        std::copy(cell.begin(), cell.end(), page + end);
        put16(page + 8 + 2 * i, end);
    }
    put16(page + 5, end);
}

struct Crafted {
    std::vector<unsigned char> bytes;
    long songs = 0; // on the leaves no tree reaches
    u32 root = 0;   // of Songs
};

// A drive database of the unit's schema at pages of 512 bytes, of about megabytes MB, whose Songs
// tree is made of interior pages only, about half the file, each linking the same 72 zeroed
// pages, and whose other half is leaves of one song each that no tree reaches, their row ids spread
// over the whole range. scratch: where the schema is made first.
Crafted craftHoles(const std::string &scratch, long megabytes) {
    {
        const dbtest::Connection con(scratch);
        EXPECT_EQ(con.exec("PRAGMA page_size = 512; PRAGMA journal_mode = DELETE;" +
                           script("ddb_schema_create.sql")),
                  SQLITE_OK);
    }
    const long root = std::stol(
        dbtest::Connection(scratch).column("SELECT rootpage FROM sqlite_master WHERE name = 'Songs';").at(0));
    const long target = megabytes * 2048; // pages
    std::vector<unsigned char> base = orvtest::readFileBytes(scratch);
    base.reserve(static_cast<std::size_t>(target + 200) * kSmallPages);
    PageFile file(std::move(base));
    std::vector<long> unreadable;
    for (int i = 0; i < 72; ++i) unreadable.push_back(file.add());
    // The lowest level: each page links the 72 unreadable pages.
    std::vector<long> level;
    while (file.pages() < target / 2) {
        const long p = file.add();
        writeInterior(file.at(p), unreadable);
        level.push_back(p);
    }
    // Levels above, 72 links a page, up to the root's.
    while (level.size() > 72) {
        std::vector<long> above;
        for (std::size_t i = 0; i < level.size(); i += 72) {
            const long p = file.add();
            writeInterior(file.at(p), std::vector<long>(
                                          level.begin() + static_cast<long>(i),
                                          level.begin() + static_cast<long>(std::min(i + 72, level.size()))));
            above.push_back(p);
        }
        level = above;
    }
    if (level.size() < 2) level.push_back(unreadable.front());
    writeInterior(file.at(root), level);
    // Leaves no tree reaches, their rows far apart.
    Crafted crafted{{}, 0, static_cast<u32>(root)};
    for (long n = 0; file.pages() < target; ++n) {
        writeLeaf(file.at(file.add()), {1000 + n * 7919});
        ++crafted.songs;
    }
    // The header's page count, at the version it was written.
    put32(file.bytes().data() + 28, static_cast<unsigned long>(file.pages()));
    crafted.bytes = std::move(file.bytes());
    return crafted;
}

class CarryBounds : public dbtest::LibraryEnv {
  protected:
    void TearDown() override {
        db_carry::setCarryWork(db_carry::kCarryWorkPerPage, db_carry::kCarryWorkBase);
        LibraryEnv::TearDown();
    }
    std::string drivePath() {
        const std::string folder = appDir() + "/drive/" + DB_DDB_FOLDER;
        fs::create_directories(folder);
        return folder + "/" + DB_DDB_FILE;
    }
    // Returns: the names of the files beside path that its making left ("<name>.new", its log).
    std::vector<std::string> leftBeside(const std::string &path) const {
        std::vector<std::string> left;
        for (const fs::directory_entry &e : fs::directory_iterator(fs::path(path).parent_path()))
            if (e.path().filename().string().starts_with(fs::path(path).filename().string() + ".new"))
                left.push_back(e.path().filename().string());
        return left;
    }
};

// 12 MB: some 12,000 interior pages of 72 holes each above 12,000 leaves. The map is made within
// the carry's bound of work for the file, each page read a bounded number of times (a match of
// each group against every hole took minutes).
TEST_F(CarryBounds, HolesAndOrphansOfACraftedFileAreMatchedByAnIndex) {
    const Crafted crafted = craftHoles(dir.file("schema.db"), 12);
    const db_carry::CarryBound bound(crafted.bytes.size());
    const db_pages::PageImage image(
        db_pages::ByteSource(std::span(crafted.bytes.data(), crafted.bytes.size())), {},
        db_pages::kMostPagesRead, [&](u64 pages) { return bound.add(pages); });
    ASSERT_TRUE(image.readable());
    std::vector<db_pages::TableShape> shapes{{"Songs", {db_pages::columnOf("INTEGER", true)}, crafted.root}};
    shapes[0].columns.resize(26, db_pages::columnOf("", false));
    const u64 before = image.reads();
    const u64 workBefore = bound.worked();
    const db_pages::PageMap map(image, shapes);
    EXPECT_FALSE(image.stopped()) << "the map's work passed the bound";
    EXPECT_LE(image.reads() - before, 3u * image.pageCount());
    // Pages of 512 bytes: the work is the pages read (told sixteen at a time).
    EXPECT_LE(bound.worked() - workBefore, 3u * image.pageCount() + 16);
    EXPECT_EQ(static_cast<long>(map.of(0).leaves.size()), crafted.songs) << "every leaf is given to Songs";
}

// The carry of such a file, 2 MB, as a drive's set-up runs it: it ends within its bound with every
// song the leaves hold, having visited a few times the file's pages, and leaves nothing of its
// making behind.
TEST_F(CarryBounds, TheCarryOfACraftedFileKeepsEverySongItHolds) {
    const std::string path = drivePath();
    const Crafted crafted = craftHoles(dir.file("schema.db"), 2);
    orvtest::writeFileBytes(path, crafted.bytes);
    const std::string log = driveCheck(path);
    EXPECT_EQ(log.find("was stopped"), std::string::npos) << log;
    const long long pages = static_cast<long long>(crafted.bytes.size() / kSmallPages);
    const CarryWork work = carryWork(log);
    EXPECT_GT(work.visited, 0) << log;
    EXPECT_LE(work.visited, 10 * pages) << log; // some 7 times: the map's passes and the rows'
    EXPECT_EQ(keptSongs(log, "DB: Kept from the old device database: "), crafted.songs) << log;
    EXPECT_EQ(
        count(dbtest::Connection(path), "SELECT count(*) FROM Songs WHERE title = 'Orphan ' || songid;"),
        crafted.songs);
    EXPECT_EQ(leftBeside(path), std::vector<std::string>{});
}

// A drive database whose header is damaged, followed by a hole to 64 GiB: 2^27 pages of 512
// bytes. The reader took every page: two vectors of the page count, and a read of each page for
// the free list.
TEST_F(CarryBounds, AFileOfTooManyPagesIsRefusedBeforeItsPagesAreRead) {
    const std::string path = drivePath();
    {
        const dbtest::Connection con(path);
        ASSERT_EQ(con.exec("PRAGMA page_size = 512; PRAGMA journal_mode = DELETE;" +
                           script("ddb_schema_create.sql") +
                           "INSERT INTO Songs (songid, file_path, title) VALUES (1, '/a.mp3', 'a');"),
                  SQLITE_OK);
    }
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string garbage(100, 'G');
        ASSERT_EQ(pwrite(fd, garbage.data(), garbage.size(), 0), 100);
        if (ftruncate(fd, off_t{64} << 30) != 0) {
            close(fd);
            GTEST_SKIP() << "no sparse file of 64 GiB here";
        }
        close(fd);
    }
    const db_pages::PageImage image(db_pages::ByteSource(open(path.c_str(), O_RDONLY | O_CLOEXEC)), {});
    EXPECT_TRUE(image.tooLarge());
    EXPECT_FALSE(image.readable());
    EXPECT_EQ(image.pageCount(), 1u << 27);
    // The page size is told from the pages at each size it may be; nothing more is read.
    EXPECT_LT(image.reads(), 8u * 1024 + 16);
    std::vector<unsigned char> buffer;
    EXPECT_TRUE(image.read(2, &buffer).empty());

    Output out;
    const dbtest::Connection to;
    ASSERT_EQ(to.exec(script("ddb_schema_create.sql")), SQLITE_OK);
    db_carry::OldPages pages(path, true);
    EXPECT_FALSE(pages.mapByPages(to.get()));
    EXPECT_NE(out.text().find("DB: The old database is too large to be read by its pages (134217728 pages)"),
              std::string::npos)
        << out.text();
}

// A carry stopped by its bound (here at its first count of work) keeps what it read, in a
// database that replaces the old one whole; the file it was built in and its journal are gone,
// the old file stays aside as it was, and the DJ is told that some of it could not be read.
TEST_F(CarryBounds, ACarryStoppedByItsBoundLeavesNothingOfItsMakingBehind) {
    const std::string path = drivePath();
    const std::string made = dir.file("made.db");
    {
        const dbtest::Connection con(made);
        ASSERT_EQ(
            con.exec(script("ddb_schema_create.sql") +
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                     "INSERT INTO Songs (songid, file_path, title) SELECT i, '/s/' || i || '.mp3', 'Song ' "
                     "|| i FROM n;"),
            SQLITE_OK);
    }
    long leaf = 0;
    for (const Page &p : pageMap(made))
        if (p.name == "Songs" && p.type == "leaf" && leaf == 0) leaf = p.number;
    ASSERT_NE(leaf, 0);
    // Of another version, read whole by SQLite until the bound; damaged (its first leaf zeroed).
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "of another version");
        fs::copy_file(made, path, fs::copy_options::overwrite_existing);
        {
            const dbtest::Connection con(path);
            ASSERT_EQ(
                con.exec("PRAGMA user_version = " + std::to_string(DB_DDB_VERSION + (damaged ? 0 : 1)) + ";"),
                SQLITE_OK);
        }
        if (damaged) {
            std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
            std::fill_n(bytes.begin() + (leaf - 1) * 4096, 4096, 0);
            orvtest::writeFileBytes(path, bytes);
        }
        const std::vector<unsigned char> old = orvtest::readFileBytes(path);
        db_carry::setCarryWork(0, 0);
        const std::string log = driveCheck(path);
        EXPECT_NE(
            log.find("DB: Carrying the old database's rows did all the work a file of its size may take"),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("was stopped; what was read is kept"), std::string::npos) << log;
        EXPECT_EQ(leftBeside(path), std::vector<std::string>{});
        {
            const dbtest::Connection con(path);
            EXPECT_EQ(con.column("PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
            EXPECT_EQ(con.column("PRAGMA user_version;"),
                      std::vector<std::string>{std::to_string(DB_DDB_VERSION)});
            EXPECT_LT(count(con, "SELECT count(*) FROM Songs;"), 2000)
                << "the carry was stopped before its end";
        }
        EXPECT_TRUE(orvtest::readFileBytes(path + ".old-1") == old) << "the old file is kept aside as it was";
        const std::string notice =
            sys_notice_text(db_take_ddb_rebuild_notice(path.c_str(), "STICK").c_str(), nullptr);
        if (damaged) {
            EXPECT_NE(log.find("DB: Kept from the old device database: "), std::string::npos) << log;
            EXPECT_TRUE(notice.ends_with(" Some of what it held could not be read.")) << notice;
        }
        fs::remove(path + ".old-1");
        db_carry::setCarryWork(db_carry::kCarryWorkPerPage, db_carry::kCarryWorkBase);
    }
}

// The bound counts work, not time: the carrying thread may spend any processor time (a slower
// processor, a busy unit) without reaching it; only work does, at the share its file's size gives.
TEST_F(CarryBounds, TheBoundIsWorkThatTimeDoesNotReach) {
    const u64 bytes = 1 << 20;
    const db_carry::CarryBound bound(bytes);
    EXPECT_EQ(bound.allowed(), db_carry::kCarryWorkBase + db_carry::kCarryWorkPerPage * (bytes / 512));
    // Half a second of processor time on this thread: the old bound's base was 15 s of it, which a
    // processor five times slower than the one it was set on spent on a real library's carry.
    timespec start{}, now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    volatile u64 spin = 0;
    do {
        for (int i = 0; i < 100000; ++i) spin = spin + static_cast<u64>(i);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < 500);
    EXPECT_FALSE(bound.over());
    EXPECT_FALSE(bound.add(bound.allowed()));
    EXPECT_TRUE(bound.add(1));
    EXPECT_TRUE(bound.over());
}

} // namespace
