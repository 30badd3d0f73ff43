// A database made anew keeps every row it can read. Each kind of page of a generated local.db and
// drive database is damaged in turn, noise over the whole page: the first, a middle and the last
// leaf of Songs in key order, an interior page, its root, the first page of an overflow chain,
// and every page of the schema. What the new database holds is counted against what the damaged
// page held, from the page map of the sound file (dbstat): a leaf costs its own rows, a broken
// chain its one row (whose leaf holds too little of its record to keep it without the chain), any
// other page none; every row kept is the sound file's, value for value.
// Both files hold pages freed by deleted songs, which must not come back.
#include "db/drives/db_paths.h"
#include "db/pages/carry_support.h"
#include "sys/msg/notice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace carrytest;

// One page to damage, the rows of Songs it costs, and those that are read from the file's pages
// because SQLite cannot reach them through the table (beneath an interior page, or all of them).
struct Case {
    std::string what;
    long page;
    long lost;
    long fromPages;
};

// The cases the map holds; with every kind, the first, a middle and the last leaf, an interior
// page below the root, the root, a chain and each page of the schema.
std::vector<Case> casesOf(const std::vector<Page> &map, bool every_kind) {
    std::vector<const Page *> leaves, inner, chains;
    const Page *root = nullptr;
    long songs = 0;
    for (const Page &p : map) {
        if (p.name != "Songs") continue;
        if (p.type == "leaf") leaves.push_back(&p), songs += p.cells;
        if (p.type == "internal" && p.path == "/") root = &p;
        if (p.type == "internal" && p.path != "/") inner.push_back(&p);
        // The first page of a chain of two or more ("<leaf>/<cell>+000000", the cell's index in
        // hex), of a cell that is not its leaf's last: its damage breaks the chain, and the
        // read goes on at the next row.
        if (p.type == "overflow" && p.path.ends_with("+000001")) {
            const std::size_t cut = p.path.rfind('/') + 1;
            const long cell = std::stol(p.path.substr(cut, p.path.find('+') - cut), nullptr, 16);
            const auto leaf = std::find_if(map.begin(), map.end(), [&](const Page &q) {
                return q.name == "Songs" && q.type == "leaf" && q.path == p.path.substr(0, cut);
            });
            if (leaf != map.end() && cell + 1 < leaf->cells) chains.push_back(&p - 1);
        }
    }
    EXPECT_GE(leaves.size(), 3u);
    EXPECT_NE(root, nullptr);
    if (leaves.size() < 3 || root == nullptr) return {};
    std::vector<Case> cases{
        {"first leaf", leaves.front()->number, leaves.front()->cells, 0},
        {"middle leaf", leaves[leaves.size() / 2]->number, leaves[leaves.size() / 2]->cells, 0},
        {"last leaf", leaves.back()->number, leaves.back()->cells, 0},
        {"root", root->number, 0, songs}};
    if (every_kind) {
        EXPECT_FALSE(inner.empty()) << "Songs has interior pages below its root";
        EXPECT_FALSE(chains.empty()) << "Songs has overflow chains";
        if (inner.empty() || chains.empty()) return {};
        const Page *interior = inner[inner.size() / 2];
        long beneath = 0;
        for (const Page *leaf : leaves)
            if (leaf->path.starts_with(interior->path)) beneath += leaf->cells;
        cases.push_back({"interior page", interior->number, 0, beneath});
        cases.push_back({"overflow chain", chains.front()->number, 1, 0});
    }
    for (const Page &p : map)
        if (p.name == "sqlite_schema" || p.name == "sqlite_master")
            cases.push_back({"schema " + p.type + " " + p.path, p.number, 0, songs});
    return cases;
}

// Noise over the whole page.
void damage(const std::string &db, long page, long page_size) {
    std::mt19937 rng(static_cast<unsigned>(page));
    std::vector<unsigned char> noise(static_cast<std::size_t>(page_size));
    for (unsigned char &b : noise) b = static_cast<unsigned char>(rng());
    const int fd = open(db.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, noise.data(), noise.size(), (page - 1) * page_size), page_size);
    close(fd);
}

