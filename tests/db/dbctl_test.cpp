// dbctl: its commands, and that its check tells a sound database from a damaged one.
#include "db_test_support.h"
#include "schema.h"

namespace {

using dbtest::runDbctl;

// Each test gets its own temporary folder and needs the unit's locale.
class Dbctl : public testing::Test {
  protected:
    void SetUp() override { dbtest::requireUnitLocale(); }
    // Writes text to a file that a test then passes to dbctl as standard input.
    std::string input(const std::string &text) const {
        const std::string path = dir.file("input");
        orvtest::writeFileBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
        return path;
    }
    orvtest::TempDir dir;
};

TEST_F(Dbctl, RunsStatementsWithTheLibrarysCollation) {
    const std::string db = dir.file("local.db");
    const dbtest::ToolRun made = runDbctl(
        {"sql", db, "CREATE TABLE t (id INTEGER, title TEXT COLLATE EURO, note TEXT);"
                    "INSERT INTO t VALUES (1, 'b', NULL), (2, '~~Unknown~~', 'x'), (3, 'A', 'y|z');"
                    "SELECT id, title, note FROM t ORDER BY title;"});
    EXPECT_EQ(made.status, 0);
    // EURO puts A before b and ~~Unknown~~ last; a NULL note prints as nothing, and the | inside
    // y|z is printed as it stands.
    EXPECT_EQ(made.out, "3|A|y|z\n1|b|\n2|~~Unknown~~|x\n");
    // The stock shell cannot read what needs EURO; dbctl can.
    EXPECT_NE(orvtest::runTool({"sqlite3", db, "SELECT title FROM t ORDER BY title;"}), 0);
    // A comment after the last statement is accepted.
    EXPECT_EQ(runDbctl({"sql", db, "SELECT count(*) FROM t; -- the end"}).out, "3\n");
    const dbtest::ToolRun bad = runDbctl({"sql", db, "SELECT nothing FROM nowhere;"});
    // A failing statement ends with status 1 and leaves the captured output empty.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
}

TEST_F(Dbctl, ChecksIndexesAndFullTextTables) {
    const std::string db = dir.file("local.db");
    ASSERT_EQ(runDbctl({"sql", db, dbtest::kSongTables}).status, 0);
    ASSERT_EQ(runDbctl({"sql", db, "INSERT INTO Songs (songid, title, artist, is_analysed) VALUES (1, 'Caf\xC3\xA9', "
                                   "'x', 0), (2, 'b', 'y', 0), (3, 'A', 'z', 0);"})
                  .status,
              0);
    // A sound database gives exactly "ok".
    EXPECT_EQ(runDbctl({"check", db}).out, "ok\n");

    // Text changed behind the full-text index is found.
    const std::string fts = dir.file("fts.db");
    // Changing s_content directly leaves the full-text index holding the tokens of the old text,
    // which check must notice.
    ASSERT_EQ(runDbctl({"sql", fts, "CREATE VIRTUAL TABLE s USING fts3(t, tokenize=unaccent);"
                                    "INSERT INTO s VALUES ('Caf\xC3\xA9 Noir');"
                                    "UPDATE s_content SET c0t = 'something else';"})
                  .status,
              0);
    const dbtest::ToolRun damaged = runDbctl({"check", fts});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.out, "ok\n");

    // So is an index built in another order.
    const std::string index = dir.file("index.db");
    {
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open(index.c_str(), &raw), SQLITE_OK);
        // A reversed EURO at build time stores the index in the opposite order; dbctl's check
        // compares it with the real EURO order.
        sqlite3_create_collation(raw, "EURO", SQLITE_UTF8, nullptr,
                                 [](void *, int n1, const void *s1, int n2, const void *s2) {
                                     return -db_euro_sort(nullptr, n1, s1, n2, s2);
                                 });
        ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE t (title TEXT); CREATE INDEX i ON t (title COLLATE EURO);"
                                    "INSERT INTO t VALUES ('a'), ('b'), ('c'), ('d');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    const dbtest::ToolRun misordered = runDbctl({"check", index});
    EXPECT_EQ(misordered.status, 1);
    EXPECT_NE(misordered.out, "ok\n");

    // A file that does not exist is also a failed check.
    EXPECT_EQ(runDbctl({"check", dir.file("missing.db")}).status, 1);
}

TEST_F(Dbctl, ShowsTokens) {
    // Each line is a token with its start and end byte offsets: é takes two bytes, so "cafe" spans
    // 0 to 5 and "noir" 6 to 10.
    EXPECT_EQ(runDbctl({"tokens", "Caf\xC3\xA9 Noir"}).out, "cafe\t0\t5\nnoir\t6\t10\n");
    // The first token spans the 7 bytes before the control byte, é becomes e, and the backslash is
    // printed as \x5C; y then spans bytes 8 to 9.
    EXPECT_EQ(runDbctl({"tokens", "\xC3\x88t\xC3\xA9\\x\x01y"}).out, "\xC3\x88te\\x5Cx\t0\t7\ny\t8\t9\n");
    EXPECT_EQ(runDbctl({"tokens", ""}).out, "");
}

