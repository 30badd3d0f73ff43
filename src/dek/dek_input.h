// The receive side of the front-panel line: the buffer the board's bytes land in and the parser
// that turns them into button, control and system-exclusive events. The parser is a pure
// function of the buffer, one chunk of bytes and a sink, so it runs without a terminal.
#pragma once

#include "orvsys/orvint.h"

#include <array>
#include <atomic>
#include <span>

// Where the parser stands between two chunks.
enum instate {
    CMDWAIT = 0,  // at a message boundary
    CHWAIT = 1,   // an incomplete three-byte message is held at the start of data
    SYSEXWAIT = 2 // inside a system-exclusive message while it is examined
};

struct dek_input {
    static constexpr int kSize = 1500;
    dek_input() { data.fill(0xFF); }
    std::array<u8, kSize> data{};
    // The board's four version bytes (w1 in the lowest byte), published as one word once all
    // four are in: the interface reads it from its own thread.
    std::atomic<u32> version{0};
    int sys_read_index = 0;
    int sys_write_index = 0; // how many bytes of data are valid
    instate state = CMDWAIT;
};

// What the parser hands on. Only note_on, note_off, control and restart matter to the unit; the
// two reports are the parser's complaints about bytes it threw away.
class dek_input_sink {
  public:
    virtual void note_on(u8 note, u8 velocity) = 0;
    virtual void note_off(u8 note) = 0;
    virtual void control(u8 control, u8 value) = 0;
    // The board has restarted and lost its LEDs.
    virtual void restart() = 0;
    // A byte that cannot start a message was removed.
    virtual void invalid_byte(u8 byte) {}
    // A message was dropped at a data byte with its top bit set; parsing restarts there.
    virtual void unexpected_byte(u8 byte) {}

  protected:
    ~dek_input_sink() = default;
};

// Guarantees: the buffer holds its start values (0xFF everywhere, no version, CMDWAIT).
void dek_input_reset(dek_input &in);

// Returns: how many bytes the next chunk may bring (the space after a held message).
int dek_input_space(const dek_input &in);

// Needs: chunk holds what one read of the line gave; bytes beyond dek_input_space are ignored.
// Guarantees: every complete message in the held bytes and the chunk reaches the sink in order;
// an incomplete three-byte message at the end stays held (CHWAIT); a system-exclusive message
// never stays open; nothing is read at or beyond sys_write_index.
void dek_input_feed(dek_input &in, std::span<const u8> chunk, dek_input_sink &sink);

// Needs: out has room for 4 bytes. Returns: 0 with the board's version copied when its
// identity reply has arrived (the first two bytes are not both 0), else -1 with zeros copied.
int dek_input_version(const dek_input &in, u8 *out);
