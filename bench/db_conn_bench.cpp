// What every library operation pays before its work: opening and closing its own connection to
// local.db and to a drive database, alone and with one SELECT, in microseconds (the mean, and
// per call p50, p99 and maximum).
#include "db/connect/db_connection.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"
#include "db_bench_timing.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Databases {
    std::filesystem::path dir;
    std::string local;
    std::string drive;
    bool ready = false;

    Databases() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        setlocale(LC_COLLATE, "en_US.UTF-8");
        setenv("DECKHOST_APP_DIR", dir.c_str(), 1);
        setenv("DECKHOST_RESOURCE_DIR", ORV_SOURCE_DIR "/resources", 1);
        db_connection_registry_init();
        local = db_get_ldb_path();
        std::filesystem::create_directories(dir / "drive" / DB_DDB_FOLDER);
        char *path = db_alloc_ddb_path((dir / "drive").c_str());
        drive = path;
        std::free(path);
        ready = db_check_ldb_version() == DBRC_OK &&
                db_ddb_schema_create(drive.c_str(), (dir / "drive").c_str()) == DBRC_OK;
    }
    ~Databases() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

const Databases &databases() {
    static const Databases d;
    return d;
}

void openClose(benchmark::State &state, const std::string &path, const char *select) {
    if (!databases().ready) {
        state.SkipWithError("the databases could not be made");
        return;
    }
    dbbench::timed(state, "open failed", [&path, select] {
        sqlite3 *con = nullptr;
        if (db_open_connection(path.c_str(), &con) != DBRC_OK) return false;
        if (select != nullptr) {
            u32 value = 0;
            db_read_u32_on_con(con, select, &value);
            benchmark::DoNotOptimize(value);
        }
        db_close_connection(con);
        return true;
    });
}

void BM_OpenCloseLocal(benchmark::State &state) {
    openClose(state, databases().local, nullptr);
}
void BM_OpenSelectCloseLocal(benchmark::State &state) {
    openClose(state, databases().local, "SELECT value FROM Config WHERE id = 5;");
}
// The same while another connection keeps local.db open, as when other library operations
// run at the same time: the last connection to close folds the write-ahead log back into the
// file and deletes it, which the one above pays on every operation.
void BM_OpenSelectCloseLocalBesideAnother(benchmark::State &state) {
    sqlite3 *other = nullptr;
    if (db_open_connection(databases().local.c_str(), &other) != DBRC_OK) {
        state.SkipWithError("open failed");
        return;
    }
    u32 value = 0;
    db_read_u32_on_con(other, "SELECT value FROM Config WHERE id = 5;", &value);
    openClose(state, databases().local, "SELECT value FROM Config WHERE id = 5;");
    db_close_connection(other);
}
void BM_OpenCloseDrive(benchmark::State &state) {
    openClose(state, databases().drive, nullptr);
}
void BM_OpenSelectCloseDrive(benchmark::State &state) {
    openClose(state, databases().drive, "SELECT count(*) FROM Device;");
}

BENCHMARK(BM_OpenCloseLocal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSelectCloseLocal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSelectCloseLocalBesideAnother)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCloseDrive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSelectCloseDrive)->Unit(benchmark::kMicrosecond);

} // namespace
