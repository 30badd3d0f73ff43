// The local database's start on what the card holds in its place: a schema whose text a bit of
// damage changed, a file that holds nothing, a link, a folder or a pipe, a folder missing. Each
// start ends with a library the program's statements run on, holding what could be kept, with
// what stood there left as it was and the DJ told.
#include "db/connect/db_query.h"
#include "db/library_env.h"
#include "db/schema/dj_library.h"

#include <algorithm>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using dbtest::kDjMade;
using dbtest::kDjView;
using dbtest::Output;
using V = std::vector<std::string>;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr char kAllKept[] = "The library was damaged and made anew. Kept: songs, playlists, the play queue, settings.";

class LocalStart : public dbtest::LibraryEnv {
  protected:
    V query(const std::string &sql, const std::string &path = {}) const {
        return dbtest::Connection(path.empty() ? ldbPath() : path).column(sql);
    }
    // The DJ's library at path, made by the library as local.db and moved there.
    void makeDjLibrary(const std::string &path) {
        {
            Output quiet;
            ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
        }
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec(kDjMade), SQLITE_OK);
        db_take_ldb_rebuild_notice();
        if (path != ldbPath()) fs::rename(ldbPath(), path);
    }
    // The library's own statements on local.db: a song stored through its connection (its
    // triggers fill the search table, its indexes sort by the library's collation), found by
    // search and in the library's order, and the whole file checked as dbctl checks it.
    void expectUsable() {
        EXPECT_EQ(db_run_query(ldbPath().c_str(),
                               "INSERT INTO Songs (songid, file_path, title, comments, is_analysed) VALUES (9001, "
                               "'/new.mp3', 'Éclair', 'fresh wax', 0);",
                               nullptr, false),
                  DBRC_OK);
        EXPECT_EQ(query("SELECT songid FROM SongSearch WHERE SongSearch MATCH 'eclair';"), (V{"9001"}));
        EXPECT_EQ(query("SELECT title FROM Songs WHERE title >= 'E' ORDER BY title LIMIT 1;"), (V{"Éclair"}));
        EXPECT_EQ(dbtest::runDbctl({"check", ldbPath()}).out, "ok\n");
    }
};

// Flips one bit of the file at path, in the byte at offset of the one place its bytes hold text.
// Returns: false when the text is not there exactly once.
bool flipBit(const std::string &path, const std::string &text, std::size_t offset, unsigned char bit) {
    Bytes bytes = orvtest::readFileBytes(path);
    const auto found = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    if (found == bytes.end() || std::search(found + 1, bytes.end(), text.begin(), text.end()) != bytes.end())
        return false;
    found[static_cast<std::ptrdiff_t>(offset)] ^= bit;
    orvtest::writeFileBytes(path, bytes);
    return true;
}

// One bit of local.db's schema text flipped, the file otherwise sound: each is a schema the
// program does not make, so the database is made anew with all its rows, under the program's
// names where the damage renamed a table or a column, and the DJ told.
TEST_F(LocalStart, ASchemaTextWithADamagedBitIsMadeAnewWithAllItsRows) {
    struct Flip {
        const char *what, *text;
        std::size_t offset;
        unsigned char bit;
        const char *line; // what the start says of it
    };
    const Flip flips[] = {
        {"an index's collation", "index_title ON Songs ( title COLLATE EURO", 40, 1,
         "DB: The local database holds an index index_title the unit did not make"},
        {"the search table's tokenizer", "tokenize=unaccent", 16, 1,
         "DB: The local database holds a virtual table SongSearch the unit did not make"},
        {"a column's name", "file_path   TEXT, title", 19, 1, "malformed database schema (index_title)"},
        {"an index's name", "CREATE INDEX index_artist ON", 19, 2, "malformed database schema (index_artist)"},
        {"a table's name", "CREATE TABLE Config", 13, 2, "malformed database schema (Config)"},
        {"the name a table is listed by", "tableConfigConfig", 5, 2, "malformed database schema (Aonfig)"},
        {"a keyword", "CREATE INDEX index_genre", 11, 1, "malformed database schema (index_genre)"},
    };
    for (const Flip &f : flips) {
        SCOPED_TRACE(f.what);
        makeDjLibrary(ldbPath());
        const V before = query(kDjView);
        ASSERT_TRUE(flipBit(ldbPath(), f.text, f.offset, f.bit)) << "the text is not in the file once";
        const Bytes flipped = orvtest::readFileBytes(ldbPath());
        Output out;
        ASSERT_EQ(db_check_ldb_version(), DBRC_OK) << out.text();
        EXPECT_NE(out.text().find(f.line), std::string::npos) << out.text();
        EXPECT_NE(out.text().find("DB: Local database is damaged; moved it to " + ldbPath() + ".corrupt-1"),
                  std::string::npos)
            << out.text();
        EXPECT_EQ(orvtest::readFileBytes(ldbPath() + ".corrupt-1"), flipped) << "kept aside byte for byte";
        EXPECT_EQ(query(kDjView), before);
        EXPECT_EQ(dbtest::englishNotice(), kAllKept);
        expectUsable();
        fs::remove_all(appDir());
        fs::create_directory(appDir());
    }
}

// The same schema at another start: nothing to mend, nothing moved, nothing told.
TEST_F(LocalStart, TheProgramsOwnSchemaIsKeptAsItIs) {
    makeDjLibrary(ldbPath());
    const V before = query(kDjView);
    Output out;
    ASSERT_EQ(db_check_ldb_version(), DBRC_OK);
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(fs::exists(ldbPath() + ".corrupt-1"));
    EXPECT_EQ(query(kDjView), before);
    EXPECT_EQ(dbtest::englishNotice(), "");
}

