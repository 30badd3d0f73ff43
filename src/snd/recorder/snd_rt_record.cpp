// The audio thread's copy of the mix into the recorder ring. It takes no lock: the write index
// is its own, the read index the recorder's, and a full ring costs a counted period, never a
// wait and never unread audio.
#include "snd/engine/snd_realtime.h"

#include "snd_rec.h"
#include "snd/engine/snd_units.h"

namespace {

u64 fillOf(u64 w, u64 r) {
    return (w + SND_REC_RING_FRAMES - r) % SND_REC_RING_FRAMES;
}

} // namespace

void snd_rt_record(const audio24 *out) {
    snd_record_control &rc = rec_struct;
    if (!rc.snd_recording.load(std::memory_order_acquire)) return;
    u64 w = rc.encoder_write_index.load(std::memory_order_relaxed);
    const u64 r = rc.encoder_read_index.load(std::memory_order_acquire) % SND_REC_RING_FRAMES;
    if (w >= SND_REC_RING_FRAMES) w = 0; // never write outside the ring
    // A full ring would read as empty: one period's room always stays free.
    if (fillOf(w, r) + 2 * SND_PERIOD_FRAMES > SND_REC_RING_FRAMES) {
        rc.overrun_periods.fetch_add(1, std::memory_order_relaxed);
    } else {
        for (u32 k = 0; k < SND_PERIOD_FRAMES; ++k) {
            // An arithmetic shift: rounds toward minus infinity, so -1 stays -1.
            record_encoder_frame[2 * w] = static_cast<audio16>(out[2 * k] >> 8);
            record_encoder_frame[2 * w + 1] = static_cast<audio16>(out[2 * k + 1] >> 8);
            if (++w == SND_REC_RING_FRAMES) {
                w = 0;
                break;
            }
        }
        rc.encoder_write_index.store(w, std::memory_order_release);
    }
    if (rc.snd_RecBufferRdy.load(std::memory_order_acquire) == SND_REC_NOT_READY &&
        fillOf(w, r) > SND_REC_READY_FRAMES)
        rc.snd_RecBufferRdy.store(SND_REC_READY, std::memory_order_release);
    if (!rc.snd_recording_stop.load(std::memory_order_acquire)) {
        rc.send_end_msg.store(true, std::memory_order_release);
        rc.snd_recording.store(false, std::memory_order_release);
        rc.snd_recording_stop.store(true, std::memory_order_release);
    }
}
