// The letter jump's cycle of first characters: space, digits, letters, then the punctuation
// groups in code order, and round again. A step table maps a character to the next (or
// previous) one of the cycle; 0 marks characters outside it.
#pragma once

#include "orvsys/orvint.h"

#include <array>

namespace db_detail {

// The cycle in walking order; lower-case letters step like upper-case ones.
inline constexpr char kJumpCycle[] =
    " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
inline constexpr u32 kJumpCycleLength = sizeof(kJumpCycle) - 1;

constexpr std::array<u8, 128> makeIncrementTable() {
    std::array<u8, 128> t{};
    for (u32 i = 0; i < kJumpCycleLength; ++i)
        t[static_cast<u8>(kJumpCycle[i])] = static_cast<u8>(kJumpCycle[(i + 1) % kJumpCycleLength]);
    for (u32 c = 'a'; c < 'z'; ++c) t[c] = static_cast<u8>(c + 1);
    t['z'] = '!';
    return t;
}

constexpr std::array<u8, 128> makeDecrementTable() {
    std::array<u8, 128> t{};
    for (u32 i = 0; i < kJumpCycleLength; ++i)
        t[static_cast<u8>(kJumpCycle[i])] =
            static_cast<u8>(kJumpCycle[(i + kJumpCycleLength - 1) % kJumpCycleLength]);
    // Stepping back through the letters runs in lower case.
    for (u32 c = 'b'; c <= 'z'; ++c) t[c] = static_cast<u8>(c - 1);
    t['a'] = '9';
    t['!'] = 'z';
    t['['] = '?'; // "@" is skipped stepping back
    t[127] = '~';
    return t;
}

} // namespace db_detail

inline constexpr std::array<u8, 128> db_az_increment = db_detail::makeIncrementTable();
inline constexpr std::array<u8, 128> db_az_decrement = db_detail::makeDecrementTable();
