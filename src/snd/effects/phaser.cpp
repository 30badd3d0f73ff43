// The phaser: parameters with their change bits, the LFO table, and the period of all-pass
// stages with feedback, mixed with the dry signal under gliding gains.
#include "effects/phaser.h"

#include "effects/fx_log.h"
#include "effects/fx_q27.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Unity in Q27 (2^27); the wet and dry gains and the all-pass coefficient use this scale.
constexpr s64 kOne = FX_Q27_ONE;
// Frames per coefficient and LFO update; phaser_new refuses periods that are not a multiple of it,
// so the block loop covers every frame once.
constexpr s32 kLfoBlock = 8;
constexpr float kStartFeedback = 0.5f;
constexpr float kLowHz = 50.0f;
constexpr float kHighHz = 6000.0f;
constexpr float kMaxModFreq = 20.0f;
constexpr float kTwoPi = 6.28318530717958f;

// Each entry is low + (sin + 1) / 2 x (high - low), both ends as shares of the Nyquist frequency:
// at 48000 Hz, 50 / 24000 = 0.00208 and 6000 / 24000 = 0.25.
void fillLfo(coef_t *table, s32 sampleRate) {
    const float n = static_cast<float>(sampleRate) * 0.5f;
    const float low = kLowHz / n;
    const float high = kHighHz / n;
    for (u32 i = 0; i < PHASER_LFO_SIZE; ++i) {
        const float s = std::sin(static_cast<float>(i) / static_cast<float>(PHASER_LFO_SIZE) * kTwoPi);
        table[i] = fx_q27(low + (s + 1.0f) * 0.5f * (high - low));
    }
}

// Any index other than the first three lands on feedback; phaser_setParam rejects indexes outside
// the enum before calling it.
float *paramSlot(phaser_param_t &p, phaser_param_index index) {
    switch (index) {
    case PHASER_PARAM_MIX:
        return &p.mix;
    case PHASER_PARAM_MOD_FREQ:
        return &p.modFreq;
    case PHASER_PARAM_MOD_DEPTH:
        return &p.modDepth;
    default:
        return &p.feedback;
    }
}

// One block of 8 frames through the four stages; wet samples to wet.
void runBlock(phaser_t &p, const audio24 *in, audio24 *wet, s64 fb) {
    allpass4_t &ap = p.ap4;
    // Stage 0's coefficient serves all four stages, since phaser_process writes the same value to
    // each before every block.
    const s64 a = ap.a[0];
    for (s32 f = 0; f < kLfoBlock; ++f) {
        for (u32 c = 0; c < 2; ++c) {
            // Input plus the channel's last wet output scaled by the feedback gain, saturated to
            // 32 bits.
            s64 x = orv::sat32(static_cast<s64>(in[2 * f + c]) + fx_mulQ27(ap.ym[c], fb));
            for (u32 k = 0; k < 4; ++k) {
                audio24 &z = ap.z[2 * k + c];
                // A first-order all-pass in transposed form: output = state - a x input, then
                // state = input + a x output; the output feeds the next stage.
                const s32 stage = orv::sat32(static_cast<s64>(z) - fx_mulQ27(a, x));
                z = orv::sat32(x + fx_mulQ27(a, stage));
                x = stage;
            }
            wet[2 * f + c] = static_cast<audio24>(x);
            ap.ym[c] = static_cast<audio24>(x);
        }
    }
}

} // namespace

phaser_t *phaser_new(s32 frameSize, s32 sampleRate) {
    if (frameSize <= 0 || frameSize % kLfoBlock != 0 || sampleRate <= 0) return nullptr;
    auto *p = new (std::nothrow) phaser_t{};
    if (p == nullptr) return nullptr;
    p->buffer = new (std::nothrow) audio24[2u * static_cast<u32>(frameSize)];
    if (p->buffer == nullptr) {
        delete p;
        return nullptr;
    }
    // Written once here, so its pages are resident before the audio thread needs them.
    std::fill_n(p->buffer, 2u * static_cast<u32>(frameSize), 0);
    p->frameSize = frameSize;
    p->sampleRate = sampleRate;
    // Setting both copies leaves the change bit clear, so the first period runs at 0.5 feedback.
    p->param.feedback = p->param_.feedback = kStartFeedback;
    p->mix_state = PHASER_STATE_NORMAL;
    fillLfo(p->lfoTable, sampleRate);
    return p;
}

phaser_t *phaser_destroy(phaser_t *phaser) {
    if (phaser != nullptr) {
        delete[] phaser->buffer;
        delete phaser;
    }
    return nullptr;
}

void phaser_reset(phaser_t *phaser) {
    if (phaser != nullptr) phaser->ap4 = allpass4_t{};
}

void phaser_set_state(phaser_t *phaser, phaser_state state) {
    if (phaser == nullptr) return;
    if (state == PHASER_STATE_NORMAL || state == PHASER_STATE_ENGAGE || state == PHASER_STATE_DISENGAGE) {
        phaser->mix_state = state;
    }
}

