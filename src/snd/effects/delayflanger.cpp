// The delay line core: parameters, and the period that glides the gains, sweeps the taps and
// runs the comb filter frame by frame.
#include "effects/delayflanger.h"

#include "orvmath/orvmath.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kQ15 = 32768.0f;
constexpr s32 kQ15One = 32768;
// A target moves at most this far per period (about 0.2).
constexpr s32 kMaxGlide = 6553;
constexpr float kSameDelay = 0.000005f;
constexpr float kFeedbackLimit = 0.999f;
constexpr s32 kMinDelay = 8;
// Frames cleared ahead of the write position, so the line needs no bulk clear.
constexpr s32 kClearAhead = 7;
// The LFO phase in radians x 2^25, as the per-frame loop wraps it.
constexpr s32 kPhasePi = 105414360;
constexpr s32 kPhaseTwoPi = 210828720;
// The energy estimate's rate and its range: outside it the estimate has diverged (delays far
// below a period with little feedback) and only the attenuation's limit matters.
constexpr float kEnergyRate = 1.1f;
constexpr float kEnergyMin = 1.0f;
constexpr float kEnergyMax = 1000.0f;
// Larger periods would let the validity count pass the 32-bit range.
constexpr u32 kMaxFrameSize = 1u << 16;

using Gains = std::array<s32, PROCPARAM_COUNT>;

s32 toQ15(float gain) {
    return orv::truncSat32(gain * kQ15);
}

s64 lineSpan(const delayflanger &df) {
    return static_cast<s64>(df.len) << 8;
}

// The line frame a position in 1/256 frame reads or writes (positions below 0 wrap too).
audio24 *frameAt(const delayflanger &df, s64 position) {
    const u64 frame = static_cast<u64>(position >> 8) & (df.len - 1u);
    return df.delayline + 2u * frame;
}

// The current delay in whole frames.
s32 currentDelay(const delayflanger &df) {
    const u32 mask = df.len - 1u;
    s32 d = static_cast<s32>(static_cast<u64>(df.absWrite >> 8) & mask) -
            static_cast<s32>(static_cast<u64>(df.absRead >> 8) & mask);
    if (d < 0) d += static_cast<s32>(df.len);
    return d;
}

// A sweep depth in frames x 32768, kept within the delay and so that the deepest read stays
// clear of the slots being cleared ahead of the write position.
s64 sweepDepth(float depth, s32 delay, u32 len) {
    const s64 limit = static_cast<s64>(delay) * kQ15One;
    s64 d = std::min(orv::truncSat64(static_cast<double>(depth * static_cast<float>(delay) * kQ15)), limit);
    const s64 room = static_cast<s64>(len) - kMinDelay - delay;
    if (d > room * kQ15One) d = room * kQ15One;
    return std::max<s64>(d, 0);
}

void updateEnergy(delayflanger &df, s32 delay) {
    if (delay > 0) {
        const float rate = kEnergyRate * static_cast<float>(df.frameSize) / static_cast<float>(delay);
        df.energy += rate * (1.0f + df.energy * std::fabs(df.procparam[FEEDBACK]) - df.energy);
    }
    if (!std::isfinite(df.energy)) {
        df.energy = kEnergyMin;
    } else {
        df.energy = std::clamp(df.energy, kEnergyMin, kEnergyMax);
    }
}

// Moves the LFO phase on by one period; returns the phase the period starts at and the step
// per frame, both in radians x 2^25.
void advanceLfo(delayflanger &df, s32 &phase, s32 &step) {
    const float perFrame = kTwoPi * df.mod_value / static_cast<float>(df.sampleRate);
    phase = orv::truncSat32(df.mod_count * 1024.0f * kQ15);
    step = orv::truncSat32(perFrame * 1024.0f * kQ15);
    df.mod_count += static_cast<float>(df.frameSize) * perFrame;
    if (df.mod_count > kPi) df.mod_count += std::trunc(0.5f + df.mod_count / kTwoPi) * -kTwoPi;
    if (!std::isfinite(df.mod_count)) df.mod_count = 0.0f;
}

void moveReadPosition(delayflanger &df) {
    s32 frames = orv::truncSat32(static_cast<float>(df.sampleRate) * df.new_delay);
    if (frames < 0) return; // no meaningful delay: the read position stays
    frames = std::min(frames, static_cast<s32>(df.len) - kMinDelay);
    if (frames < kMinDelay) frames = kMinDelay;
    s64 read = df.absWrite - static_cast<s64>(frames) * 256;
    if (read < 0) read += lineSpan(df);
    df.change_absRead = static_cast<s32>(read - df.absRead);
}

