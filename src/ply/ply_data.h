// The player's record. Only the player thread writes it, except the crossfader position and
// the gains, which other threads set through ply_set_xfade and ply_set_gain.
// Fields that other threads read or write are relaxed atomics (each is read on its own; no
// order between them), but for gain_stamp:
//   deck_state, track_id, gain_new, playMode, xfadepos, loadApending, loadBpending
//   (writer: the player thread, and the setters for gain_new and xfadepos;
//    readers: the interface, the controls, the library);
//   gain_changes, gain_stamp (writer: ply_set_gain, after gain_new; release, so the player
//    thread, which reads the stamp with acquire, finds the gain of that change or a later one).
#pragma once

#include "orvsys/orvint.h"
#include "sys/dispatch/timedqueue.h"

#include <atomic>
#include <vector>

inline constexpr int PLY_DECKS = 7;
inline constexpr int PLY_MAIN_DECKS = 2;
inline constexpr u8 PLY_CUE_NONE = 5;   // no cue button held
inline constexpr u8 PLY_CUE_TRIGGER = 3; // the cue point among the triggers
inline constexpr u32 PLY_POS_UNSET = 0xFFFFFFFFu;
inline constexpr u32 PLY_PREVIEW_LIMIT_MS = 30000;

struct unload_t {
    u16 device;                   // 0xFFFF = none
    bool unload_deck[PLY_DECKS];
};

struct ply_data {
    std::atomic<s32> deck_state[PLY_DECKS];
    s32 deck_state_flag[PLY_DECKS]; // a command sent for the deck awaits its confirmation
    std::atomic<u32> track_id[PLY_DECKS];
    u32 gain_orig[PLY_DECKS];
    std::atomic<u32> gain_new[PLY_DECKS];
    u32 rbox_id[PLY_MAIN_DECKS];
    u8 cueBtnState[PLY_MAIN_DECKS];
    u32 trig_pos[PLY_MAIN_DECKS][4];
    u32 trig_pos_orig[PLY_MAIN_DECKS][4];
    bool cue_unset[PLY_MAIN_DECKS]; // the library held no cue point for the deck's song
    // The deck holds the latest change of the trigger for its song (no later one came on the
    // other deck with the same song): it stores that trigger when the song leaves or at the end.
    bool trig_changed[PLY_MAIN_DECKS][4];
    // Each gain change takes the next number; a deck stores its gain when its own change is the
    // song's latest: its stamp above gain_floor (the stamp at its restore, raised when the other
    // deck stores a later change of the same song) and above the other deck's stamp.
    std::atomic<u32> gain_changes;
    std::atomic<u32> gain_stamp[PLY_MAIN_DECKS];
    u32 gain_floor[PLY_MAIN_DECKS];
    std::atomic<s32> playMode;
    s32 crossfadeType;
    std::atomic<u8> xfadepos;
    u32 pending_load_rbox_id[PLY_MAIN_DECKS]; // the entry of the deck's last load command
    bool saved_load_play[PLY_MAIN_DECKS];
    bool autodj[PLY_MAIN_DECKS];
    unload_t saved_unload;
    u16 unload_device[PLY_DECKS]; // the device each unload mark waits for
    u32 restored_song[PLY_MAIN_DECKS]; // the song the deck's cues and gain were restored for, 0 = none
    std::vector<u32> auto_failed;      // entries whose load failed in this run of automatic mode
    bool run;
    std::atomic<bool> loadApending;
    std::atomic<bool> loadBpending;
    s32 sample_mode[4];
    s32 autocue;
    qticket_t preview_stop; // pending timed stop of the preview deck, 0 = none
};

extern ply_data ply;

// The one deck guard: every handler checks a deck number from a message with these.
inline bool ply_is_deck(unsigned deck) {
    return deck < PLY_DECKS;
}
inline bool ply_is_main_deck(unsigned deck) {
    return deck < PLY_MAIN_DECKS;
}

// Plain accessors for the player thread.
inline s32 ply_state(unsigned deck) {
    return ply.deck_state[deck].load(std::memory_order_relaxed);
}
inline void ply_set_state(unsigned deck, s32 state) {
    ply.deck_state[deck].store(state, std::memory_order_relaxed);
}
inline u32 ply_song(unsigned deck) {
    return ply.track_id[deck].load(std::memory_order_relaxed);
}
inline void ply_set_song(unsigned deck, u32 song) {
    ply.track_id[deck].store(song, std::memory_order_relaxed);
}
inline bool ply_load_in_flight() {
    return ply.loadApending.load(std::memory_order_relaxed) || ply.loadBpending.load(std::memory_order_relaxed);
}
inline void ply_set_pending(unsigned deck, bool pending) {
    (deck == 0 ? ply.loadApending : ply.loadBpending).store(pending, std::memory_order_relaxed);
}
