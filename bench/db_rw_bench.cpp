// The library's reads on a generated library (genlib, 100,000 songs unless ORV_BENCH_DB_SONGS
// says otherwise): song records (p50 and p99), browse pages at the first and the last offsets,
// and the worst song position, each beside the same query ordered with SQLite's NOCASE; the
// ratios EURO / NOCASE are printed at the end.
#include "db/db_browse.h"
#include "db/db_connection.h"
#include "db/db_handles.h"
#include "db/db_ids.h"
#include "db/db_paths.h"
#include "db/db_query.h"
#include "db/db_song_read.h"
#include "db_bench_library.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const dbbench::Library &library() {
    static const dbbench::Library l(dbbench::songCount(100000));
    return l;
}

bool skipUnlessReady(benchmark::State &state) {
    if (library().ready) return false;
    state.SkipWithError("genlib could not make the library");
    return true;
}

void songRecords(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    std::vector<double> us;
    u64 r = 12345;
    for (auto _ : state) {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        const u32 id = db_make_unique_id(static_cast<u32>((r >> 33) % library().songs) + 1, 1);
        const auto start = std::chrono::steady_clock::now();
        DbSongRec *song = db_get_ddb_song_rec(id);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (song == nullptr) {
            state.SkipWithError("a song could not be read");
            return;
        }
        db_free_song_rec(song);
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(songRecords)->Unit(benchmark::kMicrosecond);

u32 offsetOf(int which) {
    return which == 0 ? 1 : library().songs - 10;
}

void bucketEuro(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const u32 offset = offsetOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        u32 rows = 0;
        if (db_get_song_bucket(DB_SORT_TITLE, 100, offset, &rows) != DBRC_OK || rows == 0) {
            state.SkipWithError("no page");
            return;
        }
    }
    state.counters["offset"] = offset;
}
BENCHMARK(bucketEuro)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void bucketNocase(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const u32 offset = offsetOf(static_cast<int>(state.range(0)));
    const std::string ldb = db_get_ldb_path();
    const DbSqlText query(
        sqlite3_mprintf("SELECT songid AS ListID, title, artist, bpm_tapped, bpm_type, playtime FROM Songs "
                        "ORDER BY title COLLATE "
                        "NOCASE ASC, artist COLLATE NOCASE ASC, songid ASC LIMIT 100 OFFSET %u;",
                        offset - 1));
    char *page = db_browse_page_init();
    for (auto _ : state) {
        const DbListPtr list(db_get_query_list(ldb.c_str(), query.get()));
        if (!list || db_fill_browse_page(list.get(), page, DB_BROWSE_PAGE_SIZE) == 0) {
            state.SkipWithError("no page");
            return;
        }
    }
    state.counters["offset"] = offset;
}
BENCHMARK(bucketNocase)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The last song of the title order: the position steps through every song.
u32 lastSong(const char *collation) {
    const std::string ldb = db_get_ldb_path();
    const DbSqlText query(
        sqlite3_mprintf("SELECT songid FROM Songs ORDER BY title COLLATE %s DESC, artist COLLATE %s "
                        "DESC, songid DESC LIMIT 1;",
                        collation, collation));
    u32 id = 0;
    db_read_u32(ldb.c_str(), query.get(), &id);
    return id;
}

void worstPositionEuro(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const u32 id = lastSong("EURO");
    for (auto _ : state) {
        u32 pos = 0;
        if (db_get_songid_pos(DB_SORT_TITLE, id, &pos) != DBRC_OK) {
            state.SkipWithError("not found");
            return;
        }
        benchmark::DoNotOptimize(pos);
    }
}
BENCHMARK(worstPositionEuro)->Unit(benchmark::kMillisecond);

void worstPositionNocase(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const u32 id = lastSong("NOCASE");
    const std::string ldb = db_get_ldb_path();
    for (auto _ : state) {
        sqlite3 *con = nullptr;
        if (db_open_connection(ldb.c_str(), &con) != DBRC_OK) {
            state.SkipWithError("open failed");
            return;
        }
        sqlite3_stmt *raw = nullptr;
        db_wrap_sqlite3_prepare_v2(
            con,
            "SELECT songid FROM Songs ORDER BY title COLLATE NOCASE ASC, artist COLLATE NOCASE "
            "ASC, songid ASC;",
            -1, &raw, nullptr);
        u32 pos = 0;
        while (sqlite3_step(raw) == SQLITE_ROW) {
            ++pos;
            if (static_cast<u32>(sqlite3_column_int64(raw, 0)) == id) break;
        }
        sqlite3_finalize(raw);
        db_close_connection(con);
        benchmark::DoNotOptimize(pos);
    }
}
BENCHMARK(worstPositionNocase)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return dbbench::runWithRatios(argc, argv,
                                  {{"bucketEuro/0", "bucketNocase/0"},
                                   {"bucketEuro/1", "bucketNocase/1"},
                                   {"worstPositionEuro", "worstPositionNocase"}});
}
