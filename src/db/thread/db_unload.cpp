// A drive leaving the local database: unloading its rows, unmounting it, clearing its
// database files, and the start-of-day forgetting of every drive.
#include "db/connect/db_connection.h"
#include "db/drives/db_devices.h"
#include "db/drives/db_drive_fs.h"
#include "db/drives/db_drive_paths.h"
#include "db/drives/db_ids.h"
#include "db/connect/db_handles.h"
#include "db/browse/db_list.h"
#include "db/drives/db_load.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_settings.h"
#include "db/thread/db_thread_internal.h"
#include "orvsys/driveopen.h"
#include "platform/platform.h"
#include "sys/proc/childproc.h"
#include "sys/msg/msgvocab.h"
#include "sys/dispatch/systime.h"
#include "sys/proc/verbose.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kTruncateRetries = 20;
constexpr u32 kTruncateWaitMs = 100;

void runSync() {
    const char *const args[] = {"sync", nullptr};
    platform_run_wait(PLATFORM_TOOL_SYNC, args);
}

// Empties path (so that a connection still holding it sees an empty file) and deletes it, both
// through the drive's real database folder under root.
void truncateAndDelete(const char *root, const std::string &path, int &retries_left) {
    int fd = -1;
    while ((fd = orv_drive_open_file(root, path.c_str(), O_WRONLY | O_TRUNC)) < 0) {
        // What is no regular file of the drive (its refusal was printed) stays so for every try:
        // only its name is deleted.
        if (fd == -ENOENT || orv_drive_refused(fd) || retries_left <= 0) break;
        errno = -fd;
        perror("open");
        --retries_left;
        sys_sleep(kTruncateWaitMs);
    }
    db_drive_unlink(root, path);
    if (fd >= 0) close(fd);
}

} // namespace

dbRtnCode db_unload_device(u32 dev_id, bool forced_removal) {
    const dbRtnCode result = db_clean_ldb_st(dev_id);
    if (result == DBRC_OK || forced_removal) {
        db_set_dev_status(dev_id, "", DB_DS_NOT_CONNECTED);
        const DbSqlText query(sqlite3_mprintf("UPDATE Devices SET do_analysis=0 WHERE id=%u;", dev_id));
        db_run_query(db_get_ldb_path().c_str(), query.get(), nullptr, false);
        if (verbose) std::printf("DB: Device Unloaded: device_id = %i\n", static_cast<int>(dev_id));
    }
    db_send_refresh(REFRESH_LIST);
    return result;
}

pid_t db_umount_device(u32 dev_id) {
    const std::string root = dbTextOf(db_alloc_dev_root(dev_id));
    if (root.empty()) return 0;
    const std::string tool = platform_tool_path(PLATFORM_TOOL_UMOUNT);
    // Lazy and read-only: open files elsewhere must not keep the drive from leaving.
    const char *const args[] = {"umount", "-rl", "--", root.c_str(), nullptr};
    return sys_do_safe_vfork_exec(tool.c_str(), args);
}

int db_umount_dev_mnt_point(const char *mnt_point) {
    if (mnt_point == nullptr) return -1;
    const char *const args[] = {"umount", "--", mnt_point, nullptr};
    return platform_run_wait(PLATFORM_TOOL_UMOUNT, args);
}

void db_clear_dev_body(u32 dev_id, bool everything) {
    const std::string root = dbTextOf(db_alloc_root_folder(dev_id, nullptr));
    if (!root.empty()) {
        db_set_dev_status(dev_id, "", DB_DS_DEVICE_CLEARED);
        const DbText ddb(db_alloc_ddb_path(root.c_str()));
        // Nothing is emptied or deleted through a database folder that is no real folder on the drive.
        const std::string folder = root + "/Quilo4_Database";
        if (ddb.get() != nullptr && db_drive_folder_ok(root.c_str(), folder.c_str())) {
            const std::string path = ddb.get();
            int retries = kTruncateRetries;
            // The companions go first: a journal left beside a new database would be replayed into it.
            for (const char *suffix : {"-wal", "-shm", "-journal"})
                truncateAndDelete(root.c_str(), path + suffix, retries);
            truncateAndDelete(root.c_str(), path, retries);
            if (everything) db_remove_folder_recursive(root.c_str(), folder);
        }
        runSync();
    }
    db_send_refresh(REFRESH_LIST);
    runSync();
}

