// The single filters: controls by mode, and the period that filters, then glides the wet and
// dry gains to their targets.
#include "effects/fx_singlefilter.h"

#include "effects/fx_log.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <new>

namespace {

// Filter block length in frames. Init accepts only periods that are a whole multiple of it, so n /
// 128 filter calls cover every frame.
constexpr u32 kBlock = 128;
constexpr float kStartFc = 4242.0f;
constexpr u8 kStartMix = 127;
constexpr u8 kStartParam = 64;
constexpr u8 kMaxControl = 127;
constexpr float kControlSpan = 127.0f;
constexpr float kMinFc = 20.0f;
// The cut-off runs from 20 Hz up to 20 + 14980 = 15000 Hz along the square of the control. Control
// 64 gives 20 + 14980 x (64/127)^2, about 3824 Hz, so the low range gets most of the travel.
constexpr float kFcSpan = 14980.0f;
constexpr float kOne = static_cast<float>(FX_SINGLEFILTER_ONE);

// Every mode other than HPF and LPF maps to the band-pass. Init has already refused any mode
// outside the three.
biquad_type typeOf(fx_singlefilter_mode mode) {
    switch (mode) {
    case SINGLEFILTER_MODE_HPF:
        return BIQUAD_TYPE_HPF2R;
    case SINGLEFILTER_MODE_LPF:
        return BIQUAD_TYPE_LPF2R;
    default:
        return BIQUAD_TYPE_BPF;
    }
}

void freeParts(fx_singlefilter_obj *o) {
    biquad_destroy(o->filter);
    delete[] o->buffer;
    delete o;
}

void fx_filter_set_midi(void *obj, snd_fx_midi midi, u8 value) {
    auto *o = static_cast<fx_singlefilter_obj *>(obj);
    if (o == nullptr) return;
    const u8 v = std::min(value, kMaxControl);
    const biquad_type type = o->filter->type;
    if (midi == SFX_MIDI_MIX) {
        o->mix = static_cast<float>(v) / kControlSpan;
    } else if (midi == SFX_MIDI_PARAM1) {
        // Band-pass: narrow at 0, wide at 127; the resonant kinds: resonance -2 to 8.
        const float set = type == BIQUAD_TYPE_BPF ? static_cast<float>(kMaxControl - v) * 10.0f / kControlSpan
                                                  : static_cast<float>(v) * 10.0f / kControlSpan - 2.0f;
        // The band-pass sets Q and the others set the resonance gain. Control 64 gives Q = (127 -
        // 64) x 10 / 127 = 4.96, or gain = 64 x 10 / 127 - 2 = 3.04.
        biquad_setParam(o->filter, type == BIQUAD_TYPE_BPF ? BIQUAD_PARAM_Q : BIQUAD_PARAM_GAIN, set);
        if (fx_log_verbose()) fx_log("FX singlefilter resonance or bandwidth: %.3f\n", set);
    } else if (midi == SFX_MIDI_PARAM2) {
        const float x = static_cast<float>(v) / kControlSpan;
        o->fc = kMinFc + kFcSpan * x * x;
        biquad_setParam(o->filter, BIQUAD_PARAM_FC, o->fc);
        // This is only a request. The current period still uses cut, which takes next_cut at its
        // end, so the wet gain starts gliding to 0 in the period after that.
        o->next_cut = (type == BIQUAD_TYPE_HPF2R && v == kMaxControl) || (type == BIQUAD_TYPE_LPF2R && v == 0);
        if (fx_log_verbose()) fx_log("FX singlefilter fc=%7.1f cut=%d\n", o->fc, o->next_cut ? 1 : 0);
    }
}

void fx_filter_process(void *obj, audio24 *in, audio24 *out) {
    auto *o = static_cast<fx_singlefilter_obj *>(obj);
    if (o == nullptr || in == nullptr || out == nullptr) return;
    const u32 n = o->frame_size;
    // The dry input is kept aside before filtering, so the mix below still has it even if in and
    // out point to the same samples.
    std::copy_n(in, 2u * n, o->buffer);
    fx_helper_take_bpm(o->block); // nothing here is timed by it
    for (u32 b = 0; b < n / kBlock; ++b) biquad_process(o->filter, in + 2 * b * kBlock, out + 2 * b * kBlock);

    const s32 wetTarget = o->cut ? 0 : orv::truncSat32(o->mix * kOne);
    const s32 dryTarget = orv::truncSat32((1.0f - o->mix) * kOne);
    // Steps truncate toward zero. With n = 256, going from 0 to a full wet gain of 4194304 steps
    // 16384 per frame and lands exactly; other spans can stop up to n - 1 units short.
    const s32 wetStep = static_cast<s32>((static_cast<s64>(wetTarget) - o->wet_cur) / static_cast<s64>(n));
    const s32 dryStep = static_cast<s32>((static_cast<s64>(dryTarget) - o->dry_cur) / static_cast<s64>(n));
    s64 wet = o->wet_cur;
    s64 dry = o->dry_cur;
    for (u32 i = 0; i < n; ++i) {
        wet += wetStep;
        dry += dryStep;
        for (u32 ch = 0; ch < 2; ++ch) {
            const u32 k = 2 * i + ch;
            // Gains are Q22, so each 64-bit product is shifted right by 22, and the sum is
            // saturated to 32 bits instead of wrapping.
            out[k] = orv::sat32(((out[k] * wet) >> 22) + ((o->buffer[k] * dry) >> 22));
        }
    }
    // The stored gains are the exact targets, not the summed steps, so truncation error does not
    // build up across periods.
    o->wet_cur = wetTarget;
    o->dry_cur = dryTarget;
    o->cut = o->next_cut;
}

u16 fx_filter_get_rate(void *obj) {
    const auto *o = static_cast<const fx_singlefilter_obj *>(obj);
    // frac_beat keeps the 0 of the value-initialised object, since nothing here is tempo-synced.
    return o != nullptr ? fx_helper_rate(o->frac_beat) : 0;
}

// Only the filter state: the gains keep their last values across a switch-off.
void fx_filter_engage(void *obj) {
    auto *o = static_cast<fx_singlefilter_obj *>(obj);
    if (o != nullptr) biquad_reset(o->filter);
}

void fx_filter_destroy(void *obj) {
    if (obj != nullptr) freeParts(static_cast<fx_singlefilter_obj *>(obj));
}

// No disengage: off at once.
constexpr fx_block_api kSingleFilterApi = {fx_filter_process, fx_filter_set_midi, fx_filter_get_rate,
                                           fx_filter_engage,  nullptr,            fx_filter_destroy};

} // namespace

