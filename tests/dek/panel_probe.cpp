// A host for the panel line under panelsim: opens DECKHOST_PANEL_TTY as the control module
// does, sets a known LED mirror, writes the start-up bytes, then prints every message the board
// sends until the power button is pressed; at the end it prints the board's version.
#include "dek/dek_link.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <thread>

namespace {

class Printer final : public dek_input_sink {
  public:
    void note_on(u8 note, u8 velocity) override {
        std::printf("probe: note_on %d %d\n", note, velocity);
        if (note == 96) done = true;
    }
    void note_off(u8 note) override { std::printf("probe: note_off %d\n", note); }
    void control(u8 number, u8 value) override { std::printf("probe: control %d %d\n", number, value); }
    void restart() override {}
    bool done = false;
};

// The mirror that tests/fixtures/panel/repaint.hex shows.
void setMirror() {
    led.autoloop[0] = true;
    led.reloop[0] = true;
    led.play[0] = true;
    led.touch[0] = true;
    led.keylock[0] = true;
    led.xfade[0] = 2;
    led.pitch[0] = true;
    led.reloop[1] = true;
    led.mon[1] = true;
    led.scratch[1] = true;
    led.xfade[1] = 3;
    led.fx[0] = 12;
    led.fx[1] = -1;
    led.screen = 67;
    led.record = 0x56;
    const int vu[5] = {2, 3, 50, 48, 1};
    for (int i = 0; i < 5; ++i) led.vu_out[i] = vu[i];
}

} // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *path = platform_path(PLATFORM_PANEL_TTY);
    int fd = -1;
    for (int attempt = 0; attempt < 20 && fd <= 0; ++attempt) fd = cf_open(path);
    if (fd < 0) {
        std::printf("probe: no panel at %s\n", path);
        return 2;
    }
    setMirror();
    Printer printer;
    dek_link_set_handler(&printer);
    constexpr u8 kIdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    constexpr u8 kReport[] = {0x90, 0x00, 0x00};
    dek_panel_send(fd, kIdentityRequest);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dek_panel_send(fd, kReport);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!printer.done && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) coldfire_input(fd);
    }
    u8 version[4];
    if (dek_get_cf_version(version) == 0)
        std::printf("probe: version %02X %02X %02X %02X\n", version[0], version[1], version[2], version[3]);
    else
        std::printf("probe: version none\n");
    constexpr u8 kGoingDown[] = {0x90, 0x00, 0x5A};
    dek_panel_send(fd, kGoingDown);
    cf_drain();
    cf_close();
    return printer.done ? 0 : 3;
}
