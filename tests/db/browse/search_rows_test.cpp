// The title, tempo and play-time searches give the rows, order, counts and pages of the same
// searches as their SQL reads (offsets() of every match, SQLite's ORDER BY with EURO), on a
// library made by genlib with songs added whose tags hold every kind of letter and values of
// every type.
#include "db/browse/db_browse.h"
#include "db/connect/db_handles.h"
#include "db/browse/db_search.h"
#include "db/browse/db_search_rows.h"
#include "db/library_env.h"
#include "sys/msg/msgvocab.h"
#include "db/text_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Order {
    u32 sort_type;
    DbSearchOrder order;
    DbList *(*search)(const char *);
};
const Order kOrders[] = {{DB_SEARCH_TITLE, DbSearchOrder::title, db_get_search_title_sort},
                         {DB_SEARCH_BPM, DbSearchOrder::bpm, db_get_search_bpm_sort},
                         {DB_SEARCH_DURATION, DbSearchOrder::playtime, db_get_search_duration_sort}};

// What users type: every letter and digit, the first letters of the other scripts and forms the
// library holds, words and prefixes of genlib's titles, several words, and punctuation.
std::vector<std::string> searchTexts() {
    std::vector<std::string> texts;
    for (char c = 'a'; c <= 'z'; ++c) texts.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) texts.emplace_back(1, c);
    for (const char *t : {"\xC3\xA9",
                          "\xC3\x89mile",
                          "EMILE",
                          "\xC3\xB1",
                          "\xC3\x9C",
                          "\xC3\xA6",
                          "\xC3\x9F",
                          "\xC5\x82",
                          "\xCE\xB1",
                          "\xCE\x91\xCE\xB8",
                          "\xD0\xB4",
                          "\xD0\x9F\xD1\x80",
                          "\xD5\xA1",
                          "\xD7\x90",
                          "\xD8\xA8",
                          "\xE0\xA4\x95",
                          "\xE0\xB8\x81",
                          "\xE1\x83\x90",
                          "\xE1\xB8\x81",
                          "\xE3\x81\x82",
                          "\xE3\x82\xA2",
                          "\xE4\xB8\x80",
                          "\xE6\x9D\xB1\xE4\xBA\xAC",
                          "\xEA\xB0\x80",
                          "\xEC\x82\xAC\xEB\x9E\x91",
                          "\xEF\xAC\x81",
                          "\xEF\xBC\xA1",
                          "\xF0\x9F\x98\x80",
                          "dre",
                          "drea",
                          "dream",
                          "love",
                          "zero",
                          "love night",
                          "dream l",
                          "n l",
                          "99 luft",
                          "\"",
                          "(",
                          "a;b",
                          "x\\y",
                          "--",
                          "'quoted'",
                          "100%",
                          "ac/dc",
                          "don't",
                          "~~unknown~~",
                          "120.5",
                          "9999",
                          "e\xCC\x81",
                          "\xC3"})
        texts.emplace_back(t);
    return texts;
}

// Row r of a list as "c1|c2|...".
std::string rowOf(const DbList *list, int r) {
    if (list == nullptr || r < 1 || r > list->rows) return "<none>";
    std::string out;
    for (int c = 1; c <= list->cols; ++c) {
        const char *cell = db_list_result(list, r, c);
        out += (c > 1 ? "|" : "") + std::string(cell != nullptr ? cell : "<null>");
    }
    return out;
}

// Where two lists first differ, with the rows around it, for messages.
std::string firstDifference(const DbList *now, const DbList *old) {
    const int rowsNow = now != nullptr ? now->rows : 0, rowsOld = old != nullptr ? old->rows : 0;
    int r = 1;
    while (r <= std::max(rowsNow, rowsOld) && rowOf(now, r) == rowOf(old, r)) ++r;
    std::string out = std::to_string(rowsNow) + " rows against " + std::to_string(rowsOld) + "; from row " +
                      std::to_string(r - 1) + ":\n";
    for (int k = std::max(1, r - 1); k <= r + 2; ++k)
        out += "  new " + rowOf(now, k) + "\n  old " + rowOf(old, k) + "\n";
    return out;
}

class SearchRows : public dbtest::LibraryEnv {
  protected:
    void SetUp() override {
        LibraryEnv::SetUp();
        ASSERT_EQ(orvtest::runTool({ORV_BINARY_DIR "/tools/genlib", "--ldb", "2000", appDir()}), 0);
        addSongsOfEveryKind();
    }

    void run(const std::string &sql) const {
        ASSERT_EQ(dbtest::Connection(ldbPath()).exec(sql), SQLITE_OK) << sql;
    }

