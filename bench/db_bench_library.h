// What the library's benchmarks share: a generated library (genlib) in a folder of its own that
// goes when the program ends, and a console reporter that prints ours / peer time ratios last.
#pragma once

#include "db/text/db_collation.h"
#include "db/connect/db_connection.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "orvsys/orvint.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace dbbench {

// Returns: ORV_BENCH_DB_SONGS when it is a number of at least 20, else fallback.
inline u32 songCount(u32 fallback) {
    const char *text = std::getenv("ORV_BENCH_DB_SONGS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n >= 20 ? static_cast<u32>(n) : fallback;
}

// A local database of songs songs made by genlib, the program's environment pointed at it.
// With ORV_BENCH_DB_LIBRARY naming an application folder whose local.db lists merged drives
// (genlib --db N --drives K --merge), a copy of that local.db is used instead, so that its
// drives are read where they lie and the benchmark's writes stay in the copy.
struct Library {
    std::filesystem::path dir;
    u32 songs;
    std::vector<u32> ids; // every local song id, ascending
    bool ready = false;

    explicit Library(u32 count) : songs(count) {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        setlocale(LC_ALL, "en_US.UTF-8");
        setenv("LC_ALL", "en_US.UTF-8", 1);
        setenv("DECKHOST_APP_DIR", dir.c_str(), 1);
        setenv("DECKHOST_RESOURCE_DIR", ORV_SOURCE_DIR "/resources", 1);
        if (const char *given = std::getenv("ORV_BENCH_DB_LIBRARY"); given != nullptr && *given != 0) {
            std::error_code error;
            std::filesystem::copy_file(std::filesystem::path(given) / "local.db", dir / "local.db", error);
            ready = !error;
        } else {
            const std::string command = std::string(ORV_TOOLS_DIR "/genlib --ldb ") + std::to_string(songs) +
                                        " '" + dir.string() + "' >/dev/null";
            const int status = std::system(command.c_str());
            ready = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        db_connection_registry_init();
        if (ready) readIds();
        songs = static_cast<u32>(ids.size());
        ready = ready && !ids.empty();
    }

    // Returns: a song id drawn from the library by the random number r.
    u32 songId(u64 r) const { return ids[r % ids.size()]; }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    ~Library() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

  private:
    void readIds() {
        sqlite3 *con = nullptr;
        if (db_open_connection(db_get_ldb_path().c_str(), &con) != DBRC_OK) return;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(con, "SELECT songid FROM Songs ORDER BY songid;", -1, &stmt, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW)
                ids.push_back(static_cast<u32>(sqlite3_column_int64(stmt, 0)));
        sqlite3_finalize(stmt);
        db_close_connection(con);
    }
};

// The EURO collation as it was before its key cache, for figures beside the new ones: while
// one lives, every connection opened registers "EURO" as the direct comparison (db_euro_sort
// without a cache), so the library's own calls run the old code. Not for use across threads
// that open connections meanwhile for other figures.
class DirectEuro {
  public:
    DirectEuro() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&registerDirect)); }
    ~DirectEuro() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&registerDirect)); }
    DirectEuro(const DirectEuro &) = delete;
    DirectEuro &operator=(const DirectEuro &) = delete;

  private:
    static int registerDirect(sqlite3 *db, const char **, const sqlite3_api_routines *) {
        return sqlite3_create_collation(db, "EURO", SQLITE_UTF8, nullptr, db_euro_sort);
    }
};

// Prints as the console does and keeps each run's time and counters, to print "ratio A / B" for
// each pair; a name "run@counter" stands for that counter of the run, a plain name for its time.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
        : pairs_(std::move(pairs)) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            for (const auto &[name, counter] : run.counters)
                times_[run.benchmark_name() + "@" + name] = counter.value;
        }
    }
    void printRatios() const {
        for (const auto &[ours, peer] : pairs_) {
            const auto a = times_.find(ours), b = times_.find(peer);
            if (a != times_.end() && b != times_.end() && b->second > 0)
                std::printf("ratio %s / %s = %.2f\n", ours.c_str(), peer.c_str(), a->second / b->second);
        }
    }

  private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, double> times_;
};

// Runs the registered benchmarks and prints the ratios of pairs.
inline int runWithRatios(int argc, char **argv, std::vector<std::pair<std::string, std::string>> pairs) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

} // namespace dbbench
