// One period of the mixer: crossfader peak hold and movement, ramped gains, the per-frame
// mix of the main and headphone buses, and the meters.
#include "mixer/snd_mixer.h"

#include "effects/fx_log.h"

#include <algorithm>

namespace {

constexpr s32 kRampSteps = 16;
constexpr s64 kClipHigh = 0x7FFFFF;
constexpr s64 kClipLow = -0x800000;
constexpr u16 kMeterClipped = 0xFFFF;
constexpr u32 kMaxSampleStreams = 65536;

enum Meter : u32 { kMeterA = 0, kMeterB, kMeterMainL, kMeterMainR, kMeterMic };

// A Q14 gain applied to a 24-bit value (or a sum of them), 64-bit throughout.
inline s64 q14(s64 gain, s64 x) {
    return (gain * (x >> 8)) >> 6;
}

// Frames are mixed in chunks, each with its sample decks summed first in loops of their own.
constexpr s32 kChunk = 16;

// Adds one sample deck's frames of a chunk; a whole chunk runs a loop of fixed length.
inline void addStream(s32 (&sum)[2 * kChunk], const audio16 *stream, s32 frames) {
    if (frames == kChunk) {
        for (s32 v = 0; v < 2 * kChunk; ++v) sum[v] += stream[v];
    } else {
        for (s32 v = 0; v < 2 * frames; ++v) sum[v] += stream[v];
    }
}

inline s64 magnitude(s64 v) {
    return v < 0 ? -v : v;
}

inline audio24 clip24(s64 v) {
    return static_cast<audio24>(std::clamp(v, kClipLow, kClipHigh));
}

// A gain that moves from start to end in 16 equal steps, one at the head of each sixteenth of
// the period.
struct Ramp {
    s64 value;
    s64 step;
    Ramp(s64 start, s64 end) : value(start), step((end - start) / kRampSteps) {}
    void advance() { value += step; }
};

s64 cueGain(const gain_struct &hpMix, const gain_struct &hpVol, bool target) {
    const s64 mix = target ? hpMix.targetGain : hpMix.currentGain;
    const s64 vol = target ? hpVol.targetGain : hpVol.currentGain;
    return (std::min<s64>(mix, 8192) * vol) >> 13;
}

s64 mainInHeadphonesGain(const gain_struct &hpMix, const gain_struct &hpVol, bool target) {
    const s64 mix = target ? hpMix.targetGain : hpMix.currentGain;
    const s64 vol = target ? hpVol.targetGain : hpVol.currentGain;
    return (vol * (mix < 8192 ? 16384 : (16384 - mix) * 2)) >> 14;
}

// Requests within one period are peak-held: when the fader ended the period higher than it
// started the period goes to the highest request, when lower to the lowest. The last request
// stays the target, so the following period moves on to it. Returns this period's target.
s32 holdPeak(snd_mixer &m) {
    const s32 request = m.targetXfadePosition;
    const s32 prev = m.prevXfadePosition;
    s32 target = request;
    if (request > prev) {
        target = m.maxXfadePosition;
    } else if (request < prev) {
        target = m.minXfadePosition;
    }
    const bool peak = target != request;
    if (peak || m.xfadePeakHeld) {
        fx_log("XFade peak found %d, prev: %d new: %d min: %d max: %d\n", target, prev, request,
               m.minXfadePosition, m.maxXfadePosition);
    }
    m.xfadePeakHeld = peak;
    m.prevXfadePosition = m.minXfadePosition = m.maxXfadePosition = request;
    return target;
}

// Moves the crossfader one period towards target; returns the samples still to go.
s32 moveCrossfader(snd_mixer &m, s32 target, bool peak) {
    s32 x = m.currentXfadePosition.load(std::memory_order_relaxed);
    s32 c = m.XfadeCnt;
    if (c >= 1) {
        s32 inc = 0;
        if (target != (x >> 15)) {
            inc = target * 32768 - x;
            if (c > m.frameSize) inc /= c / m.frameSize;
        }
        x += inc;
        snd_mixer_xfade_gains_at(m.gainCurve, x, m.currentXfadeGain);
        c = std::max(0, c - m.frameSize);
    }
    // A period that went to a peak leaves the next one the time to reach the request.
    if (peak) c = std::max(c, m.frameSize);
    m.currentXfadePosition.store(x, std::memory_order_relaxed);
    return c;
}

void updateMeters(snd_mixer &m, const s64 (&peaks)[SND_MIXER_METER_COUNT], u16 *meters) {
    for (u32 k = 0; k < SND_MIXER_METER_COUNT; ++k) {
        if (peaks[k] > kClipHigh) {
            if (meters != nullptr) meters[k] = kMeterClipped;
            continue;
        }
        const s64 v = m.ppmValue[k];
        const s64 p = peaks[k];
        s64 next = p;
        if (p <= v) {
            if (p < v - m.decay_rate) next = v - m.decay_rate;
        } else if (p > v + m.attack_rate) {
            next = v + m.attack_rate;
        }
        m.ppmValue[k] = static_cast<audio24>(next);
        if (meters != nullptr) meters[k] = static_cast<u16>((next >> 8) * 2);
    }
}

} // namespace

