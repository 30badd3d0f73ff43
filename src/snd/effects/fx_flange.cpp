// The flanger: controls, tempo take-over and the operation table over the delay line core.
#include "effects/fx_flange.h"

#include "effects/fx_dfeffect.h"
#include "effects/fx_inits.h"
#include "effects/fx_log.h"

#include <algorithm>
#include <cmath>

namespace {

// This is the blend and feed-forward gain the core starts with, and the ceiling of the wet gain
// that PARAM2 sets.
constexpr float kWet = 0.7071f;
// This negative start value holds only until PARAM2 is first set, since PARAM2 always sets a
// feedback between 0 and kMaxFeedback.
constexpr float kInitialFeedback = -0.7071f;
constexpr float kInitialDelay = 0.001f;
// The feed-forward tap sweeps over the whole base delay.
constexpr float kFeedForwardDepth = 1.0f;
constexpr float kMaxFeedback = 0.55f;
constexpr float kMaxFeedbackDepth = 0.75f;

// One sweep cycle per frac_beat beats at the block's tempo, handed to the core; returns Hz.
float applySpeed(fx_flange_obj &o) {
    // For example, a tempo of 120 and frac_beat 4 give 120 / (4 × 60) = 0.5 Hz, one sweep every
    // two seconds.
    const float hz = fx_helper_tempo(o.block->cur_bpm) / (o.frac_beat * 60.0f);
    delayflanger_setParam(o.df, DF_PARAM_MOD_VALUE, hz);
    return hz;
}

void fx_flange_process(void *obj, audio24 *in, audio24 *out) {
    auto *o = static_cast<fx_flange_obj *>(obj);
    if (o == nullptr) return;
    // The speed is handed to the core again only when fx_helper_take_bpm reports true, not on
    // every period.
    if (fx_helper_take_bpm(o->block)) {
        const float hz = applySpeed(*o);
        if (fx_log_verbose()) {
            fx_log("FX flange BPM change bpm %.2f speed %f (frac %.3f)\n", fx_helper_tempo(o->block->cur_bpm), hz,
                   o->frac_beat);
        }
    }
    delayflanger_process(o->df, in, out);
}

void fx_flange_set_midi(void *obj, snd_fx_midi midi, u8 value) {
    auto *o = static_cast<fx_flange_obj *>(obj);
    if (o == nullptr) return;
    const u8 v = std::min(value, fx_df::kMaxControl);
    if (midi == SFX_MIDI_PARAM1) {
        o->frac_beat = fx_flange_frac_beats[fx_frac_beat_index(v)];
        // The tempo is taken first so that the new period is rated against the current tempo
        // rather than a stale one.
        fx_helper_take_bpm(o->block);
        const float hz = applySpeed(*o);
        if (fx_log_verbose()) {
            fx_log("FX flange speed = %.5f Hz (%4.1f of %.2f bpm) bars: %.3f.  \n", hz, o->frac_beat,
                   fx_helper_tempo(o->block->cur_bpm), o->frac_beat * 0.25f);
        }
    } else if (midi == SFX_MIDI_PARAM2) {
        // PARAM2 at 127 gives b = 1: 5 ms delay, feedback 0.55, sweep depth 0.75, and wet
        // min(√0.45 ≈ 0.671, 0.7071) = 0.671. PARAM2 at 0 gives 1 ms, no feedback and wet 0.7071,
        // so the wet gain falls as the feedback rises.
        const float b = static_cast<float>(v) / 127.0f;
        const float delay = (1.0f + 4.0f * b) * 0.001f;
        const float feedback = kMaxFeedback * b;
        const float depth = kMaxFeedbackDepth * b;
        const float wet = std::min(std::sqrt(1.0f - kMaxFeedback * b), kWet);
        delayflanger_setParam(o->df, DF_PARAM_DELAY, delay);
        delayflanger_setParam(o->df, DF_PARAM_MOD_DEPTH_FB, depth);
        delayflanger_setParam(o->df, DF_PARAM_FEEDBACK, feedback);
        delayflanger_setParam(o->df, DF_PARAM_FEEDFORWARD, wet);
        delayflanger_setParam(o->df, DF_PARAM_BLEND, wet);
        if (fx_log_verbose()) {
            fx_log("FX flange depth (delay) = %.3f ms, FB = %.3f LFO depth %.4f, FF,BL=%.3f\n", delay * 1000.0f,
                   feedback, depth, wet);
        }
    }
    // MIX: not used.
}

// init runs this before the initial controls. The PARAM1 and PARAM2 settings then replace the
// speed, delay, feedback, feed-forward and blend, while MOD_DEPTH is set only here.
void startTargets(delayflanger *df) {
    delayflanger_setParam(df, DF_PARAM_BLEND, kWet);
    delayflanger_setParam(df, DF_PARAM_FEEDFORWARD, kWet);
    delayflanger_setParam(df, DF_PARAM_FEEDBACK, kInitialFeedback);
    delayflanger_setParam(df, DF_PARAM_DELAY, kInitialDelay);
    delayflanger_setParam(df, DF_PARAM_MOD_DEPTH, kFeedForwardDepth);
}

// The shared operations under this effect's names.
constexpr auto fx_flange_get_rate = fx_df::getRate<fx_flange_obj>;
constexpr auto fx_flange_engage = fx_df::engage<fx_flange_obj>;
constexpr auto fx_flange_disengage = fx_df::disengage<fx_flange_obj>;
constexpr auto fx_flange_destroy = fx_df::destroy<fx_flange_obj>;

// The entries are positional, so they must stay in the fx_block_api field order that the filter's
// table also follows.
constexpr fx_block_api kFlangeApi = {fx_flange_process, fx_flange_set_midi, fx_flange_get_rate,
                                     fx_flange_engage,  fx_flange_disengage, fx_flange_destroy};

} // namespace

int fx_flange_init(fx_block *block, u32 frame_size, u32 sample_rate, u32 log2maxdelay) {
    return fx_df::init<fx_flange_obj>(block, frame_size, sample_rate, log2maxdelay, kFlangeApi, startTargets);
}
