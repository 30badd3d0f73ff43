// EURO is a total order over every kind of text a library meets, and B-tree indexes built
// with it stay sound through many changes.
#include "db_test_support.h"
#include "schema.h"
#include "text_gen.h"

#include <algorithm>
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
