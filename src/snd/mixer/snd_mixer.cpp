// The mixer's life cycle and its setters: channel gains, crossfader requests and curve, and the
// monitor flags.
#include "mixer/snd_mixer.h"

#include <algorithm>
#include <new>

namespace {

// A position of ±512 scales by 32768 to ±0x1000000 in currentXfadePosition.
constexpr s32 kPositionLimit = 512;
// Channel gains are Q14: 16384 is unity, and the headphone mix and preview start at half.
constexpr gain_t kUnity = 16384;
constexpr gain_t kHalf = 8192;
// The highest fader target makeUpFader will return, one step under unity.
constexpr gain_t kBelowUnity = 0x3FFF;
// Full crossfader gain, Q15.
constexpr gain_t kXfadeFull = 32767;

// Returns null for a null mixer, so callers pass the result straight back.
snd_mixer *setFlag(snd_mixer *mixer, u32 bit, bool enable) {
    if (mixer == nullptr) return nullptr;
    if (enable) {
        mixer->monitorFlag |= bit;
    } else {
        mixer->monitorFlag &= ~bit;
    }
    return mixer;
}

// The fader target that keeps a side's level eff (fader x crossfader gain, Q29) under the new
// crossfader gain x.
gain_t makeUpFader(s64 eff, gain_t x, gain_t oldFader) {
    // A side at zero crossfader gain cannot be restored by any fader, so the old fader stays.
    if (x == 0) return oldFader;
    // At full gain the shift stands in for dividing by 32767.
    if (x == kXfadeFull) return static_cast<gain_t>(eff >> 15);
    // For example, fader 16384 at gain 16384 gives eff = 2^28; under a new gain of 23170 that is
    // 11585, and the clamp keeps the result from rising above 0x3FFF.
    const s64 g = eff / x;
    return static_cast<gain_t>(std::clamp<s64>(g, -32768, kBelowUnity));
}

} // namespace

snd_mixer *snd_mixer_new(s32 frameSize) {
    // frameSize must be a positive multiple of 16.
    if (frameSize <= 0 || frameSize % 16 != 0) return nullptr;
    snd_mixer *m = new (std::nothrow) snd_mixer{};
    if (m == nullptr) return nullptr;
    m->frameSize = frameSize;
    for (s32 i = 0; i < SND_MIXER_GAIN_SIZE; ++i) {
        const bool half = i == SND_MIXER_GAIN_HP_MIX || i == SND_MIXER_GAIN_HP_PREVIEW;
        // Current equals target, so no gain ramps at start.
        m->gains[i].currentGain = m->gains[i].targetGain = half ? kHalf : kUnity;
    }
    m->gainCurve = XCURVETAB_LINEAR.data();
    m->currentXfadeGain[0] = m->currentXfadeGain[1] = m->gainCurve[0];
    m->xfadeCurveType = SND_MIXER_XFADE_CURVE_POWER;
    // A meter may rise from 0 to full scale in 100 ms and fall in 300 ms.
    const double perPeriod = frameSize / 44.1 * 8388608.0;
    // For frameSize 256 a period is about 5.8 ms, giving about 486958 per period up and 162319
    // down; 100 ms of attack then covers 2^23.
    m->attack_rate = static_cast<audio24>(perPeriod / 100.0);
    m->decay_rate = static_cast<audio24>(perPeriod / 300.0);
    return m;
}

snd_mixer *snd_mixer_destroy(snd_mixer *mixer) {
    delete mixer;
    return nullptr;
}

snd_mixer *snd_mixer_setGain(snd_mixer *mixer, s32 index, gain_t gain) {
    // An out-of-range index is ignored.
    if (mixer == nullptr || index < 0 || index >= SND_MIXER_GAIN_SIZE) return mixer;
    mixer->gains[index].targetGain = gain;
    // Each index has its own bit, marking which targets changed.
    mixer->gainChangeFlag |= 1u << index;
    return mixer;
}

snd_mixer *snd_mixer_setXfadePosition(snd_mixer *mixer, s32 position, s32 durationInSamples) {
    if (mixer == nullptr || mixer->gainCurve == nullptr) return mixer;
    const s32 pos = std::clamp(position, -kPositionLimit, kPositionLimit);
    // A negative duration counts as 0 and takes effect at once.
    mixer->XfadeCnt = std::max(durationInSamples, 0);
    // These only widen, holding the extremes of every requested position.
    mixer->minXfadePosition = std::min(mixer->minXfadePosition, pos);
    mixer->maxXfadePosition = std::max(mixer->maxXfadePosition, pos);
    mixer->targetXfadePosition = pos;
    if (durationInSamples <= 0) {
        const s32 x = pos * 32768;
        mixer->currentXfadePosition.store(x, std::memory_order_relaxed);
        snd_mixer_xfade_gains_at(mixer->gainCurve, x, mixer->currentXfadeGain);
    }
    return mixer;
}

snd_mixer *snd_mixer_changeXfadeCurve(snd_mixer *mixer, s32 curve) {
    if (mixer == nullptr) return nullptr;
    gain_struct &faderA = mixer->gains[SND_MIXER_GAIN_USR_FADER_A];
    gain_struct &faderB = mixer->gains[SND_MIXER_GAIN_USR_FADER_B];
    // Q14 fader x Q15 crossfader gain gives each side's Q29 level before the curve changes.
    const s64 effA = s64{faderA.currentGain} * mixer->currentXfadeGain[0];
    const s64 effB = s64{faderB.currentGain} * mixer->currentXfadeGain[1];
    mixer->gainCurve = snd_mixer_curve_table_of(curve).data();
    // Applies the target at once under the new table, so currentXfadeGain holds the new gains that
    // makeUpFader divides by.
    snd_mixer_setXfadePosition(mixer, mixer->targetXfadePosition, 0);
    // The faders get new targets through setGain, which also flags them as changed.
    snd_mixer_setGain(mixer, SND_MIXER_GAIN_USR_FADER_A,
                      makeUpFader(effA, mixer->currentXfadeGain[0], faderA.currentGain));
    snd_mixer_setGain(mixer, SND_MIXER_GAIN_USR_FADER_B,
                      makeUpFader(effB, mixer->currentXfadeGain[1], faderB.currentGain));
    return mixer;
}

snd_mixer *snd_mixer_selectMonitor(snd_mixer *mixer, s32 deck, bool enable) {
    // Deck 0 sets or clears the A cue, deck 1 the B cue; any other deck leaves the mixer as it is.
    if (deck == 0) return setFlag(mixer, SND_MIXER_MONITOR_CUE_A, enable);
    if (deck == 1) return setFlag(mixer, SND_MIXER_MONITOR_CUE_B, enable);
    return mixer;
}

snd_mixer *snd_mixer_setHPSplit(snd_mixer *mixer, bool enable) {
    return setFlag(mixer, SND_MIXER_MONITOR_SPLIT, enable);
}

snd_mixer *snd_mixer_setMicBoost(snd_mixer *mixer, bool enable) {
    return setFlag(mixer, SND_MIXER_MONITOR_MIC_BOOST, enable);
}

snd_mixer *snd_mixer_setHPBoost(snd_mixer *mixer, bool enable) {
    return setFlag(mixer, SND_MIXER_MONITOR_HP_BOOST, enable);
}
