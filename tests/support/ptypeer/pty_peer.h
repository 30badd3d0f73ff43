// The board's end of a pseudo-terminal, for tests and tools that stand in for the front-panel
// board: the program under test opens the slave as its serial line, the peer reads and writes
// the master. Test code only; linked into no program of the unit.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvtest {

class PtyPeer {
  public:
    // Opens the pair and sets the slave raw at 115200 baud. The slave stays open (and unread)
    // for the peer's life, so the master never sees a hang-up between two openers.
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    // Returns: whether the pair is open.
    bool ok() const { return master_ >= 0; }
    const std::string &slave_path() const { return slave_path_; }
    int master_fd() const { return master_; }

    // Guarantees: all bytes are written to the master in one call of write where the pty takes
    // them (retried on short and interrupted writes). Returns: false on a failed write.
    bool send(std::span<const std::uint8_t> bytes);

    // Reads what the program under test wrote, waiting at most timeout for the first byte.
    // Returns: false on a timeout or a failed read; the bytes are appended to the raw stream.
    bool pump(std::chrono::milliseconds timeout);

    // The next whole message of the program under test, framed as MIDI whatever the read
    // boundaries: a system-exclusive message F0 .. F7, a status byte with its two data bytes,
    // or a lone byte that belongs to no message. Waits at most timeout for it.
    // Returns: false when no whole message came in time.
    bool next_message(std::vector<std::uint8_t> *message, std::chrono::milliseconds timeout);

    // Returns: exactly count raw bytes, waiting at most timeout for all of them; false (and
    // nothing taken) when they did not all come.
    bool next_bytes(std::size_t count, std::vector<std::uint8_t> *bytes, std::chrono::milliseconds timeout);

    // The bytes read but not yet taken.
    const std::vector<std::uint8_t> &pending() const { return pending_; }

  private:
    // Returns: the length of the whole message at the front of pending_, 0 when it is not whole.
    std::size_t frontMessage() const;

    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
    std::vector<std::uint8_t> pending_;
};

} // namespace orvtest
