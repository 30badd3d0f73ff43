// The slice effects: init sequence, control mapping, engagement and fade over the slicer core.
#include "effects/fx_slice.h"

#include "effects/fx_inits.h"
#include "effects/fx_log.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr u8 kMaxControl = 127;
constexpr u16 kInitialSlices = 1;
constexpr float kInitialFracBeat = 1.0f;
constexpr u8 kInitialControl = 64;
// Deck positions count frames at 44100 per second, and the deferral converts them to and from
// milliseconds at this rate.
constexpr s64 kSongRate = 44100;
// Pitch-speed scale: a pitch of 1048576 turns a distance into the same number of output frames,
// and half that pitch doubles it.
constexpr double kFracOne = 1048576.0;
constexpr double kLatestDeferral = 2147483648.0;
// Cycles between refreshes of the rebuffer form.
constexpr float kRebufferCycles = 2.0f;
constexpr float kAllKinds = 65535.0f;

// The chaos each kind needs; DOUBLE, HALF and MULTI keep 128 and are never chosen.
constexpr struct {
    slicer_effect kind;
    u8 chaos;
} kChaosMin[] = {{SLICER_REPEAT2, 16}, {SLICER_REPEAT4, 32}, {SLICER_REVERSE, 64},
                 {SLICER_BOUNCE, 96},  {SLICER_TAPESTOP, 112}};

// Slices per span from the chaos control: 0 and 1 give 1, 2 to 15 give 2, 16 to 63 give 4, and 64
// and up give 8.
u16 slicesForChaos(u8 v) {
    if (v <= 1) return 1;
    if (v <= 15) return 2;
    if (v <= 63) return 4;
    return 8;
}

void fx_slice_process(void *obj, audio24 *in, audio24 *out) {
    auto *o = static_cast<fx_slice_obj *>(obj);
    if (o != nullptr) slicer_process(o->slicer, in, out);
}

void fx_slice_set_midi(void *obj, snd_fx_midi midi, u8 value) {
    auto *o = static_cast<fx_slice_obj *>(obj);
    if (o == nullptr) return;
    const u8 v = std::min(value, kMaxControl);
    if (midi == SFX_MIDI_PARAM1) {
        o->frac_beat = fx_slice_frac_beats[fx_frac_beat_index(v)];
        slicer_setParam(o->slicer, SLICER_PARAM_FRAC_BEAT, o->frac_beat);
        // Both controls recompute the duration as frac_beat x num_slices, so it follows whichever
        // of them changes.
        slicer_setParam(o->slicer, SLICER_PARAM_DURATION, o->frac_beat * static_cast<float>(o->num_slices));
        if (fx_log_verbose()) {
            fx_log("FX slice frac_beat = %f,  #slices: %d (%d)\n", o->frac_beat, o->num_slices,
                   o->slicer->numSlices);
        }
    } else if (midi == SFX_MIDI_PARAM2) {
        slicer_setParam(o->slicer, SLICER_PARAM_CHAOS, v);
        // num_slices is updated before the duration below uses it. Chaos 64 gives prob = 64 / 127
        // = 0.504 and 8 slices.
        o->num_slices = slicesForChaos(v);
        const float prob = static_cast<float>(v) / 127.0f;
        slicer_setParam(o->slicer, SLICER_PARAM_PROB, prob);
        slicer_setParam(o->slicer, SLICER_PARAM_DURATION, static_cast<float>(o->num_slices) * o->frac_beat);
        if (fx_log_verbose()) {
            fx_log("FX slice chaos=%d, prob=%.2f, #slices %d (%d)\n", v, prob, o->num_slices, o->slicer->numSlices);
        }
    }
    // MIX: the slice effects have no mix control.
}

u16 fx_slice_get_rate(void *obj) {
    const auto *o = static_cast<const fx_slice_obj *>(obj);
    return o != nullptr ? fx_helper_rate(o->frac_beat) : 16;
}

void fx_slice_engage(void *obj) {
    auto *o = static_cast<fx_slice_obj *>(obj);
    if (o == nullptr) return;
    fx_helper_take_bpm(o->block);
    // The tempo is read only here: tempo changes during an engagement keep the slices.
    const float bpm = o->block->cur_bpm;
    slicer_setParam(o->slicer, SLICER_PARAM_BEAT, fx_helper_seconds_per_beat(bpm));
    const s32 defer = fx_slice_deferral(o->deck);
    if (fx_log_verbose()) {
        fx_log("FX slice engaged at %f bpm, numSlices = %d, defer=%d\n", fx_helper_tempo(bpm),
               o->slicer->numSlices, defer);
    }
    slicer_reset(o->slicer);
    // The deferral is applied to the freshly reset slicer, so recording waits for the deck's next
    // whole beat.
    slicer_defer(o->slicer, defer);
}

// One more period, in which the output crossfades to the dry input.
int fx_slice_disengage(void *obj) {
    auto *o = static_cast<fx_slice_obj *>(obj);
    if (o == nullptr) return 0;
    slicer_fade(o->slicer);
    // Returning 1 asks the slot for the extra period that slicer_fade crossfades over; a null
    // object asks for none.
    return 1;
}

