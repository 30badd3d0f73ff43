// A deck's decoder thread and the context it shares with the audio thread. The thread owns the
// deck's open file: it loads and unloads songs on command, reads their records, seek tables and
// analysis results, and fills the pages of the deck's main buffer the playback controller asks
// for. The audio thread never waits for it and never takes a lock of it: commands go through
// the queue with a semaphore post, requests through `request` and a release store of
// `decode_pending`, and the analysis object travels by hand-over (snd_decoder_take).
#pragma once

#include "codecs/decoder/decoder.h"
#include "orvsys/orvint.h"
#include "snd/playback/pb_control.h"
#include "sys/msg/msgvocab.h"

#include <atomic>
#include <pthread.h>
#include <semaphore.h>

struct msg;
struct msgq;
struct snd_deck;
struct songanalysis_struct;
struct DbSongRec;
struct DbAnalysisRec;

// A decode request from a deck's controller: file frame (0x7FFFFFFF for silence), frame in the
// deck's main buffer, frames.
struct decode_rq {
    u32 pos;
    u32 trg;
    u32 len;
};

// The start parameters of a loaded song, filled by the decoder thread.
struct snd_deck_init {
    u32 pos = 0;
    u32 duration = 0; // frames at 44100 Hz
    bool allow_jumps = true;
    pb_seek_mode seek_mode = SEEK_FULL;
    float bpm = 0.0f;
};

// One of the two analysis objects of a context and what travels with it to the audio thread.
// The decoder thread writes a slot only while the audio thread neither holds it nor was
// offered it; the audio thread reads it only after taking it.
struct snd_decoder_slot {
    songanalysis_struct *analysis = nullptr;
    snd_deck_init start;
    float bpm = 0.0f;
    bpmType bpm_type = BPM_NotAn_NoTag;
    // ReplayGain of the song's analysis record; all 0 without one.
    s32 radio_gain = 0;
    s32 ref_gain = 0;
    s32 peak_amp = 0;
};

inline constexpr int SND_DECODER_SLOTS = 2;

struct snd_decoder_context {
    pthread_t thread{};
    snd_deck *deck = nullptr;
    msgq *queue = nullptr;       // "@snd_decoder<deck>"
    msgq *reply_queue = nullptr; // the engine's command queue
    // Posted after every put on `queue` and every request marked pending; the thread's only wait.
    sem_t wake{};
    std::atomic<bool> decode_pending{false};  // audio thread sets (release, after `request`)
    std::atomic<bool> decode_complete{false}; // decoder thread sets
    std::atomic<bool> decode_error{false};    // decoder thread sets, audio thread clears
    u8 frames_pending = 0;                    // audio thread only
    decode_rq request{};                      // written by the playback controller
    decoder_struct *decoder = nullptr;        // decoder thread only
    // The read of decoded frames; the codecs' own unless a tool puts a misbehaving one in place.
    decoder_error (*get_sample)(decoder_struct *, audio16 *, s32 *) = decoder_getSample;
    std::atomic<bool> loaded{false};          // mirror of "decoder open", for other threads
    u32 decode_offset = 0;
    u32 decode_size = 0;
    u32 prev_duration = 0;
    u16 next_duration_update = 0;
    snd_deck_init start;  // decoder thread: the start record as last built (kept where unknown)
    u32 eof_length = 0; // frames the file turned out to hold (0 until its end was read)
    snd_decoder_slot slots[SND_DECODER_SLOTS];
    // Hand-over state: bits 0-1 the slot the audio thread holds, bits 2-3 the slot it is offered
    // (3 = none in either).
    std::atomic<u32> handover{0xF};
    int loaded_slot = -1;        // decoder thread: the slot of the loaded song's analysis
    DbSongRec *song_rec = nullptr;
    DbAnalysisRec *anl_rec = nullptr;
    bool shutting_down = false; // decoder thread: puts wait at most 1 s from now on
    bool started = false;
    bool sem_made = false;
    std::atomic<bool> running{false};
};

// Needs: dctx->deck set. Creates the queue "@snd_decoder%u" (8 entries) and the semaphore and
// starts the thread (SCHED_FIFO 5). Returns: 0, or -1 with whatever was made torn down.
int snd_decoder_init(snd_decoder_context *dctx);

// Guarantees: the thread has ended and is joined, its objects, queue and semaphore are gone. A
// thread still running gets mShutdownCmd first. Call only after the audio thread has ended: the
// analysis objects it may still hold are destroyed here.
int snd_decoder_destroy(snd_decoder_context *dctx);

// Returns: whether the deck's file is open (any thread).
bool snd_decoder_is_song_loaded(const snd_decoder_context *dctx);

// ---- Audio thread (real-time safe: no lock, no allocation) ----

// Puts m on the decoder's queue without waiting and wakes the thread. Returns: false when the
// queue was full (the message is dropped).
bool snd_decoder_post(snd_decoder_context *dctx, const msg *m);
// Marks the controller's request (already in `request`) pending and wakes the thread.
void snd_decoder_request(snd_decoder_context *dctx);
// Wakes the thread again (a request that waits too long).
void snd_decoder_wake(snd_decoder_context *dctx);
// At mLoadSongOK and mSongAnalysisSet: takes the slot the decoder offered, if any: the deck's
// `rt_analysis`, `start`, `bpm` and `bpm_type` become the slot's, and the slot held before is
// let go. Returns: the slot taken, or null when nothing was offered (the deck keeps what it has).
const snd_decoder_slot *snd_decoder_take(snd_deck *deck);
// At mUnloadCmd: lets go of the held analysis; `rt_analysis` becomes null.
void snd_decoder_let_go(snd_deck *deck);

// The block printed after a failed load, refresh or decode.
void snd_decoder_error_report(const snd_decoder_context *dctx, int err);
// The name of a fileformat_type for the error report.
const char *snd_decoder_format_name(int type);

// The thread body (arg: the context).
void *snd_decoder(void *arg);
