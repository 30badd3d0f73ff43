// The keylock's life cycle and settings.
#include "keylock/keylock_internal.h"

#include "playback/pb_log.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <new>

namespace {

// Beyond these sizes the output buffer would not fit the resampler's buffer positions.
constexpr s32 kMaxFrameSize = 0x2000;
constexpr u32 kMaxHalfWidth = 0x1000;

} // namespace

keylock *snd_keylock_new(s32 frameSize, u32 halfWidth) {
    // Accepts frameSize 1 .. 0x2000 and halfWidth 0 .. 0x1000, so len is at most 8 x 8192 + 2 x
    // 4096 + 8 = 73736 frames.
    if (frameSize <= 0 || frameSize > kMaxFrameSize || halfWidth > kMaxHalfWidth) return nullptr;
    keylock *k = new (std::nothrow) keylock{};
    if (!k) return nullptr;
    k->frameSize = frameSize;
    k->halfWidth = halfWidth;
    // For example, frameSize 256 with halfWidth 16 gives 2048 + 32 + 8 = 2088 frames;
    // snd_keylock_process limits each period's request to len - halfWidth.
    k->len = 8 * static_cast<u32>(frameSize) + 2 * halfWidth + 8;
    // The trailing () zeroes the buffer.
    k->buffer = new (std::nothrow) audio16[2 * std::size_t{k->len}]();
    if (!k->buffer) {
        // The object is freed too, so a failed buffer allocation leaks nothing.
        delete k;
        return nullptr;
    }
    // 512 samples is about 11.6 ms at 44.1 kHz; XFlength 256 gives a crossfade step of 0x10000 /
    // 256 = 256 per frame.
    k->max_offset = 512;
    k->XFlength = 256;
    k->enable = false;
    return k;
}

keylock *snd_keylock_destroy(keylock *pKey) {
    if (pKey) {
        delete[] pKey->buffer;
        delete pKey;
    }
    return nullptr;
}

// Nothing is checked here; snd_keylock_process checks info, pbc and mainbuffer itself and outputs
// silence without them.
void snd_keylock_setPtrs(keylock *pKey, snd_mainbuffer *mainbuffer, pb_controller *pbc, snd_deck_info *info,
                         songanalysis_struct **sa_ptr) {
    if (!pKey) return;
    pKey->mainbuffer = mainbuffer;
    pKey->pbc = pbc;
    pKey->info = info;
    pKey->psa = sa_ptr;
}

// prev_vpos, prev_frame_speed, XFdelay and the settings are kept.
void snd_keylock_reset(keylock *pKey) {
    if (!pKey) return;
    pKey->offset = 0;
    pKey->XFoffset = 0;
    pKey->XFade = 0;
    pKey->XFstep = 0;
    pKey->XFdefer = 0;
}

void snd_keylock_enable(keylock *pKey, bool enable) {
    if (pKey) pKey->enable = enable;
}

void snd_keylock_set_param(keylock *pKey, keylock_param param, s32 value) {
    if (!pKey) return;
    switch (param) {
    case KEYLOCK_PARAM_MAX_OFFSET:
        // For example, a value of 20 becomes 32; dividing by 44.1 turns samples into milliseconds.
        pKey->max_offset = std::clamp(value, 32, 10240);
        if (verbose)
            pb_log("Keylock: max offset = %d samples, %.2f ms\n", pKey->max_offset, pKey->max_offset / 44.1);
        break;
    case KEYLOCK_PARAM_XF_LENGTH:
        // The lower bound keeps the step at most 0x10000 / 2 = 0x8000 per frame; at 65536 the step
        // is 1.
        pKey->XFlength = std::clamp(value, 2, 65536);
        if (verbose) pb_log("Keylock: XF length = %d samples, %.2f ms\n", pKey->XFlength, pKey->XFlength / 44.1);
        break;
    default:
        break;
    }
}
