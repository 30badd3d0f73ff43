// Controller values (0 to 255) as gains, crossfader positions and speeds. Integer throughout:
// divisions truncate toward zero, products are 64-bit.
#include "orvsys/orvfixed.h"
#include "snd_msgs_internal.h"

#include <algorithm>

namespace {

// Normal speed as an s64, so the arithmetic that uses it runs in 64 bits.
constexpr s64 kNormal = FRAC_ONE;

s32 clampTo(s64 v, s32 lower, s32 upper) {
    return static_cast<s32>(std::clamp<s64>(v, lower, upper));
}

} // namespace

// Maps 0..255 onto lo..hi, rounded. The multiplier r + r/256 makes 255 land on hi. Example with lo
// 0 and hi 16384: 255 gives 16384, and 128 gives 8224.
s32 midi_scale_abs(s32 v, s32 lo, s32 hi) {
    const s64 r = s64{hi} - lo;
    return orv::sat32(lo + (v * (r + (r + 128) / 256) + 128) / 256);
}

// Value 128 gives exactly normal speed whatever the bounds; every other value is scaled linearly.
s32 midi_scale_abs_dimple(s32 v, s32 lo, s32 hi) {
    return v == 128 ? FRAC_ONE : midi_scale_abs(v, lo, hi);
}

s32 midi_scale_abs_nonsymetric(s32 v, s32 lo, s32 hi) {
    s64 out;
    if (v == 128) {
        out = kNormal;
    } else if (v > 128) {
        out = kNormal + s64{v - 128} * ((s64{hi} - 0xFFFC0) / 127);
    } else {
        const s64 q = kNormal - lo;
        out = lo + (v * (q + (q + 64) / 128) + 64) / 128;
    }
    return orv::sat32(std::min<s64>(out, hi));
}

// Steps current by rel times incr in 64 bits, then clamps. Example: current 10, rel -3, incr 5,
// lower 0 gives 0.
s32 midi_scale_rel(s32 rel, s32 current, s32 incr, s32 lower, s32 upper) {
    return clampTo(s64{current} + s64{rel} * incr, lower, upper);
}

// Wraps around by one span instead of clamping. Example: range 0..100, current 95, rel 2, incr 5
// gives 105, which wraps to 5.
s32 midi_scale_rel_roll(s32 rel, s32 current, s32 incr, s32 lower, s32 upper) {
    s64 v = s64{current} + s64{rel} * incr;
    const s64 span = s64{upper} - lower;
    if (v > upper) v -= span;
    if (v < lower) v += span;
    return orv::sat32(v);
}

s32 snd_xfade_from_cc(u8 v) {
    return ((s32{v} * 1028 + 128) >> 8) - 512;
}

// 0 gives 0, 128 gives 8224 and 255 gives 16384, which is full gain.
s32 snd_gain_from_cc(u8 v) {
    return (s32{v} * 16448 + 128) >> 8;
}

// Example: 250 gives 1.025 times normal, and -800 gives 0.92 times normal.
frac_t snd_speed_from_percent(int percent) {
    return orv::sat32(kNormal + s64{percent} * kNormal / 10000);
}
