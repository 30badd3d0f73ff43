// The deck equalizer: construction, requests, the band-to-section mapping and the period with
// its change crossfade and priming.
#include "equalizer/snd_equalizer.h"

#include "orvsys/orvfixed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr u32 kBlockFrames = 16;
constexpr u32 kBlockValues = 2 * kBlockFrames;
constexpr s32 kBufferBlocks = SND_EQ_BUFFER_FRAMES / kBlockFrames;
constexpr u32 kBufferValues = 2 * SND_EQ_BUFFER_FRAMES;
constexpr int kAllBands = 7;

// No outer band stands more than 25 dB above the reference, nor more than 40 dB below it; a
// band within 1 dB of the reference runs no section.
constexpr float kMaxAboveReference = 25.0f;
constexpr float kMaxBelowReference = 40.0f;
constexpr float kPassWithin = 1.0f;
// Above this a band's own shelf would boost more than it can: the band becomes the broadband
// gain and the opposite shelf cuts the rest.
constexpr float kMaxShelfBoost = 12.0f;

// Q of a shelf for a band standing x dB from the reference: wider for deep cuts.
float shelfQ(float x) {
    if (x >= -20.0f) return 1.3333333f;
    if (x >= -40.0f) return 1.3333333f + (20.0f + x) * 0.29333341f / 20.0f;
    return 1.04f;
}

void setShelf(biquad *b, float gain, float fc, float q) {
    biquad_setParam(b, BIQUAD_PARAM_GAIN, gain);
    biquad_setParam(b, BIQUAD_PARAM_FC, fc);
    biquad_setParam(b, BIQUAD_PARAM_Q, q);
}

// One pass of the broadband gain: x * 8 * midHalfGain >> 16, the gain unsigned and the
// product 64-bit (a boost above 18 dB needs the 16th bit), saturated to 32 bits.
void applyHalfGain(u16 halfGain, const audio24 *in, audio24 *out) {
    for (u32 i = 0; i < kBlockValues; ++i) out[i] = orv::sat32((s64{in[i]} * 8 * halfGain) >> 16);
}

biquad *sectionOf(const snd_equalizer &eq, snd_eq_mode mode, biquad *lsf, biquad *hsf) {
    switch (mode) {
    case SND_EQ_MODE_LSF:
        return lsf;
    case SND_EQ_MODE_HSF:
        return hsf;
    case SND_EQ_MODE_LPF:
        return eq.biquadLPF2;
    case SND_EQ_MODE_HPF:
        return eq.biquadHPF2;
    default:
        return nullptr;
    }
}

// One block of 16 frames through the current setting, from in to out.
void runFilters(const snd_equalizer &eq, const audio24 *in, audio24 *out) {
    applyHalfGain(eq.midHalfGain, in, out);
    if (biquad *low = sectionOf(eq, eq.lowMode, eq.biquadLowLSF2, eq.biquadLowHSF2)) biquad_process(low, out, out);
    applyHalfGain(eq.midHalfGain, out, out);
    if (biquad *high = sectionOf(eq, eq.highMode, eq.biquadHighLSF2, eq.biquadHighHSF2)) {
        biquad_process(high, out, out);
    }
}

// Makes the requested gains current: picks each outer band's section and the broadband gain.
void updateParams(snd_equalizer &eq) {
    for (int b = 0; b < SND_EQ_BAND_COUNT; ++b) eq.dBgain[b] = eq.next_dBgain[b];
    float low = eq.next_dBgain[SND_EQ_BAND_LOW];
    const float mid = eq.next_dBgain[SND_EQ_BAND_MID];
    float high = eq.next_dBgain[SND_EQ_BAND_HIGH];

    const float ref = std::max({mid, low - kMaxAboveReference, high - kMaxAboveReference});
    low = std::max(low, ref - kMaxBelowReference);
    high = std::max(high, ref - kMaxBelowReference);
    float broadband = ref;

    const float dl = low - ref;
    if (std::fabs(dl) <= kPassWithin) {
        eq.lowMode = SND_EQ_MODE_PASS;
        biquad_reset(eq.biquadLowLSF2);
        biquad_reset(eq.biquadLowHSF2);
    } else {
        const float fc = dl < 0.0f ? 400.0f + 6.0f * dl : 400.0f + 10.0f * dl;
        if (dl <= kMaxShelfBoost) {
            eq.lowMode = SND_EQ_MODE_LSF;
            setShelf(eq.biquadLowLSF2, dl, fc, shelfQ(dl));
        } else {
            eq.lowMode = SND_EQ_MODE_HSF;
            setShelf(eq.biquadLowHSF2, -dl, fc, shelfQ(dl));
            broadband = ref + dl;
        }
    }

    const float dh = high - ref;
    if (std::fabs(dh) <= kPassWithin) {
        eq.highMode = SND_EQ_MODE_PASS;
        biquad_reset(eq.biquadHighHSF2);
        biquad_reset(eq.biquadHighLSF2);
    } else {
        const float fc = dh < 0.0f ? 3000.0f - 100.0f * dh : 3000.0f - 50.0f * dh;
        if (dh <= kMaxShelfBoost) {
            eq.highMode = SND_EQ_MODE_HSF;
            setShelf(eq.biquadHighHSF2, dh, fc, shelfQ(dh));
        } else {
            eq.highMode = SND_EQ_MODE_LSF;
            setShelf(eq.biquadHighLSF2, -dh, fc, shelfQ(dh));
            broadband += dh;
        }
    }

    // Applied twice, so the square root of the broadband gain.
    const double half = std::pow(10.0, broadband / 40.0) * 8192.0;
    eq.midHalfGain = static_cast<u16>(std::clamp(half, 0.0, 65535.0));
}

