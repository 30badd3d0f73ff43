/*
 * Finds padbridge's devices, opens them and writes to them. pb_device_path picks a path from a
 * variable, the unit's device or the staged folder. pb_open_panel and pb_open_midi open that path
 * non-blocking, and pb_write_all then pushes a whole buffer through such a descriptor, waiting in
 * poll whenever it is full.
 */
#include "padbridge/host/pb_host.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

#ifdef ORV_BOARD
constexpr bool kBoard = true;
constexpr const char *kHostDir = "";
#else
constexpr bool kBoard = false;
constexpr const char *kHostDir = ORV_HOST_DIR;
#endif

struct Device {
    const char *env;
    const char *unit;
    const char *host;  // in the staged folder; nothing creates it
};

// Indexed by pb_device_id, so the rows must stay in the enum's order.
constexpr Device kDevices[] = {
    {"DECKHOST_PANEL_TTY", "/dev/ttymxc1", "panel-tty"},
    {"DECKHOST_MIDI_DEV", "/dev/snd/midiC1D0", "midi-dev"},
    {"DECKHOST_CONSOLE", "/dev/tty0", "console"},
};

} // namespace

std::string pb_device_path(pb_device_id id) {
    const Device &d = kDevices[id];
    const char *value = std::getenv(d.env);
    if (value != nullptr && *value != '\0') return value;
    if (kBoard) return d.unit;
    // Example: PB_MIDI_DEV with DECKHOST_MIDI_DEV unset in a desktop build gives ORV_HOST_DIR
    // followed by "/midi-dev".
    return std::string(kHostDir) + "/" + d.host;
}

int pb_open_panel(const std::string &path, std::string &error) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "error opening " + path + ": errno " + std::to_string(errno) + "\n";
        return -1;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        error = "error configuring tty\n";
        return -1;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    // VMIN and VTIME of 0 make a read return at once with whatever is waiting, matching the
    // non-blocking open.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSAFLUSH, &tio) != 0) {
        close(fd);
        error = "error configuring tty\n";
        return -1;
    }
    return fd;
}

int pb_open_midi(const std::string &path) {
    return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool pb_write_all(int fd, std::span<const uint8_t> bytes, std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so timeout bounds all the waits together, not each one.
    const auto end = clock::now() + timeout;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // Truncation to milliseconds turns less than 1 ms left into 0, which ends the write as
        // failed rather than polling with no wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int rc = poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR) return false;
        if (rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    }
    return true;
}

std::string pb_real_path(const std::string &dir) {
    char buf[PATH_MAX];
    if (realpath(dir.c_str(), buf) == nullptr) return dir;
    return buf;
}