int fx_singlefilter_init(fx_block *block, u32 frame_size, u32 sample_rate, fx_singlefilter_mode mode) {
    if (block == nullptr) return -1;
    // These are cleared before any check, so a failed init leaves the block with no table and no
    // object.
    block->api = nullptr;
    block->obj = nullptr;
    if (mode != SINGLEFILTER_MODE_HPF && mode != SINGLEFILTER_MODE_LPF && mode != SINGLEFILTER_MODE_BPF) return -1;
    if (frame_size == 0 || frame_size % kBlock != 0 || sample_rate == 0) return -1;
    // Value-initialised, so wet_cur, dry_cur, cut and next_cut start at zero.
    auto *o = new (std::nothrow) fx_singlefilter_obj{};
    if (o == nullptr) return -1;
    o->filter = biquad_new(kBlock, BIQUAD_TOPO_DF1, typeOf(mode), sample_rate);
    o->buffer = new (std::nothrow) audio24[2u * frame_size];
    if (o->filter == nullptr || o->buffer == nullptr) {
        freeParts(o);
        return -1;
    }
    // Written once here, so its pages are resident before the audio thread needs them.
    std::fill_n(o->buffer, 2u * frame_size, 0);
    o->block = block;
    o->frame_size = frame_size;
    o->sample_rate = sample_rate;
    // The PARAM2 call below replaces this, setting fc from control 64.
    o->fc = kStartFc;
    // The gains start at 0: the first period this effect runs fades in from silence.
    fx_filter_set_midi(o, SFX_MIDI_MIX, kStartMix);
    fx_filter_set_midi(o, SFX_MIDI_PARAM1, kStartParam);
    fx_filter_set_midi(o, SFX_MIDI_PARAM2, kStartParam);
    // The block gets the table and the object only after every part exists and the controls are
    // set.
    block->api = &kSingleFilterApi;
    block->obj = o;
    return 0;
}
