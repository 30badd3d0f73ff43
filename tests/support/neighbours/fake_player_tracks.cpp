// The player's deck songs, set by a test.
#include "neighbours/fake_player_tracks.h"
#include "ply/ply.h"

#include <array>
#include <atomic>

namespace {
// Deck codes 0 to 6 have a slot; a higher code reads as 0 and setting it does nothing.
constexpr std::size_t kDecks = 7;
// Atomics let any thread set or read a deck without a lock; relaxed order is enough since each
// slot stands alone.
std::array<std::atomic<u32>, kDecks> tracks{};
} // namespace

u32 ply_get_track(DeckCode deck) {
    const auto index = static_cast<std::size_t>(deck);
    return index < kDecks ? tracks[index].load(std::memory_order_relaxed) : 0;
}

void fake_player_set_track(DeckCode deck, u32 song_id) {
    const auto index = static_cast<std::size_t>(deck);
    if (index < kDecks) tracks[index].store(song_id, std::memory_order_relaxed);
}

void fake_player_reset() {
    for (auto &track : tracks) track.store(0, std::memory_order_relaxed);
}
