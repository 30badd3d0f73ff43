// EURO is a total order over every kind of text a library meets, and B-tree indexes built
// with it stay sound through many changes.
#include "db_test_support.h"
#include "schema.h"
#include "text_gen.h"

#include <algorithm>
#include <memory>
#include <random>

namespace {

using dbtest::euro;
using dbtest::sign;

class EuroOrder : public testing::Test {
  protected:
    void SetUp() override { dbtest::requireUnitLocale(); }
};

std::vector<std::string> randomTexts(unsigned seed, std::size_t n) {
    dbtest::TextGen gen(seed);
    std::vector<std::string> texts(n);
    for (std::string &t : texts) t = gen.next();
    return texts;
}

// Needs: texts sorted by euro. Checks that every pair i < j of the listed indexes is in order
// both ways round, which holds for all pairs exactly when the order is transitive and
// antisymmetric on them.
void expectPairsInOrder(const std::vector<std::string> &texts, std::size_t i, std::size_t j) {
    const int forward = sign(euro(texts[i], texts[j]));
    const int backward = sign(euro(texts[j], texts[i]));
    ASSERT_LE(forward, 0) << "\"" << texts[i] << "\" sorted before \"" << texts[j] << "\"";
    ASSERT_EQ(backward, -forward) << "\"" << texts[i] << "\" vs \"" << texts[j] << "\"";
}

TEST_F(EuroOrder, IsAntisymmetricAndTransitive) {
    dbtest::QuietStderr quiet;
    std::vector<std::string> texts = randomTexts(20240611, 10000);
    std::stable_sort(texts.begin(), texts.end(), [](const std::string &a, const std::string &b) {
        return euro(a, b) < 0;
    });
    // Every text against itself, its neighbours and a spread of random partners.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> any(0, texts.size() - 1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(euro(texts[i], texts[i]), 0) << texts[i];
        for (std::size_t step : {1, 2, 3, 17}) {
            if (i + step < texts.size()) expectPairsInOrder(texts, i, i + step);
        }
        for (int k = 0; k < 20; ++k) {
            const std::size_t a = any(rng), b = any(rng);
            expectPairsInOrder(texts, std::min(a, b), std::max(a, b));
        }
    }
    // All pairs of a thousand of them, taken evenly across the order.
    std::vector<std::string> sample;
    for (std::size_t i = 0; i < texts.size(); i += 10) sample.push_back(texts[i]);
    for (std::size_t i = 0; i < sample.size(); ++i)
        for (std::size_t j = i + 1; j < sample.size(); ++j) expectPairsInOrder(sample, i, j);
}

