// Keylock: lets a main deck change tempo without changing pitch. Each period it copies the
// input the deck's resampler will read from the deck's decoded audio, at a read position that
// runs ahead of or behind the deck's true position by an offset. The offset grows by what the
// resampler consumed minus how far the deck moved; when it gets large the read position jumps
// to a matching place near the true position (found by correlating audio downsampled by 4),
// hidden by a short crossfade, placed on the next beat, half or quarter beat when the song has
// a beat grid.
//
// Units: positions are 48.16 frames at 44100 Hz (the playback controller's), offsets are s32
// in the same 16.16 form, rates are the resampler's Q14 (0x4000 = 1.0).
//
// snd_keylock_new and snd_keylock_destroy allocate and free; everything else runs on the audio
// thread only: no allocation, no lock, no I/O. Lines leave through the controller's log call.
#pragma once

#include "orvsys/orvint.h"
#include "snd/engine/snd_context.h"

struct songanalysis_struct;

enum keylock_param : s32 {
    KEYLOCK_PARAM_MAX_OFFSET = 0,
    KEYLOCK_PARAM_XF_LENGTH = 1,
};

struct keylock {
    audio16 *buffer; // len interleaved stereo frames, read by the deck's resampler
    s32 frameSize;   // frames per period the object is made for
    u32 len;         // frames of buffer: 8 x frameSize + 2 x halfWidth + 8
    u32 halfWidth;   // frames kept before the read position for the resampler's interpolation
    bool enable;     // keylock on; read by the deck processing, not by the keylock itself
    s32 offset;      // read position minus deck position
    s32 XFoffset;    // offset of the position being faded in
    s32 XFade;       // crossfade position, 0x10000 (old position at full) down to 0
    s32 XFstep;      // crossfade step per frame; 0 when no crossfade runs
    s64 prev_vpos;
    s32 prev_frame_speed;
    s32 XFdelay;        // source samples that must pass before the next beat-placed crossfade
    s32 XFdefer;        // periods left to retry a weak match before it is taken anyway
    s32 cur_frame_size; // (samples requested - halfWidth) x direction, this period
    s32 XFratio;        // crossfade curve blend: 0 equal power .. 256 linear
    s32 max_offset;     // samples of offset that force a crossfade
    s32 XFlength;       // crossfade length in samples
    snd_mainbuffer *mainbuffer;
    pb_controller *pbc;
    snd_deck_info *info;
    songanalysis_struct **psa;
};

// Needs: frameSize > 0. Returns: a keylock with a zeroed buffer of len frames, max_offset 512,
// XFlength 256, keylock off; null when a size is out of range or memory is short (nothing
// leaks).
keylock *snd_keylock_new(s32 frameSize, u32 halfWidth);
// Frees the buffer and the object; takes null. Returns: null.
keylock *snd_keylock_destroy(keylock *pKey);
// Stores the deck's links (none may be null when processing). Nothing for a null pKey.
void snd_keylock_setPtrs(keylock *pKey, snd_mainbuffer *mainbuffer, pb_controller *pbc, snd_deck_info *info,
                         songanalysis_struct **sa_ptr);
// Back to idle: no offset, no crossfade, no pending match.
void snd_keylock_reset(keylock *pKey);
void snd_keylock_enable(keylock *pKey, bool enable);
// KEYLOCK_PARAM_MAX_OFFSET: max_offset = value within 32 .. 10240; KEYLOCK_PARAM_XF_LENGTH:
// XFlength = value within 2 .. 65536; other params are ignored. Prints the new value when
// verbose.
void snd_keylock_set_param(keylock *pKey, keylock_param param, s32 value);
// One period: fills buffer with num_samples + halfWidth frames (at most len) of the deck's
// audio around its position plus the offset, in the direction of frame_speed, and writes the
// resampler's start position in buffer (48.16) to *bpos. Needs the links set.
void snd_keylock_process(keylock *pKey, s32 frame_speed, s32 num_samples, s64 *bpos);
