// The controls' input lock as the interface reads it, for programs without the controls module.
// In an object of its own: a program that links the real module takes the module's.
#include "lcd/lcd_neighbours.h"
#include "neighbours/neighbours.h"

#include <atomic>

namespace {
std::atomic<bool> locked{false};
} // namespace

bool dek_get_lock() {
    return locked.load(std::memory_order_relaxed);
}

void fake_controls_set_lock(bool on) {
    locked.store(on, std::memory_order_relaxed);
}
