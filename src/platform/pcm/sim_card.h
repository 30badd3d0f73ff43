// What the devices of the simulated card share: one lock, the list of open devices (for link
// groups), the count of opens per name (for busy=) and the clock of unpaced devices.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pcmsim {

class Device;

struct Card {
    std::mutex lock;
    std::vector<Device *> devices;
    std::map<std::string, std::uint64_t> opens;
    std::int64_t virtualNs = 0; // the clock of pace=0 devices; a wait moves it on
    int nextGroup = 1;
};

// The card of this process (never destroyed, so devices may close during exit).
Card &card();

// Returns: CLOCK_MONOTONIC in nanoseconds.
std::int64_t monotonic_ns();

} // namespace pcmsim
