// The board's end of a pseudo-terminal.
#include "ptypeer/pty_peer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace orvtest {

PtyPeer::PtyPeer() {
    // If the master cannot be opened, the constructor returns at once and leaves the peer
    // unusable.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return;
    const char *name = nullptr;
    if (grantpt(master_) == 0 && unlockpt(master_) == 0) name = ptsname(master_);
    if (name != nullptr) {
        slave_path_ = name;
        // The peer opens the slave end itself; the code under test can open it again by
        // slave_path_.
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    termios tio{};
    // Any failure after the master opened closes what is open and sets both descriptors to -1.
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) {
        close(master_);
        if (slave_ >= 0) close(slave_);
        master_ = slave_ = -1;
        return;
    }
    // Raw mode passes bytes unaltered, with no line editing or character translation, at 115200
    // baud.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(slave_, TCSANOW, &tio);
}

PtyPeer::~PtyPeer() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

// Loops over partial writes and retries on EINTR; any other error returns false, possibly after
// some bytes already went out.
bool PtyPeer::send(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Appends at most one read of up to 4096 bytes. Returns false on timeout, on poll error, on
// readiness without POLLIN (such as hang-up), or when the read gives nothing.
bool PtyPeer::pump(std::chrono::milliseconds timeout) {
    pollfd p{master_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0 || !(p.revents & POLLIN)) return false;
    std::array<std::uint8_t, 4096> chunk;
    const ssize_t n = read(master_, chunk.data(), chunk.size());
    if (n <= 0) return false;
    pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + n);
    return true;
}

// Returns the length of the complete first message, or 0 while it is incomplete. 0xF0 runs through
// the next 0xF7 inclusive, and a lone data byte is a message of 1.
std::size_t PtyPeer::frontMessage() const {
    if (pending_.empty()) return 0;
    const std::uint8_t status = pending_[0];
    if (status == 0xF0) {
        const auto end = std::find(pending_.begin(), pending_.end(), std::uint8_t{0xF7});
        return end == pending_.end() ? 0 : static_cast<std::size_t>(end - pending_.begin()) + 1;
    }
    if (!(status & 0x80)) return 1;
    // A status byte takes the next two bytes unless a status byte cuts it short.
    for (std::size_t i = 1; i < 3; ++i) {
        if (i >= pending_.size()) return 0;
        if (pending_[i] & 0x80) return i;
    }
    return 3;
}

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: once the deadline passes, poll gets 0 and returns at once, where a negative
// timeout would block forever.
std::chrono::milliseconds left(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

} // namespace

bool PtyPeer::next_message(std::vector<std::uint8_t> *message, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::size_t size = 0;
    // One deadline covers every pump, so the whole wait stays within timeout however many partial
    // reads arrive.
    while ((size = frontMessage()) == 0) {
        // On timeout, the bytes already read stay pending so a later call can finish the message;
        // message is left untouched.
        if (!pump(left(deadline))) return false;
    }
    message->assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
}

// Takes exactly count bytes, regardless of message boundaries.
bool PtyPeer::next_bytes(std::size_t count, std::vector<std::uint8_t> *bytes, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (pending_.size() < count) {
        if (!pump(left(deadline))) return false;
    }
    bytes->assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
}

} // namespace orvtest
