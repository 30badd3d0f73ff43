// The copy of local.db in memory that the library goes on with when its card fails.
#include "db/connect/db_ldb_memory.h"

#include "db/connect/db_connection.h"
#include "db/connect/db_connection_internal.h"
#include "db/connect/db_drive_vfs.h"
#include "db/connect/db_fs.h"
#include "db/drives/db_paths.h"
#include "db/text/db_collation.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace {

// memdb shares a database whose name starts with "/" among the connections of the process, with
// the usual locks (so the busy handler waits out writers) and its journal in memory: nothing of
// it reaches a file.
constexpr const char *kMemoryUri = "file:/orv-local-db?vfs=memdb";
// Below this much room a card counts as full: a merge's commit needs more than a few pages.
constexpr unsigned long long kCardRoomBytes = 1ull << 20;

std::mutex g_switch;
sqlite3 *g_keeper = nullptr; // holds the copy for the rest of the run
std::atomic<bool> g_in_memory{false};
std::atomic<bool> g_untold{false};
std::atomic<void (*)()> g_listener{nullptr};
thread_local unsigned t_card_failures = 0;

std::string withParameter(std::string uri, const char *parameter) {
    uri += uri.find('?') == std::string::npos ? '?' : '&';
    return uri + parameter;
}

// Returns: true when path's log holds commits the database file lacks.
bool logHoldsCommits(const std::string &path) {
    struct stat st {};
    return ::stat((path + "-wal").c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Returns: true when path's log has its shared index beside it.
bool logIndexed(const std::string &path) {
    struct stat st {};
    return ::lstat((path + "-shm").c_str(), &st) == 0;
}

// One way of reading local.db from the card.
struct CardRead {
    std::string uri;
    bool exclusive;   // the log's index is built in the connection's own memory
    const char *what; // for the log
};

// The ways to read local.db from the card, best first. A log with its index is read through it.
// A log without one (a card whose index was lost, a library copied with its log) cannot be read
// the usual way on a card that cannot take the index SQLite would make beside it: the
// connection then takes the card to itself (locking mode EXCLUSIVE), which makes SQLite build
// the index in its own memory, and takes no locks (the read-only file takes none): nothing else
// writes to a card with no index beside its log. The file alone (immutable), which leaves the
// log's commits out, comes last.
std::vector<CardRead> cardReads(const std::string &path) {
    const std::string base = db_detail::driveVfsBaseUri(path);
    std::vector<CardRead> reads;
    if (logHoldsCommits(path)) {
        if (logIndexed(path)) {
            reads.push_back({withParameter(base, "mode=ro"), false, "mode=ro"});
        } else {
            reads.push_back({base.substr(0, base.find('?')) + "?vfs=unix-none&mode=ro", true,
                             "its log without an index"});
        }
    }
    reads.push_back({withParameter(base, "immutable=1"), false, "immutable=1"});
    return reads;
}

// Copies what the card holds into the copy in memory; the card is only read. A file without a log is read as
// it stands (immutable), which makes no side files beside it; with a log its commits are read too.
bool copyFromCard(const std::string &path) {
    const std::vector<CardRead> reads = cardReads(path);
    for (const CardRead &read : reads) {
        sqlite3 *source = nullptr;
        int rc = sqlite3_open_v2(read.uri.c_str(), &source,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(source, 2000);
            // The copy's indexes are built anew in the library's order.
            sqlite3_collation_needed(source, nullptr, db_collation_reg);
            if (read.exclusive)
                rc = sqlite3_exec(source, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
        }
        if (rc == SQLITE_OK) {
            // Unlike a page copy, this writes a database whose journal lives in memory, as the
            // copy's must: memory can hold no write-ahead log.
            const std::string into = std::string("VACUUM INTO '") + kMemoryUri + "';";
            rc = sqlite3_exec(source, into.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(source);
        if (rc == SQLITE_OK) {
            if (reads.size() > 1 && &read == &reads.back())
                printf("DB: The copy of local.db leaves out the last changes in its log on the card\n");
            return true;
        }
        printf("DB: Could not read local.db from the card (%s): %s\n", read.what, sqlite3_errstr(rc));
    }
    return false;
}

// Commit hook of connections to local.db on the card: a write that reaches the card after the
// copy was taken would be lost from the run, so the writer is refused and does it on the copy.
int refuseAfterSwitch(void *) {
    return db_ldb_in_memory() ? 1 : 0;
}

// Returns: true when con's main database is a file (the card), not the copy in memory.
bool onCard(sqlite3 *con) {
    sqlite3_vfs *vfs = nullptr;
    if (sqlite3_file_control(con, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr)
        return false;
    return std::string_view(vfs->zName) != "memdb";
}

// Returns: SQLite's code for one small write to local.db (its version, written as it is).
int writeProbe(const std::string &path) {
    sqlite3 *con = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &con, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK && sqlite3_db_readonly(con, "main") == 1) rc = SQLITE_READONLY;
    if (rc == SQLITE_OK) {
        sqlite3_busy_handler(con, db_busy_handler, nullptr);
        sqlite3_stmt *stmt = nullptr;
        rc = sqlite3_prepare_v2(con, "PRAGMA user_version;", -1, &stmt, nullptr);
        const int version =
            rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        if (rc == SQLITE_OK) rc = version >= 0 ? SQLITE_OK : sqlite3_errcode(con);
        sqlite3_finalize(stmt);
        if (rc == SQLITE_OK) {
            const std::string write = "PRAGMA user_version=" + std::to_string(version) + ";";
            rc = sqlite3_exec(con, write.c_str(), nullptr, nullptr, nullptr);
        }
        if (rc != SQLITE_OK && !db_detail::isMediumFailure(rc, con)) rc = SQLITE_OK;
    }
    sqlite3_close_v2(con);
    return rc;
}

} // namespace

namespace db_detail {

bool cardCannotWrite(const std::string &path) {
    struct statvfs fs {};
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (statvfs(folder.c_str(), &fs) != 0) return true;
    if ((fs.f_flag & ST_RDONLY) != 0) return true;
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kCardRoomBytes;
}

bool isMediumFailure(int rc, sqlite3 *con) {
    switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        return true;
    default:
        return db_detail::isFull(rc, con);
    }
}

bool isLocalDatabasePath(const char *path) {
    return path != nullptr && db_get_ldb_path() == path;
}

int openMemoryCopy(sqlite3 **con, int flags) {
    return sqlite3_open_v2(kMemoryUri, con, flags | SQLITE_OPEN_URI | SQLITE_OPEN_CREATE, nullptr);
}

const char *memoryCopyUri() {
    return kMemoryUri;
}

void guardCardCommits(sqlite3 *con) {
    sqlite3_commit_hook(con, refuseAfterSwitch, nullptr);
}

void noteLocalFailure(int rc, sqlite3 *con) {
    const bool refused = rc == SQLITE_CONSTRAINT_COMMITHOOK && db_ldb_in_memory();
    if (con == nullptr || !(refused || isMediumFailure(rc, con)) || !onCard(con)) return;
    ++t_card_failures;
    if (!refused) db_ldb_use_memory(sqlite3_errstr(rc));
}

} // namespace db_detail

bool db_ldb_in_memory() {
    return g_in_memory.load(std::memory_order_acquire);
}

bool db_ldb_use_memory(const char *why) {
    std::unique_lock lock(g_switch);
    if (g_keeper != nullptr) return true;
    sqlite3 *keeper = nullptr;
    if (db_detail::openMemoryCopy(&keeper, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX) != SQLITE_OK) {
        printf("DB: No room in memory for a copy of local.db\n");
        sqlite3_close_v2(keeper);
        return false;
    }
    const std::string path = db_get_ldb_path();
    const bool copied = db_is_file(path.c_str()) && copyFromCard(path);
    printf(
        "DB: The card cannot be written (%s): the library goes on with %s in memory, and nothing is saved\n",
        why, copied ? "a copy of local.db" : "an empty local database");
    fflush(stdout);
    g_keeper = keeper;
    g_untold.store(true, std::memory_order_relaxed);
    // Release: a thread that sees the switch finds the copy complete.
    g_in_memory.store(true, std::memory_order_release);
    lock.unlock();
    if (void (*listener)() = g_listener.load(std::memory_order_acquire)) listener();
    return true;
}

bool db_ldb_card_failed() {
    if (db_ldb_in_memory()) return true;
    const std::string path = db_get_ldb_path();
    if (db_detail::cardCannotWrite(path)) return db_ldb_use_memory("no room or write-protected");
    const int probe = writeProbe(path);
    if (probe == SQLITE_OK) return false;
    return db_ldb_use_memory(sqlite3_errstr(probe));
}

bool db_ldb_take_memory_notice() {
    return db_ldb_in_memory() && g_untold.exchange(false, std::memory_order_relaxed);
}

void db_ldb_on_switch(void (*listener)()) {
    g_listener.store(listener, std::memory_order_release);
}

unsigned db_ldb_card_failures_here() {
    return t_card_failures;
}
