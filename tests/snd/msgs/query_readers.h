// Every query of the decks' status snapshot and the engine's mirrored words, called the way a
// reader thread calls them: for the tests that run readers beside the audio thread.
#pragma once

#include "snd/engine/snd_context.h" // snd_deck_api_info
#include "snd/msgs/snd_query.h"

#include <atomic>

namespace msgstest {

inline void readEveryQuery(std::atomic<long> *calls) {
    for (u8 d = 0; d < DECK_INVALID; ++d) {
        const auto deck = static_cast<DeckCode>(d);
        snd_deck_api_info info{};
        snd_get_deck_info(deck, &info);
        s32 a = 0, b = 0;
        float f = 0.0f;
        pb_loop_state state = LOOP_OFF;
        snd_get_song_position(deck, &a, &b);
        snd_get_song_remaining(deck, &a);
        snd_get_loop(deck, &state, &a, &b, &f);
        snd_get_loop_state(deck);
        for (int t = 0; t < PB_TRIGGER_COUNT; ++t) snd_get_trigger_position(deck, static_cast<pb_triggers>(t));
        snd_get_start_bpm(deck);
        snd_get_speed(deck);
        snd_get_fx_rate(deck);
        snd_is_song_loaded(deck);
        snd_fx_type fx{};
        bool on = false;
        u8 mix = 0, p1 = 0, p2 = 0;
        // Without `snapped`: asking for it prints a line each call.
        snd_get_fx_state(deck, &fx, &on, nullptr, &mix, &p1, &p2);
        if (d < 4) snd_get_vu_meter(deck, &f);
    }
    float mic = 0.0f;
    snd_get_mic_vu_meter(&mic);
    snd_get_busy();
    snd_get_xfade_position();
    snd_get_global_snap_state();
    calls->fetch_add(1, std::memory_order_relaxed);
}

} // namespace msgstest
