/*
 * Binds the core's output to the shared descriptors of pb_app: computer and panel writes hold
 * their device's mutex, so a close on another thread cannot happen mid-write. A computer write
 * error is handed to the USB thread, which closes and reopens the device.
 */
#include "padbridge/app/pb_app.h"
#include "padbridge/host/pb_host.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kPanelWait{100};
constexpr std::chrono::milliseconds kPowerOffDelay{100};

} // namespace

long pb_device_sink::to_computer(std::span<const uint8_t> bytes) {
    std::lock_guard lock(app_.midi_lock);
    const int fd = app_.fd_midi.load();
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        // Returns the bytes written, 0 when the device is full and nothing went out, -1 when it is
        // closed or failed.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        app_.midi_failed.store(true);
        pb_wake(app_.usb_wake);
        return -1;
    }
}

void pb_device_sink::to_panel(std::span<const uint8_t> bytes) {
    std::lock_guard lock(app_.panel_lock);
    const int fd = app_.fd_tty.load();
    if (fd >= 0) pb_write_all(fd, bytes, kPanelWait);
}

void pb_device_sink::to_console(std::span<const uint8_t> bytes) {
    const int fd = app_.fd_console.load();
    if (fd >= 0) pb_write_all(fd, bytes, kPanelWait);
}

void pb_device_sink::power_off() {
    // Waits 100 ms before running poweroff.
    std::this_thread::sleep_for(kPowerOffDelay);
    pb_tool_run("poweroff", {});
}
