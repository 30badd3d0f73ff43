// The swept filter: knob table, LFO, per-block rendering of the current and the outgoing mode,
// and the one-period crossfade between them.
#include "effects/fx_filter.h"

#include "effects/fx_inits.h"
#include "effects/fx_log.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kStartFc = 4242.0f;
constexpr u8 kStartParam = 64;
// PARAM2: 1..61 low-pass, 62..65 flat, 66..126 high-pass, 0 and 127 silence.
constexpr u8 kLastLowPass = 61;
constexpr u8 kFirstHighPass = 66;
constexpr u8 kMaxControl = 127;
constexpr float kKnobSpan = 61.0f;
constexpr float kMinFc = 100.0f;
constexpr float kFcSpan = 9900.0f;
// At 16 beats the LFO stops: its phase returns to 0 this many steps per block.
constexpr float kStopSteps = 16.0f;
constexpr float kLongestPeriod = 16.0f;

const char *modeName(fx_filter_mode mode) {
    switch (mode) {
    case FILTER_MODE_LPF:
        return "LPF";
    case FILTER_MODE_HPF:
        return "HPF";
    default:
        return "FLAT";
    }
}

void freeParts(fx_filter_obj *o) {
    biquad_destroy(o->biquadLPF2);
    biquad_destroy(o->biquadHPF2);
    delete[] o->tmp_buffer;
    delete o;
}

// Enters a filter row of the knob: the section of that kind gets the cut-off and Q, its state
// cleared when the kind differs from the one the last period rendered. A knob resting on a zone
// edge can leave the kind and come back within one period; the section then plays on, since
// no crossfade follows to hide a section that starts again from nothing.
void enterFilter(fx_filter_obj &o, fx_filter_mode mode, float fc, float q, float amplitude) {
    biquad *section = mode == FILTER_MODE_LPF ? o.biquadLPF2 : o.biquadHPF2;
    o.fc = fc;
    o.lfo_amplitude = amplitude;
    biquad_setParam(section, BIQUAD_PARAM_FC, fc);
    biquad_setParam(section, BIQUAD_PARAM_Q, q);
    if (o.prev_mode != mode) biquad_reset(section);
    o.filter_mode = o.filter_mode_keep = mode;
    if (fx_log_verbose()) {
        fx_log("FX filter fc=%7.1f, Q=%.3f, LFO Ampl=%.4f,  mode: %s\n", fc, q, amplitude, modeName(mode));
    }
}

void setPosition(fx_filter_obj &o, u8 v) {
    if (v == 0 || v == kMaxControl) {
        o.filter_mode = o.filter_mode_keep = FILTER_MODE_CUTOFF;
        if (fx_log_verbose()) fx_log("FX filter = cutoff\n");
    } else if (v <= kLastLowPass) {
        const float x = static_cast<float>(v) / kKnobSpan;
        const float q = x < 0.25f ? 2.0f + 2.0f * x : 2.5f - (x - 0.25f) * 0.5f / 0.75f;
        enterFilter(o, FILTER_MODE_LPF, kMinFc + kFcSpan * x * x, q, (1.0f - x) * 0.5f);
    } else if (v < kFirstHighPass) {
        o.filter_mode = o.filter_mode_keep = FILTER_MODE_FLAT;
        if (fx_log_verbose()) {
            fx_log("FX filter fc=%7.1f, Q=%.3f, LFO Ampl=%.4f,  mode: %s\n", o.fc, 0.0f, o.lfo_amplitude,
                   modeName(FILTER_MODE_FLAT));
        }
    } else {
        const float x = static_cast<float>(v - kFirstHighPass) / kKnobSpan;
        const float q = x < 0.75f ? 2.0f + x * 0.5f / 0.75f : 2.5f - 2.0f * (x - 0.75f);
        enterFilter(o, FILTER_MODE_HPF, kMinFc + kFcSpan * x * x, q, x * 0.5f);
    }
}

