// The crossfader curves: six constant tables of 513 (near gain, far gain) pairs, pair n at
// distance n from the centre, Q15 (32767 = unity). They are built here at compile time from
// their defining formulas with exact round-half-up: the rational curves in integers, the
// trigonometric ones from sines of rational multiples of pi, each at a point where no value
// lies near a rounding tie except the exact ones (checked below).
#pragma once

#include "orvmath/constexpr_trig.h"
#include "orvsys/orvint.h"

#include <array>

// A gain: Q14 (16384 = unity) for channel gains, Q15 (32767 = unity) for crossfader gains.
using gain_t = s16;

enum snd_mixer_xfade_curve : s32 {
    SND_MIXER_XFADE_CURVE_POWER = 0,
    SND_MIXER_XFADE_CURVE_LINEAR = 1,
    SND_MIXER_XFADE_CURVE_TRANSITION = 2,
    SND_MIXER_XFADE_CURVE_SLOWFADE = 3,
    SND_MIXER_XFADE_CURVE_FASTFADE = 4,
    SND_MIXER_XFADE_CURVE_SINE = 5,
};

inline constexpr s32 SND_MIXER_XFADE_PAIRS = 513;
using snd_mixer_curve_table = std::array<gain_t, 2 * SND_MIXER_XFADE_PAIRS>;

namespace snd_mixer_curve_detail {

inline constexpr s64 kFull = 32767;

// The curve's argument u as a fraction p / q: 1/2 at the centre, (513 + n) / 1025 elsewhere.
struct Fraction {
    s64 p, q;
};
constexpr Fraction curvePoint(s64 n) {
    return n == 0 ? Fraction{1, 2} : Fraction{513 + n, 1025};
}

// Round half up of num / den, for num >= 0 and den > 0, exactly.
constexpr gain_t roundRatio(__int128 num, __int128 den) {
    return static_cast<gain_t>((2 * num + den) / (2 * den));
}

// Round half up of 32767 * x for 0 <= x <= 1.
constexpr gain_t roundScaled(double x) {
    return static_cast<gain_t>(static_cast<s64>(static_cast<double>(kFull) * x + 0.5));
}

constexpr __int128 pow6(s64 v) {
    const __int128 c = static_cast<__int128>(v) * v * v;
    return c * c;
}

// sin(pi/2 u) and cos(pi/2 u).
constexpr double sinQuarter(Fraction u) {
    return orv::constexprSinPi(u.p, 2 * u.q);
}
constexpr double cosQuarter(Fraction u) {
    return orv::constexprCosPi(u.p, 2 * u.q);
}
// sin^2(pi/2 u) = (1 + sin(pi t)) / 2 with t = u - 1/2, so that the centre (t = 0) is exactly
// one half and rounds up, as the formula does.
constexpr double sinSquaredQuarter(Fraction u) {
    return (1.0 + orv::constexprSinPi(2 * u.p - u.q, 2 * u.q)) / 2.0;
}
constexpr double cosSquaredQuarter(Fraction u) {
    return (1.0 - orv::constexprSinPi(2 * u.p - u.q, 2 * u.q)) / 2.0;
}

constexpr gain_t nearGain(snd_mixer_xfade_curve curve, s64 n) {
    const Fraction u = curvePoint(n);
    switch (curve) {
    case SND_MIXER_XFADE_CURVE_POWER:
        return roundScaled(sinQuarter(u));
    case SND_MIXER_XFADE_CURVE_SINE:
        return roundScaled(sinSquaredQuarter(u));
    case SND_MIXER_XFADE_CURVE_SLOWFADE: // 1 - (1 - u)^6
        return roundRatio(kFull * (pow6(u.q) - pow6(u.q - u.p)), pow6(u.q));
    case SND_MIXER_XFADE_CURVE_TRANSITION:
    case SND_MIXER_XFADE_CURVE_FASTFADE:
        return static_cast<gain_t>(kFull);
    default: // linear: u
        return roundRatio(kFull * u.p, u.q);
    }
}

constexpr gain_t farGain(snd_mixer_xfade_curve curve, s64 n) {
    const Fraction u = curvePoint(n);
    switch (curve) {
    case SND_MIXER_XFADE_CURVE_POWER:
        return roundScaled(cosQuarter(u));
    case SND_MIXER_XFADE_CURVE_SINE:
        return roundScaled(cosSquaredQuarter(u));
    case SND_MIXER_XFADE_CURVE_SLOWFADE: // 1 - u^6
        return roundRatio(kFull * (pow6(u.q) - pow6(u.p)), pow6(u.q));
    case SND_MIXER_XFADE_CURVE_TRANSITION: // 1 - n / 512
        return roundRatio(kFull * (512 - n), 512);
    case SND_MIXER_XFADE_CURVE_FASTFADE: { // full to 480, a cubic fall to 495, silent from 496
        if (n <= 480) return static_cast<gain_t>(kFull);
        if (n >= 496) return 0;
        const s64 d = n - 480;
        return roundRatio(kFull * (4096 - d * d * d), 4096);
    }
    default: // linear: 1 - u
        return roundRatio(kFull * (u.q - u.p), u.q);
    }
}

constexpr snd_mixer_curve_table makeTable(snd_mixer_xfade_curve curve) {
    snd_mixer_curve_table t{};
    for (s64 n = 0; n < SND_MIXER_XFADE_PAIRS; ++n) {
        t[2 * n] = nearGain(curve, n);
        t[2 * n + 1] = farGain(curve, n);
    }
    return t;
}

// Every trigonometric value lies either exactly on a tie (the sine curve's centre) or far
// enough from one that the series' few units of rounding cannot move it across.
constexpr bool clearOfTies(double scaled) {
    const double frac = scaled - static_cast<double>(static_cast<s64>(scaled));
    return frac < 0.5 - 1e-7 || frac > 0.5 + 1e-7;
}
constexpr bool trigTablesClearOfTies() {
    for (s64 n = 0; n < SND_MIXER_XFADE_PAIRS; ++n) {
        const Fraction u = curvePoint(n);
        const double values[] = {sinQuarter(u), cosQuarter(u), sinSquaredQuarter(u), cosSquaredQuarter(u)};
        for (int k = 0; k < 4; ++k) {
            if (n == 0 && k >= 2) continue; // exactly 16383.5, rounded up
            if (!clearOfTies(static_cast<double>(kFull) * values[k])) return false;
        }
    }
    return true;
}
static_assert(trigTablesClearOfTies());

} // namespace snd_mixer_curve_detail