// The rows of Songs the log says were read from the file's pages (0 without the line).
long songsFromPages(const std::string &log) {
    const std::size_t end = log.find(" rows of Songs were read from the old file's pages\n");
    if (end == std::string::npos) return 0;
    const std::size_t start = log.rfind("DB: ", end);
    return start == std::string::npos ? -1 : std::stol(log.substr(start + 4, end - start - 4));
}

// Songs added and deleted again, and every third of the first songs deleted, the rest of those
// changed after: pages of Songs are freed.
void leaveFreePages(const std::string &db, long first_song, bool local) {
    const std::string low = "songid < " + std::to_string(first_song + kSongs / 2);
    const dbtest::Connection con(db);
    ASSERT_EQ(con.exec(std::string("INSERT INTO Songs (songid, file_path, title, comments") +
                       (local ? ", is_analysed" : "") +
                       ") SELECT songid + 100000000, file_path || '.gone', title, "
                       "comments" +
                       (local ? ", 0" : "") +
                       " FROM Songs WHERE songid % 4 = 0;"
                       "DELETE FROM Songs WHERE songid > 100000000;"
                       "DELETE FROM Songs WHERE songid % 3 = 0 AND " +
                       low +
                       ";"
                       "UPDATE Songs SET title = title || ' (edited)' WHERE " +
                       low + ";"),
              SQLITE_OK)
        << sqlite3_errmsg(con.get());
    ASSERT_GT(count(con, "PRAGMA freelist_count;"), 2);
}

// The pages the free list of a database file names (not its trunks), from its header.
std::vector<long> freePages(const std::vector<unsigned char> &bytes, long page_size) {
    const auto at = [&](std::size_t i) { return u32At(bytes, i); };
    std::vector<long> pages;
    for (long trunk = at(32), n = 0; trunk != 0 && n < 1000; ++n) {
        const std::size_t base = static_cast<std::size_t>((trunk - 1) * page_size);
        for (long i = 0; i < at(base + 4); ++i)
            pages.push_back(at(base + 8 + 4 * static_cast<std::size_t>(i)));
        trunk = at(base);
    }
    return pages;
}

// Freed pages keep what they held where SQLite is built without secure delete (the build host's
// SQLite zeroes them): each free page of db gets the bytes of a leaf of Songs of before, the file
// before songs were deleted and changed, so that rows deleted and old copies of rows lie there.
void plantFreedLeaves(const std::string &db, const std::string &before, long page_size) {
    std::vector<long> leaves;
    for (const Page &p : pageMap(before))
        if (p.name == "Songs" && p.type == "leaf") leaves.push_back(p.number);
    const std::vector<unsigned char> old = orvtest::readFileBytes(before);
    std::vector<unsigned char> bytes = orvtest::readFileBytes(db);
    const std::vector<long> free = freePages(bytes, page_size);
    ASSERT_FALSE(free.empty());
    ASSERT_FALSE(leaves.empty());
    for (std::size_t i = 0; i < free.size(); ++i) {
        const auto from = old.begin() + (leaves[i % leaves.size()] - 1) * page_size;
        std::copy(from, from + page_size, bytes.begin() + (free[i] - 1) * page_size);
    }
    orvtest::writeFileBytes(db, bytes);
}

class CarryDamage : public dbtest::LibraryEnv {
  protected:
    // Copies the sound file to path, damages the page and hands the case to check.
    void forEachCase(const std::string &sound, const std::string &path, long page_size,
                     const std::function<void(const Case &)> &check) {
        const std::vector<Case> cases = casesOf(pageMap(sound), page_size == kSmallPages);
        ASSERT_FALSE(cases.empty());
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what + ", page " + std::to_string(c.page));
            fs::copy_file(sound, path, fs::copy_options::overwrite_existing);
            damage(path, c.page, page_size);
            check(c);
            for (const fs::directory_entry &e : fs::directory_iterator(fs::path(path).parent_path()))
                if (e.path().filename().string().starts_with(fs::path(path).filename().string() + "."))
                    fs::remove(e.path());
        }
    }
};

