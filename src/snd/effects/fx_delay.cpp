// The echo: controls, tempo take-over and the operation table over the delay line core.
#include "effects/fx_delay.h"

#include "effects/fx_dfeffect.h"
#include "effects/fx_inits.h"
#include "effects/fx_log.h"

#include <algorithm>

namespace {

// About 1/sqrt(2). It is used both as the dry blend and as the feed-forward gain before any
// repeats.
constexpr float kWet = 0.7071f;
// The largest regeneration PARAM2 reaches. Negated to -0.9, it stays strictly inside the core's
// -0.999..0.999 feedback range.
constexpr float kMaxRegen = 0.9f;
// Any non-zero factor switches on the core's input attenuation against feedback build-up.
constexpr float kAttenFactor = 0.75f;

// The delay of frac_beat beats at the block's tempo, handed to the core; returns it in seconds.
float applyDelay(fx_delay_obj &o) {
    // For example, frac_beat 1/2 at 128 BPM gives 0.5 x 60 / 128 = 0.234375 s. The core fades and
    // moves only when this differs from its requested delay by more than 0.000005 s.
    const float delay = o.frac_beat * fx_helper_seconds_per_beat(o.block->cur_bpm);
    delayflanger_setParam(o.df, DF_PARAM_DELAY, delay);
    return delay;
}

void fx_delay_process(void *obj, audio24 *in, audio24 *out) {
    auto *o = static_cast<fx_delay_obj *>(obj);
    if (o == nullptr) return;
    // The delay is recomputed only when the slot has flagged a new tempo; otherwise the core's
    // requested delay is left as it is.
    if (fx_helper_take_bpm(o->block)) {
        const float delay = applyDelay(*o);
        if (fx_log_verbose()) {
            fx_log("FX delay BPM change bpm %f delay %f (frac %f)\n", fx_helper_tempo(o->block->cur_bpm), delay,
                   o->frac_beat);
        }
    }
    delayflanger_process(o->df, in, out);
}

void fx_delay_set_midi(void *obj, snd_fx_midi midi, u8 value) {
    auto *o = static_cast<fx_delay_obj *>(obj);
    if (o == nullptr) return;
    const u8 v = std::min(value, fx_df::kMaxControl);
    if (midi == SFX_MIDI_PARAM1) {
        o->frac_beat = fx_decay_frac_beats[fx_frac_beat_index(v)];
        // A pending tempo is taken first so the delay uses the latest one. For example, v 64 gives
        // index (64 x 9) >> 7 = 4, which is 1 beat.
        fx_helper_take_bpm(o->block);
        const float delay = applyDelay(*o);
        if (fx_log_verbose()) {
            fx_log("FX delay delay = %f (%f of %f bpm)\n", delay, o->frac_beat, fx_helper_tempo(o->block->cur_bpm));
        }
    } else if (midi == SFX_MIDI_PARAM2) {
        // For example, v 127 gives regen 0.9 and feed-forward 0.1 x 0.7071 = 0.0707, while v 0
        // gives no feedback and feed-forward 0.7071.
        const float regen = static_cast<float>(v) / 127.0f * kMaxRegen;
        const float feedforward = (1.0f - regen) * kWet;
        // Negated because the core subtracts its feedback term.
        delayflanger_setParam(o->df, DF_PARAM_FEEDBACK, -regen);
        delayflanger_setParam(o->df, DF_PARAM_FEEDFORWARD, feedforward);
        if (fx_log_verbose()) {
            fx_log("FX delay regen = %f (ffwd = %f, FF-BL*FB = %f)\n", regen, feedforward, feedforward + regen * kWet);
        }
    }
    // MIX: the dry level is fixed.
}

// Passed to fx_df::init as the starting targets: blend and feed-forward at kWet, no feedback,
// attenuation factor 0.75.
void startTargets(delayflanger *df) {
    delayflanger_setParam(df, DF_PARAM_BLEND, kWet);
    delayflanger_setParam(df, DF_PARAM_FEEDFORWARD, kWet);
    delayflanger_setParam(df, DF_PARAM_FEEDBACK, 0.0f);
    delayflanger_setParam(df, DF_PARAM_ATTEN_FACTOR, kAttenFactor);
}

// The shared operations under this effect's names.
constexpr auto fx_delay_get_rate = fx_df::getRate<fx_delay_obj>;
constexpr auto fx_delay_engage = fx_df::engage<fx_delay_obj>;
constexpr auto fx_delay_disengage = fx_df::disengage<fx_delay_obj>;
constexpr auto fx_delay_destroy = fx_df::destroy<fx_delay_obj>;

// The order must follow fx_block_api: process, set_midi, get_rate, engage, disengage, destroy.
constexpr fx_block_api kDelayApi = {fx_delay_process, fx_delay_set_midi, fx_delay_get_rate,
                                    fx_delay_engage,  fx_delay_disengage, fx_delay_destroy};

} // namespace

int fx_delay_init(fx_block *block, u32 frame_size, u32 sample_rate, u32 log2maxdelay) {
    return fx_df::init<fx_delay_obj>(block, frame_size, sample_rate, log2maxdelay, kDelayApi, startTargets);
}
