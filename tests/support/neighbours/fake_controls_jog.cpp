// The jog-wheel counts of the main decks, set by a test. In a library of its own: a program
// that links the real controls takes theirs.
#include "neighbours/fake_controls_jog.h"

#include "dek/dek_panel.h"

#include <atomic>

namespace {
std::atomic<s32> counts[2]{};
} // namespace

int dek_get_jog_position(DeckCode deck) {
    return deck == DECK_A || deck == DECK_B ? counts[deck].load(std::memory_order_relaxed) : 0;
}

void fake_controls_set_jog(DeckCode deck, s32 value) {
    if (deck == DECK_A || deck == DECK_B) counts[deck].store(value, std::memory_order_relaxed);
}
