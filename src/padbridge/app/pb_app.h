// The padbridge program: its core, its devices and the two threads that serve them.
#pragma once

#include "padbridge/padb_core.h"
#include "padbridge/padb_sink.h"

#include <atomic>
#include <mutex>
#include <string>

inline constexpr const char *PB_RESOURCES = "../resources";

// What both threads share besides the core. Descriptors are atomics so that a writer on the
// other thread sees a closed device as -1; each mutex covers the writes to, and the closing
// of, its device, so no message is split and no descriptor is reused under a write.
struct pb_app {
    padb_core core;
    std::string panel_path;
    std::string midi_path;
    std::string console_path;
    std::atomic<int> fd_tty{-1};
    std::atomic<int> fd_midi{-1};
    std::atomic<int> fd_console{-1};
    std::mutex panel_lock;
    std::mutex midi_lock;
    std::atomic<bool> midi_failed{false};
    // Event descriptors that wake a thread from its idle wait for what the other hands over:
    // the serial thread for the computer's identity request, the USB thread for a failed write.
    int serial_wake = -1;
    int usb_wake = -1;
};

// Wakes the thread waiting on wake (an event descriptor of pb_app); -1 is ignored.
void pb_wake(int wake);

// The sink that binds the core to the program's devices.
class pb_device_sink : public padb_sink {
  public:
    explicit pb_device_sink(pb_app &app) : app_(app) {}
    long to_computer(std::span<const uint8_t> bytes) override;
    void to_panel(std::span<const uint8_t> bytes) override;
    void to_console(std::span<const uint8_t> bytes) override;
    void power_off() override;

  private:
    pb_app &app_;
};

// Needs: app started up. Guarantees: the serial and USB MIDI threads run; never returns
// unless a thread cannot be started (returns false).
bool pb_run_threads(pb_app &app);
