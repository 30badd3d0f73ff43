// A beat grid for the strip drawer's tests: beats every `beat` ms from `first`, a downbeat
// every `per_bar` beats, `count` beats in all; or a grid that answers a fixed position for
// every index, to see that walks over it end.
#pragma once

#include "lcd/overlay/lcd_analysis.h"

#include <cmath>
#include <limits>

struct FakeGrid final : lcd_beat_grid {
    double first = 0;
    double beat = 500;
    u32 count = 0; // 0: no grid
    u32 per_bar = 4;
    bool stuck = false; // every index is at position `first`
    mutable u64 queries = 0;

    float frac(u32 ms, u32 every) const {
        ++queries;
        const u32 n = (count == 0 ? 0 : count - 1) / every;
        const double b = (ms - first) / (beat * every);
        if (count == 0 || ms < first || b >= n) return std::numeric_limits<float>::quiet_NaN();
        return static_cast<float>(b);
    }
    u32 pos(float b, u32 every) const {
        ++queries;
        if (stuck) return static_cast<u32>(first);
        const u32 n = (count == 0 ? 0 : count - 1) / every;
        if (!(b >= 0) || count == 0 || b > static_cast<float>(n)) return static_cast<u32>(-99);
        return static_cast<u32>(first + b * beat * every);
    }
    float fracbeat(u32 ms) const override { return frac(ms, 1); }
    float fracdownbeat(u32 ms) const override { return frac(ms, per_bar); }
    u32 pos_from_fracbeat(float b) const override { return pos(b, 1); }
    u32 pos_from_fracdownbeat(float b) const override { return pos(b, per_bar); }
};