// Texts of every kind of letter a tag may hold: single letters and pairs across Latin with its
// accents and ligatures, Greek, Cyrillic, Armenian, Hebrew, Arabic, Devanagari, Thai, Georgian,
// Hangul, kana, CJK, full-width forms, digits of several scripts, combining marks, punctuation
// and symbols, in both cases where there are cases; then the random library texts.
std::vector<std::string> everyKindOfLetter() {
    static constexpr std::pair<char32_t, char32_t> kBlocks[] = {
        {0x20, 0x7E},     {0xA0, 0x24F},    {0x250, 0x2AF},   {0x300, 0x36F},   {0x370, 0x3FF},
        {0x400, 0x52F},   {0x531, 0x587},   {0x5D0, 0x5EA},   {0x620, 0x64A},   {0x660, 0x669},
        {0x905, 0x939},   {0x966, 0x96F},   {0xE01, 0xE2E},   {0x10A0, 0x10FA}, {0x1E00, 0x1EFF},
        {0x2000, 0x206F}, {0x20A0, 0x20BF}, {0x2100, 0x218F}, {0x3041, 0x3096}, {0x30A1, 0x30FA},
        {0x4E00, 0x4E3F}, {0xAC00, 0xAC3F}, {0xFB00, 0xFB06}, {0xFF01, 0xFF5E}, {0x1F600, 0x1F60F},
    };
    std::vector<char32_t> letters;
    for (const auto &[first, last] : kBlocks)
        for (char32_t c = first; c <= last; ++c) letters.push_back(c);
    const auto utf8 = [](std::initializer_list<char32_t> cps) {
        std::string out;
        for (const char32_t c : cps) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    std::vector<std::string> texts;
    std::mt19937 rng(11);
    for (const char32_t c : letters) {
        texts.push_back(utf8({c}));
        texts.push_back(utf8({c, letters[rng() % letters.size()]}));
        texts.push_back(utf8({'a', c, 'e'}));
    }
    for (std::string &t : randomTexts(4242, 10000)) texts.push_back(std::move(t));
    return texts;
}

// With a key cache the order is the direct comparison's, pair for pair and sort for sort.
TEST_F(EuroOrder, KeysGiveTheDirectOrder) {
    dbtest::QuietStderr quiet;
    const std::vector<std::string> texts = everyKindOfLetter();
    std::unique_ptr<DbEuroKeys, decltype(&db_euro_keys_destroy)> keys(db_euro_keys_new(), db_euro_keys_destroy);
    ASSERT_NE(keys, nullptr);
    const auto keyed = [&keys](const std::string &a, const std::string &b) {
        return db_euro_sort(keys.get(), static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
    };
    std::vector<std::string> direct = texts, byKeys = texts;
    std::stable_sort(direct.begin(), direct.end(), [](const auto &a, const auto &b) { return euro(a, b) < 0; });
    std::stable_sort(byKeys.begin(), byKeys.end(), [&](const auto &a, const auto &b) { return keyed(a, b) < 0; });
    ASSERT_EQ(byKeys, direct);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < direct.size(); ++i) {
        for (const std::size_t j : {i, i + 1, static_cast<std::size_t>(rng() % direct.size())}) {
            if (j >= direct.size()) continue;
            ASSERT_EQ(sign(keyed(direct[i], direct[j])), sign(euro(direct[i], direct[j])))
                << "\"" << direct[i] << "\" vs \"" << direct[j] << "\"";
        }
    }
}

// Keys made in one locale are not used in another: after LC_COLLATE changes, the keyed order
// is the direct order of the new locale.
TEST_F(EuroOrder, KeysFollowAChangeOfLocale) {
    std::unique_ptr<DbEuroKeys, decltype(&db_euro_keys_destroy)> keys(db_euro_keys_new(), db_euro_keys_destroy);
    ASSERT_NE(keys, nullptr);
    const auto keyed = [&keys](std::string_view a, std::string_view b) {
        return sign(
            db_euro_sort(keys.get(), static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data()));
    };
    // The locale's order puts "ab" first (the hyphen is ignorable); the C locale's puts "a-c" first.
    EXPECT_EQ(keyed("ab", "a-c"), -1);
    ASSERT_NE(setlocale(LC_COLLATE, "C"), nullptr);
    EXPECT_EQ(keyed("ab", "a-c"), sign(euro("ab", "a-c")));
    EXPECT_EQ(keyed("ab", "a-c"), 1);
    dbtest::requireUnitLocale();
    EXPECT_EQ(keyed("ab", "a-c"), -1);
}

// A generated library indexed through the key cache (as every library connection has it) reads
// back in the direct comparison's order, and its indexes pass the integrity check run with the
// direct comparison.
TEST_F(EuroOrder, LibraryIndexedWithKeysIsInTheDirectOrder) {
    orvtest::TempDir dir;
    const std::string path = dir.file("local.db");
    const std::vector<std::string> texts = everyKindOfLetter();
    dbtest::QuietStderr quiet;
    {
        dbtest::Connection db(path);
        ASSERT_EQ(db.exec(dbtest::kSongTables + "BEGIN;"), SQLITE_OK) << sqlite3_errmsg(db.get());
        sqlite3_stmt *insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(),
                                     "INSERT INTO Songs (songid, title, artist, album, genre, comments, is_analysed) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0);",
                                     -1, &insert, nullptr),
                  SQLITE_OK);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
            for (int c = 2; c <= 6; ++c) {
                const std::string &t = texts[(i * 7 + static_cast<std::size_t>(c) * 131) % texts.size()];
                sqlite3_bind_text(insert, c, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
            }
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db.get());
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        ASSERT_EQ(db.exec("COMMIT;"), SQLITE_OK);
    }
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> direct(raw, sqlite3_close_v2);
    ASSERT_EQ(sqlite3_create_collation(raw, "EURO", SQLITE_UTF8, nullptr, db_euro_sort), SQLITE_OK);
    const auto ids = [](sqlite3 *db, const char *sql) {
        std::vector<sqlite3_int64> out;
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (sqlite3_step(stmt) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        return out;
    };
    // The browse order reads the index built with keys; the sorter of the direct connection
    // sorts the same rows again with the direct comparison.
    const char *kIndexed = "SELECT songid FROM Songs INDEXED BY index_title ORDER BY title COLLATE EURO ASC, artist "
                           "COLLATE EURO ASC, songid ASC;";
    const char *kSorted =
        "SELECT songid FROM Songs NOT INDEXED ORDER BY title COLLATE EURO ASC, artist COLLATE EURO ASC, songid ASC;";
    dbtest::Connection keyed(path);
    const std::vector<sqlite3_int64> byIndex = ids(keyed.get(), kIndexed);
    EXPECT_EQ(byIndex.size(), texts.size());
    EXPECT_EQ(byIndex, ids(raw, kSorted));
    EXPECT_EQ(ids(keyed.get(), kSorted), ids(raw, kSorted));
    sqlite3_stmt *check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check;", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
}

