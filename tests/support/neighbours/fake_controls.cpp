// The controls' and the recorder's plain reads that the interface makes: what a test set.
#include "lcd/lcd_neighbours.h"
#include "neighbours/neighbours.h"

#include <atomic>

namespace {
std::atomic<s32> navPosition{0};
std::atomic<bool> locked{false};
std::atomic<bool> recording{false};
} // namespace

s32 dek_get_nav_position() {
    return navPosition.load(std::memory_order_relaxed);
}

bool dek_get_lock() {
    return locked.load(std::memory_order_relaxed);
}

bool rec_is_recording() {
    return recording.load(std::memory_order_relaxed);
}

void fake_controls_set_nav_position(s32 position) {
    navPosition.store(position, std::memory_order_relaxed);
}

void fake_controls_set_lock(bool on) {
    locked.store(on, std::memory_order_relaxed);
}

void fake_sound_set_recording(bool on) {
    recording.store(on, std::memory_order_relaxed);
}
