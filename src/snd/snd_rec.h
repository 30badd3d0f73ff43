// The session recorder as the engine sees it: the ring the audio thread copies the mix into and
// the flags and indexes it shares with the recorder thread. Until the recorder lands, rec_init
// starts no thread and nothing asks for a recording.
#pragma once

#include "orvsys/orvint.h"

#include <atomic>
#include <pthread.h>

// Frames of the recorder ring (interleaved stereo 16-bit).
inline constexpr u32 SND_REC_RING_FRAMES = 0x20000;
// The ring is announced once more than this many frames wait (two seconds).
inline constexpr u32 SND_REC_READY_FRAMES = 88200;

enum snd_rec_ready : u8 { SND_REC_NOT_READY = 0, SND_REC_READY = 1, SND_REC_ANNOUNCED = 2 };

struct snd_record_control {
    std::atomic<bool> send_end_msg{false};      // the last block of a recording is in the ring
    std::atomic<bool> snd_recording{false};     // copy each period into the ring
    std::atomic<bool> snd_recording_stop{true}; // false: a stop is requested
    u64 encoder_write_index = 0;                // frames, below SND_REC_RING_FRAMES; under encoder_lock
    u64 encoder_read_index = 0;                 // frames, below SND_REC_RING_FRAMES; under encoder_lock
    pthread_mutex_t encoder_lock = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<u8> snd_RecBufferRdy{SND_REC_NOT_READY};
    pthread_mutex_t bufferRdy_lock = PTHREAD_MUTEX_INITIALIZER; // the recorder thread's
};

extern snd_record_control rec_struct;
extern audio16 record_encoder_frame[2 * SND_REC_RING_FRAMES];

// Returns: 0 when the recorder is ready (its thread, when it has one, running).
int rec_init();

// Guarantees: the recorder thread, when one was started, has ended. Accepts a failed or
// missing rec_init.
void rec_destroy();
