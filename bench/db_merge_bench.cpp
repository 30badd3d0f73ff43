// Merges at scale: two drive databases of genlib --db (100,000 songs in all unless
// ORV_BENCH_DB_SONGS says otherwise, or the unmerged library ORV_BENCH_DB_LIBRARY names, which is
// left merged) copied into an empty local database, the second while another thread reads song
// records and cursors of both drives as the interface does; then the second drive verified
// unchanged and with 1 % of its songs changed; then its removal when it holds 20, 40, 59, 60 and
// 80 % of the local songs (a copy of the merged local.db trimmed to that share each time).
// Prints CSV rows "group,figure,unit,samples,p50,p99,max,note" to standard output or, with
// --csv FILE, appends them to FILE. Times are wall-clock (the copies' notes add the merging thread's
// processor time); nothing is checked against a budget.
#include "db/connect/db_connection.h"
#include "db/drives/db_cursors.h"
#include "db/drives/db_devices.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_load.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_song_read.h"
#include "db_bench_library.h"
#include "db_bench_timing.h"
#include "sys/dispatch/systime.h"

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr u32 kRemovalShares[] = {20, 40, 59, 60, 80};
constexpr int kVerifyRounds = 3;
// The reader's pause between reads: a user scrolling, not a loop that starves the merge.
constexpr u32 kReadPauseMs = 2;

FILE *out = stdout;

void row(const char *group, const std::string &figure, const char *unit, const std::vector<double> &values,
         const std::string &note = {}) {
    fprintf(out, "%s,%s,%s,%zu,%.3f,%.3f,%.3f,%s\n", group, figure.c_str(), unit, values.size(),
            dbbench::percentile(values, 0.5), dbbench::percentile(values, 0.99),
            dbbench::percentile(values, 1.0), note.c_str());
    fflush(out);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The calling thread's processor time (user and system), which the merge spends on this thread:
// on a machine busy with other work it varies far less than the wall-clock time.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// "N songs; R songs/s; C s processor time (P songs per processor second)"
std::string copyNote(u32 songs, double seconds, double cpuSeconds) {
    char text[160];
    std::snprintf(text, sizeof text, "%u songs; %u songs/s; %.2f s processor time (%u songs per processor second)",
                  songs, static_cast<u32>(songs / seconds), cpuSeconds, static_cast<u32>(songs / cpuSeconds));
    return text;
}

u32 readCount(const std::string &db, const std::string &sql) {
    u32 value = 0;
    return db_read_u32(db.c_str(), sql.c_str(), &value) == DBRC_OK ? value : 0;
}

bool runSql(const std::string &db, const std::string &sql) {
    return db_run_query(db.c_str(), sql.c_str(), nullptr, false) == DBRC_OK;
}

std::string drivePath(const fs::path &app, u32 drive) {
    const DbText path(db_alloc_ddb_path((app / ("genlib-drive-" + std::to_string(drive))).c_str()));
    return path.get();
}

// Counts the sleeps of the busy handler on the reading thread (the merge's own pauses apart).
std::atomic<u32> readerWaits{0}, readerWaitMs{0};
thread_local bool isReader = false;

void countingSleep(u32 ms) {
    if (isReader) {
        readerWaits.fetch_add(1);
        readerWaitMs.fetch_add(ms);
    }
    sys_sleep(ms);
}

// Reads records and cursors of songs drawn from both drives until stop is set.
void readWhileMerging(const std::atomic<bool> &stop, u32 songs1, u32 songs2, std::vector<double> &records,
                      std::vector<double> &cursors, u32 &failures) {
    isReader = true;
    u64 r = 777;
    while (!stop.load()) {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        const u32 pick = static_cast<u32>(r >> 33) % (songs1 + songs2);
        const u32 id =
            pick < songs1 ? db_make_unique_id(pick + 1, 1) : db_make_unique_id(pick - songs1 + 1, 2);
        auto start = Clock::now();
        DbSongRec *song = db_get_ddb_song_rec(id);
        records.push_back(dbbench::microsSince(start));
        if (song == nullptr) ++failures;
        db_free_song_rec(song);
        u32 values[8];
        u32 gain = 0;
        start = Clock::now();
        if (db_get_all_cursors(values, &gain, id) != DBRC_OK) ++failures;
        cursors.push_back(dbbench::microsSince(start));
        sys_sleep(kReadPauseMs);
    }
}

// Copies the local database's files (companions included) from one name to another.
bool copyDatabase(const std::string &from, const std::string &to) {
    std::error_code error;
    for (const char *suffix : DB_COMPANION_SUFFIXES) fs::remove(to + suffix, error);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) return false;
    for (const char *suffix : DB_COMPANION_SUFFIXES)
        if (fs::exists(from + suffix)) fs::copy_file(from + suffix, to + suffix, error);
    return !error;
}

