// What a database made anew keeps of a damaged one, third pass:
// - the page size is the one the pages bear out: a header whose size bytes say twice or half the
//   pages' size costs no row (SQLite, which takes the header's, read every page in the wrong place,
//   and the pages were read at that size too: half the songs lost, some with another's values,
//   drives made from songs' records), and a file whose first page is gone is read at the size that
//   explains its pages as a whole, not at one that counts one more page in a longer stretch;
// - a cell whose row id is out of order on its leaf, or another cell's, is never taken for the row
//   it names: one damaged byte that gave song 124's cell the id 125 kept song 124's title, file
//   and cue points as song 125, and dropped the real one.
#include "db/drives/db_paths.h"
#include "db/pages/carry_support.h"
#include "db/pages/db_page_btree.h"
#include "db/pages/db_page_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace carrytest;

const std::vector<std::string> kDriveTables{"Songs", "SongAnalysis", "Playlists", "Videos"};
const std::vector<std::string> kLocalTables{"Songs",     "Devices", "Videos", "Playlists",
                                            "ListSongs", "RBox",    "Config", "Themes"};

std::string schemaScript(const char *name) {
    std::ifstream in(fs::path(ORV_SOURCE_DIR) / "resources" / "db" / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void putSize16(std::vector<unsigned char> *bytes, std::size_t i, unsigned v) {
    (*bytes)[i] = static_cast<unsigned char>(v >> 8);
    (*bytes)[i + 1] = static_cast<unsigned char>(v);
}

void removeBeside(const std::string &path) {
    for (const fs::directory_entry &e : fs::directory_iterator(fs::path(path).parent_path()))
        if (e.path().filename().string().starts_with(fs::path(path).filename().string() + "."))
            fs::remove(e.path());
}

class CarrySizeOrder : public dbtest::LibraryEnv {
  protected:
    std::string drivePath(int drive = 1) const {
        return appDir() + "/genlib-drive-" + std::to_string(drive) + "/" + DB_DDB_FOLDER + "/" + DB_DDB_FILE;
    }
    // A drive of songs at pages of 4096 bytes, each song with cue points of its own, long comments
    // for some (over several pages for one in 25), analysis rows, playlists and videos.
    std::string makeDrive(int songs) {
        EXPECT_EQ(genlib({"--db", std::to_string(songs), "--drives", "1", appDir()}), 0);
        const std::string path = drivePath();
        const dbtest::Connection con(path);
        EXPECT_EQ(
            con.exec("UPDATE Songs SET triggers = CAST(printf('cues of %032d', songid) AS BLOB), "
                     "analysis_hash = printf('%032d', songid);"
                     "UPDATE Songs SET comments = printf('%.*c', CASE WHEN songid % 25 = 0 THEN 6000 "
                     "ELSE 300 + songid * 37 % 500 END, 'x') || songid WHERE songid % 25 < 2;"
                     "INSERT INTO SongAnalysis (hash, type, bpm_avg, trig) SELECT analysis_hash, 1, 120, "
                     "CAST(printf('trig %016d', songid) AS BLOB) FROM Songs WHERE songid % 3 > 0;"
                     "INSERT INTO Playlists (id, file_path, title, regen_confirm, songs, devices) VALUES "
                     "(1, '/Playlists/All.m3u', 'All', 1, CAST(printf('%.*c', 1200, 's') AS BLOB), X'0100'),"
                     "(2, '/Playlists/Few.m3u', 'Few', 1, X'01000000', X'0100');"
                     "INSERT INTO Videos (id, file_path, modified, regen) VALUES (1, '/v/a.mp4', 1, 0);"
                     "PRAGMA journal_mode = DELETE;"),
            SQLITE_OK);
        return path;
    }
    void makeLocal() {
        ASSERT_EQ(genlib({"--ldb", std::to_string(kSongs), appDir(), "--extras"}), 0);
        const dbtest::Connection con(ldbPath());
        ASSERT_EQ(con.exec("UPDATE Config SET value = 'DJ Carry' WHERE id = 1;"
                           "INSERT INTO Playlists (id, file_path, title) VALUES (1, '', 'Set list');"
                           "INSERT INTO ListSongs (plistid, songid, song_order) SELECT 1, songid, songid "
                           "FROM Songs WHERE songid % 13 = 0;"
                           "PRAGMA wal_checkpoint(TRUNCATE);"),
                  SQLITE_OK);
    }
};

// The header's size bytes say twice, half and four times the size of the pages, of a drive and of
// local.db: every row is kept as it was, read from the pages at their own size.
TEST_F(CarrySizeOrder, AHeaderThatNamesAnotherPageSizeCostsNoRow) {
    const std::string path = makeDrive(kSongs);
    const std::string sound = dir.file("sound.db");
    fs::copy_file(path, sound);
    ASSERT_EQ(orvtest::readFileBytes(sound).size() % kUnitPages, 0u);
    // Where the header's page count is out of date (its version number is not the change
    // counter's), SQLite counts the pages by the file's size, and reads the schema at twice the
    // size whole: its reads of the tables would give rows of misplaced pages.
    const struct {
        unsigned named;
        bool countOutOfDate;
    } drives[] = {{8192, false}, {2048, false}, {16384, false}, {8192, true}};
    for (const auto &[named, countOutOfDate] : drives) {
        SCOPED_TRACE("a drive's header names " + std::to_string(named) +
                     (countOutOfDate ? ", its page count out of date" : ""));
        fs::copy_file(sound, path, fs::copy_options::overwrite_existing);
        std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
        putSize16(&bytes, 16, named);
        if (countOutOfDate) putU32(&bytes, 92, u32At(bytes, 24) + 1);
        orvtest::writeFileBytes(path, bytes);
        const std::string log = driveCheck(path);
        EXPECT_NE(log.find("its tables are read page by page"), std::string::npos) << log;
        if (countOutOfDate) {
            EXPECT_NE(log.find("DB: The old database's header names another page size than its pages have"),
                      std::string::npos)
                << log;
        }
        EXPECT_EQ(keptSongs(log, "DB: Kept from the old device database: "), kSongs) << log;
        expectKept(path, sound, kDriveTables, 0);
        EXPECT_TRUE(orvtest::readFileBytes(path + ".old-1") == bytes)
            << "the old file is kept aside as it was";
        removeBeside(path);
    }

    makeLocal();
    const std::string localSound = dir.file("local-sound.db");
    fs::copy_file(ldbPath(), localSound);
    for (const unsigned named : {8192u, 2048u}) {
        SCOPED_TRACE("local.db's header names " + std::to_string(named));
        fs::copy_file(localSound, ldbPath(), fs::copy_options::overwrite_existing);
        std::vector<unsigned char> bytes = orvtest::readFileBytes(ldbPath());
        putSize16(&bytes, 16, named);
        orvtest::writeFileBytes(ldbPath(), bytes);
        const std::string log = localCheck();
        EXPECT_NE(log.find("DB: Local database is damaged; moved it to "), std::string::npos) << log;
        EXPECT_NE(log.find("its tables are read page by page"), std::string::npos) << log;
        expectKept(ldbPath(), localSound, kLocalTables, 0);
        EXPECT_EQ(dbtest::Connection(ldbPath()).column("SELECT value FROM Config WHERE id = 1;"),
                  std::vector<std::string>{"DJ Carry"});
        removeBeside(ldbPath());
    }
}

// A drive database of pages of 512 bytes whose first thousand pages are a playlist's song list
// (written before the songs), the songs' pages after them, its first page zeroed and its size
// made a multiple of twice its page size. Read at 1024 bytes, the first 1024 pages of that size
// hold more pages that begin as b-tree pages (the songs' pages at odd places) than the first 1024
// of 512 bytes (the list's chain): a count of pages over stretches of different lengths chose
// 1024, and lost the songs. The pages' own size explains them as a whole, and every row is kept.
TEST_F(CarrySizeOrder, AFirstPageZeroedOnAFileOfAnEvenPageCountCostsNoRow) {
    makeDrive(kSongs);
    const std::string path = appDir() + "/drive/" + DB_DDB_FOLDER + "/" + DB_DDB_FILE;
    fs::create_directories(fs::path(path).parent_path());
    {
        const dbtest::Connection con(path);
        ASSERT_EQ(
            con.exec("PRAGMA page_size = 512; PRAGMA journal_mode = DELETE;" +
                     schemaScript("ddb_schema_create.sql") +
                     "INSERT INTO Playlists (id, file_path, title, regen_confirm, songs, devices) VALUES "
                     "(9, '/Playlists/Long.m3u', 'Long', 1, CAST(printf('%.*c', 520000, 'L') AS BLOB), "
                     "X'0100');"
                     "ATTACH '" +
                     drivePath() +
                     "' AS g;"
                     "INSERT INTO Songs SELECT * FROM g.Songs; INSERT INTO SongAnalysis SELECT * FROM "
                     "g.SongAnalysis; INSERT INTO Playlists SELECT * FROM g.Playlists;"
                     "INSERT INTO Videos SELECT * FROM g.Videos; DETACH g;"),
            SQLITE_OK);
    }
    std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
    ASSERT_GT(bytes.size() / kSmallPages, 1200u) << "the songs' pages lie beyond the song list's";
    if ((bytes.size() / kSmallPages) % 2 != 0) bytes.resize(bytes.size() + kSmallPages, 0);
    orvtest::writeFileBytes(path, bytes);
    const std::string sound = dir.file("sound.db");
    fs::copy_file(path, sound);
    std::fill_n(bytes.begin(), kSmallPages, 0);
    orvtest::writeFileBytes(path, bytes);
    {
        const db_pages::PageImage image(db_pages::ByteSource(std::span(bytes.data(), bytes.size())), {});
        EXPECT_EQ(image.pageSize(), 512u);
    }
    const std::string log = driveCheck(path);
    EXPECT_NE(log.find("DB: The old database's schema cannot be read"), std::string::npos) << log;
    EXPECT_EQ(keptSongs(log, "DB: Kept from the old device database: "), kSongs) << log;
    expectKept(path, sound, kDriveTables, 0);
}

// The pages of a drive database read as a whole, its page 1 zeroed, at each page size: the size is
// the pages' own, whatever page count the file's size allows.
TEST_F(CarrySizeOrder, ThePageSizeOfAFileWithoutItsFirstPageIsItsPagesOwn) {
    const std::string path = makeDrive(kSongs);
    const std::string made = dir.file("made.db");
    fs::copy_file(path, made);
    for (const long size : {512L, 1024L, 4096L, 8192L, 65536L}) {
        SCOPED_TRACE("pages of " + std::to_string(size));
        fs::copy_file(made, path, fs::copy_options::overwrite_existing);
        setPageSize(path, size);
        std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
        for (const bool even : {false, true}) {
            if (even && (bytes.size() / static_cast<std::size_t>(size)) % 2 != 0)
                bytes.resize(bytes.size() + static_cast<std::size_t>(size), 0);
            std::vector<unsigned char> damaged = bytes;
            std::fill_n(damaged.begin(), size, 0);
            const db_pages::PageImage image(db_pages::ByteSource(std::span(damaged.data(), damaged.size())),
                                            {});
            EXPECT_EQ(image.pageSize(), static_cast<u32>(size));
            EXPECT_FALSE(image.sizeMisnamed());
            // Whole, the header's size is taken; said otherwise, the pages' is, and named misnamed.
            const db_pages::PageImage whole(db_pages::ByteSource(std::span(bytes.data(), bytes.size())), {});
            EXPECT_EQ(whole.pageSize(), static_cast<u32>(size));
            EXPECT_FALSE(whole.sizeMisnamed());
            for (const long named : {size / 2, size * 2}) {
                if (named < 512 || named > 65536) continue;
                std::vector<unsigned char> misnamed = bytes;
                putSize16(&misnamed, 16, named == 65536 ? 1u : static_cast<unsigned>(named));
                const db_pages::PageImage image2(
                    db_pages::ByteSource(std::span(misnamed.data(), misnamed.size())), {});
                EXPECT_EQ(image2.pageSize(), static_cast<u32>(size)) << "named " << named;
                EXPECT_TRUE(image2.sizeMisnamed()) << "named " << named;
            }
        }
    }
}

// Noise and zeros bear no size out: nothing is read of them.
TEST(PageSize, NoSizeIsTakenThatThePagesDoNotBearOut) {
    std::vector<unsigned char> zeros(1 << 20, 0);
    EXPECT_FALSE(
        db_pages::PageImage(db_pages::ByteSource(std::span(zeros.data(), zeros.size())), {}).readable());
    std::vector<unsigned char> named = zeros;
    std::copy_n("SQLite format 3", 16, named.begin());
    putSize16(&named, 16, 4096);
    EXPECT_FALSE(
        db_pages::PageImage(db_pages::ByteSource(std::span(named.data(), named.size())), {}).readable())
        << "a header alone, over pages that bear nothing out";
}

// Leaves of one row each at every other page of 4096 bytes (a leaf, then its row's overflow page),
// the first page gone: read at 8192 bytes, every page begins with a leaf too, and only where its
// cells end tells the sizes apart: at 4096 they fill the page to its end, at 8192 half of it.
TEST(PageSize, LeavesAtEveryOtherPageBearOutTheirOwnSizeNotTwice) {
    constexpr std::size_t kPage = 4096;
    std::vector<unsigned char> bytes(kPage * 402, 0);
    for (std::size_t p = 3; p <= 401; p += 2) {
        unsigned char *page = bytes.data() + (p - 1) * kPage;
        // One cell: a record of one text of five bytes, its row id the page's number.
        const unsigned char cell[] = {7,  static_cast<unsigned char>(p & 0x7F), 2, 23, 'h', 'e', 'l', 'l',
                                      'o'};
        const std::size_t at = kPage - sizeof cell;
        page[0] = 0x0D;
        page[4] = 1;
        page[5] = static_cast<unsigned char>(at >> 8);
        page[6] = static_cast<unsigned char>(at);
        page[8] = static_cast<unsigned char>(at >> 8);
        page[9] = static_cast<unsigned char>(at);
        std::copy(std::begin(cell), std::end(cell), page + at);
        // The page after it: an overflow page's bytes, no b-tree page.
        std::fill_n(page + kPage + 4, 200, 'x');
    }
    const db_pages::PageImage image(db_pages::ByteSource(std::span(bytes.data(), bytes.size())), {});
    EXPECT_EQ(image.pageSize(), kPage);
}

// One damaged byte gives the cell of song 124 of a drive of 302 songs the row id 125: song 125 is
// its own or absent, never song 124; through SQLite's reads and, the root of Songs damaged too,
// through the pages alone. The same for a cell given the id of a song on a later leaf, in the
// middle of its own leaf (song 20's made 120: that song is its own) and at its end (the first
// leaf's last song made the second leaf's last: in order on its leaf, beyond the id its parent
// gives the leaf; without the root, in order on both leaves, so that neither cell is taken).
TEST_F(CarrySizeOrder, ACellWhoseRowIdIsOutOfOrderIsNeverTakenForTheRowItNames) {
    const std::string path = makeDrive(302);
    const std::string sound = dir.file("sound.db");
    fs::copy_file(path, sound);
    const std::vector<unsigned char> clean = orvtest::readFileBytes(sound);
    // Where the row id of song's cell lies in the file.
    const auto rowidAt = [&](long song) -> std::size_t {
        for (const Page &p : pageMap(sound)) {
            if (p.name != "Songs" || p.type != "leaf") continue;
            const std::size_t base = static_cast<std::size_t>((p.number - 1) * kUnitPages);
            const db_pages::Bytes page(clean.data() + base, kUnitPages);
            const db_pages::PageHeader h = db_pages::readPageHeader(page, static_cast<u32>(p.number));
            for (u16 i = 0; i < h.cells; ++i) {
                db_pages::LeafCell cell;
                if (!db_pages::readLeafCell(page, h, i, 1u << 20, 1u << 30, &cell) || cell.rowid != song)
                    continue;
                s64 payload = 0;
                const std::size_t at = db_pages::cellOffset(page, h, i);
                return base + at + db_pages::readVarint(page, at, &payload);
            }
        }
        return 0;
    };
    long root = 0;
    std::vector<long> lastOfLeaf;
    for (const Page &p : pageMap(sound)) {
        if (p.name == "Songs" && p.path == "/") root = p.number;
        if (p.name != "Songs" || p.type != "leaf") continue;
        const db_pages::Bytes page(clean.data() + (p.number - 1) * kUnitPages, kUnitPages);
        const db_pages::PageHeader h = db_pages::readPageHeader(page, static_cast<u32>(p.number));
        db_pages::LeafCell cell;
        ASSERT_TRUE(
            db_pages::readLeafCell(page, h, static_cast<u16>(h.cells - 1), 1u << 20, 1u << 30, &cell));
        lastOfLeaf.push_back(cell.rowid);
    }
    ASSERT_NE(root, 0);
    ASSERT_GE(lastOfLeaf.size(), 2u);
    ASSERT_LT(lastOfLeaf[1], 128) << "ids of one byte";
    const struct {
        long song, made;
        bool madeKept; // through SQLite's reads
    } cases[] = {{124, 125, false}, {20, 120, true}, {lastOfLeaf[0], lastOfLeaf[1], true}};
    for (const auto &c : cases) {
        const std::size_t at = rowidAt(c.song);
        ASSERT_NE(at, 0u);
        ASSERT_EQ(clean[at], c.song) << "a row id of one byte";
        for (const bool rootToo : {false, true}) {
            SCOPED_TRACE("song " + std::to_string(c.song) + " made " + std::to_string(c.made) +
                         (rootToo ? ", the root of Songs damaged too" : ", read by SQLite"));
            std::vector<unsigned char> bytes = clean;
            bytes[at] = static_cast<unsigned char>(c.made);
            if (rootToo) std::fill_n(bytes.begin() + (root - 1) * kUnitPages, kUnitPages, 0);
            orvtest::writeFileBytes(path, bytes);
            const std::string log = driveCheck(path);
            EXPECT_TRUE(fs::exists(path + ".old-1")) << log;
            const dbtest::Connection con(path);
            ASSERT_EQ(con.exec("ATTACH '" + sound + "' AS sound;"), SQLITE_OK);
            std::string values;
            for (const std::string &column :
                 con.column("SELECT name FROM pragma_table_info('Songs', 'main');"))
                values += (values.empty() ? "quote(\"" : ", quote(\"") + column + "\")";
            // Every song kept is the sound file's own, value for value: none is another's.
            EXPECT_EQ(count(con, "SELECT count(*) FROM (SELECT " + values +
                                     " FROM main.Songs EXCEPT SELECT " + values + " FROM sound.Songs);"),
                      0);
            EXPECT_EQ(count(con, "SELECT count(*) FROM main.Songs WHERE songid = " + std::to_string(c.song) +
                                     " OR title = (SELECT title FROM sound.Songs WHERE songid = " +
                                     std::to_string(c.song) +
                                     ") AND file_path = (SELECT file_path FROM "
                                     "sound.Songs WHERE songid = " +
                                     std::to_string(c.song) + ");"),
                      0)
                << "song " << c.song << " is kept under no id: its cell's id is not its own";
            const long songs = count(con, "SELECT count(*) FROM main.Songs;");
            EXPECT_GE(songs, 300) << "at most the damaged cell and the one whose id it took are lost";
            if (c.madeKept && (!rootToo || c.song == 20)) {
                EXPECT_EQ(count(con, "SELECT count(*) FROM main.Songs WHERE songid = " +
                                         std::to_string(c.made) + ";"),
                          1)
                    << "the song on a later leaf, whose id a cell out of order took, is kept";
            }
            expectKept(path, sound, {"SongAnalysis", "Playlists", "Videos"}, 0);
            removeBeside(path);
        }
    }
}

// The cells of a leaf whose row ids do not rise: those on every longest rising run are in order,
// the bounds its parent gives it counted as a first and a last cell.
TEST(CellOrder, ACellOffEveryLongestRisingRunIsOutOfOrder) {
    const struct {
        const char *what;
        std::vector<s64> ids;
        db_pages::KeyBounds bounds;
        std::vector<bool> out;
    } cases[] = {
        {"rising", {1, 2, 3, 4}, {}, {false, false, false, false}},
        {"an id made the next one's", {123, 125, 125, 126}, {}, {false, true, true, false}},
        {"an id made the last one's", {123, 124, 124, 126}, {}, {false, true, true, false}},
        {"an id made far higher", {123, 500, 125, 126}, {}, {false, true, false, false}},
        {"an id made far lower", {123, 124, 5, 126}, {}, {false, false, true, false}},
        {"the first made high", {999, 124, 125}, {}, {true, false, false}},
        {"the last made high, beyond the parent's bound",
         {128, 129, 130, 9999},
         {true, true, 127, 131},
         {false, false, false, true}},
        {"the last made high, no bound above",
         {128, 129, 130, 9999},
         {true, false, 127, 0},
         {false, false, false, false}},
        {"a bound that is wrong does not outweigh the cells beyond it",
         {101, 120, 160, 200},
         {true, true, 100, 150},
         {false, false, false, false}},
        {"one cell beyond its bound", {150}, {true, true, 100, 131}, {true}},
        {"two cells change places", {1, 3, 2, 4}, {}, {false, true, true, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<db_pages::PageCell> cells;
        for (const s64 id : c.ids) {
            db_pages::PageCell cell;
            cell.cell.rowid = id;
            cells.push_back(cell);
        }
        db_pages::markOrder(&cells, c.bounds);
        std::vector<bool> out;
        for (const db_pages::PageCell &cell : cells) out.push_back(cell.outOfOrder);
        EXPECT_EQ(out, c.out);
    }
    // A cell whose bytes overlap another's takes no part, and is left as it is.
    std::vector<db_pages::PageCell> cells(3);
    cells[0].cell.rowid = 1;
    cells[1].cell.rowid = 99;
    cells[1].overlaps = true;
    cells[2].cell.rowid = 2;
    db_pages::markOrder(&cells, {});
    EXPECT_FALSE(cells[0].outOfOrder);
    EXPECT_FALSE(cells[1].outOfOrder);
    EXPECT_FALSE(cells[2].outOfOrder);
}

} // namespace