bool inRange(float v, float lo, float hi) {
    return v >= lo && v <= hi;
}

void setDepth(delayflanger &df, float &depth, float value) {
    if (!(value >= 0.0f)) return;
    const float d = std::min(value, 1.0f);
    if (d != depth) df.changed_delay = 2;
    depth = d;
}

} // namespace

delayflanger *delayflanger_new(u32 frameSize, u32 sampleRate, u32 log2maxdelay) {
    if (frameSize == 0 || frameSize > kMaxFrameSize || sampleRate == 0) return nullptr;
    if (log2maxdelay < DELAYFLANGER_MIN_LOG2LEN || log2maxdelay > DELAYFLANGER_MAX_LOG2LEN) return nullptr;
    auto *df = new (std::nothrow) delayflanger{};
    if (df == nullptr) return nullptr;
    const u32 len = 1u << log2maxdelay;
    df->delayline = new (std::nothrow) audio24[2u * len];
    if (df->delayline == nullptr) {
        delete df;
        return nullptr;
    }
    // Written here, once: every page of the line is resident before the audio thread reads it,
    // and a slot never written since reads as silence.
    std::fill_n(df->delayline, 2u * len, 0);
    df->frameSize = frameSize;
    df->sampleRate = sampleRate;
    df->log2len = log2maxdelay;
    df->len = len;
    df->absWrite = static_cast<s64>(len / 2) * 256;
    df->absRead = df->absWrite - 256;
    df->procparam[BLEND] = df->target_procparam[BLEND] = 1.0f;
    df->procparam[ATTENUATION] = df->target_procparam[ATTENUATION] = 1.0f;
    df->energy = 1.0f;
    df->frame_bits = 31 - __builtin_clz(frameSize);
    return df;
}

void delayflanger_destroy(delayflanger *df) {
    if (df == nullptr) return;
    delete[] df->delayline;
    delete df;
}

void delayflanger_reset(delayflanger *df) {
    if (df != nullptr) df->do_reset = 1;
}

void delayflanger_fade(delayflanger *df) {
    if (df != nullptr) df->changed_delay = 2;
}

void delayflanger_setParam(delayflanger *df, delayflanger_param param, float value) {
    if (df == nullptr) return;
    switch (param) {
    case DF_PARAM_DELAY:
        if (std::fabs(value - df->new_delay) > kSameDelay) {
            df->new_delay = value;
            df->changed_delay = 2;
        }
        break;
    case DF_PARAM_MOD_DEPTH:
        setDepth(*df, df->mod_depth, value);
        break;
    case DF_PARAM_MOD_DEPTH_FB:
        setDepth(*df, df->mod_depth_fb, value);
        break;
    case DF_PARAM_MOD_VALUE:
        // Above half the sample rate the per-frame phase step would pass 2 pi.
        if (value >= 0.0f) df->mod_value = std::min(value, static_cast<float>(df->sampleRate) / 2.0f);
        break;
    case DF_PARAM_BLEND:
        if (inRange(value, 0.0f, 1.0f)) df->target_procparam[BLEND] = value;
        break;
    case DF_PARAM_FEEDFORWARD:
        if (inRange(value, -1.0f, 1.0f)) df->target_procparam[FEEDFORWARD] = value;
        break;
    case DF_PARAM_FEEDBACK:
        if (value > -kFeedbackLimit && value < kFeedbackLimit) df->target_procparam[FEEDBACK] = value;
        break;
    case DF_PARAM_ATTEN_FACTOR:
        if (inRange(value, 0.0f, 1.0f)) df->atten_factor = value;
        break;
    default:
        break;
    }
}

