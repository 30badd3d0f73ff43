// Searches and jumps on a generated library (genlib, 50,000 songs unless ORV_BENCH_DB_SONGS says
// otherwise, or the one ORV_BENCH_DB_LIBRARY names): title searches for "a", "th", "the" and
// "dre" and the tag search for "a" (p50, p99 and maximum), the worst letter jump, each beside
// the same query on a twin table with SQLite's unicode61 tokenizer and NOCASE (ratios printed
// at the end); and a shuffle of a 1,000-entry play queue.
#include "db/db_connection.h"
#include "db/db_handles.h"
#include "db/db_jump.h"
#include "db/db_paths.h"
#include "db/db_query.h"
#include "db/db_rbox.h"
#include "db/db_search.h"
#include "db_bench_library.h"
#include "db_bench_timing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The library with its twin: the same columns under SQLite's own tokenizer.
struct TwinLibrary : dbbench::Library {
    TwinLibrary() : Library(dbbench::songCount(50000)) {
        const std::string ldb = db_get_ldb_path();
        ready = ready &&
                db_run_query(
                    ldb.c_str(),
                    "CREATE VIRTUAL TABLE IF NOT EXISTS SongSearchU USING fts3(songid, title, artist, album, "
                    "track_num, genre, bpm_tapped, playtime, comments, bpm_type, tokenize=unicode61); "
                    "INSERT INTO SongSearchU SELECT songid, title, artist, album, track_num, genre, "
                    "bpm_tapped, playtime, comments, bpm_type FROM Songs;",
                    nullptr, true) == DBRC_OK;
    }
};

const TwinLibrary &library() {
    static const TwinLibrary l;
    return l;
}

bool skipUnlessReady(benchmark::State &state) {
    if (library().ready) return false;
    state.SkipWithError("genlib could not make the library");
    return true;
}

// "th" and "the" find no generated title; "dre" (Dream) finds about one in eight.
const char *const kTexts[] = {"a", "th", "the", "dre"};

// Times fn's calls (it cannot fail) with the shared percentiles.
template <typename Fn>
void timed(benchmark::State &state, Fn fn) {
    dbbench::timed(state, "", [&fn] {
        fn();
        return true;
    });
}

// The cells of a search's list, to tell whether two collations give the same results.
std::vector<std::string> cellsOf(const char *text) {
    std::vector<std::string> cells;
    DbList *list = db_get_search_title_sort(text);
    if (list != nullptr && list->results != nullptr)
        for (int i = 0; i < (list->rows + 1) * list->cols; ++i)
            cells.emplace_back(list->results[i] != nullptr ? list->results[i] : "<null>");
    db_free_list(list);
    return cells;
}

void searchTitle(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const char *text = kTexts[state.range(0)];
    timed(state, [text] { db_free_list(db_get_search_title_sort(text)); });
    const std::vector<std::string> now = cellsOf(text);
    std::vector<std::string> before;
    {
        const dbbench::DirectEuro old;
        before = cellsOf(text);
    }
    state.SetLabel(std::to_string(now.size() / 7) + " rows, " +
                   (now == before ? "same results as the old collation" : "DIFFERENT results from the old collation"));
}
BENCHMARK(searchTitle)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The same searches with the collation as it was before its key cache.
void searchTitleOldEuro(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const char *text = kTexts[state.range(0)];
    const dbbench::DirectEuro old;
    timed(state, [text] { db_free_list(db_get_search_title_sort(text)); });
}
BENCHMARK(searchTitleOldEuro)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The same title search on the twin, rows read and offsets text taken, with NOCASE.
void twinQuery(const std::string &match, const char *columns, const char *order) {
    const std::string ldb = db_get_ldb_path();
    sqlite3 *con = nullptr;
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return;
    const DbSqlText sql(
        sqlite3_mprintf("SELECT %s FROM SongSearchU WHERE SongSearchU MATCH '%q' ORDER BY %s;", columns,
                        match.c_str(), order));
    sqlite3_stmt *raw = nullptr;
    db_wrap_sqlite3_prepare_v2(con, sql.get(), -1, &raw, nullptr);
    std::size_t bytes = 0;
    while (sqlite3_step(raw) == SQLITE_ROW) bytes += static_cast<std::size_t>(sqlite3_column_bytes(raw, 0));
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(raw);
    db_close_connection(con);
}