void fx_filter_set_midi(void *obj, snd_fx_midi midi, u8 value) {
    auto *o = static_cast<fx_filter_obj *>(obj);
    if (o == nullptr) return;
    const u8 v = std::min(value, kMaxControl);
    if (midi == SFX_MIDI_PARAM1) {
        o->frac_beat = fx_filter_frac_beats[fx_frac_beat_index(v)];
        if (fx_log_verbose()) fx_log("FX filter LFO rate (frac_beat): %.3f\n", o->frac_beat);
    } else if (midi == SFX_MIDI_PARAM2) {
        setPosition(*o, v);
    }
    // MIX: the filter has no dry share.
}

// Moves the LFO on by one block of step w radians. The phase stays within -pi..pi whatever the
// step, and a phase that is no longer a number starts again at 0 (else the sweep would hold
// the cut-off at its lowest until a restart).
void advanceLfo(fx_filter_obj &o, float w) {
    if (o.frac_beat < kLongestPeriod) {
        o.lfo_cur += w;
        if (o.lfo_cur > kPi) o.lfo_cur -= kTwoPi;
    } else {
        const float back = kStopSteps * w;
        if (std::fabs(o.lfo_cur) <= back) {
            o.lfo_cur = 0.0f;
        } else {
            o.lfo_cur += o.lfo_cur > 0.0f ? -back : back;
        }
    }
    if (!(o.lfo_cur >= -kPi && o.lfo_cur <= kPi)) {
        o.lfo_cur = std::isfinite(o.lfo_cur) ? std::remainder(o.lfo_cur, kTwoPi) : 0.0f;
    }
}

// Renders one block of a mode from in to dst (offsets already applied); a filter section is
// swept to fcm first when retune is set.
void render(fx_filter_obj &o, fx_filter_mode mode, float fcm, bool retune, const audio24 *in, audio24 *dst) {
    constexpr u32 kValues = 2 * FX_FILTER_BLOCK;
    switch (mode) {
    case FILTER_MODE_LPF:
    case FILTER_MODE_HPF: {
        biquad *section = mode == FILTER_MODE_LPF ? o.biquadLPF2 : o.biquadHPF2;
        if (retune) biquad_setParam(section, BIQUAD_PARAM_FC, fcm);
        biquad_process(section, in, dst);
        break;
    }
    case FILTER_MODE_FLAT:
        if (in != dst) std::copy_n(in, kValues, dst);
        break;
    default:
        std::fill_n(dst, kValues, 0);
        break;
    }
}

// The new mode in out fades in and the outgoing one in work fades out over the period. The
// products are 64-bit: a 32-bit product wraps from samples of 2^24 up.
void crossfade(u32 n, audio24 *out, const audio24 *work) {
    const int h = 31 - __builtin_clz(n);
    const int h2 = h / 2;
    const int h1 = h - h2;
    for (u32 i = 0; i < n; ++i) {
        for (u32 ch = 0; ch < 2; ++ch) {
            const u32 k = 2 * i + ch;
            const s64 in = (static_cast<s64>(out[k] >> h1) * i) >> h2;
            const s64 outgoing = (static_cast<s64>(work[k] >> h1) * (n - i)) >> h2;
            out[k] = orv::sat32(in + outgoing);
        }
    }
}