void delayflanger_process(delayflanger *df, const audio24 *in, audio24 *out) {
    if (df == nullptr || in == nullptr || out == nullptr) return;
    const u32 n = df->frameSize;
    const s64 span = lineSpan(*df);

    if (df->do_reset != 0) {
        df->do_reset = 0;
        df->numValid = 0;
        df->procparam[BLEND] = 1.0f;
        df->procparam[ATTENUATION] = 1.0f;
    }
    if (df->change_absRead != 0) {
        df->absRead += df->change_absRead;
        df->change_absRead = 0;
        if (df->absRead < 0) {
            df->absRead += span;
        } else if (df->absRead >= span) {
            df->absRead -= span;
        }
    }

    Gains start{}, delta{};
    for (s32 k = 0; k < PROCPARAM_COUNT; ++k) {
        start[k] = toQ15(df->procparam[k]);
        delta[k] = std::clamp(toQ15(df->target_procparam[k]) - start[k], -kMaxGlide, kMaxGlide);
    }
    if (df->changed_delay != 0) {
        delta[FEEDFORWARD] = -start[FEEDFORWARD];
        delta[FEEDBACK] = -start[FEEDBACK];
        delta[BLEND] = kQ15One - start[BLEND];
    }

    const s32 delay = currentDelay(*df);
    if (df->numValid >= static_cast<s32>(df->len)) {
        df->numValid = static_cast<s32>(df->len);
    } else {
        // Both taps must read audio written since the reset: wait for the deeper sweep.
        const float depth = std::max(df->mod_depth, df->mod_depth_fb);
        const s32 needed = orv::truncSat32(static_cast<float>(delay) + depth * static_cast<float>(delay));
        if (df->numValid < needed) {
            start[BLEND] = kQ15One;
            start[FEEDFORWARD] = start[FEEDBACK] = 0;
            delta[BLEND] = delta[FEEDFORWARD] = delta[FEEDBACK] = 0;
        }
    }

    if (df->atten_factor > 0.0f) {
        updateEnergy(*df, delay);
        const float target = df->energy > 1.0f ? 1.0f / (1.0f + (df->energy - 1.0f) * df->atten_factor) : 1.0f;
        df->target_procparam[ATTENUATION] = target;
        delta[ATTENUATION] = toQ15(target) - start[ATTENUATION];
    } else {
        start[ATTENUATION] = kQ15One;
        delta[ATTENUATION] = 0;
    }
    const bool glide = std::any_of(delta.begin(), delta.end(), [](s32 d) { return d != 0; });

    s32 phase = 0, step = 0;
    advanceLfo(*df, phase, step);
    const s64 ffDepth = sweepDepth(df->mod_depth, delay, df->len);
    const s64 fbDepth = sweepDepth(df->mod_depth_fb, delay, df->len);
    const bool swept = df->mod_depth != 0.0f;
    // With the LFO stopped (the echo) the line takes the attenuated input.
    const bool attenuatedWrite = df->mod_value == 0.0f;

    Gains gain = start;
    for (u32 i = 0; i < n; ++i) {
        s64 ffPos = df->absRead, fbPos = df->absRead;
        if (swept) {
            if (phase > kPhasePi) phase -= kPhaseTwoPi;
            const s64 s = orvmath_fix_sinTo2Pi(phase >> 10);
            phase += step;
            ffPos += (s * ffDepth) >> 22;
            fbPos += (s * fbDepth) >> 22;
        }
        const audio24 *g = frameAt(*df, ffPos);
        const audio24 *f = frameAt(*df, fbPos);
        audio24 *w = frameAt(*df, df->absWrite);
        for (u32 ch = 0; ch < 2; ++ch) {
            const s64 x = in[2u * i + ch];
            const s64 fed = (static_cast<s64>(gain[FEEDBACK]) * f[ch]) >> 15;
            const s64 xh = x - fed;
            const s64 y = ((static_cast<s64>(gain[BLEND]) * xh) >> 15) +
                          ((static_cast<s64>(gain[FEEDFORWARD]) * g[ch]) >> 15);
            const s64 line = attenuatedWrite ? ((static_cast<s64>(gain[ATTENUATION]) * x) >> 15) - fed : xh;
            w[ch] = orv::sat32(line);
            out[2u * i + ch] = orv::sat32(y);
        }
        audio24 *ahead = frameAt(*df, df->absWrite + kClearAhead * 256);
        ahead[0] = ahead[1] = 0;
        if (glide && (i & 7u) == 7u) {
            for (s32 k = 0; k < PROCPARAM_COUNT; ++k) {
                if (delta[k] != 0) gain[k] = start[k] + static_cast<s32>((static_cast<s64>(delta[k]) * i) >> df->frame_bits);
            }
        }
        df->absRead += 256;
        df->absWrite += 256;
    }
    df->absWrite &= span - 1;
    df->absRead &= span - 1;
    df->numValid += static_cast<s32>(n);

    if (df->changed_delay != 0) moveReadPosition(*df);
    df->changed_delay = 0;

    if (glide) {
        for (s32 k = 0; k < PROCPARAM_COUNT; ++k) df->procparam[k] = static_cast<float>(start[k] + delta[k]) / kQ15;
    }
}
