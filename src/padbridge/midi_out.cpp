#include "padbridge/padb_debug.h"
#include "padbridge/padb_output.h"

#include <algorithm>
#include <cstring>

namespace {

void appendTail(midi_out &q, std::span<const uint8_t> bytes) {
    std::memcpy(q.tail.data() + q.tail_len, bytes.data(), bytes.size());
    q.tail_len += static_cast<int>(bytes.size());
}

bool tailHasRoom(const midi_out &q, size_t n) {
    return static_cast<size_t>(q.tail_len) + n <= static_cast<size_t>(PADB_MIDI_TAIL);
}

// Returns: how many leading bytes the device took; a failed device counts as having taken all,
// since those bytes can never go out in order.
size_t writeOut(padb_core &core, std::span<const uint8_t> bytes) {
    if (core.sink == nullptr) return bytes.size();
    const long written = core.sink->to_computer(bytes);
    if (written < 0) {
        dbg_pmesg(core, DBG_TRAFFIC, "midi write failed, %d bytes dropped \n", static_cast<int>(bytes.size()));
        return bytes.size();
    }
    return std::min(static_cast<size_t>(written), bytes.size());
}

void writeTail(padb_core &core) {
    midi_out &q = core.usb;
    if (q.tail_len == 0) return;
    const size_t done = writeOut(core, {q.tail.data(), static_cast<size_t>(q.tail_len)});
    std::memmove(q.tail.data(), q.tail.data() + done, q.tail_len - done);
    q.tail_len -= static_cast<int>(done);
}

// Writes bytes behind an empty tail; what the device leaves becomes the tail.
void writeOrKeep(padb_core &core, std::span<const uint8_t> bytes) {
    midi_out &q = core.usb;
    if (q.tail_len > 0) {
        if (tailHasRoom(q, bytes.size()))
            appendTail(q, bytes);
        else
            dbg_pmesg(core, DBG_TRAFFIC, "midi out full, message of %d bytes dropped \n",
                      static_cast<int>(bytes.size()));
        return;
    }
    const size_t done = writeOut(core, bytes);
    appendTail(q, bytes.subspan(done));
}

// Length of the whole message at the start of bytes: F0 up to its F7, or three bytes.
size_t messageLength(std::span<const uint8_t> bytes) {
    if (bytes[0] == 0xF0) {
        const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0xF7});
        return end == bytes.end() ? bytes.size() : static_cast<size_t>(end - bytes.begin()) + 1;
    }
    return std::min<size_t>(3, bytes.size());
}

} // namespace

void midi_queue(padb_core &core, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    if (core.traffic_flag_cnt[1].load(std::memory_order_relaxed) != 160)
        core.traffic_flag.fetch_or(2, std::memory_order_relaxed);
    midi_out &q = core.usb;
    if (q.midi_buf_idx + bytes.size() > static_cast<size_t>(PADB_MIDI_BUF)) midi_flush(core);
    if (bytes.size() > static_cast<size_t>(PADB_MIDI_BUF)) {
        writeOrKeep(core, bytes);
        return;
    }
    std::memcpy(q.midi_buf.data() + q.midi_buf_idx, bytes.data(), bytes.size());
    q.midi_buf_idx += static_cast<int>(bytes.size());
}

bool midi_flush(padb_core &core) {
    midi_out &q = core.usb;
    const bool waiting = q.midi_buf_idx > 0 || q.tail_len > 0;
    writeTail(core);
    if (q.midi_buf_idx == 0) return waiting;
    const std::span<const uint8_t> queued(q.midi_buf.data(), static_cast<size_t>(q.midi_buf_idx));
    if (q.tail_len == 0) {
        writeOrKeep(core, queued);
    } else {
        // Behind a waiting tail, each message joins it whole or not at all.
        for (size_t pos = 0; pos < queued.size();) {
            const size_t len = messageLength(queued.subspan(pos));
            writeOrKeep(core, queued.subspan(pos, len));
            pos += len;
        }
    }
    q.midi_buf.fill(0);
    q.midi_buf_idx = 0;
    return waiting;
}

int midi_pending(const padb_core &core) {
    return core.usb.midi_buf_idx + core.usb.tail_len;
}
