// Songs and a running deck for the keylock's tests.
#pragma once

#include "keylock_deck.h"

#include <gtest/gtest.h>

#include <vector>

namespace kltest {

using keylockdeck::Deck;

inline constexpr u32 kRate = 44100;
inline constexpr s32 kRateOne = 0x4000;

// 32-frame pulses every period frames (a multiple of 4): downsampled by 4 each pulse leaves
// exactly eight values whatever the phase, so the match can line the reference up with the
// search area exactly, and its coarse pass (every fourth lag) still sees every pulse.
inline std::vector<audio16> click_train(double seconds, u32 period = 400, audio16 level = 20000) {
    std::vector<audio16> s(2 * static_cast<std::size_t>(seconds * kRate), 0);
    for (std::size_t f = 0; f < s.size() / 2; ++f) {
        if (f % period < 32) s[2 * f] = s[2 * f + 1] = level;
    }
    return s;
}

inline std::vector<audio16> noise(double seconds) {
    std::vector<audio16> s(2 * static_cast<std::size_t>(seconds * kRate));
    u32 seed = 12345;
    for (audio16 &v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<audio16>(static_cast<s32>(seed) >> 17);
    }
    return s;
}

inline std::vector<audio16> dc(double seconds, audio16 level) {
    return std::vector<audio16>(2 * static_cast<std::size_t>(seconds * kRate), level);
}

// Steps the deck at speed until it hears the song. Returns: whether it did within a second.
inline bool start(Deck &d, s64 speed) {
    for (int i = 0; i < 200; ++i) {
        d.step(speed);
        if (d.audible()) return true;
    }
    return false;
}

// One period at speed and rate: the controller's step, then the keylock with the resampler.
inline void period(Deck &d, s64 speed, s32 rate) {
    audio16 frame[2 * keylockdeck::kPeriod];
    d.step(speed);
    d.render(rate, frame);
}

inline s64 samples16(s64 samples) {
    return samples * 65536;
}

// Where the keylock's buffer frames come from this period: frame k holds virtual frame
// first + k. Returns: the first frame that differs from the source, -1 when all agree.
inline s64 first_mismatch(const Deck &d, s64 first, u32 frames) {
    for (u32 k = 0; k < frames; ++k) {
        audio16 want[2];
        d.source_frame(first + k, want);
        if (d.kl->buffer[2 * k] != want[0] || d.kl->buffer[2 * k + 1] != want[1]) return k;
    }
    return -1;
}

} // namespace kltest