void db_clear_dev_db(u32 dev_id) {
    db_clear_dev_body(dev_id, false);
}

void db_clear_dev(u32 dev_id) {
    db_clear_dev_body(dev_id, true);
}

dbRtnCode db_disconnect_all() {
    const std::string ldb = db_get_ldb_path();
    // The drives' playlists go; the local ones (the setlist saved from the queue a moment ago)
    // lie below the first drive's ids and stay: a DJ's set list outlives a power cycle.
    const unsigned long long firstDrive = db_device_id_floor(1);
    const DbSqlText forget(sqlite3_mprintf("DELETE FROM Playlists WHERE id>=%llu; DELETE FROM ListSongs WHERE "
                                           "plistid>=%llu; DELETE FROM Videos; UPDATE Devices SET status=%i;",
                                           firstDrive, firstDrive, 0));
    dbRtnCode result = db_run_query(ldb.c_str(), forget.get(), nullptr, false);
    if (result != DBRC_OK) return result;
    const DbSqlText roots(sqlite3_mprintf("UPDATE Devices SET root_folder = '%q', dev_root = '%q';", "", ""));
    return db_run_query(ldb.c_str(), roots.get(), nullptr, false);
}

void db_eject_missing_devices() {
    const std::string ldb = db_get_ldb_path();
    sqlite3 *con = nullptr;
    if (const dbRtnCode rc = db_open_connection(ldb.c_str(), &con); rc != DBRC_OK) {
        std::printf("DB Eject Missing: error opening connection %d.\n", rc);
        return;
    }
    const char *query = db_get_setting(SETTING_HIDE_DEMOS) != 0
                            ? "SELECT id FROM Devices WHERE status = 0;"
                            : "SELECT id FROM Devices WHERE status = 0 AND is_demo_device = 0;";
    DbList *list = db_get_query_list_on_connection(con, query);
    db_close_connection(con);
    if (list == nullptr) {
        std::printf("DB Eject missing: error: no return list ");
        return;
    }
    if (list->cols != 1 && list->rows > 0) {
        std::printf("DB Eject missing: error: cols %d rows %d, expect 1, >1", list->cols, list->rows);
        db_free_list(list);
        return;
    }
    bool cleaned = false;
    for (int row = 1; row <= list->rows; ++row) {
        const char *cell = db_list_result(list, row, 1);
        const u32 dev_id = cell != nullptr ? static_cast<u32>(std::strtoul(cell, nullptr, 10)) : 0;
        if (dev_id == 0) continue;
        const DbSqlText count(
            sqlite3_mprintf("SELECT COUNT(*) FROM Songs WHERE songid > %lld AND songid < %lld; ",
                            static_cast<long long>(dev_id) << 22, static_cast<long long>(dev_id + 1) << 22));
        u32 songs = 0;
        db_read_u32(ldb.c_str(), count.get(), &songs);
        if (songs == 0) {
            if (verbose)
                std::printf("DB Eject missing: Not ejecting device %d, no songs.\n",
                            static_cast<int>(dev_id));
            continue;
        }
        if (verbose)
            std::printf("DB Eject missing: Ejecting device %d with %d songs.\n", static_cast<int>(dev_id),
                        static_cast<int>(songs));
        if (db_clean_ldb_st(dev_id) == DBRC_OK) cleaned = true;
    }
    db_free_list(list);
    if (cleaned) db_send_refresh(REFRESH_LIST);
}
