// The fixed-tempo grid: beat = (ms - first beat) x BPM / 60000, as a grid of one tempo gives it.
#include "effects/fx_fixed_grid.h"

#include <cmath>

namespace {

constexpr double kMsPerMinute = 60000.0;
// What the grid queries answer for no position.
constexpr u32 kNone = static_cast<u32>(-99);

// Every operation here takes ctx as the fx_fixed_grid that fx_fixed_grid_init bound into its own
// view, and reads it through this cast.
const fx_fixed_grid &grid(const void *ctx) {
    return *static_cast<const fx_fixed_grid *>(ctx);
}

// A closed grid, or a tempo that is zero, negative, NaN or infinite, counts as no grid, and the
// conversions then answer NaN or kNone.
bool hasGrid(const void *ctx) {
    const fx_fixed_grid &g = grid(ctx);
    return g.open && std::isfinite(g.bpm) && g.bpm > 0.0f;
}

float fracbeatFromMs(const void *ctx, u32 ms) {
    const fx_fixed_grid &g = grid(ctx);
    // A time before the first beat has no beat, which also keeps the u32 subtraction from
    // wrapping. Example: first beat at 500 ms and 120 BPM, so 2000 ms gives 1500 × 120 / 60000 = 3
    // beats.
    if (!hasGrid(ctx) || ms < g.first_beat_ms) return NAN;
    return static_cast<float>(static_cast<double>(ms - g.first_beat_ms) * g.bpm / kMsPerMinute);
}

u32 msFromFracbeat(const void *ctx, float beat) {
    const fx_fixed_grid &g = grid(ctx);
    if (!hasGrid(ctx) || !std::isfinite(beat) || beat < 0.0f) return kNone;
    // This is the inverse, rounded to whole ms: beat 3 at 120 BPM from 500 ms gives 500 + 3 ×
    // 60000 / 120 = 2000. Any result at or above FX_DECK_NO_POSITION_BIT answers kNone.
    const double ms = std::round(g.first_beat_ms + static_cast<double>(beat) * kMsPerMinute / g.bpm);
    return ms < static_cast<double>(FX_DECK_NO_POSITION_BIT) ? static_cast<u32>(ms) : kNone;
}

u32 position(const void *ctx) {
    return grid(ctx).position;
}

frac_t targetSpeed(const void *ctx) {
    return grid(ctx).target_speed;
}

frac_t pitchSpeed(const void *ctx) {
    return grid(ctx).pitch_speed;
}

constexpr fx_deck_view_ops kOps = {hasGrid, fracbeatFromMs, msFromFracbeat, position, targetSpeed, pitchSpeed};

} // namespace

void fx_fixed_grid_init(fx_fixed_grid *g, float bpm, u32 first_beat_ms) {
    if (g == nullptr) return;
    *g = fx_fixed_grid{bpm, first_beat_ms, true, 0, FRAC_ONE, FRAC_ONE, {&kOps, g}};
}