// What each kind of thing in local.db's place is planted as, and what it is kept as.
enum class Planted { good_link, dangling_link, folder, pipe, socket };

struct PlantCase {
    Planted planted;
    const char *what;
    const char *notice;
};

// A link, a folder or another kind of file in local.db's place is set aside under the name a
// damaged database is kept by (never followed, written through, deleted or renamed over, and a
// pipe never waited on); a new local.db takes the rows of a database file a link names, which
// stays byte for byte as it was.
TEST_F(LocalStart, ALinkAFolderOrAPipeInItsPlaceIsSetAside) {
    constexpr char kNotAFileNothingKept[] =
        "The library's file was a link or not a file; the library was made anew. Nothing of the old one could be kept.";
    const PlantCase cases[] = {
        {Planted::good_link, "a link to the DJ's database",
         "The library's file was a link or not a file; the library was made anew. Kept: songs, playlists, the play "
         "queue, settings."},
        {Planted::dangling_link, "a link to nothing", kNotAFileNothingKept},
        {Planted::folder, "a folder", kNotAFileNothingKept},
        {Planted::pipe, "a pipe", kNotAFileNothingKept},
        {Planted::socket, "a socket", kNotAFileNothingKept},
    };
    const std::string elsewhere = (dir.path() / "elsewhere.db").string();
    const std::string aside = ldbPath() + ".corrupt-1";
    for (const PlantCase &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(appDir());
        fs::create_directory(appDir());
        fs::remove(elsewhere);
        V before;
        Bytes target;
        int socketFd = -1;
        switch (c.planted) {
        case Planted::good_link:
            makeDjLibrary(elsewhere);
            before = query(kDjView, elsewhere);
            target = orvtest::readFileBytes(elsewhere);
            fs::create_symlink(elsewhere, ldbPath());
            break;
        case Planted::dangling_link:
            fs::create_symlink(elsewhere, ldbPath());
            break;
        case Planted::folder:
            fs::create_directory(ldbPath());
            orvtest::writeFileBytes(ldbPath() + "/inside", {'k', 'e', 'e', 'p'});
            break;
        case Planted::pipe:
            ASSERT_EQ(mkfifo(ldbPath().c_str(), 0644), 0);
            break;
        case Planted::socket: {
            socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = ldbPath();
            ASSERT_LT(path.size(), sizeof address.sun_path);
            std::copy(path.begin(), path.end(), address.sun_path);
            ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            break;
        }
        }
        const fs::file_type kind = fs::symlink_status(ldbPath()).type();
        Output out;
        ASSERT_EQ(db_check_ldb_version(), DBRC_OK) << out.text();
        if (socketFd >= 0) close(socketFd);
        EXPECT_NE(out.text().find("DB: local.db is no database file"), std::string::npos) << out.text();
        // What stood there is there still, as it was, under the name it is kept by.
        EXPECT_EQ(fs::symlink_status(aside).type(), kind);
        switch (c.planted) {
        case Planted::good_link:
        case Planted::dangling_link:
            EXPECT_EQ(fs::read_symlink(aside), elsewhere);
            break;
        case Planted::folder:
            EXPECT_EQ(orvtest::readFileBytes(aside + "/inside"), (Bytes{'k', 'e', 'e', 'p'}));
            break;
        default:
            break;
        }
        if (c.planted == Planted::good_link) {
            EXPECT_EQ(orvtest::readFileBytes(elsewhere), target) << "the file the link names was written";
            EXPECT_EQ(query(kDjView), before);
        } else {
            EXPECT_FALSE(fs::exists(elsewhere));
            EXPECT_EQ(query("SELECT value FROM Config WHERE id = 1;"), (V{"Quilo4"}));
        }
        EXPECT_EQ(fs::symlink_status(ldbPath()).type(), fs::file_type::regular);
        EXPECT_FALSE(fs::exists(ldbPath() + ".carry")) << "the copy the rows were read from stays";
        EXPECT_EQ(dbtest::englishNotice(), c.notice);
        expectUsable();
    }
}

// A local.db that holds nothing (a card that failed while it was made) is a damaged one.
TEST_F(LocalStart, AnEmptyFileIsADamagedDatabase) {
    orvtest::writeFileBytes(ldbPath(), {});
    Output out;
    ASSERT_EQ(db_check_ldb_version(), DBRC_OK) << out.text();
    EXPECT_NE(out.text().find("DB: The local database holds nothing\n"), std::string::npos) << out.text();
    EXPECT_EQ(fs::file_size(ldbPath() + ".corrupt-1"), 0u);
    EXPECT_EQ(query("SELECT count(*) FROM Config;"), (V{"35"}));
    EXPECT_EQ(dbtest::englishNotice(),
              "The library was damaged and made anew. Nothing of the old one could be kept.");
    expectUsable();
}

// A card whose library folder is missing takes a new one, and the DJ is told why the library is
// new.
TEST_F(LocalStart, AMissingFolderIsMade) {
    fs::remove(appDir());
    Output out;
    ASSERT_EQ(db_check_ldb_version(), DBRC_OK) << out.text();
    EXPECT_TRUE(fs::is_directory(appDir()));
    EXPECT_EQ(query("SELECT count(*) FROM Config;"), (V{"35"}));
    EXPECT_EQ(dbtest::englishNotice(),
              "The library's folder was missing from the card; the library was made anew.");
    expectUsable();
}

} // namespace