void fx_filter_process(void *obj, audio24 *in, audio24 *out) {
    auto *o = static_cast<fx_filter_obj *>(obj);
    if (o == nullptr || in == nullptr || out == nullptr) return;
    fx_helper_take_bpm(o->block);
    const float bpm = fx_helper_tempo(o->block->cur_bpm);
    const float w = (kTwoPi * bpm / 60.0f) / o->frac_beat * static_cast<float>(FX_FILTER_BLOCK) /
                    static_cast<float>(o->sample_rate);
    const bool fading = o->filter_mode != o->prev_mode;
    for (u32 b = 0; b < o->frame_size / FX_FILTER_BLOCK; ++b) {
        advanceLfo(*o, w);
        const float fcm = static_cast<float>(static_cast<double>(o->fc) *
                                             (1.0 + static_cast<double>(o->lfo_amplitude) *
                                                        std::sin(static_cast<double>(o->lfo_cur))));
        const u32 offset = 2 * b * FX_FILTER_BLOCK;
        // The outgoing section keeps the tuning it had: fcm belongs to the new knob position,
        // and a section whose state holds the old signal clicks (20 times the input and more)
        // when its cut-off jumps across the knob's centre.
        if (fading) render(*o, o->prev_mode, fcm, false, in + offset, o->tmp_buffer + offset);
        render(*o, o->filter_mode, fcm, true, in + offset, out + offset);
    }
    if (fading) crossfade(o->frame_size, out, o->tmp_buffer);
    o->prev_mode = o->filter_mode;
}

u16 fx_filter_get_rate(void *obj) {
    const auto *o = static_cast<const fx_filter_obj *>(obj);
    return o != nullptr ? fx_helper_rate(o->frac_beat) : 16;
}

// The first period crossfades from the dry input into the filter; the LFO runs on.
void fx_filter_engage(void *obj) {
    auto *o = static_cast<fx_filter_obj *>(obj);
    if (o == nullptr) return;
    biquad_reset(o->biquadLPF2);
    biquad_reset(o->biquadHPF2);
    o->prev_mode = FILTER_MODE_FLAT;
    o->filter_mode = o->filter_mode_keep;
}

// The slot's extra period crossfades from the filter to the dry input.
int fx_filter_disengage(void *obj) {
    auto *o = static_cast<fx_filter_obj *>(obj);
    if (o == nullptr) return 0;
    o->filter_mode_keep = o->filter_mode;
    o->filter_mode = FILTER_MODE_FLAT;
    return 1;
}

void fx_filter_destroy(void *obj) {
    if (obj != nullptr) freeParts(static_cast<fx_filter_obj *>(obj));
}

constexpr fx_block_api kFilterApi = {fx_filter_process, fx_filter_set_midi,  fx_filter_get_rate,
                                     fx_filter_engage,  fx_filter_disengage, fx_filter_destroy};

} // namespace

int fx_filter_init(fx_block *block, u32 frame_size, u32 sample_rate) {
    if (block == nullptr || frame_size == 0 || frame_size % FX_FILTER_BLOCK != 0 || sample_rate == 0) return -1;
    auto *o = new (std::nothrow) fx_filter_obj{};
    if (o == nullptr) return -1;
    o->biquadLPF2 = biquad_new(FX_FILTER_BLOCK, BIQUAD_TOPO_DF1, BIQUAD_TYPE_LPF2, sample_rate);
    o->biquadHPF2 = biquad_new(FX_FILTER_BLOCK, BIQUAD_TOPO_DF1, BIQUAD_TYPE_HPF2, sample_rate);
    o->tmp_buffer = new (std::nothrow) audio24[2u * frame_size];
    if (o->biquadLPF2 == nullptr || o->biquadHPF2 == nullptr || o->tmp_buffer == nullptr) {
        freeParts(o);
        return -1;
    }
    // Written once here, so its pages are resident before the audio thread needs them.
    std::fill_n(o->tmp_buffer, 2u * frame_size, 0);
    o->block = block;
    o->frame_size = frame_size;
    o->sample_rate = sample_rate;
    o->fc = kStartFc;
    o->filter_mode = o->prev_mode = o->filter_mode_keep = FILTER_MODE_FLAT;
    block->api = &kFilterApi;
    block->obj = o;
    block_set_midi(block, SFX_MIDI_MIX, 0);
    block_set_midi(block, SFX_MIDI_PARAM1, kStartParam);
    block_set_midi(block, SFX_MIDI_PARAM2, kStartParam);
    return 0;
}
