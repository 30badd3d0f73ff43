// Drives padbridge's core with a configuration and a random sequence of panel reads,
// computer reads, loops, resets and devices that block or fail. Whatever comes in, every
// message that reaches the panel or the computer is a status byte and two data bytes below
// 0x80, or F0, data bytes and F7.
//
// Input: channel byte, debug byte, configuration text up to a 00 byte, then operations:
//   op & 7 == 0: panel read of the next n bytes (n: next byte)
//   op & 7 == 1: computer reads of the next n bytes, three at a time
//   op & 7 == 2: (op >> 3) + 1 loops of both threads (6 and 7: one loop)
//   op & 7 == 3: the computer device takes the next byte's count per write (255: all, 254: fails)
//   op & 7 == 4: value reset of table (op >> 3) & 1, or with bit 7 the traffic LED
//   op & 7 == 5: soft-label note (next two bytes)
#include "padbridge/com_ring.h"
#include "padbridge/padb_core.h"
#include "padbridge/padb_output.h"
#include "padbridge/pot_config.h"
#include "padbridge/pot_table.h"
#include "padbridge/soft_label.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Follows the bytes written to the computer across writes, message by message.
struct Framer {
    enum { status, data1, data2, sysex } state = status;

    void byte(uint8_t b) {
        switch (state) {
        case status:
            check(b >= 0x80 && b != 0xF7);
            state = b == 0xF0 ? sysex : data1;
            check(b == 0xF0 || b < 0xF0);
            break;
        case data1:
            check(b < 0x80);
            state = data2;
            break;
        case data2:
            check(b < 0x80);
            state = status;
            break;
        case sysex:
            if (b == 0xF7)
                state = status;
            else
                check(b < 0x80);
            break;
        }
    }
};

void checkMessage(std::span<const uint8_t> msg) {
    check(!msg.empty());
    if (msg[0] == 0xF0) {
        check(msg.size() >= 2 && msg.back() == 0xF7);
        for (size_t i = 1; i + 1 < msg.size(); ++i) check(msg[i] < 0x80);
        return;
    }
    check(msg.size() == 3 && msg[0] >= 0x80 && msg[0] < 0xF0 && msg[1] < 0x80 && msg[2] < 0x80);
}

struct CheckingSink : padb_sink {
    Framer framer;
    long room = -1;

    long to_computer(std::span<const uint8_t> bytes) override {
        check(!bytes.empty());
        if (room == -2) {
            // The device failed: what it had of a message is abandoned.
            framer.state = Framer::status;
            return -1;
        }
        const size_t n = room < 0 ? bytes.size() : std::min<size_t>(bytes.size(), static_cast<size_t>(room));
        for (size_t i = 0; i < n; ++i) framer.byte(bytes[i]);
        return static_cast<long>(n);
    }
    void to_panel(std::span<const uint8_t> bytes) override { checkMessage(bytes); }
    void to_console(std::span<const uint8_t> bytes) override { check(bytes.size() >= 7); }
    void power_off() override {}
    void print(std::string_view) override {}
    void debug(std::string_view) override {}
};

struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool more() const { return pos < size; }
    uint8_t next() { return pos < size ? data[pos++] : 0; }
    std::span<const uint8_t> take(size_t n) {
        n = std::min(n, size - pos);
        const std::span<const uint8_t> s(data + pos, n);
        pos += n;
        return s;
    }
};

void loop(padb_core &core) {
    Com_ProcessComBuf(core, PADB_PANEL);
    pot_check_all(core, PADB_PANEL);
    midi_flush(core);
    Com_ProcessComBuf(core, PADB_COMPUTER);
    pot_check_all(core, PADB_COMPUTER);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    CheckingSink sink;
    auto core = std::make_unique<padb_core>();
    padb_core_init(*core, &sink);
    padb_set_channel(*core, in.next() & 0x0F);
    const uint8_t debug = in.next();
    core->msglevel = debug & 0x7F;
    core->verbose = debug >> 7;
    size_t end = in.pos;
    while (end < size && data[end] != 0) ++end;
    pot_apply_config(*core, {reinterpret_cast<const char *>(data + in.pos), end - in.pos});
    in.pos = std::min(end + 1, size);
    sl_apply_colors(*core, "0 \\033[37m white\n1 \\033[31m red\n");
    sl_apply_positions(*core, "1 1 a\n2 2 b\n");
    sl_apply_texts(*core, "a one 100 red white\nb NA 101 white red\n");

    while (in.more()) {
        const uint8_t op = in.next();
        switch (op & 7) {
        case 0:
            com_rx_from_panel(*core, in.take(in.next()));
            break;
        case 1: {
            const auto bytes = in.take(in.next());
            for (size_t p = 0; p < bytes.size(); p += 3)
                com_rx_from_computer(*core, bytes.subspan(p, std::min<size_t>(3, bytes.size() - p)));
            break;
        }
        case 2:
            for (int i = 0; i <= (op >> 3); ++i) loop(*core);
            break;
        case 3: {
            const uint8_t room = in.next();
            sink.room = room == 255 ? -1 : room == 254 ? -2 : room;
            break;
        }
        case 4:
            if ((op & 0x80) != 0) {
                traffic_idle_tick(*core, (op >> 3) & 1);
                traffic_show(*core);
            } else {
                pot_reset_vv(*core, (op >> 3) & 1);
            }
            break;
        case 5: {
            const uint8_t note = in.next();
            sl_process_note(*core, note & 0x7F, in.next() & 0x7F);
            break;
        }
        default:
            loop(*core);
        }
        check(core->rings[0].com_rx_len >= 0 && core->rings[0].com_rx_len <= PADB_RING_SIZE);
        check(core->rings[1].com_rx_len >= 0 && core->rings[1].com_rx_len <= PADB_RING_SIZE);
        check(core->usb.midi_buf_idx <= PADB_MIDI_BUF && core->usb.tail_len <= PADB_MIDI_TAIL);
    }
    sink.room = -1;
    loop(*core);
    midi_flush(*core);
    check(core->usb.tail_len == 0 && core->usb.midi_buf_idx == 0);
    check(sink.framer.state == Framer::status);
    return 0;
}
