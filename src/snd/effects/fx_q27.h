// Q27 gains (2^27 = 1.0, the format of `coef_t`) as the tape delay and the phaser use them
// inside a period: made from floats with saturation, and applied as 64-bit products shifted
// right by 27 and saturated to 32 bits, so a hot sample or a built-up feedback clips instead of
// wrapping.
#pragma once

#include "orvsys/orvfixed.h"

inline constexpr s64 FX_Q27_ONE = s64{1} << 27;

// v x 2^27, truncated toward zero; saturated, NaN gives 0.
constexpr s32 fx_q27(float v) {
    return orv::truncSat32(v * 134217728.0f);
}

// (a x b) >> 27 of a 64-bit product, saturated to 32 bits.
constexpr s32 fx_mulQ27(s64 a, s64 b) {
    return orv::sat32(orv::mulSat64(a, b) >> 27);
}
