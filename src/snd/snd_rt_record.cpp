// The audio thread's copy of the mix into the recorder ring, shared with the recorder thread
// through two try-locks: a busy lock costs the period's recording, never a wait.
#include "snd_realtime.h"

#include "snd_rec.h"
#include "snd_units.h"

#include <pthread.h>

void snd_rt_record(const audio24 *out) {
    snd_record_control &rc = rec_struct;
    if (!rc.snd_recording.load(std::memory_order_acquire)) return;
    if (pthread_mutex_trylock(&rc.encoder_lock) != 0) return;
    u64 w = rc.encoder_write_index;
    pthread_mutex_unlock(&rc.encoder_lock);
    if (w >= SND_REC_RING_FRAMES) w = 0; // never write outside the ring
    for (u32 k = 0; k < SND_PERIOD_FRAMES; ++k) {
        // An arithmetic shift: rounds toward minus infinity, so -1 stays -1.
        record_encoder_frame[2 * w] = static_cast<audio16>(out[2 * k] >> 8);
        record_encoder_frame[2 * w + 1] = static_cast<audio16>(out[2 * k + 1] >> 8);
        if (++w == SND_REC_RING_FRAMES) {
            w = 0;
            break;
        }
    }
    if (pthread_mutex_trylock(&rc.encoder_lock) != 0) return; // this period's copy is not published
    rc.encoder_write_index = w;
    const u64 r = rc.encoder_read_index;
    pthread_mutex_unlock(&rc.encoder_lock);
    if (rc.snd_RecBufferRdy.load(std::memory_order_acquire) == SND_REC_NOT_READY) {
        const u64 fill = w > r ? w - r : SND_REC_RING_FRAMES - r + w;
        if (fill > SND_REC_READY_FRAMES) rc.snd_RecBufferRdy.store(SND_REC_READY, std::memory_order_release);
    }
    if (!rc.snd_recording_stop.load(std::memory_order_acquire)) {
        rc.send_end_msg.store(true, std::memory_order_release);
        rc.snd_recording.store(false, std::memory_order_release);
        rc.snd_recording_stop.store(true, std::memory_order_release);
    }
}