void removeDatabase(const std::string &path) {
    std::error_code ignored;
    fs::remove(path, ignored);
    for (const char *suffix : DB_COMPANION_SUFFIXES) fs::remove(path + suffix, ignored);
}

// The song ids in the title and the artist browse orders, as the indexes built by the merge
// hold them.
std::string browseOrder(const std::string &local) {
    std::string ids;
    sqlite3 *con = nullptr;
    if (db_open_connection(local.c_str(), &con) != DBRC_OK) return ids;
    for (const char *sql : {"SELECT songid FROM Songs ORDER BY title COLLATE EURO ASC, artist COLLATE EURO ASC, "
                            "songid ASC;",
                            "SELECT songid FROM Songs ORDER BY artist COLLATE EURO ASC, title COLLATE EURO ASC, "
                            "songid ASC;"}) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(con, sql, -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW) ids += std::to_string(sqlite3_column_int64(stmt, 0)) + ",";
        sqlite3_finalize(stmt);
        ids += ";";
    }
    db_close_connection(con);
    return ids;
}

int fail(const char *what) {
    fprintf(stderr, "bench_db_merge: %s\n", what);
    return 1;
}

int run(const fs::path &app) {
    const std::string local = db_get_ldb_path();
    const std::string ddb1 = drivePath(app, 1), ddb2 = drivePath(app, 2);
    const u32 songs1 = readCount(ddb1, "SELECT count(*) FROM Songs WHERE is_bad=0;");
    const u32 songs2 = readCount(ddb2, "SELECT count(*) FROM Songs WHERE is_bad=0;");
    if (songs1 == 0 || songs2 == 0)
        return fail("the library has no two drives of songs (genlib --db N --drives 2)");
    if (readCount(local, "SELECT count(*) FROM Songs;") != 0) return fail("the library is merged already");

    // A new drive, copied with nothing else going on: first with the collation as it was before
    // its key cache, then, from the same empty local.db, as it is.
    const std::string empty = local + ".bench-empty";
    if (!copyDatabase(local, empty)) return fail("the snapshot of the empty local.db failed");
    auto start = Clock::now();
    double cpu = threadCpuSeconds();
    dbRtnCode result = DBRC_OK;
    {
        const dbbench::DirectEuro old;
        result = db_load_device(1, false);
    }
    double seconds = secondsSince(start);
    cpu = threadCpuSeconds() - cpu;
    if (result != DBRC_OK) return fail("the copy of drive 1 with the old collation failed");
    const std::string oldOrder = browseOrder(local);
    row("merge", "copy of a new drive (old EURO collation)", "ms", {seconds * 1000}, copyNote(songs1, seconds, cpu));
    if (!copyDatabase(empty, local)) return fail("restoring the empty local.db failed");
    removeDatabase(empty);
    start = Clock::now();
    cpu = threadCpuSeconds();
    result = db_load_device(1, false);
    seconds = secondsSince(start);
    cpu = threadCpuSeconds() - cpu;
    db_set_dev_status(1, "", DB_DS_IN_USE);
    if (result != DBRC_OK) return fail("the copy of drive 1 failed");
    row("merge", "copy of a new drive", "ms", {seconds * 1000},
        copyNote(songs1, seconds, cpu) + "; " + (browseOrder(local) == oldOrder ? "same" : "DIFFERENT") +
            " title and artist orders as with the old collation");

    // The second drive copied while its songs and the first drive's are read.
    db_set_sleep(countingSleep);
    std::atomic<bool> stop{false};
    std::vector<double> records, cursors;
    u32 failures = 0;
    std::thread reader(readWhileMerging, std::cref(stop), songs1, songs2, std::ref(records),
                       std::ref(cursors), std::ref(failures));
    start = Clock::now();
    cpu = threadCpuSeconds();
    result = db_load_device(2, false);
    seconds = secondsSince(start);
    cpu = threadCpuSeconds() - cpu;
    stop = true;
    reader.join();
    db_set_sleep(nullptr);
    db_set_dev_status(2, "", DB_DS_IN_USE);
    if (result != DBRC_OK) return fail("the copy of drive 2 failed");
    row("merge", "copy of a new drive during reads", "ms", {seconds * 1000}, copyNote(songs2, seconds, cpu));
    const std::string waits = std::to_string(readerWaits.load()) + " busy waits (" +
                              std::to_string(readerWaitMs.load()) + " ms); " + std::to_string(failures) +
                              " failed reads";
    row("micro", "record read during a merge", "us", records, waits);
    row("micro", "cursor read during a merge", "us", cursors, waits);
    if (readCount(local, "SELECT count(*) FROM Songs;") != songs1 + songs2) return fail("songs are missing");

    // The same drive again: nothing to change.
    std::vector<double> ms;
    for (int i = 0; i < kVerifyRounds; ++i) {
        start = Clock::now();
        result = db_load_device(2, false);
        ms.push_back(secondsSince(start) * 1000);
        if (result != DBRC_OK) return fail("the verify failed");
    }
    db_set_dev_status(2, "", DB_DS_IN_USE);
    row("merge", "verify of an unchanged drive", "ms", ms, std::to_string(songs2) + " songs");

    // 1 % of its songs retagged on a computer between two visits.
    ms.clear();
    for (int i = 0; i < kVerifyRounds; ++i) {
        if (!runSql(ddb2,
                    "UPDATE Songs SET title = title || '+' WHERE songid % 100 = " + std::to_string(i) + ";"))
            return fail("changing the drive failed");
        start = Clock::now();
        result = db_load_device(2, false);
        ms.push_back(secondsSince(start) * 1000);
        if (result != DBRC_OK) return fail("the verify failed");
    }
    db_set_dev_status(2, "", DB_DS_IN_USE);
    const std::string changed =
        "SELECT count(*) FROM Songs WHERE songid > " + std::to_string(2u << 22) + " AND title LIKE '%+';";
    if (readCount(local, changed) < songs2 / 100) return fail("the changed songs did not reach local.db");
    row("merge", "verify of a drive with 1 % changed", "ms", ms,
        std::to_string(songs2 / 100) + " songs changed");

    // Removal of drive 2 at each share of the local songs.
    const std::string snapshot = local + ".bench-merged";
    if (!copyDatabase(local, snapshot)) return fail("the snapshot of local.db failed");
    for (const u32 share : kRemovalShares) {
        if (!copyDatabase(snapshot, local)) return fail("restoring local.db failed");
        // Drive 2 keeps all its songs and drive 1 is cut, or the other way round.
        u32 keep1 = songs1, keep2 = songs2;
        if (u64{share} * (songs1 + songs2) <= u64{songs2} * 100)
            keep2 = static_cast<u32>(u64{songs1} * share / (100 - share));
        else
            keep1 = static_cast<u32>(u64{songs2} * (100 - share) / share);
        const std::string trim = "DELETE FROM Songs WHERE (songid > " + std::to_string((1u << 22) + keep1) +
                                 " AND songid < " + std::to_string(2u << 22) + ") OR songid > " +
                                 std::to_string((2u << 22) + keep2) + ";";
        if (!runSql(local, trim)) return fail("trimming local.db failed");
        start = Clock::now();
        result = db_clean_ldb_st(2);
        seconds = secondsSince(start);
        if (result != DBRC_OK || readCount(local, "SELECT count(*) FROM Songs;") != keep1)
            return fail("the removal failed");
        row("merge", "removal at " + std::to_string(share) + " %", "ms", {seconds * 1000},
            std::to_string(keep2) + " of " + std::to_string(keep1 + keep2) + " songs");
    }
    // Leave the library merged, as the other benchmarks read it.
    if (!copyDatabase(snapshot, local)) return fail("restoring local.db failed");
    removeDatabase(snapshot);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--csv") == 0 && (out = std::fopen(argv[i + 1], "a")) == nullptr)
            return fail("cannot open the CSV file");
    setlocale(LC_ALL, "en_US.UTF-8");
    setenv("DECKHOST_RESOURCE_DIR", ORV_SOURCE_DIR "/resources", 1);
    fs::path app;
    bool own = false;
    if (const char *given = std::getenv("ORV_BENCH_DB_LIBRARY"); given != nullptr && *given != 0) {
        app = given;
    } else {
        std::string pattern = (fs::temp_directory_path() / "orvbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return fail("no temporary folder");
        app = pattern;
        own = true;
        const std::string command = std::string(ORV_TOOLS_DIR "/genlib --db ") +
                                    std::to_string(dbbench::songCount(100000)) + " --drives 2 '" +
                                    app.string() + "' >/dev/null";
        const int status = std::system(command.c_str());
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("genlib failed");
    }
    setenv("DECKHOST_APP_DIR", app.c_str(), 1);
    db_connection_registry_init();
    const int status = run(app);
    if (own) {
        std::error_code ignored;
        fs::remove_all(app, ignored);
    }
    if (out != stdout) std::fclose(out);
    return status;
}