void searchTitleTwin(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const std::string match = std::string("\"") + kTexts[state.range(0)] + "*\"";
    timed(state, [&match] {
        twinQuery(match, "offsets( SongSearchU ), *", "title COLLATE NOCASE ASC, bpm_tapped ASC");
    });
}
BENCHMARK(searchTitleTwin)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void searchTag(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    timed(state, [] { db_free_list(db_get_search_tag_sort("a")); });
}
BENCHMARK(searchTag)->Unit(benchmark::kMillisecond);

void searchTagTwin(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    static const char *const kColumns[] = {"album", "artist",   "bpm_tapped", "comments",
                                           "genre", "playtime", "title"};
    timed(state, [] {
        for (const char *column : kColumns)
            twinQuery(std::string(column) + ":a*", "songid, title",
                      "title COLLATE NOCASE ASC, bpm_tapped ASC");
    });
}
BENCHMARK(searchTagTwin)->Unit(benchmark::kMillisecond);

// Stepping back from "~" on an ascending title list walks the longest.
void worstLetterJump(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(db_get_a_z_offset('~', 0, DB_SORT_TITLE, false, true));
}
BENCHMARK(worstLetterJump)->Unit(benchmark::kMillisecond);

void worstLetterJumpNocase(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const std::string ldb = db_get_ldb_path();
    for (auto _ : state) {
        sqlite3 *con = nullptr;
        if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) return;
        sqlite3_stmt *raw = nullptr;
        db_wrap_sqlite3_prepare_v2(
            con,
            "SELECT COUNT(songid) FROM Songs WHERE title < ?1 COLLATE NOCASE ORDER BY title "
            "COLLATE NOCASE ASC, artist COLLATE NOCASE ASC, songid ASC;",
            -1, &raw, nullptr);
        int last = 0;
        for (int c = '~'; c >= ' '; --c) {
            const char text[2] = {static_cast<char>(c), 0};
            sqlite3_reset(raw);
            sqlite3_bind_text(raw, 1, text, 1, SQLITE_STATIC);
            if (sqlite3_step(raw) == SQLITE_ROW) last = sqlite3_column_int(raw, 0);
        }
        benchmark::DoNotOptimize(last);
        sqlite3_finalize(raw);
        db_close_connection(con);
    }
}
BENCHMARK(worstLetterJumpNocase)->Unit(benchmark::kMillisecond);

void shuffle1000(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    db_clear_rbox(nullptr);
    for (u32 i = 1; i <= 1000; ++i) db_append_rbox_entry(i);
    db_rbox_seed_shuffle(1);
    for (auto _ : state) {
        if (db_rbox_shuffle(DB_RBOX_SHUFFLED) != DBRC_OK) {
            state.SkipWithError("shuffle failed");
            return;
        }
    }
}
BENCHMARK(shuffle1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return dbbench::runWithRatios(argc, argv,
                                  {{"searchTitle/0", "searchTitleOldEuro/0"},
                                   {"searchTitle/3", "searchTitleOldEuro/3"},
                                   {"searchTitle/0", "searchTitle/3"},
                                   {"searchTitle/0", "searchTitleTwin/0"},
                                   {"searchTitle/1", "searchTitleTwin/1"},
                                   {"searchTitle/2", "searchTitleTwin/2"},
                                   {"searchTitle/3", "searchTitleTwin/3"},
                                   {"searchTag", "searchTagTwin"},
                                   {"worstLetterJump", "worstLetterJumpNocase"}});
}
