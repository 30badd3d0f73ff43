// The panel's serial line: opening, reading and writing.
#include "dek/dek_link.h"

#include "sys/proc/verbose.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// Set only by a successful cf_open and put back to -1 by cf_close; while it is -1, every LED write
// is dropped silently by dek_panel_send.
int fd_tty = -1;
// Holds partial messages between reads, so a message split across two reads is still parsed whole.
dek_input dekInput;

namespace {

// Set by dek_link_set_handler; while it is null, LinkSink drops notes and controls.
dek_input_sink *handler = nullptr;
// Loaded for each write with relaxed order, so a writer must be stored before writes start.
std::atomic<dek_panel_writer> panelWriter{::write};

// Hands the board's messages to the control module's handler and repaints a restarted board.
class LinkSink final : public dek_input_sink {
  public:
    // Forwards each parsed message to the handler; restart prints a warning and repaints from the
    // mirror.
    void note_on(u8 note, u8 velocity) override {
        if (handler != nullptr) handler->note_on(note, velocity);
    }
    void note_off(u8 note) override {
        if (handler != nullptr) handler->note_off(note);
    }
    void control(u8 number, u8 value) override {
        if (handler != nullptr) handler->control(number, value);
    }
    void restart() override {
        std::printf("WARNING COLDFIRE RESET\n");
        dek_cf_repaint();
    }
    void invalid_byte(u8 byte) override {
        if (verbose) std::printf("Received invalid CMD character = %d\n", byte);
    }
    void unexpected_byte(u8 byte) override {
        if (verbose) std::printf("Received unexpected command Byte = %d\n", byte);
    }
};

} // namespace

// Opens the line and makes it raw at 115200 baud in both directions. The comma runs cfmakeraw,
// which returns nothing, and tests cfsetispeed's result. On a configuration failure the descriptor
// is closed and fd_tty is left as it was.
int cf_open(const char *path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (verbose) std::printf("error opening %s: errno %i\n", path, errno);
        return -1;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0 || (cfmakeraw(&tio), cfsetispeed(&tio, B115200)) != 0 ||
        cfsetospeed(&tio, B115200) != 0 || tcsetattr(fd, TCSAFLUSH, &tio) != 0) {
        if (verbose) std::printf("error configuring tty\n");
        close(fd);
        return -1;
    }
    fd_tty = fd;
    return fd;
}

void cf_close() {
    if (fd_tty >= 0) close(fd_tty);
    fd_tty = -1;
}

// Blocks until everything written has left the line.
int cf_drain() {
    if (fd_tty < 0) return -1;
    return tcdrain(fd_tty);
}

void dek_link_set_handler(dek_input_sink *next) {
    handler = next;
}

// Reads no more than dek_input_space reports, so the chunk sized dek_input::kSize and the receive
// buffer cannot overflow. A fresh LinkSink is used for each call; it keeps no state.
int coldfire_input(int fd) {
    std::array<u8, dek_input::kSize> chunk;
    const ssize_t got = read(fd, chunk.data(), static_cast<std::size_t>(dek_input_space(dekInput)));
    if (got < 0) {
        if (verbose) std::printf("Serial Port Error \n");
        return -1;
    }
    if (got == 0) return 0;
    LinkSink sink;
    dek_input_feed(dekInput, std::span<const u8>(chunk.data(), static_cast<std::size_t>(got)), sink);
    return static_cast<int>(got);
}

int dek_get_cf_version(u8 *out) {
    return dek_input_version(dekInput, out);
}

// Loops over short writes by advancing past the bytes written and retries on EINTR. Any other
// error returns false with the rest unsent.
bool dek_panel_send(int fd, std::span<const u8> bytes) {
    if (fd < 0) return true;
    while (!bytes.empty()) {
        const ssize_t n = panelWriter.load(std::memory_order_relaxed)(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

void dek_link_set_writer(dek_panel_writer writer) {
    // A null writer puts write(2) back.
    panelWriter.store(writer != nullptr ? writer : ::write, std::memory_order_relaxed);
}
