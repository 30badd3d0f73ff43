// One analysis frame (mono mix, audio start and end, FFT, waveform point, beat tracker,
// loudness) and the finish of the song.
#include "songanalysis/record/songanalysis_handle.h"
#include "songanalysis/waveform/songanalysis_waveform.h"

#include "orvsys/orvconfig.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <cstdlib>
#include <span>

namespace {

// A frame whose largest sample exceeds this is audible.
constexpr s32 kAudibleLevel = 64;
// Bits of the value songanalysis_process returns: the tracker's beat interval changed, its beat
// count changed, or its downbeat count changed; several can be set for one frame.
constexpr u32 kFlagTempo = 1;
constexpr u32 kFlagBeats = 2;
constexpr u32 kFlagDownbeats = 4;

// Tests the song's features, as set when the song was opened, not the record's features.
bool has(const songanalysis_struct *sa, u32 feature) {
    return (sa->songFeatures & feature) != 0;
}

// Remembers the largest absolute input sample; -32768 counts as 32767, the largest the
// 16-bit field can hold.
void notePeak(songanalysis_handle *h, s32 largestMagnitude) {
    const s32 magnitude = std::min(largestMagnitude, 32767);
    if (magnitude > h->peakValue) h->peakValue = static_cast<s16>(magnitude);
}

// The largest absolute value of n samples, in one pass without a branch per sample.
s32 largestMagnitude(const s16 *in, u32 n) {
    s32 largest = 0;
    for (u32 i = 0; i < n; ++i) largest = std::max(largest, std::abs(s32{in[i]}));
    return largest;
}

// Mono samples of the frame into the work buffer; other channel counts leave it as it was.
void mixToMono(const songanalysis_struct *sa, songanalysis_handle *h, const s16 *in) {
    const u32 n = sa->frameSize;
    audio_t *out = h->fftBuffer;
    if (sa->numChannels == 1) {
        std::copy_n(in, n, out);
        notePeak(h, largestMagnitude(in, n));
    } else if (sa->numChannels == 2) {
        for (u32 i = 0; i < n; ++i)
            out[i] = static_cast<audio_t>(orv::asr32(in[2 * i], 1) + orv::asr32(in[2 * i + 1], 1));
        // The peak is taken over all 2 n interleaved input samples, so it is the largest
        // single-channel sample, not the largest sample of the mix.
        notePeak(h, largestMagnitude(in, 2 * n));
    }
}

// Both start at 0, so largest is never below 0 and smallest never above 0; a frame of only
// positive samples reports smallest 0.
struct Extremes {
    s32 largest = 0;
    s32 smallest = 0;
};

Extremes extremesOf(const audio_t *x, u32 n) {
    Extremes e;
    for (u32 i = 0; i < n; ++i) {
        e.largest = std::max<s32>(e.largest, x[i]);
        e.smallest = std::min<s32>(e.smallest, x[i]);
    }
    return e;
}

// audioStart and audioEnd hold frame indexes here; songanalysis_finalize turns them into ms. The
// first audible frame sets audioStart and each later audible frame moves audioEnd, so a song with
// only one audible frame keeps audioEnd at -1.
void noteAudible(songanalysis_struct *sa, const songanalysis_handle *h, const Extremes &e) {
    if (e.largest <= kAudibleLevel) return;
    if (sa->audioStart == -1) {
        sa->audioStart = h->frameCount;
    } else {
        sa->audioEnd = h->frameCount;
    }
}

// Interval in frames to BPM: at 48000 Hz, a 512-sample frame and an interval of 47 frames, 48000 *
// 60 / (47 * 512) is about 119.7.
float tempoOf(const songanalysis_struct *sa, float interval) {
    return static_cast<float>(sa->inputSampleRate) * 60.0f / (interval * static_cast<float>(sa->frameSize));
}

u32 firstBeatMs(const songanalysis_struct *sa, const beattracker_struct *bt) {
    // Beat 0 is read whenever either count is positive.
    return bt->beatSize > 0 || bt->beatSizeRaw > 0 ? songanalysis_frameToMs(sa, bt->beats[0]) : 0;
}

// The tracker needs the FFT frame filled once before it sees a spectrum. Signed: with a hop
// of half the FFT or more the first frame already counts.
bool trackerStarted(const songanalysis_struct *sa, const songanalysis_handle *h) {
    // With fftSize 1024 and frameSize 256 this is 2 - 1 = 1, so tracking starts at frame 1; with
    // frameSize 1024 it is -1, and a u32 would have wrapped and never started.
    const s64 first = s64{h->fftSize / 2 / sa->frameSize} - 1;
    return s64{h->frameCount} >= first;
}

u32 trackFrame(songanalysis_struct *sa, songanalysis_handle *h) {
    beattracker_struct *bt = h->beatTracker;
    beattracker_setInputPtr(bt, h->fftBuffer);
    beattracker_process(bt);
    // The tempo reads 0 until the tracker has an interval.
    sa->beatsPerMinute = bt->rBeatInterval > 0.0f ? tempoOf(sa, bt->rBeatInterval) : 0.0f;
    // The score is scaled to a percentage and saturated into a u32.
    sa->beatsScore = orv::truncSatU32(100.0f * bt->beatScore);
    sa->musicStart = firstBeatMs(sa, bt);
    u32 flags = 0;
    if (bt->beatInterval != static_cast<float>(h->previousBI)) flags |= kFlagTempo;
    h->previousBI = orv::truncSatU32(bt->beatInterval);
    if (bt->beatSize != h->previousBeatSize) flags |= kFlagBeats;
    h->previousBeatSize = bt->beatSize;
    if (bt->downbeatSize != h->previousDownbeatSize) flags |= kFlagDownbeats;
    h->previousDownbeatSize = bt->downbeatSize;
    return flags;
}

// Audio frames to ms, truncated toward zero: -1 (never audible) stays negative.
s32 frameToMsSigned(const songanalysis_struct *sa, s32 frame) {
    return orv::truncSat32(static_cast<float>(frame) * 1000.0f * static_cast<float>(sa->frameSize) /
                               static_cast<float>(sa->inputSampleRate) +
                           0.5f);
}

s32 durationOf(const songanalysis_struct *sa, s32 frames) {
    if constexpr (orv::kDeviceConfig) {
        return orv::truncSat32(static_cast<float>(frames) * static_cast<float>(sa->frameSize) /
                               static_cast<float>(sa->inputSampleRate) * 1000.0f);
    } else {
        const double ms = static_cast<double>(frames) * sa->frameSize / sa->inputSampleRate * 1000.0;
        return static_cast<s32>(std::clamp(ms, -2147483648.0, 2147483647.0));
    }
}

void finishBeats(songanalysis_struct *sa, songanalysis_handle *h, s32 *anchors, s32 nAnchors,
                 bool fixedGrid) {
    beattracker_struct *bt = h->beatTracker;
    beattracker_finalize(bt, anchors, nAnchors, fixedGrid);
    if (bt->rBeatInterval > 0.0f) sa->beatsPerMinute = tempoOf(sa, bt->rBeatInterval);
    sa->musicStart = firstBeatMs(sa, bt);
}

void finishLoudness(songanalysis_struct *sa, songanalysis_handle *h) {
    replaygain_songEnd(h->rpg);
    sa->gainStruct.radioGain = h->rpg->radioGain;
    sa->gainStruct.audiophileGain = h->rpg->audioGain;
    sa->gainStruct.peakValue = static_cast<u32>(s32{h->peakValue});
}

void finishWaveform(const songanalysis_struct *sa, songanalysis_handle *h) {
    const u32 delay = h->fftSize / 2 / sa->frameSize;
    const std::span<songanalysis_wfv_struct> points(h->wfvSamples, static_cast<size_t>(h->wfvCnt));
    songanalysis_postprocessWaveform(points, h->wavenvMaxSamples, delay);
}

} // namespace