s32 phaser_setParam(phaser_t *phaser, phaser_param_index index, float value) {
    if (phaser == nullptr) return -1;
    if (index < PHASER_PARAM_MIX || index >= PHASER_PARAM_COUNT) return 0;
    const float hi = index == PHASER_PARAM_MOD_FREQ ? kMaxModFreq : 1.0f;
    float v = value;
    s32 result = 1;
    // The negated test also catches NaN: zero counts as taken as given, a negative value or NaN as
    // limited, and all become 0.
    if (!(v > 0.0f)) {
        result = v == 0.0f ? 1 : -1;
        v = 0.0f;
    } else if (v > hi) {
        v = hi;
        result = -1;
    }
    *paramSlot(phaser->param_, index) = v;
    // The bit stays set until the end of the next phaser_process, even if a later request returns
    // to the value in use.
    if (v != *paramSlot(phaser->param, index)) phaser->changeFlag |= 1u << index;
    if (fx_log_verbose()) {
        if (index == PHASER_PARAM_MOD_FREQ) {
            fx_log("phaser modFreq: %.3f %d\n", phaser->param.modFreq, phaser->changeFlag);
        } else if (index == PHASER_PARAM_MOD_DEPTH) {
            fx_log("phaser modDepth: %.3f\n", phaser->param.modDepth);
        } else if (index == PHASER_PARAM_FEEDBACK) {
            fx_log("phaser feedback: %.3f\n", phaser->param.feedback);
        }
    }
    return result;
}

void phaser_process(phaser_t *phaser, const audio24 *in, audio24 *out) {
    if (phaser == nullptr || in == nullptr || out == nullptr) return;
    phaser_t &p = *phaser;
    const s64 n = p.frameSize;

    s64 wet = fx_q27(p.param.mix);
    s64 dry = kOne - wet;
    s64 step = 0;
    // A requested mix glides across the period: from 0 to 0.5 over 64 frames, 2^26 / 64 = 1048576
    // per frame.
    if ((p.changeFlag & PHASER_CHANGED_MIX) != 0) step = fx_q27(p.param_.mix - p.param.mix) / n;
    // Engage starts fully dry and rises to the requested mix; disengage falls from the current wet
    // gain to 0.
    if (p.mix_state == PHASER_STATE_ENGAGE) {
        wet = 0;
        dry = kOne;
        step = fx_q27(p.param_.mix) / n;
    } else if (p.mix_state == PHASER_STATE_DISENGAGE) {
        step = -wet / n;
    }
    // The fade state is one-shot: the next period runs normally unless it is set again.
    p.mix_state = PHASER_STATE_NORMAL;
    if (fx_log_verbose() && (p.changeFlag & PHASER_CHANGED_MIX) != 0) {
        constexpr double kUnit = FX_Q27_ONE;
        fx_log("wetInc wet dry %.4f %.4f %.4f\n", static_cast<double>(step) / kUnit, static_cast<double>(wet) / kUnit,
               static_cast<double>(dry) / kUnit);
    }

    // lfoStep changes only here, so the LFO stands still until a modulation frequency is
    // requested; a new rate applies at once, without a glide.
    if ((p.changeFlag & PHASER_CHANGED_MOD_FREQ) != 0) {
        // Phase advance per frame, with 2^20 units per LFO cycle: 1 Hz at 48000 Hz gives 21, times
        // 8 is 168 per block, and 6000 blocks advance about 0.96 of a cycle.
        const s32 perBlock = orv::truncSat32(1048576.0f * p.param_.modFreq / static_cast<float>(p.sampleRate));
        p.lfoStep = static_cast<s32>(static_cast<u32>(perBlock) << 3);
        if (fx_log_verbose()) fx_log("phaser lfoStep: %.3f %d\n", p.param_.modFreq, p.lfoStep);
    }

    const s64 blocks = n / kLfoBlock;
    s64 depth = fx_q27(p.param.modDepth);
    s64 depthStep = 0;
    // Depth glides block by block from the value in use toward the request.
    if ((p.changeFlag & PHASER_CHANGED_MOD_DEPTH) != 0) depthStep = fx_q27(p.param_.modDepth - p.param.modDepth) / blocks;
    // Feedback has no glide: a requested value takes effect in the next period.
    const s64 fb = fx_q27(p.param.feedback);

    for (s64 b = 0; b < blocks; ++b) {
        // 2^20 divides 2^32, so the 32-bit wrap of the phase keeps the sweep continuous.
        const s64 l = p.lfoTable[(p.lfoOffset >> 10) & (PHASER_LFO_SIZE - 1)];
        p.lfoOffset += static_cast<u32>(p.lfoStep);
        // Depth 0 gives a = 1; depth 1 at the 48000 Hz table peak of 0.25 gives 0.75.
        const s32 a = orv::sat32(kOne - fx_mulQ27(depth, l));
        for (coef_t &stage : p.ap4.a) stage = a;
        runBlock(p, in + 2 * kLfoBlock * b, p.buffer + 2 * kLfoBlock * b, fb);
        depth += depthStep;
    }

    // Each input value is read before the output at the same index is written, so in and out may
    // share a buffer.
    for (s64 i = 0; i < n; ++i) {
        for (u32 c = 0; c < 2; ++c) {
            const s64 k = 2 * i + c;
            out[k] = orv::sat32(static_cast<s64>(fx_mulQ27(wet, p.buffer[k])) + fx_mulQ27(dry, in[k]));
        }
        wet += step;
        dry -= step;
    }

    // Requests become the values in use and the change bits clear, ending every glide at its
    // target.
    p.param = p.param_;
    p.changeFlag = 0;
}
