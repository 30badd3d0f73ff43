// Deleting a drive's database (and its analysis) once deckhost no longer holds it open, and the
// exit script the launcher runs after deckhost has ended. No path reaches the script: the library
// deletes the files itself at its very end, when every module's connection is closed, and the
// script only flushes what was written.
#include "db/drives/db_devices.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_drive_fs.h"
#include "db/drives/db_paths.h"
#include "db/thread/db_thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kDefaultScript = "/tmp/deckhost-exit-script.sh";
constexpr char kScript[] = "#!/bin/busybox ash\nsync\n";

// The deletion asked for, done at the library's end. Written by the library thread, read by
// db_destroy after it has joined that thread.
struct Removal {
    bool pending = false;
    std::string root;
    bool everything = false;
};

Removal g_removal;

std::string scriptPath() {
    const char *path = std::getenv("DECKHOST_EXIT_SCRIPT");
    return path != nullptr && path[0] != '\0' ? path : kDefaultScript;
}

bool writeAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A new file beside the script's place, renamed over it: whatever was planted at the script's
// path (a link included) is replaced, never written through.
bool writeScript() {
    const std::string path = scriptPath();
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        perror("exit script");
        return false;
    }
    const bool written = writeAll(fd, kScript) && fchmod(fd, 0755) == 0 && db_sync_to_disk(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
        perror("exit script");
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void deleteFile(const char *root, const std::string &path) {
    const int rc = db_drive_unlink(root, path);
    if (rc != 0 && rc != -ENOENT) std::printf("DB: Could not delete %s: %s\n", path.c_str(), std::strerror(-rc));
}

} // namespace

bool db_write_exit_script(u32 dev_id, bool with_analysis) {
    DbDevRec *dr = db_get_ldb_dev_rec(dev_id);
    if (dr == nullptr) return false;
    // A drive not connected since the start has no root: nothing could be deleted on it.
    const std::string root = dr->device_root != nullptr ? dr->device_root : "";
    db_free_dev_rec(dr);
    if (root.size() < 2 || root.front() != '/') {
        std::printf("DB: no exit script for drive %u: its root folder is not known\n", static_cast<unsigned>(dev_id));
        return false;
    }
    if (!writeScript()) return false;
    g_removal = {true, root, with_analysis};
    return true;
}

void db_delete_pending_drive_database() {
    const Removal removal = g_removal;
    g_removal = {};
    if (!removal.pending) return;
    const char *root = removal.root.c_str();
    const std::string folder = removal.root + "/" + DB_DDB_FOLDER;
    // Nothing is deleted through a database folder that is no real folder on the drive.
    if (!db_drive_folder_ok(root, folder.c_str())) return;
    const DbText ddb(db_alloc_ddb_path(root));
    if (ddb == nullptr) return;
    // The live database and its side files by their names alone: what was kept aside beside it
    // ("<name>.old-N", "<name>.corrupt-N") stays. Side files first: a journal left beside a new
    // database would be replayed into it.
    for (const char *suffix : DB_COMPANION_SUFFIXES) deleteFile(root, ddb.get() + std::string(suffix));
    deleteFile(root, ddb.get());
    if (removal.everything) db_remove_folder_recursive(root, folder);
    db_drive_sync_folder(root, removal.everything ? removal.root : folder);
    std::printf("DB: Deleted the drive database%s at %s\n", removal.everything ? " and its folder" : "", root);
}
