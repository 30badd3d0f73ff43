// The tape delay: controls, the LFO table, and the period that reads the line (crossfading a
// delay change), adds the echo and feeds the filtered repeats back.
#include "effects/fx_tapedelay.h"

#include "effects/fx_inits.h"
#include "effects/fx_log.h"
#include "effects/fx_q27.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <numbers>

namespace {

constexpr s64 kOne = FX_Q27_ONE;
constexpr double kLfoAmplitude = 0.45;
constexpr u8 kMaxControl = 127;
constexpr float kControlSpan = 127.0f;
constexpr u8 kStartMix = 127;
constexpr u8 kStartParam = 0;
// Lines of 2^8 .. 2^24 frames.
constexpr u32 kMinLog2 = 8;
constexpr u32 kMaxLog2 = 24;
// The settings of creation, fixed for the effect's life.
constexpr float kModDepth = 0.5f;
constexpr float kFeedback = 0.5f;
constexpr float kHiCut = -0.5f;
constexpr float kLoCut = 0.0f;
// Without a tempo the effect times itself at 120 BPM.
constexpr float kNoTempoSecondsPerBeat = 0.5f;

float secondsPerBeat(const fx_block &block) {
    return block.cur_bpm >= 1.0f ? 60.0f / block.cur_bpm : kNoTempoSecondsPerBeat;
}

void setDelay(tapedelay &t) {
    const s32 limit = t.dl->bufSize - t.frameSize;
    const s32 frames = orv::truncSat32(t.frac_beat * secondsPerBeat(*t.block) * static_cast<float>(t.sampleRate));
    t.nextParam.delay = std::clamp(frames, 0, limit);
    t.changeFlag |= TAPEDELAY_CHANGED_DELAY;
    if (fx_log_verbose()) fx_log("FX tapedelay delay = %.5f %d\n", t.frac_beat, t.nextParam.delay);
}

void tapedelay_set_midi(void *obj, snd_fx_midi midi, u8 value) {
    auto *t = static_cast<tapedelay *>(obj);
    if (t == nullptr) return;
    const u8 v = std::min(value, kMaxControl);
    if (midi == SFX_MIDI_MIX) {
        t->nextParam.mix = static_cast<float>(v) / kControlSpan;
        t->changeFlag |= TAPEDELAY_CHANGED_MIX;
    } else if (midi == SFX_MIDI_PARAM1) {
        t->frac_beat = fx_decay_frac_beats[fx_frac_beat_index(v)];
        fx_helper_take_bpm(t->block);
        setDelay(*t);
    } else if (midi == SFX_MIDI_PARAM2) {
        const float frac = fx_decay_frac_beats[fx_frac_beat_index(v)];
        fx_helper_take_bpm(t->block);
        t->nextParam.modFreq = 1.0f / (frac * secondsPerBeat(*t->block));
        t->changeFlag |= TAPEDELAY_CHANGED_MOD_FREQ;
    }
}

// The line frame `back` frames behind the write index plus i, or silence when that slot has not
// been written since the line was emptied. A delay shorter than a period reaches slots this
// period has not written yet: those hold audio one line length old.
const audio24 *readFrame(const delayline_t &dl, s32 delay, u32 i) {
    static constexpr audio24 kSilence[2] = {0, 0};
    const u32 mask = static_cast<u32>(dl.bufSize) - 1u;
    const u32 back = ((static_cast<u32>(delay) - i - 1u) & mask) + 1u; // 1..bufSize frames ago
    if (back > dl.filled) return kSilence;
    return dl.buffer + 2u * ((dl.w - back) & mask);
}

void tapedelay_process(void *obj, audio24 *in, audio24 *out) {
    auto *t = static_cast<tapedelay *>(obj);
    if (t == nullptr || in == nullptr || out == nullptr) return;
    const u32 n = static_cast<u32>(t->frameSize);
    delayline_t &dl = *t->dl;

    s64 wet = fx_q27(t->currParam.mix);
    const s64 fb = fx_q27(t->currParam.feedback);
    const s64 depth = fx_q27(t->currParam.modDepth);
    const s64 hc = fx_q27(t->currParam.hiCut);
    const s64 lc = fx_q27(t->currParam.loCut);
    const s64 kh = (lc + kOne) / 2;
    const s32 d0 = t->currParam.delay;

    if (fx_helper_take_bpm(t->block)) setDelay(*t);

    s64 mixStep = 0;
    s32 d1 = d0;
    if (t->changeFlag != 0) {
        if ((t->changeFlag & TAPEDELAY_CHANGED_MIX) != 0) {
            mixStep = fx_q27(t->nextParam.mix - t->currParam.mix) / static_cast<s64>(n);
        }
        if ((t->changeFlag & TAPEDELAY_CHANGED_DELAY) != 0) d1 = t->nextParam.delay;
        if ((t->changeFlag & TAPEDELAY_CHANGED_MOD_FREQ) != 0) {
            t->lfoStep = orv::truncSat32(t->nextParam.modFreq * 1048576.0f / static_cast<float>(t->sampleRate));
        }
        t->currParam = t->nextParam;
        t->changeFlag = 0;
    }

    audio24 *r = t->buffer;
    audio24 *out2 = t->buffer + 2u * n;
    // A delay change crossfades the two read positions; 64-bit, since line samples of 2^23
    // and more wrap a 32-bit product.
    for (u32 i = 0; i < n; ++i) {
        const audio24 *a = readFrame(dl, d0, i);
        if (d1 == d0) {
            r[2 * i] = a[0];
            r[2 * i + 1] = a[1];
            continue;
        }
        const audio24 *b = readFrame(dl, d1, i);
        for (u32 ch = 0; ch < 2; ++ch) {
            r[2 * i + ch] = static_cast<audio24>((static_cast<s64>(a[ch]) * (n - i) + static_cast<s64>(b[ch]) * i) /
                                                 static_cast<s64>(n));
        }
    }

    // The echo over the unscaled dry input.
    for (u32 i = 0; i < n; ++i) {
        for (u32 ch = 0; ch < 2; ++ch) {
            const u32 k = 2 * i + ch;
            out2[k] = orv::sat32(static_cast<s64>(in[k]) + fx_mulQ27(r[k], wet));
        }
        wet += mixStep;
    }

    // The repeats through the wobbling low-pass (and the high-pass), fed back with the input.
    const coef_t *lfo = tapedelay_lfoTable();
    for (u32 i = 0; i < n; ++i) {
        const s64 l = lfo[(t->lfoOffset >> 10) & (TAPEDELAY_LFO_SIZE - 1)];
        t->lfoOffset += static_cast<u32>(t->lfoStep);
        const s64 c = fx_mulQ27(l, depth) + hc;
        const s64 k = (kOne - c) / 2;
        for (u32 ch = 0; ch < 2; ++ch) {
            const u32 idx = 2 * i + ch;
            const s32 x = fx_mulQ27(r[idx], fb);
            const s32 y = fx_mulQ27(k, static_cast<s64>(fx_mulQ27(c, t->lpf.y[ch])) + x + t->lpf.x[ch]);
            t->lpf.y[ch] = y;
            t->lpf.x[ch] = x;
            s32 fed = y;
            if (lc > 0) {
                fed = fx_mulQ27(kh, static_cast<s64>(fx_mulQ27(lc, t->hpf.y[ch])) + y - t->hpf.x[ch]);
                t->hpf.x[ch] = y;
                t->hpf.y[ch] = fed;
            }
            r[idx] = orv::sat32(static_cast<s64>(in[idx]) + fed);
            out[idx] = out2[idx];
        }
    }

    const u32 mask = static_cast<u32>(dl.bufSize) - 1u;
    for (u32 i = 0; i < n; ++i) {
        audio24 *slot = dl.buffer + 2u * ((dl.w + i) & mask);
        slot[0] = r[2 * i];
        slot[1] = r[2 * i + 1];
    }
    dl.w += n;
    dl.filled = std::min(dl.filled + n, static_cast<u32>(dl.bufSize));
}

u16 tapedelay_get_rate(void *obj) {
    const auto *t = static_cast<const tapedelay *>(obj);
    return t != nullptr ? fx_helper_rate(t->currParam.modFreq) : 16;
}

// Only the filter states: the line, the LFO phase and the parameters stay.
void tapedelay_engage(void *obj) {
    auto *t = static_cast<tapedelay *>(obj);
    if (t == nullptr) return;
    for (iir1_t *f : {&t->lpf, &t->hpf}) {
        f->x[0] = f->x[1] = 0;
        f->y[0] = f->y[1] = 0;
    }
}

// Empties the line: no tail now, and silence from it until one delay has passed after the next
// switch-on. Done by forgetting what was written rather than clearing the line here.
int tapedelay_disengage(void *obj) {
    auto *t = static_cast<tapedelay *>(obj);
    if (t == nullptr) return 0;
    t->dl->w = 0;
    t->dl->filled = 0;
    return 0;
}

void freeParts(tapedelay *t) {
    if (t->dl != nullptr) delete[] t->dl->buffer;
    delete t->dl;
    delete[] t->buffer;
    delete t;
}

void tapedelay_destroy(void *obj) {
    if (obj != nullptr) freeParts(static_cast<tapedelay *>(obj));
}

constexpr fx_block_api kTapeDelayApi = {tapedelay_process, tapedelay_set_midi,  tapedelay_get_rate,
                                        tapedelay_engage,  tapedelay_disengage, tapedelay_destroy};

} // namespace