void fx_slice_destroy(void *obj) {
    auto *o = static_cast<fx_slice_obj *>(obj);
    if (o == nullptr) return;
    slicer_destroy(o->slicer);
    delete o;
}

constexpr fx_block_api block_api_slice = {fx_slice_process, fx_slice_set_midi,  fx_slice_get_rate,
                                          fx_slice_engage,  fx_slice_disengage, fx_slice_destroy};

} // namespace

s32 fx_slice_deferral(const fx_deck_view *deck) {
    if (deck == nullptr || deck->ops == nullptr) return 0;
    const fx_deck_view_ops &ops = *deck->ops;
    if (!ops.has_grid(deck->ctx)) return 0;
    const u32 pos = ops.position(deck->ctx);
    // Below the song start the position wraps; no song is long enough to reach the top bit.
    if ((pos & FX_DECK_NO_POSITION_BIT) != 0) return 0;
    // Example: pos 88200 gives 2000 ms. If that is beat 3.4, the target is beat 4; if beat 4 is at
    // 2400 ms, that is frame 105840, a distance of 17640 frames.
    const u32 ms = static_cast<u32>(static_cast<u64>(pos) * 1000u / kSongRate);
    float beat = ops.fracbeat_from_ms(deck->ctx, ms);
    // ceil moves to the next whole beat, a beat value that is already whole stays as it is, and
    // NaN falls back to beat 0.
    beat = std::isnan(beat) ? 0.0f : std::ceil(beat);
    const u32 target = ops.ms_from_fracbeat(deck->ctx, beat);
    if ((target & FX_DECK_NO_POSITION_BIT) != 0) return 0;
    if (ops.target_speed(deck->ctx) == 0) return 0;
    // A speed of 0 or below never reaches the beat.
    const frac_t pitch = ops.pitch_speed(deck->ctx);
    if (pitch <= 0) return 0;
    // The difference is taken in 64 bits and then cast to u32, so a target behind pos wraps to a
    // large distance.
    const u32 distance = static_cast<u32>(static_cast<s64>(target) * kSongRate / 1000 - pos);
    // With pitch 1048576 the 17640 frames stay 17640; with 524288 they become 35280.
    const double frames = static_cast<double>(distance) * kFracOne / static_cast<double>(pitch);
    // More than 2^31 frames gives 0, and exactly 2^31 is clamped to the s32 maximum.
    return frames > kLatestDeferral ? 0 : static_cast<s32>(std::min(frames, 2147483647.0));
}

int fx_slice_init(fx_block *block, u32 frame_size, u32 sample_rate, u32 log2maxbuffer, void *deck, bool rebuffer) {
    // Frame size and sample rate must fit an s32 for slicer_new.
    if (block == nullptr || frame_size > 0x7FFFFFFFu || sample_rate > 0x7FFFFFFFu) return -1;
    auto *o = new (std::nothrow) fx_slice_obj{};
    if (o == nullptr) return -1;
    o->slicer = slicer_new(static_cast<s32>(frame_size), static_cast<s32>(sample_rate), log2maxbuffer);
    if (o->slicer == nullptr) {
        delete o;
        return -1;
    }
    // deck arrives untyped and may be null, in which case every deferral is 0.
    o->deck = static_cast<const fx_deck_view *>(deck);
    o->frac_beat = kInitialFracBeat;
    o->num_slices = kInitialSlices;
    o->block = block;
    block->api = &block_api_slice;
    block->obj = o;
    struct slicer *s = o->slicer;
    // BEAT holds seconds per beat, which engage later sets from the tempo. Until the first
    // engagement, 0.5 stands for 120 BPM.
    slicer_setParam(s, SLICER_PARAM_BEAT, 0.5f);
    slicer_setParam(s, SLICER_PARAM_FRAC_BEAT, kInitialFracBeat);
    slicer_setParam(s, SLICER_PARAM_CHAOS, 0.0f);
    slicer_setParam(s, SLICER_PARAM_FXMAP, kAllKinds);
    slicer_setParam(s, SLICER_PARAM_PROB, 0.0f);
    // The rebuffer form refreshes every 2 cycles; the plain form passes 0.
    slicer_setParam(s, SLICER_PARAM_REBUFFER, rebuffer ? kRebufferCycles : 0.0f);
    for (const auto &c : kChaosMin) slicer_set_fx_chaos_min(s, c.kind, c.chaos);
    // The controls go through the block's table, which is why api and obj are set above. MIX
    // itself does nothing here.
    block_set_midi(block, SFX_MIDI_MIX, 0);
    // PARAM1 runs while num_slices is still 1. PARAM2 with control 64 then sets 8 slices and a
    // duration of 8 x frac_beat.
    block_set_midi(block, SFX_MIDI_PARAM1, kInitialControl);
    block_set_midi(block, SFX_MIDI_PARAM2, kInitialControl);
    return 0;
}