    // Songs whose tags are texts of every kind of letter (each text once or more), the unknown
    // marker, invalid UTF-8, and values that are not texts: NULL, numbers and blobs, in the
    // title, the tempo and the play time too; some share title and tempo with others.
    void addSongsOfEveryKind() const {
        const std::vector<std::string> letters = dbtest::everyKindOfLetter();
        std::vector<std::string> texts(letters.begin(), letters.end() - 10000); // without the random part
        for (std::string &t : dbtest::randomTexts(77, 1500)) texts.push_back(std::move(t));
        dbtest::Connection db(ldbPath());
        ASSERT_EQ(db.exec("BEGIN;"), SQLITE_OK);
        sqlite3_stmt *insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(
                      db.get(),
                      "INSERT INTO Songs (songid, file_path, title, artist, album, track_num, genre, "
                      "bpm, bpm_tapped, bpm_type, playtime, comments, is_analysed, session) VALUES "
                      "(?1, '/x.mp3', ?2, ?3, ?4, ?5, ?6, 0, ?7, ?8, ?9, ?10, 0, 0);",
                      -1, &insert, nullptr),
                  SQLITE_OK);
        const auto text = [&](int col, const std::string &t) {
            sqlite3_bind_text(insert, col, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        };
        // A value of another type in column col of every 13th song, by turns.
        const auto other = [&](int col, std::size_t i) {
            switch (i / 13 % 5) {
            case 0:
                sqlite3_bind_null(insert, col);
                break;
            case 1:
                sqlite3_bind_int64(insert, col, static_cast<sqlite3_int64>(i % 7) * 60);
                break;
            case 2:
                sqlite3_bind_double(insert, col, 1.5 + static_cast<double>(i % 3));
                break;
            case 3:
                sqlite3_bind_blob(insert, col, "a\0b", 3, SQLITE_STATIC);
                break;
            default:
                text(col, "dream");
                break;
            }
        };
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const bool odd = i % 13 == 0;
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(1000000 + i));
            if (odd)
                other(2, i);
            else
                text(2, i % 11 == 0 ? texts[i / 11] : texts[i]); // titles repeat
            text(3, texts[(i * 7 + 1) % texts.size()]);
            text(4, texts[(i * 7 + 2) % texts.size()] + " " + texts[(i * 7 + 3) % texts.size()]);
            sqlite3_bind_int64(insert, 5, static_cast<sqlite3_int64>(i % 20));
            text(6, texts[(i * 7 + 4) % texts.size()]);
            if (odd && i % 2 == 0)
                other(7, i + 13);
            else
                sqlite3_bind_double(insert, 7, i % 5 == 0 ? 9999.0 : 70.0 + static_cast<double>(i % 40) / 4);
            sqlite3_bind_int64(insert, 8, static_cast<sqlite3_int64>(i % 6));
            if (odd && i % 2 == 1)
                other(9, i + 26);
            else
                sqlite3_bind_int64(insert, 9, 60000 + static_cast<sqlite3_int64>(i % 50) * 1000);
            if (i % 3 == 0)
                sqlite3_bind_null(insert, 10);
            else
                text(10, texts[(i * 7 + 5) % texts.size()]);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db.get());
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        ASSERT_EQ(db.exec("COMMIT;"), SQLITE_OK);
    }

    // The old code: the search as its SQL reads, into a list.
    static DbList *bySql(const char *text, DbSearchOrder order) {
        const std::string match = db_search_match_any(db_search_tokens(text));
        if (match.empty()) return nullptr;
        DbSearchListSink sink;
        EXPECT_TRUE(db_search_rows_by_sql(match, order, sink)) << text;
        return sink.finish();
    }

    // The page as the screen reads it: rows times 7 texts.
    static std::string pageText(const char *page, u32 rows) {
        std::size_t at = 0;
        for (u32 cell = 0; cell < rows * DB_SEARCH_ROW_CELLS; ++cell) at += std::strlen(page + at) + 1;
        return std::string(page, at);
    }
};

TEST_F(SearchRows, ListsAreTheSqlForms) {
    dbtest::QuietStderr quiet; // EURO's complaints about the invalid texts
    std::size_t rows = 0;
    for (const std::string &text : searchTexts()) {
        for (const Order &o : kOrders) {
            SCOPED_TRACE("\"" + text + "\", order " + std::to_string(o.sort_type));
            const DbListPtr now(o.search(text.c_str()));
            const DbListPtr old(bySql(text.c_str(), o.order));
            ASSERT_TRUE(db_list_compare(now.get(), old.get())) << firstDifference(now.get(), old.get());
            if (now) rows += static_cast<std::size_t>(now->rows);
        }
    }
    EXPECT_GT(rows, 100000u) << "the searches found too little to tell anything";
}

