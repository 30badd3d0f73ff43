// Full-text search over the local song tables: the "unaccent" tokenizer behind SongSearch, kept
// in step with Songs by its triggers, and checked whole by dbctl.
#include "db/db_test_support.h"
#include "db/schema.h"

namespace {

using V = std::vector<std::string>;

// Each test gets a fresh database file in its own temporary folder, holding the song tables and
// three songs whose title, artist and album carry accented, ASCII-only and CJK text.
class SongSearch : public testing::Test {
  protected:
    void SetUp() override {
        dbtest::requireUnitLocale();
        path = dir.file("local.db");
        db = std::make_unique<dbtest::Connection>(path);
        // The schema must load before the rows are inserted; if it fails, the error message is
        // streamed and the test stops there instead of failing later with unrelated mismatches.
        ASSERT_EQ(db->exec(dbtest::kSongTables), SQLITE_OK) << sqlite3_errmsg(db->get());
        ASSERT_EQ(db->exec("INSERT INTO Songs (songid, title, artist, album, is_analysed) VALUES "
                           "(12582917, 'Caf\xC3\xA9 Noir', 'Les Amis', '~~Unknown~~', 0),"
                           "(12582918, 'Kickstart My Heart', 'M\xC3\xB6tley Cr\xC3\xBC" "e', 'Dr. Feelgood', 0),"
                           "(12582919, 'Tokyo', '\xE6\x9D\xB1\xE4\xBA\xAC', 'AC/DC', 0);"),
                  SQLITE_OK);
    }

    // The query is spliced into the SQL text as it stands, so it must not hold a single quote.
    // Ordering by title under EURO and then bpm_tapped makes the vector comparison independent of
    // the order in which FTS3 returns rows.
    V titlesMatching(const std::string &query) const {
        return db->column("SELECT title FROM SongSearch WHERE SongSearch MATCH '" + query +
                          "' ORDER BY title COLLATE EURO ASC, bpm_tapped ASC;");
    }

