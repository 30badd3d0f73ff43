// The player's record and the lock-free getters and setters other threads call.
#include "ply/ply.h"
#include "ply/ply_data.h"

// Defined once here; every inline ply_* accessor in the header reads and writes this object.
ply_data ply;

int ply_get_dekstate(DeckCode deck) {
    // A deck number outside 0 to 6 reads as Empty instead of indexing past deck_state.
    return ply_is_deck(deck) ? ply_state(deck) : Empty;
}

u32 ply_get_track(DeckCode deck) {
    // An out-of-range deck reports song 0, the value the player stores to mean no song.
    return ply_is_deck(deck) ? ply_song(deck) : 0;
}

int ply_get_gain(DeckCode deck) {
    return ply_is_deck(deck) ? static_cast<int>(ply.gain_new[deck].load(std::memory_order_relaxed)) : 0;
}

void ply_set_gain(DeckCode deck, int gain) {
    if (!ply_is_main_deck(deck)) return;
    // A gain below 100 resets to 200. Gains from 100 to 139 and above 230 are dropped with no
    // change. For example, 90 stores 200, 120 stores nothing and 180 stores 180.
    if (gain < 100) gain = 200;
    else if (gain < 140 || gain > 230) return;
    ply.gain_new[deck].store(static_cast<u32>(gain), std::memory_order_relaxed);
    // fetch_add returns the count before the increment, so the +1 gives this change its own
    // number. With gain_changes at 4, this change is 5.
    const u32 stamp = ply.gain_changes.fetch_add(1, std::memory_order_relaxed) + 1;
    ply.gain_stamp[deck].store(stamp, std::memory_order_release);
}

int ply_get_mode() {
    return ply.playMode.load(std::memory_order_relaxed);
}

u8 ply_get_xfadestate() {
    return ply.xfadepos.load(std::memory_order_relaxed);
}

void ply_set_xfade(u8 position) {
    ply.xfadepos.store(position, std::memory_order_relaxed);
}

bool ply_get_loadA_state() {
    return ply_load_in_flight();
}

bool ply_get_loadB_state() {
    return ply_load_in_flight();
}