TEST_F(Dbctl, SortsLinesInEuroOrder) {
    const dbtest::ToolRun sorted =
        runDbctl({"sort"}, input("b\n~~Unknown~~\nA\n\xC3\x89" "clair\nEd\n\xFF\nEclair\n~~Unk\nC"));
    EXPECT_EQ(sorted.status, 0);
    // Eclair comes before Éclair and both before Ed, so the accent only breaks a tie; the invalid
    // byte \xFF follows the letters, and both ~~ lines come last, ~~Unknown~~ ahead of ~~Unk.
    EXPECT_EQ(sorted.out, "A\nb\nC\nEclair\n\xC3\x89" "clair\nEd\n\xFF\n~~Unknown~~\n~~Unk\n");
}

TEST_F(Dbctl, MakesTheLocalDatabase) {
    const std::string app = dir.file("T");
    ASSERT_EQ(runDbctl({"init", app}).status, 0);
    const dbtest::ToolRun read =
        runDbctl({"sql", app + "/local.db",
                  "PRAGMA user_version; PRAGMA journal_mode; SELECT count(*) FROM Config; SELECT count(*) FROM "
                  "sqlite_master WHERE name LIKE 'index_%'"});
    // init leaves schema version 52 in WAL mode, with 35 Config rows and 7 indexes named index_.
    EXPECT_EQ(read.out, "52\nwal\n35\n7\n");
    EXPECT_EQ(runDbctl({"check", app + "/local.db"}).out, "ok\n");
    // A second run finds it at its version and keeps it.
    ASSERT_EQ(runDbctl({"sql", app + "/local.db", "INSERT INTO Themes (name, path) VALUES ('x', 'x');"}).status, 0);
    EXPECT_EQ(runDbctl({"init", app}).status, 0);
    // init made one theme; the count of 2 shows the second run kept the row added after the first.
    EXPECT_EQ(runDbctl({"sql", app + "/local.db", "SELECT count(*) FROM Themes;"}).out, "2\n");
}

TEST_F(Dbctl, MakesADriveDatabaseThatAnySqliteToolReads) {
    const std::string drive = dir.file("drive");
    const dbtest::ToolRun made = runDbctl({"drive-init", drive});
    EXPECT_EQ(made.status, 0);
    const std::string db = drive + "/Quilo4_Database/Korvel_DJ_DB.db";
    // Only the text from the last "created " on is compared; earlier lines may come before it.
    EXPECT_EQ(made.out.substr(made.out.rfind("created ")), "created " + db + "\n");
    const std::string out = dir.file("sqlite3.out");
    // The stock shell reads version 45 and passes integrity_check, so the drive database needs
    // none of the library's collations.
    ASSERT_EQ(orvtest::runTool({"sqlite3", db, "PRAGMA user_version; PRAGMA integrity_check;"}, out), 0);
    const std::vector<unsigned char> text = orvtest::readFileBytes(out);
    EXPECT_EQ(std::string(text.begin(), text.end()), "45\nok\n");
    const dbtest::ToolRun again = runDbctl({"drive-init", drive});
    EXPECT_EQ(again.status, 0);
    // An existing database at its version is reported ready, not created.
    EXPECT_EQ(again.out.substr(again.out.rfind("ready ")), "ready " + db + "\n");
    // A newer unit's database is kept aside and a new one made in its place, and said so.
    ASSERT_EQ(orvtest::runTool({"sqlite3", db, "PRAGMA user_version = 46;"}), 0);
    const dbtest::ToolRun newer = runDbctl({"drive-init", drive});
    EXPECT_EQ(newer.status, 0);
    EXPECT_NE(newer.out.find("Moved the device database aside to " + db + ".old-1\n"), std::string::npos) << newer.out;
    EXPECT_EQ(newer.out.substr(newer.out.rfind("ready ")), "ready " + db + "\n");
    ASSERT_EQ(orvtest::runTool({"sqlite3", db, "PRAGMA user_version;"}, out), 0);
    const std::vector<unsigned char> version = orvtest::readFileBytes(out);
    EXPECT_EQ(std::string(version.begin(), version.end()), "45\n");
}

TEST_F(Dbctl, ExplainsItsUsage) {
    // Each list is malformed: no command, sql without a statement, an unknown command, an extra
    // argument, a missing argument, or too many; all end with status 2.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"sql", "x"}, {"unknown"}, {"sort", "extra"}, {"tokens"}, {"init"},
          {"drive-init", "a", "b"}})
        EXPECT_EQ(runDbctl(args).status, 2);
}

} // namespace