inline constexpr snd_mixer_curve_table XCURVETAB_POWER =
    snd_mixer_curve_detail::makeTable(SND_MIXER_XFADE_CURVE_POWER);
inline constexpr snd_mixer_curve_table XCURVETAB_LINEAR =
    snd_mixer_curve_detail::makeTable(SND_MIXER_XFADE_CURVE_LINEAR);
inline constexpr snd_mixer_curve_table XCURVETAB_TRANSITION =
    snd_mixer_curve_detail::makeTable(SND_MIXER_XFADE_CURVE_TRANSITION);
inline constexpr snd_mixer_curve_table XCURVETAB_SLOW =
    snd_mixer_curve_detail::makeTable(SND_MIXER_XFADE_CURVE_SLOWFADE);
inline constexpr snd_mixer_curve_table XCURVETAB_FAST =
    snd_mixer_curve_detail::makeTable(SND_MIXER_XFADE_CURVE_FASTFADE);
inline constexpr snd_mixer_curve_table XCURVETAB_SINE =
    snd_mixer_curve_detail::makeTable(SND_MIXER_XFADE_CURVE_SINE);

// The table of a curve number; any other number gives the linear table.
constexpr const snd_mixer_curve_table &snd_mixer_curve_table_of(s32 curve) {
    switch (curve) {
    case SND_MIXER_XFADE_CURVE_POWER:
        return XCURVETAB_POWER;
    case SND_MIXER_XFADE_CURVE_TRANSITION:
        return XCURVETAB_TRANSITION;
    case SND_MIXER_XFADE_CURVE_SLOWFADE:
        return XCURVETAB_SLOW;
    case SND_MIXER_XFADE_CURVE_FASTFADE:
        return XCURVETAB_FAST;
    case SND_MIXER_XFADE_CURVE_SINE:
        return XCURVETAB_SINE;
    default:
        return XCURVETAB_LINEAR;
    }
}

// The crossfader gains of sides A and B at position x (Q15, -512 x 32768 .. +512 x 32768) of a
// curve table: left of the centre A takes the near gain of pair |x| >> 15 and B the far gain,
// right of it the other way round; at the centre both take value 0.
constexpr void snd_mixer_xfade_gains_at(const gain_t *curve, s32 x, gain_t gains[2]) {
    if (x == 0) {
        gains[0] = gains[1] = curve[0];
        return;
    }
    const s32 n = (x < 0 ? -x : x) >> 15;
    const gain_t nearGain = curve[2 * n];
    const gain_t farGain = curve[2 * n + 1];
    gains[0] = x < 0 ? nearGain : farGain;
    gains[1] = x < 0 ? farGain : nearGain;
}

// The telling rows.
static_assert(XCURVETAB_POWER[0] == 23170 && XCURVETAB_POWER[1] == 23170);
static_assert(XCURVETAB_POWER[512] == 30278 && XCURVETAB_POWER[513] == 12528);
static_assert(XCURVETAB_POWER[1022] == 32767 && XCURVETAB_POWER[1023] == 50);
static_assert(XCURVETAB_POWER[1024] == 32767 && XCURVETAB_POWER[1025] == 0);
static_assert(XCURVETAB_LINEAR[0] == 16384 && XCURVETAB_LINEAR[1] == 16384);
static_assert(XCURVETAB_LINEAR[2] == 16431 && XCURVETAB_LINEAR[3] == 16336);
static_assert(XCURVETAB_LINEAR[512] == 24583 && XCURVETAB_LINEAR[513] == 8184);
static_assert(XCURVETAB_SINE[0] == 16384 && XCURVETAB_SINE[1] == 16384);
static_assert(XCURVETAB_SINE[512] == 27977 && XCURVETAB_SINE[513] == 4790);
static_assert(XCURVETAB_SINE[1022] == 32767 && XCURVETAB_SINE[1023] == 0);
static_assert(XCURVETAB_SLOW[0] == 32255 && XCURVETAB_SLOW[1] == 32255);
static_assert(XCURVETAB_SLOW[512] == 32759 && XCURVETAB_SLOW[513] == 26924);
static_assert(XCURVETAB_SLOW[800] == 32767 && XCURVETAB_SLOW[801] == 16402);
static_assert(XCURVETAB_SLOW[1022] == 32767 && XCURVETAB_SLOW[1023] == 191);
static_assert(XCURVETAB_TRANSITION[0] == 32767 && XCURVETAB_TRANSITION[513] == 16384);
static_assert(XCURVETAB_FAST[963] == 32759 && XCURVETAB_FAST[981] == 24767);
static_assert(XCURVETAB_FAST[991] == 5768 && XCURVETAB_FAST[993] == 0);
