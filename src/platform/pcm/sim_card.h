// What the devices of the simulated card share: one lock, every device it has made (a closed
// one is kept for the next open of its name and stream: a device reopened after a video takes
// nothing from the heap and keeps its taps), every name it has been asked to open with its
// options and count of opens (for busy=), the clock of unpaced devices, and its own thread.
#pragma once

#include "platform/pcm/sim_device.h"
#include "platform/pcm/sim_options.h"
#include "platform/pcm/sim_thread.h"
#include "platform/rtmark.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pcmsim {

// A name the card was asked to open, with its valid option list.
struct KnownName {
    std::string name;
    Options opt;
    std::uint64_t opens = 0;
};

struct Card {
    std::mutex lock;
    std::vector<std::unique_ptr<KnownName>> names;
    std::vector<std::unique_ptr<Device>> devices;
    std::int64_t virtualNs = 0; // the clock of pace=0 devices; a wait moves it on
    int nextGroup = 1;
    CardThread thread;
};

// The card of this process (never destroyed, so devices may close during exit). Its thread's
// work is done and flushed when the process exits.
Card &card();

// The card's lock as a device call takes it: at once when it is free. Only device calls take
// it (the card's own thread never does), so a busy lock is another thread's device call on the
// card, and waiting for it is waiting on the device.
class CardLock {
  public:
    CardLock() : lock_(card().lock, std::try_to_lock) {
        if (!lock_.owns_lock()) wait();
    }
    void unlock() { lock_.unlock(); }
    void lock() {
        if (!lock_.try_lock()) wait();
    }

  private:
    void wait() {
        rtmark_allow device;
        lock_.lock();
    }
    std::unique_lock<std::mutex> lock_;
};

// Returns: CLOCK_MONOTONIC in nanoseconds.
std::int64_t monotonic_ns();

} // namespace pcmsim
