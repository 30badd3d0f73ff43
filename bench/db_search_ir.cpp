// One title search on a generated library as the screen makes it, into the browse page, counted
// by callgrind: the new way (db_get_search_bucket) or the old (the same search as its SQL reads,
// offsets() and SQLite's ORDER BY, into a list that is copied into the page).
//
//   valgrind --tool=callgrind --toggle-collect=measured_search bench_db_search_ir new|old TEXT
//   perf record bench_db_search_ir new|old TEXT REPEATS
//
// The library is the one ORV_BENCH_DB_LIBRARY names (else genlib's, ORV_BENCH_DB_SONGS songs).
// The search runs twice: the first fills the thread's EURO keys, as a screen's earlier searches
// would; only the second runs inside measured_search (and as many more as REPEATS asks for, for
// a sampling profiler). Prints the rows found.
#include "db/browse/db_browse.h"
#include "db/browse/db_search.h"
#include "db/browse/db_search_rows.h"
#include "db_bench_library.h"
#include "sys/msg/msgvocab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

u32 search(bool now, const char *text) {
    u32 rows = 0;
    if (now) {
        db_get_search_bucket(DB_SEARCH_TITLE, &rows, text);
        return rows;
    }
    DbSearchListSink sink;
    db_search_rows_by_sql(db_search_match_any(db_search_tokens(text)), DbSearchOrder::title, sink);
    DbList *list = sink.finish();
    rows = db_fill_browse_page(list, db_browse_page_init(), DB_BROWSE_PAGE_SIZE);
    db_free_list(list);
    return rows;
}

} // namespace

extern "C" __attribute__((noinline)) u32 measured_search(bool now, const char *text) {
    return search(now, text);
}

int main(int argc, char **argv) {
    const long repeats = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
    if (argc < 3 || argc > 4 || repeats < 1 ||
        (std::strcmp(argv[1], "new") != 0 && std::strcmp(argv[1], "old") != 0)) {
        std::fprintf(stderr, "usage: bench_db_search_ir new|old TEXT [REPEATS]\n");
        return 2;
    }
    const dbbench::Library library(dbbench::songCount(50000));
    if (!library.ready) {
        std::fprintf(stderr, "genlib could not make the library\n");
        return 1;
    }
    const bool now = std::strcmp(argv[1], "new") == 0;
    db_browse_page_init();
    search(now, argv[2]);
    u32 rows = 0;
    for (long i = 0; i < repeats; ++i) rows = measured_search(now, argv[2]);
    std::printf("%u rows\n", rows);
    return 0;
}