void freeAll(snd_equalizer *eq) {
    for (biquad *b : {eq->biquadLowLSF2, eq->biquadLowHSF2, eq->biquadHighLSF2, eq->biquadHighHSF2, eq->biquadLPF2,
                      eq->biquadHPF2}) {
        biquad_destroy(b);
    }
    delete[] eq->buffer;
    delete[] eq->xfbuffer;
    delete eq;
}

} // namespace

snd_equalizer *snd_equalizer_new(u32 frameSize, u32 sampleRate) {
    if (frameSize < SND_EQ_BUFFER_FRAMES) {
        std::printf("SND Equalizer error: frame size (%d) < EQ Buffer (%d)\n", static_cast<int>(frameSize),
                    static_cast<int>(SND_EQ_BUFFER_FRAMES));
        return nullptr;
    }
    if (frameSize % kBlockFrames != 0) return nullptr; // the sections run whole blocks of 16
    snd_equalizer *eq = new (std::nothrow) snd_equalizer{};
    if (eq == nullptr) return nullptr;
    eq->frameSize = frameSize;
    eq->sampleRate = sampleRate;
    eq->biquadLowLSF2 = biquad_new(kBlockFrames, BIQUAD_TOPO_DF1, BIQUAD_TYPE_LSF2, sampleRate);
    eq->biquadLowHSF2 = biquad_new(kBlockFrames, BIQUAD_TOPO_DF1, BIQUAD_TYPE_HSF2, sampleRate);
    eq->biquadHighLSF2 = biquad_new(kBlockFrames, BIQUAD_TOPO_DF1, BIQUAD_TYPE_LSF2, sampleRate);
    eq->biquadHighHSF2 = biquad_new(kBlockFrames, BIQUAD_TOPO_DF1, BIQUAD_TYPE_HSF2, sampleRate);
    eq->biquadLPF2 = biquad_new(kBlockFrames, BIQUAD_TOPO_DF1, BIQUAD_TYPE_LPF2, sampleRate);
    eq->biquadHPF2 = biquad_new(kBlockFrames, BIQUAD_TOPO_DF1, BIQUAD_TYPE_HPF2, sampleRate);
    eq->buffer = new (std::nothrow) audio24[kBufferValues]();
    eq->xfbuffer = new (std::nothrow) audio24[kBufferValues]();
    if (eq->biquadLowLSF2 == nullptr || eq->biquadLowHSF2 == nullptr || eq->biquadHighLSF2 == nullptr ||
        eq->biquadHighHSF2 == nullptr || eq->biquadLPF2 == nullptr || eq->biquadHPF2 == nullptr ||
        eq->buffer == nullptr || eq->xfbuffer == nullptr) {
        freeAll(eq);
        return nullptr;
    }
    // midHalfGain 0 with every band pending: the first period fades in from silence.
    eq->lowMode = eq->highMode = SND_EQ_MODE_PASS;
    eq->midHalfGain = 0;
    eq->flagsChanged = kAllBands;
    return eq;
}

snd_equalizer *snd_equalizer_destroy(snd_equalizer *snd_eq) {
    if (snd_eq != nullptr) freeAll(snd_eq);
    return nullptr;
}

int snd_equalizer_setParam(snd_equalizer *snd_eq, s32 band, s32 midi_value) {
    if (snd_eq == nullptr) return -1;
    if (band < 0 || band >= SND_EQ_BAND_COUNT) return 0;
    float dB = 0.0f;
    if (midi_value != 128) {
        const float x = std::max(static_cast<float>(midi_value) / 128.0f, 0.001f);
        dB = 20.0f * std::log10(x);
    }
    snd_eq->next_dBgain[band] = dB;
    if (dB != snd_eq->dBgain[band]) snd_eq->flagsChanged |= 1 << band;
    return 1;
}

void snd_equalizer_reset(snd_equalizer *snd_eq) {
    if (snd_eq == nullptr) return;
    for (float &g : snd_eq->next_dBgain) g = 0.0f;
    snd_eq->flagsChanged = kAllBands;
}

void snd_equalizer_process(snd_equalizer *snd_eq, const audio24 *in, audio24 *out) {
    if (snd_eq == nullptr || in == nullptr || out == nullptr) return;
    snd_equalizer &eq = *snd_eq;
    const s32 blocks = static_cast<s32>(eq.frameSize / kBlockFrames);
    s32 first = 0;
    bool crossfade = false;
    if (eq.flagsChanged != 0) {
        for (s32 b = 0; b < kBufferBlocks; ++b) runFilters(eq, in + b * kBlockValues, eq.xfbuffer + b * kBlockValues);
        updateParams(eq);
        eq.flagsChanged = 0;
        first = -kBufferBlocks;
        crossfade = true;
    }
    for (s32 b = first; b < blocks; ++b) {
        if (b < 0) {
            // Primes the new setting with the previous period's last frames; the output is dropped.
            audio24 *history = eq.buffer + (b + kBufferBlocks) * kBlockValues;
            runFilters(eq, history, history);
            continue;
        }
        const audio24 *src = in + b * kBlockValues;
        if (b >= blocks - kBufferBlocks) {
            std::memcpy(eq.buffer + (b - blocks + kBufferBlocks) * kBlockValues, src, sizeof(audio24) * kBlockValues);
        }
        runFilters(eq, src, out + b * kBlockValues);
    }
    if (crossfade) {
        for (u32 i = 0; i < kBufferValues; ++i) {
            const s64 k = i / 2;
            out[i] = static_cast<audio24>((s64{eq.xfbuffer[i]} * (64 - k) + s64{out[i]} * k) / 64);
        }
    }
}