    // The folder is declared before the connection, so it is destroyed after it: the database is
    // closed before its file is removed.
    orvtest::TempDir dir;
    std::string path;
    std::unique_ptr<dbtest::Connection> db;
};

TEST_F(SongSearch, FindsAccentedTitlesTypedWithoutAccents) {
    EXPECT_EQ(titlesMatching("cafe*"), (V{"Caf\xC3\xA9 Noir"}));
    EXPECT_EQ(titlesMatching("motley*"), (V{"Kickstart My Heart"}));
    // An upper-case accented query folds to the same token as the lower-case accented title.
    EXPECT_EQ(titlesMatching("CAF\xC3\x89"), (V{"Caf\xC3\xA9 Noir"}));
    // A column filter: only the artist column is searched.
    EXPECT_EQ(titlesMatching("artist: cr\xC3\xBC*"), (V{"Kickstart My Heart"}));
    EXPECT_EQ(titlesMatching("\xE6\x9D\xB1*"), (V{"Tokyo"}));
    // "/" is no separator, so "ac/dc" is a single token, and it matches the album of the CJK row.
    EXPECT_EQ(titlesMatching("ac/dc"), (V{"Tokyo"}));
    // The songid column is indexed too, so a song can be found by its number.
    EXPECT_EQ(titlesMatching("songid: 12582918"), (V{"Kickstart My Heart"}));
    // A prefix that no stored token starts with gives no row, not an error.
    EXPECT_EQ(titlesMatching("caff*"), V{});
    // The offsets count bytes of the stored text: "Café" is five bytes long.
    EXPECT_EQ(db->column("SELECT offsets(SongSearch) FROM SongSearch WHERE SongSearch MATCH 'title: cafe*';"),
              (V{"1 0 0 5"}));
}

TEST_F(SongSearch, FollowsUpdatesAndDeletesThroughTheTriggers) {
    ASSERT_EQ(db->exec("UPDATE Songs SET title = 'Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e' WHERE songid = 12582917;"
                       "UPDATE Songs SET artist = 'Motley' WHERE songid = 12582918;"
                       "DELETE FROM Songs WHERE songid = 12582919;"
                       "INSERT INTO Songs (songid, title, is_analysed) VALUES (16777223, '\xC3\x89" "clair', 0);"),
              SQLITE_OK);
    // The old title's tokens left the index when the title was updated.
    EXPECT_EQ(titlesMatching("cafe*"), V{});
    EXPECT_EQ(titlesMatching("creme brulee"), (V{"Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e"}));
    EXPECT_EQ(titlesMatching("motley"), (V{"Kickstart My Heart"}));
    // The deleted row's tokens are gone as well.
    EXPECT_EQ(titlesMatching("tokyo"), V{});
    EXPECT_EQ(titlesMatching("eclair"), (V{"\xC3\x89" "clair"}));
    // Three rows: the two that were kept, plus the one inserted after the delete.
    EXPECT_EQ(db->column("SELECT count(*) FROM SongSearch;"), (V{"3"}));
    // The connection is closed first, so dbctl checks the file with no other connection open on
    // it.
    db.reset();
    const dbtest::ToolRun check = dbtest::runDbctl({"check", path});
    EXPECT_EQ(check.out, "ok\n");
    EXPECT_EQ(check.status, 0);
}

TEST_F(SongSearch, KeepsLettersItDoesNotFoldApart) {
    // Letters the fold table leaves at 0 (ù, ò, ß, Ø...) once all became a zero byte, and FTS3
    // merges pending terms that agree up to a zero byte: its index then disagreed with its text.
    const char *unfolded[] = {"\xC3\xB9", "\xC3\xB2", "\xC3\x9F", "\xC3\x98", "\xC3\xAC", "\xC3\x88", "\xC2\xBF"};
    // A single transaction keeps all 147 rows (7 × 7 × 3) as pending terms until COMMIT, which is
    // the case where terms get merged.
    ASSERT_EQ(db->exec("BEGIN;"), SQLITE_OK);
    int id = 1;
    for (const char *a : unfolded)
        for (const char *b : unfolded)
            for (const char *tail : {"", "x", "yz"}) {
                const std::string title = std::string("pi") + a + tail + " " + b + "o";
                ASSERT_EQ(db->exec("INSERT INTO Songs (songid, title, is_analysed) VALUES (" + std::to_string(id++) +
                                   ", '" + title + "', 0);"),
                          SQLITE_OK);
            }
    ASSERT_EQ(db->exec("COMMIT;"), SQLITE_OK);
    // integrity-check makes FTS3 compare its index with the stored text and return an error if
    // they disagree.
    EXPECT_EQ(db->exec("INSERT INTO SongSearch(SongSearch) VALUES('integrity-check');"), SQLITE_OK)
        << sqlite3_errmsg(db->get());
    // Upper-case "PI" folds to "pi". Only the 7 titles with an empty tail have that exact first
    // token, one for each second letter.
    EXPECT_EQ(db->column("SELECT count(*) FROM SongSearch WHERE SongSearch MATCH 'PI\xC3\xB9';"), (V{"7"}));
    // The prefix matches the first token for all 3 tails × 7 second letters = 21 rows. The second
    // token ends in "o" and never starts with "pi".
    EXPECT_EQ(db->column("SELECT count(*) FROM SongSearch WHERE SongSearch MATCH 'pi\xC3\xB2*';"), (V{"21"}));
}

TEST_F(SongSearch, SortsUnknownValuesLast) {
    ASSERT_EQ(db->exec("INSERT INTO Songs (songid, title, album, is_analysed) VALUES (1, 'a', 'zz', 0), (2, 'b', "
                       "'~~Unk', 0), (3, 'c', 'z', 0);"),
              SQLITE_OK);
    // INDEXED BY makes the query fail if index_album is missing. The two unknown albums compare
    // equal, so their rows fall back to title order.
    EXPECT_EQ(db->column("SELECT album FROM Songs INDEXED BY index_album ORDER BY album COLLATE EURO, track_num, "
                         "title COLLATE EURO, songid;"),
              (V{"AC/DC", "Dr. Feelgood", "z", "zz", "~~Unk", "~~Unknown~~"}))
        << "unknowns are equal, so the titles order them";
}

} // namespace
