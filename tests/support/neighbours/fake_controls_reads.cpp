// The controls' plain reads that the interface makes (knob count, held tempo): what a test set.
// Programs that link the real controls take theirs and leave these out.
#include "lcd/shell/lcd_neighbours.h"
#include "neighbours/neighbours.h"

#include <atomic>

namespace {
std::atomic<s32> navPosition{0};
std::atomic<float> bpm[2] = {0.0f, 0.0f};
std::atomic<int> bpmTypes[2] = {0, 0};
} // namespace

s32 dek_get_nav_position() {
    return navPosition.load(std::memory_order_relaxed);
}

void fake_controls_set_nav_position(s32 position) {
    navPosition.store(position, std::memory_order_relaxed);
}

float dek_get_bpm(DeckCode deck, int *type) {
    if (type) *type = deck == DECK_A || deck == DECK_B ? bpmTypes[deck].load(std::memory_order_relaxed) : 0;
    return deck == DECK_A || deck == DECK_B ? bpm[deck].load(std::memory_order_relaxed) : 0.0f;
}

void fake_controls_set_bpm(DeckCode deck, float value, int type) {
    if (deck != DECK_A && deck != DECK_B) return;
    bpm[deck].store(value, std::memory_order_relaxed);
    bpmTypes[deck].store(type, std::memory_order_relaxed);
}
