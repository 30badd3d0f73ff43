// dbtorture: a fixed workload through the library, written to be cut anywhere (crashvfs), and
// the checker of what a cut must leave.
//
//   dbtorture run WORK      the workload on WORK (WORK/drive1 holds generated files already)
//   dbtorture check WORK [ORACLE]  the checker (crashvfs not registered)
//
// The workload: the library started, drive 1 scanned and merged, analyses stored with their
// files, cursor writes, settings and the DJ name, a play queue, a playlist exported, a session
// recording stored and deleted, a second drive generated and merged that holds 60 % of the songs
// and removed again, then a restart with drive 1 verified. Before each call it writes "try LINE"
// and after each call that succeeded "LINE" to descriptor 3 (when open): the oracle, read by the
// checker. At its end it prints "crashvfs operations: N" on standard error.
#include "crashvfs.h"
#include "dbtorture.h"

#include "dbctl_popups.h"

#include "genlib_db.h"

#include "db/connect/db_ldb_memory.h"
#include "db/analysis/db_analysis.h"
#include "db/connect/db_connection.h"
#include "db/drives/db_cursors.h"
#include "db/drives/db_devices.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_load.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/queue/db_rbox.h"
#include "db/drives/db_root_cache.h"
#include "db/schema/db_schema.h"
#include "db/records/db_settings.h"
#include "db/records/db_writers.h"
#include "db/scan/db_scan.h"
#include "db/thread/db_thread.h"

#include <atomic>
#include <clocale>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kOracleFd = 3;
constexpr u32 kAnalysed = 3;
constexpr u32 kCursorWrites = 24;
constexpr char kPlaylist[] = "Torture";
constexpr char kSession[] = "DJ_2024-03-03_21-05-09_Session.wav";

bool g_oracle = false;