TEST_F(EuroOrder, KeepsIndexesSoundThroughManyChanges) {
    orvtest::TempDir dir;
    const std::string path = dir.file("local.db");
    {
        dbtest::Connection db(path);
        ASSERT_EQ(db.exec(dbtest::kSongTables), SQLITE_OK) << sqlite3_errmsg(db.get());
        ASSERT_EQ(db.exec("BEGIN;"), SQLITE_OK);
        sqlite3_stmt *insert = nullptr, *remove = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(),
                                     "INSERT INTO Songs (songid, title, artist, album, genre, comments, is_analysed) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0);",
                                     -1, &insert, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), "DELETE FROM Songs WHERE songid = ?1;", -1, &remove, nullptr),
                  SQLITE_OK);
        dbtest::TextGen gen(99);
        std::mt19937 rng(5);
        std::vector<sqlite3_int64> live;
        sqlite3_int64 nextId = 1;
        dbtest::QuietStderr quiet;
        for (int op = 0; op < 50000; ++op) {
            if (!live.empty() && rng() % 5 < 2) {
                const std::size_t at = rng() % live.size();
                sqlite3_bind_int64(remove, 1, live[at]);
                ASSERT_EQ(sqlite3_step(remove), SQLITE_DONE) << sqlite3_errmsg(db.get());
                sqlite3_reset(remove);
                live[at] = live.back();
                live.pop_back();
            } else {
                sqlite3_bind_int64(insert, 1, nextId);
                std::vector<std::string> texts;
                for (int c = 2; c <= 6; ++c) {
                    texts.push_back(gen.next());
                    sqlite3_bind_text(insert, c, texts.back().data(), static_cast<int>(texts.back().size()),
                                      SQLITE_TRANSIENT);
                }
                ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db.get());
                sqlite3_reset(insert);
                live.push_back(nextId++);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(remove);
        ASSERT_EQ(db.exec("COMMIT;"), SQLITE_OK);
        EXPECT_EQ(db.column("SELECT count(*) FROM Songs;"), (std::vector<std::string>{std::to_string(live.size())}));
        EXPECT_EQ(db.column("SELECT count(*) FROM SongSearch;"),
                  (std::vector<std::string>{std::to_string(live.size())}));
    }
    const dbtest::ToolRun check = dbtest::runDbctl({"check", path});
    EXPECT_EQ(check.out, "ok\n");
    EXPECT_EQ(check.status, 0);
}

} // namespace
