// The library's reads on a generated library (genlib, 100,000 songs unless ORV_BENCH_DB_SONGS
// says otherwise, or the one ORV_BENCH_DB_LIBRARY names): song records and cursors, browse
// pages at the first and the last offsets (p50, p99 and maximum), and the worst song position,
// each beside the same query ordered with SQLite's NOCASE; the ratios EURO / NOCASE are printed
// at the end.
#include "db/browse/db_browse.h"
#include "db/connect/db_connection.h"
#include "db/drives/db_cursors.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_song_read.h"
#include "db_bench_library.h"
#include "db_bench_timing.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Built once, on the first call from any benchmark, and shared by all of them afterwards, so
// genlib runs at most once per process.
const dbbench::Library &library() {
    static const dbbench::Library l(dbbench::songCount(100000));
    return l;
}

// Returns true when the caller must return at once; the state is marked skipped with a message, so
// a missing library shows up as an error row instead of a timing.
bool skipUnlessReady(benchmark::State &state) {
    if (library().ready) return false;
    state.SkipWithError("genlib could not make the library");
    return true;
}

// Songs drawn at random from the whole library, the same ones in every run.
struct RandomSongs {
    // Fixed seed: every run draws the same sequence of songs, so runs can be compared.
    u64 r = 12345;
    u32 next() {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        // A 64-bit linear congruential step; only the high 31 bits (r >> 33) are passed on, since
        // the low bits of such a generator repeat with short periods.
        return library().songId(r >> 33);
    }
};

void songRecords(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    RandomSongs songs;
    dbbench::timed(state, "a song could not be read", [&songs] {
        DbSongRec *song = db_get_ddb_song_rec(songs.next());
        // The record is freed before the pointer is tested; only its null-ness is used, and a null
        // record makes the lambda return false.
        db_free_song_rec(song);
        return song != nullptr;
    });
}
BENCHMARK(songRecords)->Unit(benchmark::kMicrosecond);

// A song's eight cursors and gain, as a deck reads them on loading it.
void cursorReads(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    RandomSongs songs;
    dbbench::timed(state, "cursors could not be read", [&songs] {
        // Room for the eight cursors db_get_all_cursors fills; the values are thrown away, only
        // the call's return code counts.
        u32 cursors[8];
        u32 gain = 0;
        return db_get_all_cursors(cursors, &gain, songs.next()) == DBRC_OK;
    });
}
BENCHMARK(cursorReads)->Unit(benchmark::kMicrosecond);

// Offsets count from 1. Argument 0 gives the first page; argument 1 gives songs - 10, e.g. 99,990
// with 100,000 songs, so the page holds only the last 11 songs but the query must first pass
// almost the whole order.
u32 offsetOf(int which) {
    return which == 0 ? 1 : library().songs - 10;
}

void bucketEuro(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const u32 offset = offsetOf(static_cast<int>(state.range(0)));
    dbbench::timed(state, "no page", [offset] {
        u32 rows = 0;
        // A page with no rows counts as a failure, so an offset past the end cannot pass as fast.
        return db_get_song_bucket(DB_SORT_TITLE, 100, offset, &rows) == DBRC_OK && rows > 0;
    });
    // Puts the offset in the output row, since the argument alone does not show which position was
    // read.
    state.counters["offset"] = offset;
}
BENCHMARK(bucketEuro)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void bucketNocase(benchmark::State &state) {
    if (skipUnlessReady(state)) return;
    const u32 offset = offsetOf(static_cast<int>(state.range(0)));
    const std::string ldb = db_get_ldb_path();
    // Same columns, order keys and page size as the EURO bucket, with only the collation changed;
    // OFFSET takes offset - 1 because SQL offsets count from 0.
    const DbSqlText query(
        sqlite3_mprintf("SELECT songid AS ListID, title, artist, bpm_tapped, bpm_type, playtime FROM Songs "
                        "ORDER BY title COLLATE "
                        "NOCASE ASC, artist COLLATE NOCASE ASC, songid ASC LIMIT 100 OFFSET %u;",
                        offset - 1));
    // The page is prepared once, before the loop, so each iteration times only the query and the
    // fill.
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
    // NOCASE's own last song, not EURO's, because the two collations can place titles differently
    // and the walk must be the longest for this order.
    const u32 id = lastSong("NOCASE");
    const std::string ldb = db_get_ldb_path();
    for (auto _ : state) {
        // The connection is opened and closed inside the loop, so its cost is timed as well.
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
        // Counts rows up to and including the wanted id, so pos is its 1-based position; an id
        // that is never met leaves pos at the row count.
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
    // The names follow the benchmark library's naming, with "/0" and "/1" for the Arg values, and
    // each pair is EURO first, NOCASE second.
    return dbbench::runWithRatios(argc, argv,
                                  {{"bucketEuro/0", "bucketNocase/0"},
                                   {"bucketEuro/1", "bucketNocase/1"},
                                   {"worstPositionEuro", "worstPositionNocase"}});
}
