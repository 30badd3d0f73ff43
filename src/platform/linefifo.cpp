/*
 * platform_line_fifo opens a named pipe for non-blocking reading, plus a write end of its own.
 * next_line feeds read chunks into a platform_line_buffer until a line is complete or the pipe is
 * empty. close_all runs on reopen and on destruction, releasing both descriptors and any part
 * line. platform_read_lines reads a regular file separately, through std::getline.
 */
#include "platform/linefifo.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

platform_line_fifo::~platform_line_fifo() {
    close_all();
}

void platform_line_fifo::close_all() {
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0) close(write_fd_);
    read_fd_ = write_fd_ = -1;
    lines_.clear();
}

bool platform_line_fifo::open(const char *path) {
    close_all();
    // O_NONBLOCK lets this open return even when no writer exists, and makes later reads return at
    // once on an empty pipe.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        errno = ENODEV;
        return false;
    }
    // With a writer always present, a test's writer closing its end is no hang-up here.
    const int keep = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (keep < 0) {
        // errno is saved across close so the caller sees why the write-end open failed.
        const int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    read_fd_ = fd;
    write_fd_ = keep;
    return true;
}

bool platform_line_fifo::next_line(std::string *line) {
    if (read_fd_ < 0) return false;
    for (;;) {
        if (lines_.next(line)) return true;
        char buf[1024];
        const ssize_t n = read(read_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // An empty pipe makes the non-blocking read fail, which ends the loop with false. A signal
        // interruption retries instead.
        if (n <= 0) return false;
        lines_.append(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

std::vector<std::string> platform_read_lines(const char *path, std::size_t max_lines) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    // Over-long lines are skipped and do not count toward max_lines.
    while (lines.size() < max_lines && std::getline(in, line)) {
        if (line.size() <= platform_line_fifo::kMaxLine) lines.push_back(line);
    }
    return lines;
}
