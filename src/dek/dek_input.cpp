// The receive parser of the panel line.
#include "dek/dek_input.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u8 kNoteOff = 0x80;
constexpr u8 kNoteOn = 0x90;
constexpr u8 kControl = 0xB0;
constexpr u8 kControlHigh = 0xB1;
constexpr u8 kSkip = 0xC0;
constexpr u8 kSysEx = 0xF0;
constexpr u8 kSysExEnd = 0xF7;

constexpr int kRestartSize = 6;
constexpr std::array<u8, 4> kRestartTail{0x01, 0x5A, 0x7F, 0xF7};
constexpr int kIdentitySize = 17;
constexpr std::array<u8, 8> kIdentityHead{0x00, 0x06, 0x02, 0x00, 0x01, 0x5A, 0x2C, 0x01};
constexpr int kVersionAt = 12;

// Only these six status bytes may start a message. Any other byte found at a message boundary is
// removed by dropInvalid, and each one is reported.
bool isCommand(u8 byte) {
    return byte == kNoteOff || byte == kNoteOn || byte == kControl || byte == kControlHigh || byte == kSkip ||
           byte == kSysEx;
}

// Callers check the length first. For example, the restart test needs n >= 6, which covers the
// four tail bytes at pos+2 to pos+5.
bool matches(const dek_input &in, int at, std::span<const u8> want) {
    return std::equal(want.begin(), want.end(), in.data.begin() + at);
}

// Removes the run of bytes at pos that cannot start a message, reporting each; the freed
// places at the end become 0xFF.
void dropInvalid(dek_input &in, int pos, dek_input_sink &sink) {
    // Example: sys_write_index 10, invalid bytes at 4 and 5, 0x90 at 6. Then count is 2, bytes 6
    // to 9 move to 4 to 7, places 8 and 9 become 0xFF, and sys_write_index drops to 8.
    int end = pos;
    while (end < in.sys_write_index && !isCommand(in.data[end])) sink.invalid_byte(in.data[end++]);
    const int count = end - pos;
    if (count == 0) return;
    std::memmove(in.data.data() + pos, in.data.data() + end, static_cast<std::size_t>(in.sys_write_index - end));
    std::fill(in.data.begin() + (in.sys_write_index - count), in.data.begin() + in.sys_write_index, 0xFF);
    in.sys_write_index -= count;
}

// Needs: three bytes from pos on.
void threeByte(dek_input &in, int pos, dek_input_sink &sink) {
    const u8 status = in.data[pos];
    const u8 d1 = in.data[pos + 1];
    const u8 d2 = in.data[pos + 2];
    in.state = CMDWAIT;
    // A data byte with its top bit set ends this message. Reading resumes at that byte, so the
    // next pass treats it as a possible status byte, and dropInvalid removes it if it cannot start
    // a message.
    if (d1 & 0x80) {
        in.sys_read_index = pos + 1;
        sink.unexpected_byte(d1);
        return;
    }
    if (d2 & 0x80) {
        in.sys_read_index = pos + 2;
        sink.unexpected_byte(d2);
        return;
    }
    // Both 0xB0 and 0xB1 pass this test; the low bit adds 128. For example, 0xB1 with d2 0x10
    // gives the value 144. For 0x80, the velocity byte is checked but not passed on.
    if ((status & 0xF0) == kControl)
        sink.control(d1, static_cast<u8>(d2 + 128 * (status & 1)));
    else if (status == kNoteOn)
        sink.note_on(d1, d2);
    else
        sink.note_off(d1);
    in.sys_read_index = pos + 3;
}

// Only the valid bytes are examined; a message whose F7 has not come is dropped whole.
void sysEx(dek_input &in, int pos, dek_input_sink &sink) {
    in.state = SYSEXWAIT;
    const int n = in.sys_write_index - pos;
    if (n >= kRestartSize && in.data[pos + 1] == 0x00 && matches(in, pos + 2, kRestartTail)) {
        sink.restart();
    } else if (n >= kIdentitySize && in.data[pos + 1] == 0x7E && matches(in, pos + 2, kIdentityHead)) {
        u32 word = 0;
        for (int i = 0; i < 4; ++i) word |= static_cast<u32>(in.data[pos + kVersionAt + i]) << (8 * i);
        in.version.store(word, std::memory_order_release);
    }
    // If no F7 lies among the valid bytes, the read index jumps to sys_write_index, so the rest of
    // the chunk is dropped.
    const auto end = std::find(in.data.begin() + pos, in.data.begin() + in.sys_write_index, kSysExEnd);
    in.sys_read_index = end == in.data.begin() + in.sys_write_index
                            ? in.sys_write_index
                            : static_cast<int>(end - in.data.begin()) + 1;
    in.state = CMDWAIT;
}

} // namespace

void dek_input_reset(dek_input &in) {
    in.data.fill(0xFF);
    in.version.store(0, std::memory_order_relaxed);
    in.sys_read_index = 0;
    in.sys_write_index = 0;
    in.state = CMDWAIT;
}

int dek_input_space(const dek_input &in) {
    // Outside CHWAIT the next chunk overwrites the buffer from index 0, so the whole size is free.
    return in.state == CHWAIT ? dek_input::kSize - in.sys_write_index : dek_input::kSize;
}

void dek_input_feed(dek_input &in, std::span<const u8> chunk, dek_input_sink &sink) {
    const int count = static_cast<int>(std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(dek_input_space(in))));
    // A zero count leaves the buffer and the parser's state untouched.
    if (count == 0) return;
    const bool held = in.state == CHWAIT;
    const int from = held ? in.sys_write_index : 0;
    std::memcpy(in.data.data() + from, chunk.data(), static_cast<std::size_t>(count));
    in.sys_write_index = from + count;
    in.sys_read_index = 0;

    int pos = 0;
    for (;;) {
        // A held message already begins with a command byte, so the scan is skipped only on that
        // first pass.
        if (!(held && pos == 0 && in.state == CHWAIT)) dropInvalid(in, pos, sink);
        if (pos >= in.sys_write_index) break;
        const u8 status = in.data[pos];
        const int left = in.sys_write_index - pos;
        if (status == kSysEx) {
            sysEx(in, pos, sink);
        } else if (status == kSkip) {
            // A skip message takes three bytes that never reach the sink. Breaking here ends in
            // CMDWAIT, so the next chunk overwrites the partial bytes.
            if (left < 3) break; // the skipped bytes have not all come: nothing more to read
            in.sys_read_index = pos + 3;
        } else if (left < 3) {
            // Example: sys_write_index 100, with 0x90 and one data byte at 98. Those two bytes
            // move to 0 and 1, sys_write_index becomes 2, and the next feed appends at 2 with 1498
            // bytes of space.
            std::memmove(in.data.data(), in.data.data() + pos, static_cast<std::size_t>(left));
            in.sys_write_index = left;
            in.sys_read_index = 0;
            in.state = CHWAIT;
            return;
        } else {
            threeByte(in, pos, sink);
        }
        pos = in.sys_read_index;
        if (pos >= in.sys_write_index) break;
    }
    // Everything fed so far has been consumed, so nothing stays held.
    in.state = CMDWAIT;
}

int dek_input_version(const dek_input &in, u8 *out) {
    const u32 word = in.version.load(std::memory_order_acquire);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<u8>(word >> (8 * i));
    // Only the first two bytes are tested, so a reply whose first two version bytes are zero reads
    // as not yet arrived.
    return out[0] == 0 && out[1] == 0 ? -1 : 0;
}