// A page that no tree and no free list names (leaked by a writer cut short) may hold old rows:
// beneath a damaged interior page only the pages that fit its range of row ids are taken, and an
// old leaf of the first songs is not, when the damaged page covered the last ones.
TEST_F(CarryDamage, APageOfNoTreeIsTakenOnlyWhereAHoleIsLeft) {
    ASSERT_EQ(genlib({"--ldb", std::to_string(kSongs), appDir()}), 0);
    setPageSize(ldbPath(), kSmallPages);
    const std::string before = dir.file("before.db");
    fs::copy_file(ldbPath(), before);
    leaveFreePages(ldbPath(), (1 << 22) + 1, true);
    const std::vector<Page> was = pageMap(before), map = pageMap(ldbPath());
    const auto firstOf = [](const std::vector<Page> &pages, const char *type, bool last) {
        const Page *found = nullptr;
        for (const Page &p : pages)
            if (p.name == "Songs" && p.type == type && p.path != "/" && (found == nullptr || last))
                found = &p;
        return found;
    };
    const Page *oldLeaf = firstOf(was, "leaf", false);
    const Page *lastInner = firstOf(map, "internal", true);
    ASSERT_NE(oldLeaf, nullptr);
    ASSERT_NE(lastInner, nullptr);
    // The first page the free list names leaves it, and takes the old leaf's bytes.
    std::vector<unsigned char> bytes = orvtest::readFileBytes(ldbPath());
    const auto u32at = [&](std::size_t i) { return u32At(bytes, i); };
    const auto put = [&](std::size_t i, long v) { putU32(&bytes, i, v); };
    const std::size_t trunk = static_cast<std::size_t>((u32at(32) - 1) * kSmallPages);
    const long listed = u32at(trunk + 4);
    ASSERT_GT(listed, 1);
    const long leaked = u32at(trunk + 8);
    put(trunk + 8, u32at(trunk + 8 + 4 * static_cast<std::size_t>(listed - 1)));
    put(trunk + 4, listed - 1);
    put(36, u32at(36) - 1);
    const std::vector<unsigned char> old = orvtest::readFileBytes(before);
    std::copy(old.begin() + (oldLeaf->number - 1) * kSmallPages, old.begin() + oldLeaf->number * kSmallPages,
              bytes.begin() + (leaked - 1) * kSmallPages);
    orvtest::writeFileBytes(ldbPath(), bytes);
    const std::string sound = dir.file("sound.db");
    fs::copy_file(ldbPath(), sound);
    damage(ldbPath(), lastInner->number, kSmallPages);
    localCheck();
    expectKept(ldbPath(), sound, {"Songs"}, 0);
}

TEST_F(CarryDamage, LocalDbKeepsEveryRowItCanRead) {
    ASSERT_EQ(genlib({"--ldb", std::to_string(kSongs), appDir(), "--extras"}), 0);
    {
        const dbtest::Connection con(ldbPath());
        // The DJ's set list and settings, and songs whose comments run over several pages.
        ASSERT_EQ(
            con.exec(
                "UPDATE Config SET value = 'DJ Carry' WHERE id = 1; UPDATE Config SET value = 2 WHERE id = "
                "17; INSERT INTO Playlists (id, file_path, title) VALUES (1, '', 'Set list');"
                "INSERT INTO ListSongs (plistid, songid, song_order) SELECT 1, songid, songid FROM Songs "
                "WHERE songid % 13 = 0;"
                "UPDATE Songs SET comments = printf('%.*c', 1800, 'x') || songid WHERE songid % 25 < 2;"),
            SQLITE_OK);
    }
    setPageSize(ldbPath(), kSmallPages);
    const std::string before = dir.file("before.db");
    fs::copy_file(ldbPath(), before);
    leaveFreePages(ldbPath(), (1 << 22) + 1, true);
    plantFreedLeaves(ldbPath(), before, kSmallPages);
    const std::string sound = dir.file("sound.db");
    fs::copy_file(ldbPath(), sound);
    const std::vector<std::string> tables{"Songs",     "Devices", "Videos", "Playlists",
                                          "ListSongs", "RBox",    "Config", "Themes"};
    forEachCase(sound, ldbPath(), kSmallPages, [&](const Case &c) {
        const std::string log = localCheck();
        EXPECT_NE(log.find("DB: Local database is damaged; moved it to "), std::string::npos) << log;
        EXPECT_EQ(songsFromPages(log), c.fromPages) << log;
        expectKept(ldbPath(), sound, tables, c.lost);
        const dbtest::Connection con(ldbPath());
        const long songs = count(con, "SELECT count(*) FROM Songs;");
        EXPECT_EQ(count(con, "SELECT count(*) FROM SongSearch;"), songs)
            << "every song kept is found by search";
        EXPECT_EQ(keptSongs(log, "DB: Kept from the old local database: "), songs) << log;
        const std::string notice = sys_notice_text(db_take_ldb_rebuild_notice().c_str(), nullptr);
        EXPECT_TRUE(notice.starts_with("The library was damaged and made anew. Kept: songs, drives, "))
            << notice;
        if (c.lost > 0) {
            EXPECT_TRUE(notice.ends_with(" Some of what it held could not be read.")) << notice;
        }
    });
}