void oracle(const std::string &line) {
    if (!g_oracle) return;
    const std::string text = line + "\n";
    if (write(kOracleFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        perror("dbtorture: oracle");
        std::exit(3);
    }
}

// A library that found its card failing goes on with local.db in memory and says that nothing
// is saved from then on: for the workload that is the card's failure, and it stops there.
void stopOnceInMemory(const std::string &what) {
    if (!db_ldb_in_memory()) return;
    fprintf(stderr, "dbtorture: the card failed during %s: the library saves nothing from here on\n", what.c_str());
    std::exit(3);
}

// One call of the workload: "try LINE", the call, "LINE" once it succeeded; a failure ends the
// run with status 3.
void call(const std::string &line, const std::function<bool()> &work) {
    oracle("try " + line);
    if (!work()) {
        fprintf(stderr, "dbtorture: failed: %s\n", line.c_str());
        std::exit(3);
    }
    stopOnceInMemory(line);
    oracle(line);
}

// A count the workload goes on from, or writes to the oracle: one it cannot read (a drive
// failing under it) stops the run like a failed call, rather than standing as 0.
u32 readU32(const std::string &db, const std::string &sql) {
    u32 value = 0;
    const dbRtnCode rc = db_read_u32(db.c_str(), sql.c_str(), &value);
    if (rc != DBRC_OK && rc != DBRC_NOT_ENOUGH_DATA) {
        fprintf(stderr, "dbtorture: failed: reading %s (%d)\n", sql.c_str(), rc);
        std::exit(3);
    }
    stopOnceInMemory("a read");
    return value;
}

u64 floorOf(u32 drive) {
    return static_cast<u64>(drive) << 22;
}

std::string localCountSql(u32 drive) {
    return "SELECT count(*) FROM Songs WHERE songid > " + std::to_string(floorOf(drive)) +
           " AND songid < " + std::to_string(floorOf(drive + 1)) + ";";
}

// The drive's songs that are not recordings.
u32 driveSongs(const std::string &root) {
    const DbText ddb(db_alloc_ddb_path(root.c_str()));
    return readU32(ddb.get(), "SELECT count(*) FROM Songs WHERE ifnull(session, 0) = 0;");
}

// The local songs of drive 1 in song-id order, the first n.
std::vector<u32> firstSongs(u32 drive, u32 n) {
    std::vector<u32> songs;
    DbList *list = db_get_query_list(db_get_ldb_path().c_str(),
                                     ("SELECT songid FROM Songs WHERE songid > " + std::to_string(floorOf(drive)) +
                                      " AND songid < " + std::to_string(floorOf(drive + 1)) +
                                      " ORDER BY songid LIMIT " + std::to_string(n) + ";")
                                         .c_str());
    for (int r = 1; list != nullptr && r <= list->rows; ++r)
        songs.push_back(static_cast<u32>(std::strtoul(list->results[r * list->cols], nullptr, 10)));
    db_free_list(list);
    return songs;
}

// The songs of the play queue in its order.
std::vector<u32> readQueue() {
    std::vector<u32> songs;
    DbList *list = db_get_query_list(db_get_ldb_path().c_str(), "SELECT songid FROM RBox ORDER BY sort_order;");
    for (int r = 1; list != nullptr && r <= list->rows; ++r)
        songs.push_back(static_cast<u32>(std::strtoul(list->results[r * list->cols], nullptr, 10)));
    db_free_list(list);
    return songs;
}

std::string queueLine(const std::vector<u32> &songs) {
    std::string line = "queue";
    for (const u32 song : songs) line += " " + std::to_string(song);
    return line;
}

bool writeFile(const std::string &path, const std::string &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// A tenth of a second of 16-bit stereo silence at 44.1 kHz, as the recorder writes sessions.
std::string silentWav() {
    const u32 data = 4410 * 4;
    std::string wav = "RIFF";
    auto put = [&wav](u32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(36 + data, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(44100, 4);
    put(44100 * 4, 4);
    put(4, 2);
    put(16, 2);
    wav += "data";
    put(data, 4);
    wav.append(data, '\0');
    return wav;
}

// The analysis of song (files first, as the analysis program leaves them, then the rows).
bool storeAnalysis(const std::string &root, u32 song, const std::string &hash) {
    songanalysis_filenames_struct paths{};
    db_set_analysis_file_paths(&paths, root.c_str(), hash.c_str());
    bool ok = paths.sar_path != nullptr && paths.sek_path != nullptr && paths.wfv_path != nullptr;
    for (const char *path : {paths.sar_path, paths.sek_path, paths.wfv_path}) {
        const std::string folder = ok ? std::string(path).substr(0, std::string(path).rfind('/')) : "";
        ok = ok && db_make_dir(folder.c_str()) && writeFile(path, "analysis of " + std::to_string(song));
    }
    db_free_analysis_file_paths(&paths);
    if (!ok) return false;
    songanalysis_struct record{};
    record.quality = SONGANALYSIS_QUALITY_HIGH;
    record.beatsPerMinute = 120.0f + static_cast<float>(song % 7);
    record.maxLengthInMs = 250;
    record.durationInMs = 250;
    record.bitRate = 32;
    record.audioStart = 5;
    record.audioEnd = 240;
    record.gainStruct.peakValue = 30000;
    return db_store_analysis_rec(&record, song, hash.c_str()) == DBRC_OK;
}

int runWorkload(const TortureDirs &dirs) {
    g_oracle = fcntl(kOracleFd, F_GETFD) != -1;
    if (!crashvfs_register()) {
        fprintf(stderr, "dbtorture: cannot register crashvfs\n");
        return 2;
    }
    const std::string root1 = dirs.drive(1), root2 = dirs.drive(2);
    const std::string ldb = db_get_ldb_path();

    call("start", torture_start_library);
    u32 one = 0;
    call("drive 1", [&] { return (one = torture_arrive(root1, 1)) == 1; });
    oracle("songs 1 " + std::to_string(driveSongs(root1)));
    const u32 local1 = readU32(ldb, localCountSql(1));
    oracle("local 1 " + std::to_string(local1));

    const std::vector<u32> songs = firstSongs(1, kCursorWrites);
    if (songs.size() < kCursorWrites) {
        fprintf(stderr, "dbtorture: drive 1 has %zu songs\n", songs.size());
        return 3;
    }
    for (u32 i = 0; i < kAnalysed; ++i) {
        char hash[33];
        snprintf(hash, sizeof hash, "%032x", 0xA000 + songs[i]);
        // The line names the files the call writes first.
        songanalysis_filenames_struct paths{};
        db_set_analysis_file_paths(&paths, root1.c_str(), hash);
        const std::string named = std::string(" ") + paths.sar_path + " " + paths.sek_path + " " + paths.wfv_path;
        db_free_analysis_file_paths(&paths);
        call("analysis " + std::to_string(songs[i]) + " " + hash + named,
             [&] { return storeAnalysis(root1, songs[i], hash); });
    }
    for (u32 i = 0; i < kCursorWrites; ++i) {
        const u32 index = i % 8, value = 1000 + 37 * i;
        call("cursor " + std::to_string(songs[i]) + " " + std::to_string(index) + " " + std::to_string(value), [&] {
            u32 stored = value;
            return db_set_cursor(&stored, index, songs[i]) == DBRC_OK;
        });
    }
    // Settings within their ranges, the DJ name.
    for (const auto &[code, value] : {std::pair{5, 0}, {6, 4}, {12, 7}, {17, 2}, {25, 90}, {28, 9}, {19, 0}, {5, 1}}) {
        call("setting " + std::to_string(code) + " " + std::to_string(value),
             [&] { return db_save_setting(static_cast<u16>(code), value) == 0; });
    }
    call("djname Torture DJ", [] { return db_set_dj_name("Torture DJ") == DBRC_OK; });

    // A play queue: six songs appended, the second deleted, the last moved to the front. Each
    // call's line is the queue it must leave.
    std::vector<u32> queue, entries;
    auto queueCall = [&](const std::vector<u32> &expected, const std::function<bool()> &work) {
        call(queueLine(expected), [&] { return work() && queueLine(readQueue()) == queueLine(expected); });
        queue = expected;
    };
    for (u32 i = 0; i < 6; ++i) {
        std::vector<u32> expected = queue;
        expected.push_back(songs[10 + i]);
        queueCall(expected, [&] {
            entries.push_back(db_append_rbox_entry(songs[10 + i]));
            return entries.back() != 0;
        });
    }
    std::vector<u32> expected = queue;
    expected.erase(expected.begin() + 1);
    queueCall(expected, [&] { return db_delete_from_rbox(nullptr, entries[1]) == 0; });
    expected.insert(expected.begin(), expected.back());
    expected.pop_back();
    queueCall(expected, [&] { return db_move_rbox_entry(entries[5], 1, false) == 0; });

    call(std::string("playlist 1 ") + kPlaylist,
         [] { return db_export_playlist_to_file(0, 1, kPlaylist, nullptr) == DBRC_OK; });

    const std::string session = root1 + "/Quilo4_Sessions/" + kSession;
    if (!writeFile(session, silentWav())) return 3;
    // The recording is a song of drive 1 while it is stored.
    const std::string withSession = "local 1 " + std::to_string(local1 + 1), without = "local 1 " + std::to_string(local1);
    oracle("try " + withSession);
    call(std::string("session 1 ") + kSession, [&] { return db_store_session_rec(session.c_str(), 1) == DBRC_OK; });
    oracle(withSession);
    const u32 sessionId = readU32(ldb, "SELECT songid FROM Songs WHERE session = 1;");
    oracle("try " + without);
    call(std::string("nosession 1 ") + kSession,
         [&] { return sessionId != 0 && db_delete_session_rec(sessionId) == DBRC_OK; });
    oracle(without);

    // A second drive holding 60 % of the songs: merged, then removed (the Songs table rebuilt).
    const u32 local1Now = readU32(ldb, localCountSql(1));
    const u32 n2 = (local1Now * 3 + 1) / 2;
    call("drive 2 generated", [&] { return gen_drive_db(root2, 2, n2); });
    oracle("songs 2 " + std::to_string(n2));
    call("local 2 " + std::to_string(n2), [&] {
        return db_set_dev_status(2, "", DB_DS_SETTING_UP_DB) == DBRC_OK && db_load_device(2, false) == DBRC_OK &&
               db_set_dev_status(2, "", DB_DS_IN_USE) == DBRC_OK && readU32(ldb, localCountSql(2)) == n2;
    });
    call("local 2 0", [] { return db_unload_device(2, false) == DBRC_OK; });

    // The unit switched off and on: drive 1 comes back and is verified.
    call("queue", [] {
        db_root_cache_clear(0);
        db_root_cache_clear(1);
        return torture_start_library() && readQueue().empty();
    });
    call("drive 1", [&] { return torture_arrive(root1, 1) == 1; });
    db_eject_missing_devices();
    oracle("local 1 " + std::to_string(readU32(ldb, localCountSql(1))));
    fprintf(stderr, "crashvfs operations: %llu\n", static_cast<unsigned long long>(crashvfs_operations()));
    return 0;
}

// Whether pid still runs: a process that has ended but is not yet reaped (a zombie) holds no
// lock and will open no transaction.
bool processRuns(pid_t pid) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = std::fopen(stat.c_str(), "re");
    if (f == nullptr) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The state follows the name, which is in parentheses and may hold any character.
    const char *close = read ? std::strrchr(line, ')') : nullptr;
    return close != nullptr && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
}

long long msSince(const timespec &then) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - then.tv_sec) * 1000LL + (now.tv_nsec - then.tv_nsec) / 1000000;
}

// Kills pid with SIGKILL once a write transaction has held db for long_ms without a break
// (writes of a moment, such as a status, are let through). Returns: 0 after the kill, 1 when
// none came within 60 s (of the clock: a busy machine slows each look) or pid ended first.
// Prints "watching DB" once it has looked at db.
int killInTransaction(const char *db, pid_t pid, int long_ms) {
    constexpr long long kWatchMs = 60000;
    sqlite3 *con = nullptr;
    if (sqlite3_open_v2(db, &con, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(con);
        fprintf(stderr, "dbtorture: cannot open %s\n", db);
        return 1;
    }
    timespec start{}, busy_since{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool busy = false;
    int result = 1;
    for (bool first = true; msSince(start) < kWatchMs; first = false) {
        if (!processRuns(pid)) {
            fprintf(stderr, "dbtorture: process %d ended before a transaction held %s for %d ms\n",
                    static_cast<int>(pid), db, long_ms);
            break;
        }
        const int rc = sqlite3_exec(con, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            busy = false;
        } else if (!busy) {
            busy = true;
            clock_gettime(CLOCK_MONOTONIC, &busy_since);
        } else if (msSince(busy_since) >= long_ms) {
            kill(pid, SIGKILL);
            result = 0;
            break;
        }
        // The caller starts what is to be caught once this line is out.
        if (first) {
            printf("watching %s\n", db);
            fflush(stdout);
        }
        usleep(1000);
    }
    sqlite3_close(con);
    return result;
}

int usage() {
    fprintf(stderr, "usage: dbtorture run WORK | dbtorture check WORK [ORACLE] | dbtorture kill-in-transaction DB PID MS\n"
                    "  run: the workload on WORK/app and WORK/drive1 (generated files) and WORK/drive2, its\n"
                    "  oracle lines to descriptor 3; crashvfs (CRASHVFS_AT, CRASHVFS_SEED, CRASHVFS_KILL,\n"
                    "  CRASHVFS_EIO_AFTER, CRASHVFS_SYNC_DELAY_MS, CRASHVFS_NOSYNC) cuts it.\n"
                    "  check: every database opens and checks ok, every oracle line holds, the tables agree,\n"
                    "  the drives' folders and analysis files exist, and the library's start brings drive 1\n"
                    "  into use with its local songs equal to its database's.\n"
                    "  kill-in-transaction: SIGKILL to PID once a write transaction has held DB for MS ms.\n");
    return 2;
}

} // namespace

std::string torture_drive_uuid(u32 drive) {
    return "TORTURE-" + std::to_string(drive);
}

std::string torture_drive_label(u32 drive) {
    return "DRIVE" + std::to_string(drive);
}

bool torture_start_library() {
    if (db_check_ldb_version() != DBRC_OK) return false;
    sqlite3 *con = nullptr;
    if (db_open_connection(db_get_ldb_path().c_str(), &con) != DBRC_OK) return false;
    db_save_rbox_as_playlist(con);
    const bool ready = db_clear_rbox(con) == DBRC_OK && db_disconnect_all() == DBRC_OK;
    db_close_connection(con);
    return ready;
}

u32 torture_arrive(const std::string &root, u32 drive) {
    const std::string uuid = torture_drive_uuid(drive), label = torture_drive_label(drive);
    DbDevRec *dr = db_default_dev_rec(root.c_str(), uuid.c_str(), label.c_str(), false);
    if (dr == nullptr) return 0;
    u32 id = db_get_ldb_dev_id(root.c_str(), uuid.c_str(), label.c_str());
    if (id != 0) {
        dr->deviceID = id;
        db_update_ldb_dev_rec(dr);
    } else {
        db_add_ldb_dev_rec(dr, 0);
    }
    db_free_dev_rec(dr);
    id = db_get_ldb_dev_id(root.c_str(), uuid.c_str(), label.c_str());
    if (id == 0) {
        fprintf(stderr, "dbtorture: no local row for %s\n", root.c_str());
        return 0;
    }
    db_set_dev_status(id, "", DB_DS_SETTING_UP_DB);
    db_update_free_space(id);
    db_root_cache_set(static_cast<int>(drive - 1), id, root.c_str(), root.c_str());

    const std::atomic<bool> stop{false};
    dr = db_get_ldb_dev_rec(id);
    if (dr == nullptr) return 0;
    dr->deviceID = id;
    dbRtnCode result = db_create_device_folders(dr->root_folder) ? DBRC_OK : DBRC_FILE_IO_ERROR;
    const DbText ddb(db_alloc_ddb_path(dr->root_folder));
    if (result == DBRC_OK) {
        switch (db_ddb_check(ddb.get(), id)) {
        case DB_DDB_READY:
            result = db_get_ddb_dev_id(ddb.get(), dr->dev_id_str, dr->name) != 0 ? db_update_ddb_dev_rec(ddb.get(), dr)
                                                                                  : db_add_ddb_dev_rec(ddb.get(), dr);
            break;
        case DB_DDB_CREATE:
            result = db_create_ddb(ddb.get(), dr, &stop);
            break;
        case DB_DDB_SKIP:
            result = DBRC_DB_ERROR;
            break;
        }
    }
    if (result == DBRC_OK) result = db_setup_ddb(ddb.get(), dr, &stop, &stop);
    if (result == DBRC_OK) result = db_load_device(id, true, &stop, &stop);
    if (result == DBRC_OK) {
        db_enable_analysis_if_disk_not_full(dr);
        result = db_set_dev_status(id, "", DB_DS_IN_USE);
    }
    db_free_dev_rec(dr);
    if (result != DBRC_OK) {
        fprintf(stderr, "dbtorture: the set-up of %s failed (%d)\n", root.c_str(), result);
        return 0;
    }
    return id;
}

int main(int argc, char **argv) {
    setlocale(LC_ALL, "");
    if (argc == 5 && std::strcmp(argv[1], "kill-in-transaction") == 0)
        return killInTransaction(argv[2], static_cast<pid_t>(std::atoi(argv[3])), std::atoi(argv[4]));
    if (argc < 3) return usage();
    const TortureDirs dirs{argv[2]};
    setenv("DECKHOST_APP_DIR", dirs.app().c_str(), 1);
    setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCE_DIR, 0);
    db_connection_registry_init();
    // Pop-ups (a full drive, a saved playlist) go where the interface would take them.
    const Popups popups;
    const std::string command = argv[1];
    if (command == "run" && argc == 3) return runWorkload(dirs);
    if (command == "check" && argc <= 4) return torture_check(dirs, argc == 4 ? argv[3] : "");
    return usage();
}
