/*
 * Keeps the latest jog count of each of the two main decks in a relaxed atomic. A write to any
 * other deck is ignored, and a read of any other deck returns 0.
 */
#include "snd_jog.h"

#include <atomic>

namespace {

std::atomic<s32> g_jog[2]{};

} // namespace

void snd_jog_set(DeckCode deck, s32 counts) {
    if (deck == DECK_A || deck == DECK_B) g_jog[deck].store(counts, std::memory_order_relaxed);
}

s32 snd_jog_get(DeckCode deck) {
    return deck == DECK_A || deck == DECK_B ? g_jog[deck].load(std::memory_order_relaxed) : 0;
}