TEST_F(CarryDamage, DriveDbKeepsEveryRowItCanRead) {
    ASSERT_EQ(genlib({"--db", std::to_string(kSongs), "--drives", "1", appDir()}), 0);
    const std::string root = appDir() + "/genlib-drive-1";
    const std::string path = root + "/" + DB_DDB_FOLDER + "/" + DB_DDB_FILE;
    {
        const dbtest::Connection con(path);
        // Playlists whose song lists run over several pages, videos, and long comments.
        ASSERT_EQ(
            con.exec(
                "INSERT INTO Playlists (id, file_path, title, regen_confirm, modified, modified_u32, songs, "
                "devices) VALUES (1, '/Playlists/All.m3u', 'All', 1, '2026-01-05', 1767571200, "
                "CAST(printf('%.*c', 1200, 's') AS BLOB), CAST(printf('%.*c', 600, 'd') AS BLOB)), "
                "(2, '/Playlists/Few.m3u', 'Few', 1, '2026-02-11', 1770768000, X'01000000', X'0100');"
                "INSERT INTO Videos (id, file_path, modified, regen) VALUES (1, '/v/a.mp4', 1, 0), "
                "(2, '/v/b.mp4', 2, 0);"
                "UPDATE Songs SET comments = printf('%.*c', 1800, 'x') || songid WHERE songid % 25 < 2;"),
            SQLITE_OK);
    }
    const std::string made = dir.file("made.db");
    fs::copy_file(path, made);
    const std::vector<std::string> tables{"Songs", "SongAnalysis", "Playlists", "Videos"};
    // At the unit's page size the schema lies on page 1 alone, and its damage takes the header
    // with it: the roots of every table and the free list are lost.
    for (const long page_size : {kSmallPages, kUnitPages}) {
        SCOPED_TRACE("pages of " + std::to_string(page_size) + " bytes");
        fs::copy_file(made, path, fs::copy_options::overwrite_existing);
        setPageSize(path, page_size);
        const std::string before = dir.file("before-" + std::to_string(page_size) + ".db");
        fs::copy_file(path, before);
        leaveFreePages(path, 1, false);
        plantFreedLeaves(path, before, page_size);
        const std::string sound = dir.file("sound-" + std::to_string(page_size) + ".db");
        fs::copy_file(path, sound);
        forEachCase(sound, path, page_size, [&](const Case &c) {
            const std::string log = driveCheck(path);
            EXPECT_TRUE(fs::exists(path + ".old-1")) << log;
            EXPECT_EQ(songsFromPages(log), c.fromPages) << log;
            expectKept(path, sound, tables, c.lost);
            const long songs = count(dbtest::Connection(path), "SELECT count(*) FROM Songs;");
            EXPECT_EQ(keptSongs(log, "DB: Kept from the old device database: "), songs) << log;
            const std::string notice =
                sys_notice_text(db_take_ddb_rebuild_notice(path.c_str(), "STICK").c_str(), nullptr);
            // Songs read in part (every case that lost some) are not said to be kept, with their
            // cue points; the user is told some could not be read.
            const bool songsInPart =
                log.find("Songs " + std::to_string(songs) + " (part)") != std::string::npos;
            if (c.lost > 0) EXPECT_TRUE(songsInPart) << log;
            EXPECT_EQ(notice.find("cue points") == std::string::npos, songsInPart) << notice;
            if (songsInPart)
                EXPECT_TRUE(notice.ends_with(" Some of what it held could not be read.")) << notice;
        });
    }
}

} // namespace
