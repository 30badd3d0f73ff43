// What a drive database made anew keeps of a damaged one is the damaged one's own, row by row:
// - a song whose overflow chain was pointed into another song's chain (its first or a middle
//   page) or onto a leaf of Songs is kept with its own cue points or without them, never with the
//   other song's, and so is the song whose chain it took; through SQLite's reads and, its root
//   damaged too, through the pages alone;
// - a reserved-space byte of the header that names other reserved bytes than the pages have costs
//   no row of intact pages;
// - a tree whose children are out of order, where SQLite's read comes back below where it began,
//   is read to its end with every new read beyond the last row, and no read renews the carry's
//   bound (its work is a small share of what the file's size allows).
#include "db/drives/db_paths.h"
#include "db/pages/carry_support.h"
#include "db/pages/db_page_btree.h"
#include "db/schema/db_carry_pages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace carrytest;

const std::vector<std::string> kOtherTables{"SongAnalysis", "Playlists", "Videos"};

// A cell of Songs whose record runs over an overflow chain.
struct ChainCell {
    long rowid = 0;
    long leaf = 0;
    std::size_t pointerAt = 0; // where its first overflow number lies in the file
    std::size_t local = 0;     // bytes of its record on its leaf
    std::vector<long> chain;   // its overflow pages
};

std::vector<ChainCell> chainCells(const std::string &db, long page_size) {
    const std::vector<unsigned char> bytes = orvtest::readFileBytes(db);
    std::vector<ChainCell> found;
    for (const Page &p : pageMap(db)) {
        if (p.name != "Songs" || p.type != "leaf") continue;
        const std::size_t base = static_cast<std::size_t>((p.number - 1) * page_size);
        const db_pages::Bytes page(bytes.data() + base, static_cast<std::size_t>(page_size));
        const db_pages::PageHeader h = db_pages::readPageHeader(page, static_cast<u32>(p.number));
        for (u16 i = 0; i < h.cells; ++i) {
            db_pages::LeafCell cell;
            if (!db_pages::readLeafCell(page, h, i, 1u << 20, 1u << 30, &cell) || cell.overflow == 0)
                continue;
            ChainCell c{cell.rowid, p.number, base + cell.localAt + cell.localSize, cell.localSize, {}};
            for (long next = cell.overflow; next != 0 && c.chain.size() < 100;
                 next = u32At(bytes, static_cast<std::size_t>((next - 1) * page_size)))
                c.chain.push_back(next);
            found.push_back(c);
        }
    }
    return found;
}

// Every column of a row of Songs, quoted, by song id.
std::map<long, std::vector<std::string>> songRows(const dbtest::Connection &con, const std::string &schema,
                                                  const std::vector<std::string> &columns) {
    std::string values;
    for (const std::string &c : columns)
        values += (values.empty() ? "quote(\"" : " || char(31) || quote(\"") + c + "\")";
    std::map<long, std::vector<std::string>> rows;
    for (const std::string &line :
         con.column("SELECT songid || char(31) || " + values + " FROM " + schema + ".Songs;")) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (std::size_t end; (end = line.find('\x1f', at)) != std::string::npos; at = end + 1)
            fields.push_back(line.substr(at, end - at));
        fields.push_back(line.substr(at));
        const long id = std::stol(fields.front());
        fields.erase(fields.begin());
        rows[id] = fields;
    }
    return rows;
}

// Checks that every song of db is the sound file's, column for column, or, from one column on,
// holds the new table's defaults there (a song kept without what its chain held). Returns: the
// ids of the songs kept so.
std::vector<long> expectOwnOrCut(const std::string &db, const std::string &sound) {
    const dbtest::Connection con(db);
    EXPECT_EQ(con.exec("ATTACH '" + sound + "' AS sound;"), SQLITE_OK);
    EXPECT_EQ(con.column("PRAGMA main.integrity_check;"), (std::vector<std::string>{"ok"}));
    const std::vector<std::string> columns =
        con.column("SELECT name FROM pragma_table_info('Songs', 'main');");
    std::vector<std::string> defaults;
    for (const std::string &d : con.column("SELECT dflt_value FROM pragma_table_info('Songs', 'main');"))
        defaults.push_back(d == "<null>" ? "NULL" : con.column("SELECT quote(" + d + ");").at(0));
    const auto mine = songRows(con, "main", columns), theirs = songRows(con, "sound", columns);
    std::vector<long> cut;
    for (const auto &[id, values] : mine) {
        const auto own = theirs.find(id);
        if (own == theirs.end()) {
            ADD_FAILURE() << "song " << id << " is no song of the old file";
            continue;
        }
        std::size_t same = 0;
        while (same < values.size() && values[same] == own->second[same]) ++same;
        if (same == values.size()) continue;
        cut.push_back(id);
        for (std::size_t c = same; c < values.size(); ++c)
            EXPECT_EQ(values[c], defaults[c]) << "song " << id << " holds in " << columns[c]
                                              << " what is not its own (its own: " << own->second[c] << ")";
    }
    return cut;
}