u32 songanalysis_process(songanalysis_struct *sa, const s16 *pIn, u32 /*inSize*/) {
    songanalysis_handle *h = songanalysis_getHandle(sa);
    if (h == nullptr || h->use != songanalysis_use::analysis || pIn == nullptr) return 0;
    sa->isFinalized = 0;
    mixToMono(sa, h, pIn);
    // The extremes and the audible check must read the mono mix before the FFT below overwrites
    // fftBuffer with its output.
    const Extremes e = extremesOf(h->fftBuffer, sa->frameSize);
    noteAudible(sa, h, e);
    const bool waveform = has(sa, SONGANALYSIS_FEATURE_WAVEFORM) && h->wfvSamples != nullptr;
    // The envelope maximum keeps growing past the point room, so frames beyond wfvSize still raise
    // it.
    if (waveform) h->wavenvMaxSamples = std::max({h->wavenvMaxSamples, e.largest, -e.smallest});
    fftr1dola_analysis(h->fft, h->fftBuffer, h->fftBuffer);
    // Points past the room sized at open are dropped.
    if (waveform && h->wfvCnt < h->wfvSize)
        h->wfvSamples[h->wfvCnt++] = songanalysis_framePoint(e.largest, e.smallest, h->fftBuffer, h->fftSize);
    u32 flags = 0;
    if (has(sa, SONGANALYSIS_FEATURE_BEATS) && h->beatTracker != nullptr && trackerStarted(sa, h))
        flags = trackFrame(sa, h);
    // Loudness is fed the buffer after the FFT, not the time-domain mix.
    if (has(sa, SONGANALYSIS_FEATURE_GAIN)) replaygain_process(h->rpg, h->fftBuffer);
    // Incremented last, so every step above sees the 0-based index of the current frame.
    h->frameCount += 1;
    return flags;
}

songanalysis_error songanalysis_finalize(songanalysis_struct *sa, s32 *anchors, s32 nAnchors,
                                         bool fixedGrid) {
    songanalysis_handle *h = songanalysis_getHandle(sa);
    if (h == nullptr || h->use != songanalysis_use::analysis) return SONGANALYSIS_ERROR_NOTOPENED;
    // A second finish would convert the audio start again and find the loudness values gone.
    if (sa->isFinalized != 0) return SONGANALYSIS_ERROR_NOERROR;
    if (has(sa, SONGANALYSIS_FEATURE_BEATS) && h->beatTracker != nullptr)
        finishBeats(sa, h, anchors, nAnchors, fixedGrid);
    if (has(sa, SONGANALYSIS_FEATURE_GAIN)) finishLoudness(sa, h);
    if (has(sa, SONGANALYSIS_FEATURE_WAVEFORM) && h->wfvSamples != nullptr) finishWaveform(sa, h);
    // The -1 of a song that was never audible stays negative; at 256 samples and 48000 Hz, frame
    // 100 gives 533.3 + 0.5, truncated to 533.
    sa->audioStart = frameToMsSigned(sa, sa->audioStart);
    sa->audioEnd = frameToMsSigned(sa, sa->audioEnd);
    // The duration counted from processed frames replaces the maxLengthInMs estimate set at open.
    sa->durationInMs = durationOf(sa, h->frameCount);
    sa->isFinalized = 1;
    return SONGANALYSIS_ERROR_NOERROR;
}
