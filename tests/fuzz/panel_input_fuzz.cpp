// The panel line's receive parser from untrusted bytes. The first byte chooses how the rest is
// cut into reads (each at most what the buffer has room for). After every read the buffer
// must be consistent: the valid bytes within the buffer, no system-exclusive message left open,
// a held message only as a status byte with fewer than two data bytes, and every handed-on
// note or control number a data byte.
#include "dek/dek_input.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

class Checker final : public dek_input_sink {
  public:
    void note_on(u8 note, u8 velocity) override { check(note < 0x80 && velocity < 0x80); }
    void note_off(u8 note) override { check(note < 0x80); }
    void control(u8 number, u8 value) override { check(number < 0x80); }
    void restart() override {}
    void invalid_byte(u8 byte) override {
        check(byte != 0x80 && byte != 0x90 && byte != 0xB0 && byte != 0xB1 && byte != 0xC0 && byte != 0xF0);
    }
    void unexpected_byte(u8 byte) override { check(byte & 0x80); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    uint32_t cuts = data[0] * 2654435761u + 1;
    std::span<const uint8_t> rest(data + 1, size - 1);
    static dek_input in; // one buffer for the process, as on the unit
    dek_input_reset(in);
    Checker sink;
    while (!rest.empty()) {
        cuts = cuts * 1103515245u + 12345u;
        std::size_t length = 1 + (cuts >> 16) % 64;
        if ((cuts & 0xF) == 0) length = 1 + (cuts >> 8) % 1600; // now and then a long read
        length = std::min(length, rest.size());
        const int space = dek_input_space(in);
        check(space > 0 && space <= dek_input::kSize);
        dek_input_feed(in, rest.first(length), sink);
        rest = rest.subspan(length);
        check(in.sys_write_index >= 0 && in.sys_write_index <= dek_input::kSize);
        check(in.state == CMDWAIT || in.state == CHWAIT);
        if (in.state == CHWAIT) {
            check(in.sys_write_index >= 1 && in.sys_write_index <= 2);
            const u8 status = in.data[0];
            check(status == 0x80 || status == 0x90 || status == 0xB0 || status == 0xB1);
        }
    }
    return 0;
}
