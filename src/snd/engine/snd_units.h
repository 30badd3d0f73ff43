// The sound engine's units in one place: song positions in frames at 44100 Hz, the playback
// controller's 48.16 positions and speeds, the resampler's Q14 rates, the millisecond
// conversions used at module borders, and the wrapping helpers for values the engine computes
// on their low 32 bits. Everything here is constexpr and defined for every input.
#pragma once

#include "orvsys/orvint.h" // frac_t: Q12.20 speeds and pitches, FRAC_ONE = normal speed

#include <limits>

// A position with 16 fraction bits above a signed 48-bit frame index.
using snd_fracpos_t = s64;
// Frames a position advances per 256-frame period, in the same 48.16 form.
using snd_speed_t = s64;
// Resampler rate with 14 fraction bits.
using snd_rate_t = s32;

inline constexpr u32 SND_SAMPLE_RATE = 44100;
inline constexpr u32 SND_PERIOD_FRAMES = 256;
inline constexpr int SND_FRACPOS_BITS = 16;
inline constexpr s64 SND_FRACPOS_ONE = s64{1} << SND_FRACPOS_BITS;
// Normal speed forward: 256 frames per period.
inline constexpr snd_speed_t SND_SPEED_NORMAL = 0x1000000;
inline constexpr snd_rate_t SND_RATE_ONE = 0x4000;

// The frame index of a 48.16 position, rounding toward zero.
constexpr s64 sample_from_fracpos(snd_fracpos_t pos) {
    return pos / SND_FRACPOS_ONE;
}
// The 48.16 position of a frame index; frames beyond 2^47 saturate.
constexpr snd_fracpos_t fracpos_from_sample(s64 frame) {
    constexpr s64 lim = std::numeric_limits<s64>::max() / SND_FRACPOS_ONE;
    if (frame > lim) return lim * SND_FRACPOS_ONE;
    if (frame < -lim) return -lim * SND_FRACPOS_ONE;
    return frame * SND_FRACPOS_ONE;
}

// Milliseconds of a frame count: samples x 1000 / 44100 in unsigned 64-bit, truncated.
constexpr u32 snd_msecs_from_samples(u32 samples) {
    return static_cast<u32>(u64{samples} * 1000u / SND_SAMPLE_RATE);
}
// Frames of a millisecond count: ms x 44100 / 1000 in unsigned 64-bit, truncated; a result
// beyond 32 bits (more than 27 hours) saturates instead of wrapping to a short time.
constexpr u32 snd_samples_from_msecs(u32 ms) {
    const u64 s = u64{ms} * SND_SAMPLE_RATE / 1000u;
    return s > std::numeric_limits<u32>::max() ? std::numeric_limits<u32>::max() : static_cast<u32>(s);
}

// The first frame of a millisecond count, ms x 44100 / 1000 rounded up: the frame whose
// millisecond reading (truncated, above) is ms again. A position the library stores in
// milliseconds and loads back must confirm as the same number, load after load; the truncated
// conversion lands up to a frame early and reads back a millisecond less. Saturates as above.
constexpr u32 snd_samples_at_msecs(u32 ms) {
    const u64 s = (u64{ms} * SND_SAMPLE_RATE + 999u) / 1000u;
    return s > std::numeric_limits<u32>::max() ? std::numeric_limits<u32>::max() : static_cast<u32>(s);
}

// "On the low 32 bits": the engine narrows some 64-bit values to 32 bits before an operation,
// as the unit's 32-bit registers did. These wrap by definition, so they are computed unsigned.
constexpr u32 snd_lo32u(s64 v) {
    return static_cast<u32>(static_cast<u64>(v));
}
constexpr s32 snd_lo32(s64 v) {
    return static_cast<s32>(snd_lo32u(v));
}
constexpr s32 snd_lo32_add(s64 a, s64 b) {
    return static_cast<s32>(snd_lo32u(a) + snd_lo32u(b));
}
constexpr s32 snd_lo32_mul(s64 a, s64 b) {
    return static_cast<s32>(snd_lo32u(a) * snd_lo32u(b));
}
// Magnitude of the low 32 bits taken as signed; 0x80000000 for the most negative value.
constexpr u32 snd_lo32_abs(s64 v) {
    const s32 x = snd_lo32(v);
    return x < 0 ? 0u - static_cast<u32>(x) : static_cast<u32>(x);
}
// Rounded change from `from` to `to` fraction bits (from > to) on the low 32 bits: the
// controller's 24-bit-fraction speed per frame becomes a Q14 rate with (from, to) = (24, 14).
constexpr s32 snd_change_radix_rounded(s64 v, int from, int to) {
    const int shift = from - to;
    if (shift <= 0) return snd_lo32(v);
    if (shift >= 32) return snd_lo32(v) < 0 ? -1 : 0;
    return snd_lo32_add(v, s64{1} << (shift - 1)) >> shift;
}
