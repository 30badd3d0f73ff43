// The interface's call-ins: the read values are whatever a test set (the pop-up request lives
// in fake_popup.cpp).
#include "lcd/lcd.h"
#include "neighbours/neighbours.h"
#include "sys/dispatch/dispatch.h"

#include <atomic>

namespace {
std::atomic<int> playMode{0};
std::atomic<int> hotCueState{0};
} // namespace

int lcd_get_play_mode() {
    return playMode.load(std::memory_order_relaxed);
}

int lcd_get_hot_cue_state() {
    return hotCueState.load(std::memory_order_relaxed);
}

void fake_lcd_set_play_mode(int mode) {
    playMode.store(mode, std::memory_order_relaxed);
}

void fake_lcd_set_hot_cue_state(int state) {
    hotCueState.store(state, std::memory_order_relaxed);
}