void zeroPage(const std::string &db, long page, long page_size) {
    std::vector<unsigned char> bytes = orvtest::readFileBytes(db);
    std::fill_n(bytes.begin() + (page - 1) * page_size, page_size, 0);
    orvtest::writeFileBytes(db, bytes);
}

long rootOf(const std::string &db) {
    for (const Page &p : pageMap(db))
        if (p.name == "Songs" && p.path == "/") return p.number;
    return 0;
}

class CarryTrust : public dbtest::LibraryEnv {
  protected:
    // A drive of kSongs songs, each with hot cues of its own; the comments of one song in 25 run
    // over several pages of 512 bytes (1800 bytes), those of another over fewer (700 to 1200,
    // so that some keep more of their records on their leaves than others), and the cue points,
    // which come after them, lie on the chain.
    std::string makeDrive(long page_size) {
        EXPECT_EQ(genlib({"--db", std::to_string(kSongs), "--drives", "1", appDir()}), 0);
        const std::string path = appDir() + "/genlib-drive-1/" + DB_DDB_FOLDER + "/" + DB_DDB_FILE;
        {
            const dbtest::Connection con(path);
            EXPECT_EQ(
                con.exec("UPDATE Songs SET triggers = CAST(printf('cues of %032d', songid) AS BLOB);"
                         "UPDATE Songs SET comments = printf('%.*c', CASE WHEN songid % 25 = 0 THEN 1800 "
                         "ELSE 700 + songid * 37 % 500 END, 'x') || songid WHERE songid % 25 < 2;"),
                SQLITE_OK);
        }
        setPageSize(path, page_size);
        return path;
    }
};

TEST_F(CarryTrust, ASongKeepsItsOwnCuePointsOrNoneWhenItsChainIsAnothers) {
    const std::string path = makeDrive(kSmallPages);
    const std::string sound = dir.file("sound.db");
    fs::copy_file(path, sound);
    const std::vector<ChainCell> cells = chainCells(sound, kSmallPages);
    // The song whose chain is moved keeps the most of its record on its leaf, so that it is kept
    // without its chain; the one whose chain it takes has the longer chain, so that SQLite reads
    // the first one's whole length from it without noticing.
    const ChainCell *moved = nullptr, *taken = nullptr;
    for (const ChainCell &c : cells) {
        if (c.rowid % 25 == 1 && (moved == nullptr || c.local > moved->local)) moved = &c;
        if (c.rowid % 25 == 0 && taken == nullptr) taken = &c;
    }
    ASSERT_NE(moved, nullptr);
    ASSERT_NE(taken, nullptr);
    ASSERT_GT(moved->local, 200u) << "song " << moved->rowid << " holds its path and title on its leaf";
    ASSERT_LT(moved->chain.size(), taken->chain.size());
    long otherLeaf = 0;
    for (const Page &p : pageMap(sound))
        if (p.name == "Songs" && p.type == "leaf" && p.number != moved->leaf && otherLeaf == 0)
            otherLeaf = p.number;
    const struct {
        const char *what;
        long target;
    } targets[] = {{"onto the first page of another song's chain", taken->chain.front()},
                   // As long as its own: a chain read by its length alone ends where it should.
                   {"onto the last pages of another song's chain",
                    taken->chain[taken->chain.size() - moved->chain.size()]},
                   {"onto a leaf of Songs", otherLeaf}};
    for (const auto &t : targets) {
        for (const bool rootToo : {false, true}) {
            SCOPED_TRACE(std::string(t.what) +
                         (rootToo ? ", the root of Songs damaged too" : ", read by SQLite"));
            fs::copy_file(sound, path, fs::copy_options::overwrite_existing);
            std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
            putU32(&bytes, moved->pointerAt, t.target);
            orvtest::writeFileBytes(path, bytes);
            if (rootToo) zeroPage(path, rootOf(sound), kSmallPages);
            const std::string log = driveCheck(path);
            EXPECT_EQ(keptSongs(log, "DB: Kept from the old device database: "), kSongs) << log;
            const std::vector<long> cut = expectOwnOrCut(path, sound);
            EXPECT_NE(std::find(cut.begin(), cut.end(), moved->rowid), cut.end())
                << "song " << moved->rowid << " is kept without what its chain held";
            EXPECT_LE(cut.size(), 2u);
            expectKept(path, sound, kOtherTables, 0);
            for (const fs::directory_entry &e : fs::directory_iterator(fs::path(path).parent_path()))
                if (e.path().filename().string().starts_with(std::string(DB_DDB_FILE) + "."))
                    fs::remove(e.path());
        }
    }
}

