// The recorder's plain read that the interface makes: what a test set.
// In an object of its own: a program that links the real engine takes the engine's.
#include "lcd/shell/lcd_neighbours.h"
#include "neighbours/neighbours.h"

#include <atomic>

namespace {
std::atomic<bool> recording{false};
} // namespace

bool rec_is_recording() {
    return recording.load(std::memory_order_relaxed);
}

void fake_sound_set_recording(bool on) {
    recording.store(on, std::memory_order_relaxed);
}
