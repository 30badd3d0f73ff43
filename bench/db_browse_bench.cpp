// Searches and jumps on a generated library (genlib, 50,000 songs unless ORV_BENCH_DB_SONGS says
// otherwise, or the one ORV_BENCH_DB_LIBRARY names): title searches for "a", "th", "the" and
// "dre" and the tag search for "a" (p50, p99 and maximum), the worst letter jump, each beside
// the same query on a twin table with SQLite's unicode61 tokenizer and NOCASE (ratios printed
// at the end); and a shuffle of a 1,000-entry play queue. The title searches also run beside
// the old code, the search as its SQL reads, call for call.
#include "db/browse/db_browse.h"
#include "db/connect/db_connection.h"
#include "db/connect/db_handles.h"
#include "db/browse/db_jump.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/queue/db_rbox.h"
#include "db/browse/db_search.h"
#include "db/browse/db_search_rows.h"
#include "db_bench_library.h"
#include "db_bench_timing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// The thread's processor time in microseconds: on a loaded machine it leaves out the time the
// thread waited for a processor, which the wall clock counts.
double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Times the calls of the new code and the old in turn, the first of each pair alternating, so
// that both meet the same load on a shared machine. Counters: the new code's percentiles of
// wall time (p50_us, p99_us, max_us) and of processor time (cpu_p50_us, cpu_p99_us,
// cpu_max_us), the old code's the same with "old_" in front, and new_old_p50, the ratio of the
// wall medians.
template <typename New, typename Old>
void timedBeside(benchmark::State &state, New now, Old old) {
    std::vector<double> wall[2], cpu[2]; // new, old
    bool newFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (turn == 0) == newFirst ? 0 : 1;
            const double cpuStart = threadCpuUs();
            const auto start = std::chrono::steady_clock::now();
            if (which == 0)
                now();
            else
                old();
            wall[which].push_back(dbbench::microsSince(start));
            cpu[which].push_back(threadCpuUs() - cpuStart);
        }
        newFirst = !newFirst;
    }
    for (int which = 0; which < 2; ++which) {
        const std::string prefix = which == 0 ? "" : "old_";
        state.counters[prefix + "p50_us"] = dbbench::percentile(wall[which], 0.50);
        state.counters[prefix + "p99_us"] = dbbench::percentile(wall[which], 0.99);
        state.counters[prefix + "max_us"] = dbbench::percentile(wall[which], 1.0);
        state.counters[prefix + "cpu_p50_us"] = dbbench::percentile(cpu[which], 0.50);
        state.counters[prefix + "cpu_p99_us"] = dbbench::percentile(cpu[which], 0.99);
        state.counters[prefix + "cpu_max_us"] = dbbench::percentile(cpu[which], 1.0);
    }
    const double oldP50 = dbbench::percentile(wall[1], 0.50);
    state.counters["new_old_p50"] = oldP50 > 0 ? dbbench::percentile(wall[0], 0.50) / oldP50 : 0;
}

// The old code: the title search as its SQL reads (offsets() of every match, SQLite's ORDER BY
// with EURO), as a list.
DbList *oldTitleList(const char *text) {
    DbSearchListSink sink;
    db_search_rows_by_sql(db_search_match_any(db_search_tokens(text)), DbSearchOrder::title, sink);
    return sink.finish();
}

// The old code's page: its list copied into the browse page. Returns: the rows copied.
u32 oldTitlePage(const char *text) {
    DbList *list = oldTitleList(text);
    const u32 rows =
        list != nullptr ? db_fill_browse_page(list, db_browse_page_init(), DB_BROWSE_PAGE_SIZE) : 0;
    db_free_list(list);
    return rows;
}

// The page as the screen reads it: rows times 7 texts from its start.
std::string pageText(u32 rows) {
    const char *page = db_browse_page_init();
    std::size_t at = 0;
    for (u32 cell = 0; cell < rows * 7; ++cell) at += std::strlen(page + at) + 1;
    return std::string(page, at);
}

// The title search as the screen makes it (db_get_search_bucket: the rows straight into the
// browse page) beside the old code's (its list copied into the page); the label says whether the
// two give the same rows and page.
void searchPage(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const char *text = kTexts[state.range(0)];
    u32 rows = 0;
    timedBeside(
        state, [text, &rows] { db_get_search_bucket(DB_SEARCH_TITLE, &rows, text); },
        [text] { oldTitlePage(text); });
    db_get_search_bucket(DB_SEARCH_TITLE, &rows, text);
    const std::string now = pageText(rows);
    const u32 oldRows = oldTitlePage(text);
    const bool same = oldRows == rows && pageText(oldRows) == now;
    state.SetLabel(std::to_string(rows) + " rows, " +
                   (same ? "same page as the old code" : "DIFFERENT page from the old code"));
}
BENCHMARK(searchPage)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The same as a result list (db_get_search_title_sort) beside the old code's list.
void searchTitle(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const char *text = kTexts[state.range(0)];
    timedBeside(
        state, [text] { db_free_list(db_get_search_title_sort(text)); },
        [text] { db_free_list(oldTitleList(text)); });
    const DbListPtr now(db_get_search_title_sort(text));
    const DbListPtr before(oldTitleList(text));
    state.SetLabel(std::to_string(now ? now->rows : 0) + " rows, " +
                   (db_list_compare(now.get(), before.get()) ? "same list as the old code"
                                                             : "DIFFERENT list from the old code"));
}
BENCHMARK(searchTitle)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The old code with the collation as it was before its key cache.
void searchTitleOldEuro(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const char *text = kTexts[state.range(0)];
    const dbbench::DirectEuro old;
    timed(state, [text] { db_free_list(oldTitleList(text)); });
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
                                  {{"searchPage/3@p50_us", "searchPage/3@old_p50_us"},
                                   {"searchPage/0@p50_us", "searchPage/0@old_p50_us"},
                                   {"searchPage/0@p50_us", "searchPage/3@p50_us"},
                                   {"searchTitle/3@p50_us", "searchTitle/3@old_p50_us"},
                                   {"searchTitle/0@p50_us", "searchTitle/0@old_p50_us"},
                                   {"searchTitle/0@p50_us", "searchTitle/3@p50_us"},
                                   {"searchTitle/3@p50_us", "searchTitleOldEuro/3@p50_us"},
                                   {"searchTitle/0@p50_us", "searchTitleTwin/0@p50_us"},
                                   {"searchTitle/1@p50_us", "searchTitleTwin/1@p50_us"},
                                   {"searchTitle/2@p50_us", "searchTitleTwin/2@p50_us"},
                                   {"searchTitle/3@p50_us", "searchTitleTwin/3@p50_us"},
                                   {"searchTag", "searchTagTwin"},
                                   {"worstLetterJump", "worstLetterJumpNocase"}});
}
