// EURO is a total order over every kind of text a library meets, and B-tree indexes built
// with it stay sound through many changes.
#include "db/db_test_support.h"
#include "db/schema.h"
#include "db/text_gen.h"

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
    std::vector<std::string> texts = dbtest::randomTexts(20240611, 10000);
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

// With a key cache the order is the direct comparison's, pair for pair and sort for sort.
TEST_F(EuroOrder, KeysGiveTheDirectOrder) {
    dbtest::QuietStderr quiet;
    const std::vector<std::string> texts = dbtest::everyKindOfLetter();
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

// A sort made outside SQLite with the thread's keys (as the searches sort their matches) gives
// the direct comparison's order, pair for pair; texts whose keys tie (Hangul, which the locale
// ignores, and punctuation) are compared through their kept forms.
TEST_F(EuroOrder, SorterGivesTheDirectOrder) {
    dbtest::QuietStderr quiet;
    const std::vector<std::string> texts = dbtest::everyKindOfLetter();
    std::vector<std::string> direct = texts;
    std::stable_sort(direct.begin(), direct.end(), [](const auto &a, const auto &b) { return euro(a, b) < 0; });
    for (int pass = 0; pass < 2; ++pass) { // the second with the forms kept by the first
        DbEuroSorter sorter;
        std::vector<DbEuroText> byKeys;
        for (const std::string &t : texts) byKeys.push_back(sorter.of(t));
        std::stable_sort(byKeys.begin(), byKeys.end(),
                         [&](const DbEuroText &a, const DbEuroText &b) { return sorter.compare(a, b) < 0; });
        std::vector<std::string> sorted;
        for (const DbEuroText &t : byKeys) sorted.emplace_back(t.text);
        ASSERT_EQ(sorted, direct);
        std::mt19937 rng(pass);
        for (std::size_t i = 0; i < byKeys.size(); ++i) {
            const std::size_t j = rng() % byKeys.size();
            ASSERT_EQ(sign(sorter.compare(byKeys[i], byKeys[j])), sign(euro(byKeys[i].text, byKeys[j].text)))
                << "\"" << byKeys[i].text << "\" vs \"" << byKeys[j].text << "\"";
            if (byKeys[i].plain && byKeys[j].plain && byKeys[i].head != byKeys[j].head) {
                ASSERT_EQ(byKeys[i].head < byKeys[j].head, sorter.compare(byKeys[i], byKeys[j]) < 0);
            }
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
    const std::vector<std::string> texts = dbtest::everyKindOfLetter();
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
