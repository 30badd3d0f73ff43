// The exit script: what the launcher runs after deckhost has ended, to delete a drive's
// database (and its analysis) while nothing holds it open.
#include "db/drives/db_devices.h"
#include "db/connect/db_fs.h"
#include "db/thread/db_thread.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kDefaultScript = "/tmp/deckhost-exit-script.sh";

std::string scriptPath() {
    const char *path = std::getenv("DECKHOST_EXIT_SCRIPT");
    return path != nullptr && path[0] != '\0' ? path : kDefaultScript;
}

bool writeAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string db_shell_quote(const char *text) {
    std::string quoted = "'";
    for (const char *c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        if (*c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += *c;
        }
    }
    quoted += '\'';
    return quoted;
}

bool db_write_exit_script(u32 dev_id, bool with_analysis) {
    DbDevRec *dr = db_get_ldb_dev_rec(dev_id);
    if (dr == nullptr) return false;
    // A drive not connected since the start has no root: "cd ''" would leave the removal to run
    // in the launcher's folder. No removal is written without the drive's absolute root.
    const std::string_view root = dr->device_root != nullptr ? dr->device_root : "";
    if (root.size() < 2 || root.front() != '/') {
        std::printf("DB: no exit script for drive %u: its root folder is not known\n", static_cast<unsigned>(dev_id));
        db_free_dev_rec(dr);
        return false;
    }
    std::string script = "#!/bin/busybox ash\n";
    // Nothing below may run anywhere but on the drive, nor through a database folder that is a
    // link (it would lead the removal off the drive).
    script += "cd -- " + db_shell_quote(dr->device_root) + " || exit 1\n";
    script += "[ -d 'Quilo4_Database' ] && [ ! -L 'Quilo4_Database' ] || exit 1\n";
    script += "rm -f 'Quilo4_Database/Korvel_DJ_DB.db'*\n";
    if (with_analysis) script += "rm -rf 'Quilo4_Database'\n";
    script += "sync\n";
    db_free_dev_rec(dr);

    // A new file beside the script's place, renamed over it: whatever was planted at the
    // script's path (a link included) is replaced, never written through.
    const std::string path = scriptPath();
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        perror("exit script");
        return false;
    }
    const bool written = writeAll(fd, script) && fchmod(fd, 0755) == 0 && db_sync_to_disk(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
        perror("exit script");
        unlink(temp.c_str());
        return false;
    }
    return true;
}
