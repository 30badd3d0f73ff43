// A deck's decoder thread and the context it shares with the audio thread. Until decoding
// lands, the thread only serves its queue and ends on mShutdownCmd; the context already has the
// request and the flags the playback controller and the engine's checks use.
#pragma once

#include "orvsys/orvint.h"

#include <atomic>
#include <pthread.h>

struct msgq;
struct snd_deck;
struct songanalysis_struct;

// A decode request from a deck's controller: file frame (0x7FFFFFFF for silence), frame in the
// deck's main buffer, frames.
struct decode_rq {
    u32 pos;
    u32 trg;
    u32 len;
};

struct snd_decoder_context {
    msgq *reply_queue = nullptr; // the engine's command queue
    snd_deck *deck = nullptr;
    u32 decode_size = 0; // frames per decode chunk
    decode_rq request{};
    // Flags the audio thread reads once per period (decoder thread writes them).
    std::atomic<bool> pending{false};
    std::atomic<bool> complete{false};
    std::atomic<bool> error{false};
    songanalysis_struct *analysis = nullptr;
    msgq *queue = nullptr; // "@snd_decoder<deck>"
    pthread_t thread{};
    bool started = false;             // a thread was started and is still to be joined
    std::atomic<bool> running{false}; // the thread has not yet left its loop
};

// Needs: dctx->deck set. Returns: 0 with the thread running on its own queue, else -1.
int snd_decoder_init(snd_decoder_context *dctx);

// Guarantees: the thread has ended and is joined, and its queue is gone. A thread still running
// (no shutdown reached it: a partial start, a dead audio thread) gets mShutdownCmd first, so
// this never waits for ever. A context never started is left as it is.
void snd_decoder_destroy(snd_decoder_context *dctx);