const coef_t *tapedelay_lfoTable() {
    static const std::array<coef_t, TAPEDELAY_LFO_SIZE> table = [] {
        std::array<coef_t, TAPEDELAY_LFO_SIZE> t{};
        for (u32 i = 0; i < TAPEDELAY_LFO_SIZE; ++i) {
            const double s = std::sin(2.0 * std::numbers::pi * i / TAPEDELAY_LFO_SIZE);
            t[i] = static_cast<coef_t>(orv::truncSat64(s * kLfoAmplitude * static_cast<double>(kOne)));
        }
        return t;
    }();
    return table.data();
}

int fx_tapedelay_init(fx_block *block, u32 frame_size, u32 sample_rate, u32 log2maxdelay) {
    if (block == nullptr) return -1;
    block->api = nullptr;
    block->obj = nullptr;
    if (frame_size == 0 || sample_rate == 0 || log2maxdelay < kMinLog2 || log2maxdelay > kMaxLog2) return -1;
    const u32 len = 1u << log2maxdelay;
    if (frame_size >= len || sample_rate > 0x7FFFFFFFu) return -1;
    // Every period reads the table: it is complete before any tape delay exists.
    tapedelay_lfoTable();
    auto *t = new (std::nothrow) tapedelay{};
    if (t == nullptr) return -1;
    t->dl = new (std::nothrow) delayline_t{};
    if (t->dl != nullptr) t->dl->buffer = new (std::nothrow) audio24[2u * len];
    t->buffer = new (std::nothrow) audio24[4u * frame_size];
    if (t->dl == nullptr || t->dl->buffer == nullptr || t->buffer == nullptr) {
        freeParts(t);
        return -1;
    }
    // Written once here, so every page is resident before the audio thread needs it.
    std::fill_n(t->dl->buffer, 2u * len, 0);
    std::fill_n(t->buffer, 4u * frame_size, 0);
    t->dl->bufSize = static_cast<s32>(len);
    t->block = block;
    t->frameSize = static_cast<s32>(frame_size);
    t->sampleRate = static_cast<s32>(sample_rate);
    block->api = &kTapeDelayApi;
    block->obj = t;
    tapedelay_set_midi(t, SFX_MIDI_MIX, kStartMix);
    tapedelay_set_midi(t, SFX_MIDI_PARAM1, kStartParam);
    tapedelay_set_midi(t, SFX_MIDI_PARAM2, kStartParam);
    t->nextParam.modDepth = kModDepth;
    t->nextParam.feedback = kFeedback;
    t->nextParam.hiCut = kHiCut;
    t->nextParam.loCut = kLoCut;
    t->changeFlag |= TAPEDELAY_CHANGED_OTHER;
    // For the record only; the period works from the parameters.
    t->lpf.a = fx_q27(kHiCut);
    t->lpf.b = static_cast<coef_t>((kOne - t->lpf.a) / 2);
    t->hpf.a = fx_q27(kLoCut);
    t->hpf.b = static_cast<coef_t>((kOne + t->hpf.a) / 2);
    return 0;
}