// Reserved bytes at the end of each page (for a checksum or a cipher) as the header names them,
// and as the pages have them. With 255 named at pages of 4096 bytes, the cells in the last 255
// bytes of each page were lost (and SQLite reads no schema); named 0 where the pages keep 32,
// every overflow number was read in the wrong place.
TEST_F(CarryTrust, AReservedSpaceByteThatIsWrongCostsNoRow) {
    const std::string path = makeDrive(kUnitPages);
    {
        // Records longer than a page of 4096 bytes, so that where an overflow number lies depends
        // on the usable size.
        const dbtest::Connection con(path);
        ASSERT_EQ(
            con.exec(
                "UPDATE Songs SET comments = printf('%.*c', 5000, 'y') || songid WHERE songid % 25 < 2;"),
            SQLITE_OK);
    }
    const std::string made = dir.file("made.db");
    fs::copy_file(path, made);
    const struct {
        const char *what;
        int kept;  // reserved bytes the pages have
        int named; // in the header
        bool rootToo;
    } cases[] = {{"255 named, none kept", 0, 255, false},
                 {"255 named, none kept, the root of Songs damaged", 0, 255, true},
                 {"none named, 32 kept", 32, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::copy_file(made, path, fs::copy_options::overwrite_existing);
        if (c.kept != 0) {
            const dbtest::Connection con(path);
            int reserve = c.kept;
            ASSERT_EQ(sqlite3_file_control(con.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve),
                      SQLITE_OK);
            ASSERT_EQ(con.exec("VACUUM;"), SQLITE_OK);
        }
        ASSERT_EQ(orvtest::readFileBytes(path).at(20), c.kept);
        const std::string sound = dir.file(std::string("sound-") + std::to_string(&c - cases) + ".db");
        fs::copy_file(path, sound);
        std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
        bytes[20] = static_cast<unsigned char>(c.named);
        orvtest::writeFileBytes(path, bytes);
        if (c.rootToo) zeroPage(path, rootOf(sound), kUnitPages);
        const std::string log = driveCheck(path);
        EXPECT_EQ(keptSongs(log, "DB: Kept from the old device database: "), kSongs) << log;
        expectKept(path, sound, {"Songs", "SongAnalysis", "Playlists", "Videos"}, 0);
        for (const fs::directory_entry &e : fs::directory_iterator(fs::path(path).parent_path()))
            if (e.path().filename().string().starts_with(std::string(DB_DDB_FILE) + "."))
                fs::remove(e.path());
    }
}

// The first and the last cell of the root of Songs change places (its keys no longer rise), and
// the last leaf beneath the first one's child is damaged: SQLite's read from the first row gives
// higher rows first, then the lowest, and meets the damage after them. A read begun again one row
// beyond the last it gave (the first of the higher rows) went the same way, and again, without
// end, each one with a bound of its own.
TEST_F(CarryTrust, ReadsBegunAgainAfterDamageStartBeyondTheLastRow) {
    const std::string path = makeDrive(kSmallPages);
    const std::string sound = dir.file("sound.db");
    fs::copy_file(path, sound);
    const std::vector<Page> map = pageMap(sound);
    const long root = rootOf(sound);
    ASSERT_NE(root, 0);
    std::vector<unsigned char> bytes = orvtest::readFileBytes(path);
    const std::size_t base = static_cast<std::size_t>((root - 1) * kSmallPages);
    ASSERT_EQ(bytes[base], 0x05) << "the root of Songs is an interior page";
    const std::size_t cells = (std::size_t{bytes[base + 3]} << 8) | bytes[base + 4];
    ASSERT_GE(cells, 2u);
    // The cell pointers of the first and the last cell change places.
    for (std::size_t k = 0; k < 2; ++k)
        std::swap(bytes[base + 12 + k], bytes[base + 12 + 2 * (cells - 1) + k]);
    // The last leaf beneath the first cell's child, which is now read after the last cell's.
    const Page *damaged = nullptr;
    for (const Page &p : map)
        if (p.name == "Songs" && p.type == "leaf" && p.path.starts_with("/000/")) damaged = &p;
    ASSERT_NE(damaged, nullptr);
    std::fill_n(bytes.begin() + (damaged->number - 1) * kSmallPages, kSmallPages, 0);
    orvtest::writeFileBytes(path, bytes);

    // The bound is far above what the carry needs: a carry that goes round ends at it.
    const std::string log = driveCheck(path);
    EXPECT_EQ(log.find("was stopped"), std::string::npos) << log;
    const CarryWork work = carryWork(log);
    EXPECT_LE(work.visited * 8, work.allowed) << log;
    expectKept(path, sound, {"Songs", "SongAnalysis", "Playlists", "Videos"}, damaged->cells);
}

} // namespace
