// The offline finish of the beat tracker, after the song's last frame: one beat interval for
// the whole song, snapped to a whole, a tenth or a twentieth of a beat per minute; the beats
// placed again over the whole song by two correlation passes (a coarse one on the onset-peak
// train, a fine one on its result, which also fills gaps and reaches both ends of the song);
// optionally a strict grid or grids through the user's anchors; then the final beats and
// every third or fourth of them as downbeats, as the accents on the beats say.
// beattracker_finalize itself is declared with the tracker.
//
// The steps are exposed for tests.
#pragma once

#include "orvsys/orvint.h"

// Values of a train of candidate beats, one per frame.
inline constexpr s16 BEATTRAIN_RECORDED = 1; // a beat recorded online (without a peak train)
inline constexpr s16 BEATTRAIN_FINE = 2;     // a beat placed by the fine pass
inline constexpr s16 BEATTRAIN_GRID = 4;     // a beat of a fixed or anchored grid

// The median of n values (n > 0) by bisection, without sorting or copying; for an even n the
// lower of the two middle values.
u32 _Median(const u32 *m, u32 n);

// The mean of the spans within trustRegion of their median, refined as the mean of those
// within half of it around that first mean. NaN when the second window is empty.
float _RefineBeatInterval(const u32 *beatIntervals, u32 size, u32 trustRegion);

// The tempo in BPM of a mean four-beat span S (frames), snapped to a whole BPM within 0.045,
// else to a tenth within 0.03, else to a twentieth within 0.01; NaN stays NaN.
float _MagnetizeBeatInterval(float rBeatInterval);
// The snapping step alone, on a tempo in BPM.
float snapTempo(float bpm);

// Coarse pass: correlates windows of the peak train (size frames) with a pulse train of
// interval B (frames, at least 1) and marks, near each pulse of the best fit, the first peak
// within 6 frames with its strength (saturated to 16 bits) in beatTrain.
void _RefineBeatsCoarse(const s32 *peakTrain, s32 size, s16 *beatTrain, float B);

// Fine pass: correlates windows of beatTrain (size frames) with a narrower pulse train and
// marks the best fit's pulses with BEATTRAIN_FINE, then extends them to both ends of the song
// and across windows that found nothing (at most 64 of them).
void _RefineBeats(s16 *beatTrain, s32 size, float B);

// One strict grid over the train (BEATTRAIN_GRID), in the phase one frame after its first
// candidate, stepping by the whole part of each position plus the interval (at least 1).
// False, with nothing changed, when the train holds no candidate.
bool beattrain_layFixedGrid(s16 *beatTrain, s32 size, float interval);

// Grids through the user's anchors (frames, ascending; interval at least 1): from the first
// anchor on the train is cleared and each anchor starts a grid that runs up to the next one
// (the last one up to the song's last frame). Anchors outside the song, and any not earlier
// than the next one kept, are dropped. Returns whether any anchor counted.
bool beattrain_layAnchoredGrids(s16 *beatTrain, s32 size, float interval, const s32 *anchors, s32 nAnchors);

// Frames holding more than 1 become beats, in order, each more than `spacing` frames after
// the one before (the earlier of two closer ones wins), at most `capacity` of them; the
// capacity's slots are cleared first. Returns the number of beats.
u32 beattrain_selectBeats(const s16 *beatTrain, s32 size, s64 spacing, u32 *beats, u32 capacity);

// The beats of a bar, 3 or 4, from the onset peaks on the final beats (peakTrain: size
// frames, the strength of the peak at its frame, 0 elsewhere; interval in frames). The
// strongest peak within 6 % of an interval of each beat is that beat's accent; a bar of
// three is taken when the accents repeat more alike every three and six beats than every
// four and eight (their correlations, the mean taken out, by more than 0.1 in sum), which
// an oom-pah-pah does and a backbeat does not. 4 for fewer than 24 beats or no accents.
u32 _BeatsPerBar(const s32 *peakTrain, s32 size, const u32 *beats, u32 bsize, float interval);

// Whether the final beats of a swung song lie on its swung off-beats, from the onset peaks
// between them (peakTrain: size frames, a peak's strength at its frame, 0 elsewhere). A swung
// eighth is long before a short one: it comes late in the beat. So where the peaks early in
// the beats (0.29 to 0.45 of a beat after one) weigh at least 0.12 of those on the beats and
// twice those late in the beats (0.55 to 0.71), the beats lie on the swung eighths and the
// music's beats are the early peaks: returns the frames by which the beats are to move on to
// them (their mean phase), else 0. 0 without a peak train or with fewer than 16 beats.
s32 _SwingShift(const s32 *peakTrain, s32 size, const u32 *beats, u32 bsize);

// Moves the beats `shift` frames on (dropping those that reach `size`) and adds the beat an
// interval before the first where the song has room, up to `capacity`. Returns the count.
u32 beattrain_shiftBeats(u32 *beats, u32 bsize, s32 shift, float interval, s32 size, u32 capacity);

// Every beatsPerBar-th beat (3 or 4), from the first, becomes a downbeat, after the first
// dbsize recorded downbeats are cleared. Returns the number of downbeats.
u32 _RefineDownbeats(const u32 *beats, u32 bsize, u32 *downbeats, u32 dbsize, u32 beatsPerBar = 4);
