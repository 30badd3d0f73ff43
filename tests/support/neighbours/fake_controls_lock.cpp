// The controls' input lock and power-off request as the interface uses them, for programs
// without the controls module.
// In an object of its own: a program that links the real module takes the module's.
#include "dek/dek.h"
#include "lcd/shell/lcd_neighbours.h"
#include "neighbours/neighbours.h"

#include <atomic>

namespace {
std::atomic<bool> locked{false};
std::atomic<int> poweroffs{0};
} // namespace

bool dek_get_lock() {
    return locked.load(std::memory_order_relaxed);
}

void fake_controls_set_lock(bool on) {
    locked.store(on, std::memory_order_relaxed);
}

void dek_set_poweroff(void *) {
    poweroffs.fetch_add(1, std::memory_order_relaxed);
}

int fake_controls_poweroff_count() {
    return poweroffs.load(std::memory_order_relaxed);
}
