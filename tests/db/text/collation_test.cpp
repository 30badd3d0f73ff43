// The collation "EURO": its order cases, its total order over unknown values and invalid
// UTF-8, and that it reads only the bytes it is given.
#include "db/db_test_support.h"

#include <algorithm>
#include <memory>

namespace {

using dbtest::euro;
using dbtest::sign;

class Euro : public testing::Test {
  protected:
    void SetUp() override { dbtest::requireUnitLocale(); }

    static std::vector<std::string> sorted(std::vector<std::string> values) {
        std::stable_sort(values.begin(), values.end(),
                         [](const std::string &a, const std::string &b) { return euro(a, b) < 0; });
        return values;
    }
};

TEST_F(Euro, SortsTheLibrarysValues) {
    using V = std::vector<std::string>;
    EXPECT_EQ(sorted({"b", "~~Unknown~~", "A"}), (V{"A", "b", "~~Unknown~~"}));
    // Case does not order values.
    EXPECT_EQ(sorted({"b", "A", "C"}), (V{"A", "b", "C"}));
    const V titles = sorted({"Ed", "\xC3\x89" "clair", "Ecu", "Eclair", "Eclairs", "Zed", "abc"});
    const auto accented = std::find(titles.begin(), titles.end(), "\xC3\x89" "clair");
    const auto plain = std::find(titles.begin(), titles.end(), "Eclair");
    ASSERT_NE(accented, titles.end());
    ASSERT_NE(plain, titles.end());
    EXPECT_EQ(std::abs(accented - plain), 1) << "an accent must not move a title away from its plain form";
    EXPECT_EQ(titles.front(), "abc");
    EXPECT_EQ(titles.back(), "Zed");
}

TEST_F(Euro, ComparesByRankThenText) {
    struct Case {
        std::string a, b;
        int expected; // the sign
    };
    const std::string e_acute = "\xC3\xA9", e_combining = "e\xCC\x81";
    const Case cases[] = {
        {"a", "A", 0},                                 // case folded
        {e_acute, e_combining, 0},                     // normalised
        {"Caf" + e_acute, "CAF" + e_combining, 0},     // both
        {"", "a", -1},                                 // empty sorts first
        {"~~Unknown~~", "~~Unknown~~", 0},             // unknowns are equal...
        {"~~Unk", "~~Unknown~~", 0},                   // ...a cut marker included
        {"~~", "zzz", 1},                              // two bytes are enough
        {"z", "~~Unknown~~", -1},                      // one-byte values sort before unknowns too
        {"", "~~Unknown~~", -1},                       //
        {"~", "~~Unknown~~", -1},                      // a single "~" is no marker
        {"~~Unknown~~x", "~~Unknown~~", -1},           // nor is a longer text
        {"\xFF", "zzz", 1},                            // invalid UTF-8 after valid text
        {"\xC3", e_acute, 1},                          // a cut character is invalid
        {std::string("a\0b", 3), "b", 1},              // a zero byte is invalid
        {"\xFF", "~~Unknown~~", -1},                   // but before unknowns
        {"\xFE", "\xFF", -1},                          // bytewise among itself
        {"\xFF", "\xFF\x01", -1},                      // shorter first
        {"\xFF\x80", "\xFF\x80", 0},                   //
    };
    for (const Case &c : cases) {
        dbtest::QuietStderr quiet;
        EXPECT_EQ(sign(euro(c.a, c.b)), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(sign(euro(c.b, c.a)), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST_F(Euro, UnknownValuesKeepTheOrderTransitive) {
    // Compared only when both values exceed one byte, the marker sorted before "z" but after "zz",
    // while "z" sorts before "zz".
    EXPECT_LT(euro("z", "zz"), 0);
    EXPECT_LT(euro("zz", "~~Unknown~~"), 0);
    EXPECT_LT(euro("z", "~~Unknown~~"), 0);
    EXPECT_GT(euro("~~Unknown~~", "z"), 0);
}

TEST_F(Euro, ReadsOnlyTheGivenBytes) {
    // SQLite hands over texts without a terminating zero: exact-size heap copies let the
    // address sanitizer catch any read past them.
    const auto heapCopy = [](std::string_view s) {
        auto copy = std::make_unique<char[]>(s.size());
        std::copy(s.begin(), s.end(), copy.get());
        return copy;
    };
    const std::string_view values[] = {"\xC3\x89" "clair", "eclair", "\xE6\x9D\xB1\xE4\xBA\xAC", "~~Unknown~~",
                                       "~~U", "x", "\xC3"};
    for (std::string_view a : values) {
        for (std::string_view b : values) {
            const auto ca = heapCopy(a), cb = heapCopy(b);
            dbtest::QuietStderr quiet;
            EXPECT_EQ(sign(db_euro_sort(nullptr, static_cast<int>(a.size()), ca.get(), static_cast<int>(b.size()),
                                        cb.get())),
                      sign(euro(a, b)));
        }
    }
    // Bytes past the length do not count.
    EXPECT_EQ(db_euro_sort(nullptr, 3, "abcX", 3, "abcY"), 0);
    EXPECT_EQ(db_euro_sort(nullptr, 0, nullptr, 0, ""), 0);
}

TEST_F(Euro, ComplainsAboutInvalidTextWithOnlyItsBytes) {
    testing::internal::CaptureStderr();
    EXPECT_GT(db_euro_sort(nullptr, 3, "ab\xFFTAIL", 1, "xTAIL"), 0);
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_EQ(complaint, "db_euro_sort: asked to compare non-UTF8 strings 'ab\xFF', 'x'\n");
    testing::internal::CaptureStderr();
    EXPECT_LT(euro("abc", "abd"), 0);
    EXPECT_GT(euro("~~Unknown~~", "\xFF"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "only a comparison of text with invalid UTF-8 complains";
}

TEST_F(Euro, IsRegisteredOnDemandForUtf8Only) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const auto works = [db] {
        return sqlite3_exec(db, "SELECT 'a' < 'B' COLLATE EURO;", nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    EXPECT_FALSE(works());
    db_collation_reg(nullptr, db, SQLITE_UTF16LE, "EURO");
    db_collation_reg(nullptr, db, SQLITE_UTF8, "EUROPE");
    db_collation_reg(nullptr, db, SQLITE_UTF8, nullptr);
    EXPECT_FALSE(works());
    db_collation_reg(nullptr, db, SQLITE_UTF8, "EURO");
    EXPECT_TRUE(works());
    sqlite3_close(db);
}

TEST_F(Euro, OrdersAndMatchesInSql) {
    const dbtest::Connection db;
    ASSERT_EQ(db.exec("CREATE TABLE t (title TEXT COLLATE EURO);"
                      "CREATE INDEX t_title ON t (title COLLATE EURO);"
                      "INSERT INTO t VALUES ('b'), ('~~Unknown~~'), ('A'), ('C'), ('~~Unk'), ('a');"),
              SQLITE_OK);
    EXPECT_EQ(db.column("SELECT title FROM t ORDER BY title COLLATE EURO, rowid;"),
              (std::vector<std::string>{"A", "a", "b", "C", "~~Unknown~~", "~~Unk"}));
    EXPECT_EQ(db.column("SELECT count(*) FROM t WHERE title = 'A';"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(db.column("SELECT count(*) FROM t WHERE title = '~~Unknown~~';"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(db.column("PRAGMA integrity_check;"), (std::vector<std::string>{"ok"}));
}

} // namespace
