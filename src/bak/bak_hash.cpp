// The MD5 tool as the scheduler runs it.
#include "bak/bak_hash.h"
#include "bak/bak.h"

#include "db/drives/db_drive_paths.h"
#include "db/drives/db_ids.h"
#include "db/connect/db_handles.h"
#include "orvsys/driveopen.h"
#include "platform/platform.h"
#include "sys/proc/childproc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Spawns the tool with a niceness increment of 15 so that hashing yields the CPU to other work.
constexpr int kHashNice = 15;

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

} // namespace

// The loop stops at the first non-hex character, so a shorter string ends the check at its own NUL
// without reading past it.
bool bak_hash_is_valid(const char *text) {
    if (text == nullptr) return false;
    for (std::size_t i = 0; i < BAK_HASH_LENGTH; ++i)
        if (!isLowerHex(text[i])) return false;
    return text[BAK_HASH_LENGTH] == '\0';
}

pid_t bak_start_md5(int file, int *read_fd) {
    *read_fd = -1;
    int fds[2];
    // O_CLOEXEC keeps both pipe ends from being inherited across other programs' exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return -1;
    }
    const std::string tool = platform_tool_path(PLATFORM_TOOL_MD5SUM);
    const char *const argv[] = {platform_base_name(tool.c_str()), nullptr};
    sys_spawn_options options;
    options.stdin_fd = file;
    options.stdout_fd = fds[1];
    options.nice_inc = kHashNice;
    const pid_t pid = sys_spawn(tool.c_str(), argv, options);
    // errno is saved before close can change it, so the perror below reports the spawn's failure.
    const int error = errno;
    // The parent's write end must be closed, or a reader of fds[0] would never see end of file
    // after the tool exits.
    close(fds[1]);
    if (pid < 0) {
        errno = error;
        std::perror("fork");
        close(fds[0]);
        return -1;
    }
    *read_fd = fds[0];
    return pid;
}

bool bak_read_hash(int fd, char *hash) {
    std::size_t got = 0;
    while (got < BAK_HASH_LENGTH) {
        const ssize_t n = read(fd, hash + got, BAK_HASH_LENGTH - got);
        // A read interrupted by a signal is retried. End of file or an error ends the loop with
        // what arrived so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // got is at most 32 here, so the terminator fits in the 33 bytes the caller provides.
    hash[got] = '\0';
    if (bak_hash_is_valid(hash)) return true;
    hash[0] = '\0';
    return false;
}

int bak_get_song_hash(u32 song_id, char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    buffer[0] = '\0';
    const DbText path(db_alloc_abs_song_path(song_id));
    const DbText root(db_alloc_dev_root(db_get_device_id(song_id)));
    if (!path || !root) return -1;
    // Only a regular file on the song's drive is read.
    const int file = orv_drive_open_file(root.get(), path.get(), O_RDONLY);
    if (file < 0) {
        std::fprintf(stderr, "%s: Hash error\n", "bak_get_song_hash");
        return file;
    }
    const std::string tool = platform_tool_path(PLATFORM_TOOL_MD5SUM);
    const char *const argv[] = {platform_base_name(tool.c_str()), nullptr};
    std::string out;
    const bool ran = sys_run_read_output(tool.c_str(), argv, BAK_HASH_LENGTH + 1, &out, file);
    // Saved before close so that the returned error is the run's own.
    const int error = errno;
    close(file);
    if (!ran) {
        std::fprintf(stderr, "%s: Hash error\n", "bak_get_song_hash");
        return -error;
    }
    // The tool prints the hash followed by more text, so only the first 32 characters are kept and
    // checked.
    out.resize(std::min(out.size(), BAK_HASH_LENGTH));
    if (!bak_hash_is_valid(out.c_str())) return -1;
    std::snprintf(buffer, size, "%s", out.c_str());
    return 0;
}
