// The keylock's parts, shared by its source files: the crossfade gain, the transfer into the
// output buffer, the downsampled match and the crossfade decisions.
#pragma once

#include "keylock/snd_keylock.h"

namespace keylock_detail {

// 16.16 form of a whole number of samples: offsets and positions are compared in it.
constexpr s64 samples16(s64 samples) {
    return samples * 65536;
}

inline constexpr s32 kXFadeFull = 0x10000;
inline constexpr s32 kDeferPeriods = 18;
inline constexpr s64 kJumpSamples = 2048;   // a deck move beyond this is a jump, not play
inline constexpr s64 kQuietSamples = 200;   // offsets below this never start a beat-placed fade
inline constexpr s64 kLeadSamples = 476;    // a beat-placed fade starts this far before its grid point
inline constexpr s32 kMatchFrames = 128;    // reference frames of the match (every fourth)
inline constexpr s32 kSearchFrames = 256;   // search-area frames of the match
inline constexpr s32 kLags = 128;
inline constexpr s32 kCentreLag = 64;       // lag of offset 0
inline constexpr s32 kMaxRate = 0x20000;    // the resampler's own rate limit

// The crossfade gain, Q15, at crossfade position x (0 .. 0x10000): the crossfader's
// equal-power curve blended with a straight line by ratio (0 curve .. 256 line).
s32 gain_at(s32 x, s32 ratio);

// The sign of the controller's published speed: +1 for 0 and above, -1 below.
int published_direction(const keylock *k);

// Copies num_samples + halfWidth frames (at most len) from the deck position plus offset into
// the output buffer in direction dir, forwards from frame 0 or backwards from the last frame;
// with xfstep not 0 each frame is weighted by the crossfade gain running from xfade by -xfstep
// per frame. accumulate adds with saturation (unreadable frames left alone) instead of
// writing (unreadable frames become silence).
void transfer_data_xf(keylock *k, s32 offset, s32 num_samples, int dir, s32 xfade, s32 xfstep, bool accumulate);

// Fills frames stereo frames of out with every fourth frame of the deck's audio from position
// pos on, read in the controller's published direction; unreadable frames are silence.
void fill_buffer_ds(const keylock *k, s64 pos, audio16 *out, s32 frames);

// The match: the offset near the deck position whose audio best continues the audio at the
// current offset. *best (when given) gets its correlation, *autoc (when given) the energy of
// the reference.
s32 calc_best_offset(const keylock *k, s32 *best, s32 *autoc);

// Starts the crossfade to new_offset, its curve set from energy a and correlation b.
void start_xfade(keylock *k, s32 new_offset, s32 a, s32 b);
// Makes the match and starts the crossfade when it correlates at least bar_percent % of the
// energy. Returns: whether it started.
bool try_xfade(keylock *k, s32 bar_percent);
// A fresh match with the full retry window; a weak one waits for the next periods.
void setup_xfade(keylock *k);

// Offset expected at a grid point dist16 ahead (16.16) when it changes by change per period and
// the read position moves source16 (16.16) per period.
s64 predict_offset(s32 offset, s32 change, s64 dist16, s64 source16);

// The beat-placed crossfade: starts it now when the next grid point (beat, half or quarter
// beat) is where it belongs. change is this period's offset change.
void place_on_grid(keylock *k, s32 change, s32 frame_speed);

} // namespace keylock_detail
