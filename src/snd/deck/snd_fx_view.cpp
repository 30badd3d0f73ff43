// The deck view over an engine deck: grid queries on the held analysis, the controller's
// position and the transport speeds. Runs on the audio thread, which owns all it reads.
#include "snd_fx_view.h"

#include "snd/playback/pb_control.h"
#include "songanalysis/songanalysis.h"

#include <cmath>

namespace {

constexpr u32 kNone = static_cast<u32>(-99);

const snd_deck &deckOf(const void *ctx) {
    return *static_cast<const snd_deck *>(ctx);
}

bool hasGrid(const void *ctx) {
    const songanalysis_struct *sa = deckOf(ctx).rt_analysis;
    return sa != nullptr && sa->isOpened != 0 && (sa->songFeatures & 1u) != 0;
}

float fracbeatFromMs(const void *ctx, u32 ms) {
    return hasGrid(ctx) ? songanalysis_fracbeatFromPos(deckOf(ctx).rt_analysis, ms) : NAN;
}

u32 msFromFracbeat(const void *ctx, float beat) {
    return hasGrid(ctx) ? songanalysis_posFromFracbeat(deckOf(ctx).rt_analysis, beat) : kNone;
}

u32 position(const void *ctx) {
    const pb_controller *pbc = deckOf(ctx).pbc;
    return pbc != nullptr ? pb_controller_get_position(pbc) : 0;
}

frac_t targetSpeed(const void *ctx) {
    return deckOf(ctx).info.target_speed;
}

frac_t pitchSpeed(const void *ctx) {
    return deckOf(ctx).info.pitch_speed;
}

constexpr fx_deck_view_ops kOps = {hasGrid, fracbeatFromMs, msFromFracbeat, position, targetSpeed, pitchSpeed};

} // namespace

void snd_fx_view_bind(snd_deck *deck) {
    if (deck != nullptr) deck->fx_view = fx_deck_view{&kOps, deck};
}