TEST_F(SearchRows, PagesAndCountsAreTheSqlForms) {
    dbtest::QuietStderr quiet;
    char *page = db_browse_page_init();
    ASSERT_NE(page, nullptr);
    for (const char *text : {"a", "dre", "\xC3\xA9", "love night", "1", "\xEA\xB0\x80", "nothing-like-it"}) {
        for (const Order &o : kOrders) {
            SCOPED_TRACE(std::string("\"") + text + "\", order " + std::to_string(o.sort_type));
            const DbListPtr old(bySql(text, o.order));
            const u32 oldRows = old ? db_fill_browse_page(old.get(), page, DB_BROWSE_PAGE_SIZE) : 0;
            const std::string oldPage = pageText(page, oldRows);
            std::memset(page, 0x55, oldPage.size() + 64);
            u32 rows = 12345;
            const dbRtnCode rc = db_get_search_bucket(o.sort_type, &rows, text);
            EXPECT_EQ(rc, oldRows > 0 ? DBRC_OK : DBRC_NOT_ENOUGH_DATA);
            EXPECT_EQ(rows, oldRows);
            EXPECT_EQ(pageText(page, rows), oldPage);
        }
    }
}

// A page too small for every row ends at the last row that fits whole, as the old copy does.
TEST_F(SearchRows, ShortPagesEndWhereTheOldCopyEnds) {
    const DbListPtr old(bySql("a", DbSearchOrder::title));
    ASSERT_NE(old, nullptr);
    ASSERT_GT(old->rows, 20);
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{50}, std::size_t{1000}, std::size_t{4097}}) {
        SCOPED_TRACE(size);
        std::vector<char> oldPage(size + 1, 0), page(size + 1, 0);
        const u32 oldRows = db_fill_browse_page(old.get(), oldPage.data(), size);
        u32 rows = 12345;
        db_fill_search_page(DB_SEARCH_TITLE, "a", page.data(), size, &rows);
        EXPECT_EQ(rows, oldRows);
        EXPECT_EQ(page, oldPage);
    }
}

// A search whose rows pass the limit keeps the same first rows: songs that match in three
// columns each give three rows, and the last song's rows are cut where the old list cut them.
TEST_F(SearchRows, RowLimitCutsWhereTheSqlFormCuts) {
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16700) "
        "INSERT INTO Songs (songid, file_path, title, artist, album, track_num, genre, bpm, bpm_tapped, "
        "bpm_type, "
        "playtime, comments, is_analysed, session) SELECT 2000000 + i, '/z.mp3', 'qq ' || (i % 5000), 'qq', "
        "'qq album', 1, 'Genre', 0, 120 + i % 3, 3, 1000, '', 0, 0 FROM n;");
    const DbListPtr now(db_get_search_title_sort("qq"));
    const DbListPtr old(bySql("qq", DbSearchOrder::title));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->rows, static_cast<int>(DB_SEARCH_MAX_ROWS));
    EXPECT_TRUE(db_list_compare(now.get(), old.get())) << firstDifference(now.get(), old.get());
}

// Titles whose EURO keys share their first 16 bytes and more (a long common start), that differ
// in case, accents, punctuation and ignorable letters only, repeated with equal and unequal
// tempos and inserted out of their order: the rows, their order and the cut at the row limit
// are the SQL form's, in every order.
TEST_F(SearchRows, TiesPastTheKeyHeadsAreTheSqlForms) {
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 17000) "
        "INSERT INTO Songs (songid, file_path, title, artist, album, track_num, genre, bpm, bpm_tapped, "
        "bpm_type, playtime, comments, is_analysed, session) SELECT 3000000 + i, '/t.mp3', "
        "CASE i % 9 WHEN 0 THEN 'Wwwwwwwwwwwwwwwwwwww Tie' WHEN 1 THEN 'wwwwwwwwwwwwwwwwwwww tie' "
        "WHEN 2 THEN 'wwwwwwwwwwwwwwwwwwww-tie' WHEN 3 THEN 'wwwwwwwwwwwwwwwwwwww t\xC3\xADe' "
        "WHEN 4 THEN 'wwwwwwwwwwwwwwwwwwww \xE6\x9D\xB1 tie' WHEN 5 THEN 'wwwwwwwwwwwwwwwwwwww tie ' || (i % 37) "
        "WHEN 6 THEN 'WWWWWWWWWWWWWWWWWWWW TIE' WHEN 7 THEN 'wwwwwwwwwwwwwwwwwwww ti' "
        "ELSE 'wwwwwwwwwwwwwwwwwwww ' || (17000 - i) END, "
        "'ww artist', CASE WHEN i % 4 = 0 THEN 'ww album' ELSE 'other' END, 1, 'Genre', 0, "
        "CASE WHEN i % 3 = 0 THEN 120 ELSE 100 + (i * 7919) % 13 END, 3, 1000 + i % 5, '', 0, 0 FROM n;");
    for (const char *text : {"ww", "w", "wwwwwwwwwwwwwwwwwwww", "t", "tie"}) {
        for (const Order &o : kOrders) {
            SCOPED_TRACE(std::string("\"") + text + "\", order " + std::to_string(o.sort_type));
            const DbListPtr now(o.search(text));
            const DbListPtr old(bySql(text, o.order));
            ASSERT_TRUE(db_list_compare(now.get(), old.get())) << firstDifference(now.get(), old.get());
        }
    }
}

} // namespace