void snd_mixer_process(snd_mixer *mixer, const audio24 *deckA, const audio24 *deckB, const audio24 *mic,
                       const audio16 *const *samples, u32 numSamples, const audio16 *preview, audio24 *mainOut,
                       audio24 *hpOut, u16 *meters) {
    if (mixer == nullptr || mixer->gainCurve == nullptr || deckA == nullptr || deckB == nullptr || mic == nullptr ||
        mainOut == nullptr || hpOut == nullptr) {
        return;
    }
    snd_mixer &m = *mixer;
    // More streams than a 32-bit sum of 16-bit samples holds are not mixed.
    if (samples == nullptr) numSamples = 0;
    numSamples = std::min(numSamples, kMaxSampleStreams);

    const gain_t oldXfadeA = m.currentXfadeGain[0];
    const gain_t oldXfadeB = m.currentXfadeGain[1];
    const s32 target = holdPeak(m);
    m.XfadeCnt = moveCrossfader(m, target, m.xfadePeakHeld);

    const gain_struct &faderA = m.gains[SND_MIXER_GAIN_USR_FADER_A];
    const gain_struct &faderB = m.gains[SND_MIXER_GAIN_USR_FADER_B];
    const gain_struct &hpMix = m.gains[SND_MIXER_GAIN_HP_MIX];
    const gain_struct &hpVol = m.gains[SND_MIXER_GAIN_HP_VOL];
    Ramp gainA((s64{oldXfadeA} * faderA.currentGain) >> 15, (s64{m.currentXfadeGain[0]} * faderA.targetGain) >> 15);
    Ramp gainB((s64{oldXfadeB} * faderB.currentGain) >> 15, (s64{m.currentXfadeGain[1]} * faderB.targetGain) >> 15);
    Ramp gainCue(cueGain(hpMix, hpVol, false), cueGain(hpMix, hpVol, true));
    Ramp gainMainHp(mainInHeadphonesGain(hpMix, hpVol, false), mainInHeadphonesGain(hpMix, hpVol, true));
    const s64 sampleGain = m.gains[SND_MIXER_GAIN_SAMPLE].currentGain;

    const u32 flags = m.monitorFlag;
    const bool cueA = (flags & SND_MIXER_MONITOR_CUE_A) != 0;
    const bool cueB = (flags & SND_MIXER_MONITOR_CUE_B) != 0;
    const bool split = (flags & SND_MIXER_MONITOR_SPLIT) != 0;
    const s64 micScale = (flags & SND_MIXER_MONITOR_MIC_BOOST) != 0 ? 2 : 1;
    const s64 hpScale = (flags & SND_MIXER_MONITOR_HP_BOOST) != 0 ? 2 : 1;

    s64 peaks[SND_MIXER_METER_COUNT] = {};
    const s32 perStep = m.frameSize / kRampSteps;
    s32 i = 0;
    for (s32 step = 0; step < kRampSteps; ++step) {
        gainA.advance();
        gainB.advance();
        gainCue.advance();
        gainMainHp.advance();
        for (const s32 stepEnd = i + perStep; i < stepEnd;) {
            const s32 count = std::min(kChunk, stepEnd - i);
            // The sample decks of the chunk, summed stream by stream (each lands at half the
            // 24-bit scale: x 128, taken below).
            s32 sampleSum[2 * kChunk] = {};
            for (u32 s = 0; s < numSamples; ++s) {
                if (samples[s] != nullptr) addStream(sampleSum, samples[s] + 2 * i, count);
            }
            for (s32 j = 0; j < count; ++j, ++i) {
                const s64 aL = deckA[2 * i], aR = deckA[2 * i + 1];
                const s64 bL = deckB[2 * i], bR = deckB[2 * i + 1];
                // A differential input: what both wires carry alike is noise.
                const s64 micValue = (s64{mic[2 * i]} - mic[2 * i + 1]) * micScale;

                const s64 mainL = q14(gainA.value, aL) + q14(gainB.value, bL) + micValue +
                                  q14(sampleGain, s64{sampleSum[2 * j]} * 128);
                const s64 mainR = q14(gainA.value, aR) + q14(gainB.value, bR) + micValue +
                                  q14(sampleGain, s64{sampleSum[2 * j + 1]} * 128);

                // The cue taps the decks before fader and crossfader.
                s64 cueL = preview != nullptr ? s64{preview[2 * i]} * 256 : 0;
                s64 cueR = preview != nullptr ? s64{preview[2 * i + 1]} * 256 : 0;
                if (cueA) {
                    cueL += aL;
                    cueR += aR;
                }
                if (cueB) {
                    cueL += bL;
                    cueR += bR;
                }

                s64 hpL, hpR;
                if (split) {
                    hpL = q14(gainCue.value, cueL + cueR);
                    hpR = q14(gainMainHp.value, mainL + mainR);
                } else {
                    hpL = q14(gainMainHp.value, mainL) + q14(gainCue.value, cueL);
                    hpR = q14(gainMainHp.value, mainR) + q14(gainCue.value, cueR);
                }

                mainOut[2 * i] = clip24(mainL);
                mainOut[2 * i + 1] = clip24(mainR);
                hpOut[2 * i] = clip24(hpL * hpScale);
                hpOut[2 * i + 1] = clip24(hpR * hpScale);

                peaks[kMeterA] = std::max({peaks[kMeterA], magnitude(aL), magnitude(aR)});
                peaks[kMeterB] = std::max({peaks[kMeterB], magnitude(bL), magnitude(bR)});
                peaks[kMeterMainL] = std::max(peaks[kMeterMainL], magnitude(mainL));
                peaks[kMeterMainR] = std::max(peaks[kMeterMainR], magnitude(mainR));
                peaks[kMeterMic] = std::max(peaks[kMeterMic], magnitude(micValue));
            }
        }
    }

    for (s32 g : {SND_MIXER_GAIN_USR_FADER_A, SND_MIXER_GAIN_USR_FADER_B, SND_MIXER_GAIN_HP_MIX, SND_MIXER_GAIN_HP_VOL,
                  SND_MIXER_GAIN_SAMPLE}) {
        m.gains[g].currentGain = m.gains[g].targetGain;
    }
    m.gainChangeFlag = 0;
    updateMeters(m, peaks, meters);
}
