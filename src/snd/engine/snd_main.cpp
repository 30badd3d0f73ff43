// Engine start-up and teardown: the record, the decks and their objects, the devices, the
// mixer, the recorder, the decoder threads and, last, the audio thread.
#include "snd/snd.h"
#include "snd_main.h"

#include "snd/effects/fx_control.h"
#include "snd/equalizer/snd_equalizer.h"
#include "snd/gain/gain_control.h"
#include "snd/keylock/snd_keylock.h"
#include "snd/mixer/snd_mixer.h"
#include "resampler/resampler.h"
#include "snd_dac.h"
#include "snd/deck/snd_fx_view.h"
#include "snd/msgs/snd_msgs.h"
#include "snd/recorder/snd_rec.h"
#include "snd/playback/pb_log.h"
#include "snd_rtlog.h"
#include "sys/proc/rtlog.h"
#include "sys/proc/systhread.h"
#include "sys/proc/verbose.h"
#include "turntable/turntable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// One engine period in frames. The playback controller gets 64 × 256 = 16384 frames as its
// buffered minimum and 16 × 256 = 4096 frames as its decode chunk, which is also each decoder's
// decode_size.
constexpr u32 kPeriod = 256;
constexpr u32 kMinBufferedPeriods = 64;
constexpr u32 kDecodeChunkPeriods = 16;
constexpr u32 kKeylockHalfWidth = 8;
constexpr u32 kGainLog2Period = 8;
constexpr std::size_t kRealtimeStack = 256 * 1024;

// Records which subsystems snd_init got running, so that snd_destroy can unwind a start that
// failed part way and stop only what was started.
struct Started {
    bool msgs = false;
    bool rec = false;
    bool rt = false;
    bool rtlog = false;
};
Started g_started;

// Set by snd_fault_arm and cleared by faultFires when it fires. g_fault_deck matters only for
// SND_FAULT_DECK_ALLOC.
snd_fault g_fault = SND_FAULT_NONE;
int g_fault_deck = -1;

// Matches the armed fault and, for a deck fault, the deck id. It then disarms, so the fault fires
// at most once. With deck 2 armed, decks 0 and 1 allocate normally and deck 2 fails.
bool faultFires(snd_fault fault, int deck) {
    if (g_fault != fault || (fault == SND_FAULT_DECK_ALLOC && deck != g_fault_deck)) return false;
    g_fault = SND_FAULT_NONE;
    return true;
}

template <typename T>
T *zeroed(std::size_t n) {
    // Value-initialised, so every element is zero. With nothrow, a failed allocation gives null
    // instead of throwing, and the callers test for that.
    return new (std::nothrow) T[n]();
}

// Heap memory only: what lies in the on-chip area stays where it is.
template <typename T>
void release(T *&p) {
    // Buffers that snd_iram_place moved into on-chip RAM are only forgotten, never deleted. Either
    // way the pointer ends null, so a second release does nothing.
    if (p != nullptr && !snd_iram_holds(p)) delete[] p;
    p = nullptr;
}

// The decoder context back to its state before any start; keeps nothing of a previous run.
void resetDecoder(snd_decoder_context &d) {
    d.reply_queue = nullptr;
    d.deck = nullptr;
    d.decode_size = 0;
    d.request = {};
    d.decode_pending.store(false, std::memory_order_relaxed);
    d.decode_complete.store(false, std::memory_order_relaxed);
    d.decode_error.store(false, std::memory_order_relaxed);
    d.frames_pending = 0;
    d.handover.store(0xF, std::memory_order_relaxed);
    d.loaded_slot = -1;
}

// The output and microphone arrays the audio thread fills: made here, so that its loop never
// allocates, and written once, so that their pages are in before the first period.
bool makeOutputArrays(struct snd_main_context *ctx, u32 samples) {
    // Each buffer is reset before its allocation, so a failure part way leaves the later ones null
    // for freeOutputArrays.
    for (snd_buffer24 *b : {&ctx->outbuffer[0], &ctx->outbuffer[1], &ctx->inbuffer[0]}) {
        *b = snd_buffer24{};
        b->audio = zeroed<audio24>(samples);
        if (b->audio == nullptr) return false;
    }
    return true;
}

void freeOutputArrays(struct snd_main_context *ctx) {
    for (snd_buffer24 *b : {&ctx->outbuffer[0], &ctx->outbuffer[1], &ctx->inbuffer[0]}) release(b->audio);
    ctx->tmp_inbuf = nullptr;
}

// Returns -1 after printing why, else 0.
int linkDevices(struct snd_main_context *ctx) {
    // Links capture to playback, so that starting capture also starts playback.
    const int err = pcm_link(ctx->adc[0]->handle, ctx->dac[0]->handle);
    if (err >= 0) return 0;
    if (err == -ENOSYS) {
        // Software devices cannot be linked: the audio thread starts each on its own.
        std::printf("PCM link error: %s (continuing unlinked)\n", pcm_strerror(err));
        return 0;
    }
    std::printf("PCM link error: %s\n", pcm_strerror(err));
    return -1;
}

// snd_destroy copes with any partial start, because it checks the Started flags and destroys null
// objects as no-ops.
int fail() {
    snd_destroy();
    return -1;
}

} // namespace


void snd_fault_arm(snd_fault fault, int deck) {
    g_fault = fault;
    g_fault_deck = deck;
}

void snd_deck_type_init() {
    snd_deck_type_init(&snd_main_context);
}

void snd_deck_type_init(struct snd_main_context *context) {
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        snd_deck &deck = context->deck[d];
        // Only A and B get turntable, resampler, gain, effects and equaliser. S1 to S4 are sample
        // decks, and the remaining deck gets none of these flags.
        const bool main = d == DECK_A || d == DECK_B;
        const bool sample = d >= DECK_S1 && d <= DECK_S4;
        deck.tt_deck = main;
        deck.resampler_deck = main;
        deck.gain_deck = main;
        deck.fx_deck = main;
        deck.eq_deck = main;
        deck.wav_deck = sample;
    }
}

int snd_deck_init(struct snd_main_context *context, snd_deck *deck, u8 id, msgq *reply_queue) {
    deck->id = id;
    deck->main_context = context;
    deck->track_id = 0;
    deck->rbox_id = 0;
    deck->rt_analysis = nullptr;
    resetDecoder(deck->dctx);
    // When the armed fault fires, the allocation is skipped, so a deck whose buffer was null fails
    // at the next check. Two audio16 values are held per frame.
    if (!faultFires(SND_FAULT_DECK_ALLOC, id)) deck->buffer.audio = zeroed<audio16>(2 * std::size_t{SND_MAINBUFFER_FRAMES});
    deck->buffer.bpos = 0;
    if (deck->buffer.audio == nullptr) return -1;

    // Each step returns -1 at its first failure and leaves what it made for snd_deck_destroy.
    if (deck->tt_deck && (deck->tt = turntable_new()) == nullptr) return -1;
    deck->pbc = pb_controller_new(SND_MAINBUFFER_FRAMES, kMinBufferedPeriods * kPeriod, kDecodeChunkPeriods * kPeriod);
    if (deck->pbc == nullptr) return -1;
    if (deck->resampler_deck) {
        deck->keylock = snd_keylock_new(kPeriod, kKeylockHalfWidth);
        deck->resampler = resampler_new(2, FIRSINCTAB2, 1, 4, 8, 0);
        if (deck->keylock == nullptr || deck->resampler == nullptr) return -1;
    }
    if (deck->gain_deck && (deck->gain_control = gain_control_new(kGainLog2Period)) == nullptr) return -1;
    if (deck->eq_deck && (deck->eq = snd_equalizer_new(kPeriod, SND_SAMPLE_RATE)) == nullptr) return -1;
    if (deck->fx_deck) {
        snd_fx_view_bind(deck);
        if ((deck->fx = fx_control_new(kPeriod, SND_SAMPLE_RATE, &deck->fx_view)) == nullptr) return -1;
    }

    // info is cleared before any object is given pointers into it, so the turntable and controller
    // start from zeroed fields.
    snd_deck_info &info = deck->info;
    info = snd_deck_info{};
    deck->start = {};
    if (deck->tt_deck) {
        turntable_setPtrs(deck->tt, &info.target_speed, &info.finger_radius, &info.finger_angle, &info.finger_force,
                          &info.record_speed);
    }
    // The controller writes its results straight into these fields: the deck's buffer position,
    // the transport info and the decoder's request.
    const pb_controller_outputs outs{&info.signal,         &deck->buffer.bpos,       &info.vpos,
                                     &info.pb_speed,       &deck->dctx.request.pos,  &deck->dctx.request.len,
                                     &deck->dctx.request.trg, &info.msecs_pos,       &info.msecs_len,
                                     &info.pos};
    pb_controller_setOutPtrs(deck->pbc, &outs);
    // Starts the controller with an empty song, so a fresh deck has a defined state before any
    // track loads.
    pb_controller_event_new_song(deck->pbc, 0, 0, true, SEEK_FULL);
    if (deck->resampler_deck) {
        snd_keylock_setPtrs(deck->keylock, &deck->buffer, deck->pbc, &info, &deck->rt_analysis);
        // The resampler reads the keylock's output buffer. snd_iram_place repeats these two calls
        // after it moves that buffer.
        resampler_setBuffer(deck->resampler, 0, 0, deck->keylock->buffer, deck->keylock->len);
        deck->resampler->iAPtr = static_cast<s32>(deck->keylock->len);
    }
    if (deck->gain_deck) gain_control_enable_ReplayGain(deck->gain_control, true);
    deck->dctx.reply_queue = reply_queue;
    deck->dctx.deck = deck;
    deck->dctx.decode_size = kDecodeChunkPeriods * kPeriod;
    deck->api_info = snd_deck_api_info{};
    return 0;
}

int snd_deck_destroy(snd_deck *deck) {
    deck->eq = snd_equalizer_destroy(deck->eq);
    deck->gain_control = gain_control_destroy(deck->gain_control);
    deck->resampler = resampler_destroy(deck->resampler);
    // A keylock buffer living in on-chip RAM is detached first, so the keylock's destroy cannot
    // free it.
    if (deck->keylock != nullptr && snd_iram_holds(deck->keylock->buffer)) deck->keylock->buffer = nullptr;
    deck->keylock = snd_keylock_destroy(deck->keylock);
    fx_control_destroy(deck->fx);
    deck->fx = nullptr;
    pb_controller_destroy(deck->pbc);
    deck->pbc = nullptr;
    deck->tt = turntable_destroy(deck->tt);
    // Plain delete[] is used because the main buffer is never moved to on-chip RAM.
    delete[] deck->buffer.audio;
    deck->buffer.audio = nullptr;
    return 0;
}

int snd_init() {
    struct snd_main_context &ctx = snd_main_context;
    // Cleared here so a restart after snd_destroy enters the audio thread's loop again.
    ctx.stop.store(false, std::memory_order_relaxed);
    ctx.frame_count.store(0, std::memory_order_relaxed);
    ctx.postprocess_msg = msg{};
    snd_codec_names_load();
    fx_log_set_verbose(verbose);
    fx_log_bind(snd_rtlog_sink);
    pb_log_bind(&snd_rtlog_pb_sink);
    rtlog_start();
    g_started.rtlog = true;

    // Step 1: the audio thread runs SCHED_FIFO 45 (when real-time scheduling is allowed).
    const sys_thread_config rtConfig{"snd_realtime", kRealtimeStack, SCHED_FIFO, SND_RT_PRIORITY};

    if (verbose) {
        // The deck buffer counted in periods, in frames, and in seconds.
        std::printf("buffer = %u frames, %u samples, %f seconds\n", SND_MAINBUFFER_FRAMES / kPeriod,
                    SND_MAINBUFFER_FRAMES, static_cast<double>(SND_MAINBUFFER_FRAMES) / SND_SAMPLE_RATE);
    }
    // The period buffers start on the heap. snd_iram_init may later move them, which is why
    // teardown uses release.
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        ctx.frame[d] = zeroed<audio16>(SND_PERIOD_SAMPLES);
        ctx.fxframe[d] = zeroed<audio24>(SND_PERIOD_SAMPLES);
        if (ctx.frame[d] == nullptr || ctx.fxframe[d] == nullptr) {
            std::printf("Can't allocate audio buffer, deck %d\n", static_cast<int>(d));
            return fail();
        }
    }
    if (snd_msgs_init(&ctx) != 0) return fail();
    g_started.msgs = true;
    turntable_init(static_cast<float>(kPeriod) / static_cast<float>(SND_SAMPLE_RATE));
    snd_deck_type_init();
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        snd_deck &deck = ctx.deck[d];
        if (snd_deck_init(&ctx, &deck, static_cast<u8>(d), ctx.rtqueue) != 0) {
            std::printf("Can't create audio track\n");
            return fail();
        }
        // snd_iram_place repoints the gain control itself if it moves these buffers.
        if (deck.gain_deck) gain_control_setPtrs(deck.gain_control, ctx.frame[d], ctx.fxframe[d]);
    }
    ctx.dac[0] = snd_codec_create(dac_name[0], dac_config);
    if (ctx.dac[0] == nullptr) {
        std::printf("Failed to configure DAC %i\n", 1);
        return fail();
    }
    ctx.adc[0] = snd_codec_create(adc_name[0], adc_config);
    if (ctx.adc[0] == nullptr) {
        std::printf("Failed to configure ADC %i\n", 1);
        return fail();
    }
    if (linkDevices(&ctx) != 0) return fail();
    // When the mixer fault fires, ctx.mixer stays as it was, null after a clean teardown, and the
    // start fails.
    if (!faultFires(SND_FAULT_MIXER, -1)) ctx.mixer = snd_mixer_new(kPeriod);
    if (ctx.mixer == nullptr) {
        std::printf("Failed to create mixer\n");
        return fail();
    }
    // Matches the audio thread's per-period step count. A 1024-frame device period gives 4 mix
    // steps, so each output array holds 4 × SND_PERIOD_SAMPLES. A period under 256 still gives 1
    // step.
    const u32 steps = ctx.dac[0]->period_size / kPeriod > 0 ? static_cast<u32>(ctx.dac[0]->period_size / kPeriod) : 1;
    if (!makeOutputArrays(&ctx, steps * SND_PERIOD_SAMPLES)) {
        std::printf("Can't allocate audio buffer, outputs\n");
        return fail();
    }
    if (rec_init() != 0) return fail();
    g_started.rec = true;
    rec_struct.send_end_msg.store(false, std::memory_order_relaxed);
    rec_struct.snd_recording.store(false, std::memory_order_relaxed);
    rec_struct.snd_recording_stop.store(true, std::memory_order_relaxed);
    // The ring is written at start-up so that the audio thread's first copies do not fault.
    std::memset(record_encoder_frame, 0, sizeof record_encoder_frame);
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        // Each decoder context was reset and given its deck and reply queue in snd_deck_init,
        // which must run before its thread starts.
        if (snd_decoder_init(&ctx.deck[d].dctx) != 0) return fail();
        std::printf("Created decoder thread #%i\n", static_cast<int>(d) + 1);
    }
    ctx.global_beat_snap = true;
    // Needs the decks and output arrays built, and must run before the audio thread exists,
    // because it swaps buffer pointers that the thread uses.
    snd_iram_init();
    // Clears the running and ended flags before the thread is created, so they describe this
    // thread and not a previous one.
    snd_realtime_arm();
    ctx.rtThread = sys_thread_start(rtConfig, snd_realtime, &ctx);
    g_started.rt = true;
    std::printf("Created realtime audio thread\n");
    std::fflush(stdout);
    return 0;
}

int snd_destroy() {
    struct snd_main_context &ctx = snd_main_context;
    // The loop checks stop each period. Joining before anything is freed keeps the thread from
    // touching buffers or devices as they go.
    ctx.stop.store(true, std::memory_order_relaxed);
    if (g_started.rt) {
        pthread_join(ctx.rtThread, nullptr);
        g_started.rt = false;
    }
    // Decoder threads stop before their decks are destroyed, since they use the deck's buffer and
    // controller.
    for (snd_deck &deck : ctx.deck) {
        snd_decoder_destroy(&deck.dctx);
        deck.rt_analysis = nullptr;
    }
    if (g_started.rec) {
        rec_destroy();
        g_started.rec = false;
    }
    for (snd_deck &deck : ctx.deck) snd_deck_destroy(&deck);
    ctx.mixer = snd_mixer_destroy(ctx.mixer);
    // Unlinking comes before either device is destroyed.
    if (ctx.dac[0] != nullptr) pcm_unlink(ctx.dac[0]->handle);
    if (ctx.adc[0] != nullptr) pcm_unlink(ctx.adc[0]->handle);
    ctx.dac[0] = snd_codec_destroy(ctx.dac[0]);
    ctx.adc[0] = snd_codec_destroy(ctx.adc[0]);
    if (g_started.msgs) {
        snd_msgs_destroy(&ctx);
        g_started.msgs = false;
    }
    freeOutputArrays(&ctx);
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        // Period buffers that were moved to on-chip RAM are skipped by release and only nulled.
        release(ctx.frame[d]);
        release(ctx.fxframe[d]);
    }
    // Logging stops last, so the teardown steps above can still log through it.
    if (g_started.rtlog) {
        fx_log_bind(nullptr);
        pb_log_bind(nullptr);
        rtlog_stop();
        g_started.rtlog = false;
    }
    std::fflush(stdout);
    return 0;
}

// Reads the decode flags with default atomic loads. Decks whose controller was never built print
// only their flags.
void snd_playback_state() {
    for (snd_deck &deck : snd_main_context.deck) {
        std::printf("~~ Playback state deck %u~~~~~~~~~~~~~~~~~~~~~~\n", static_cast<unsigned>(deck.id));
        if (deck.pbc != nullptr) pb_controller_print_state(deck.pbc);
        std::printf("dctx->decode: pending=%u complete=%u error=%u\n", static_cast<unsigned>(deck.dctx.decode_pending.load()),
                    static_cast<unsigned>(deck.dctx.decode_complete.load()),
                    static_cast<unsigned>(deck.dctx.decode_error.load()));
        std::printf("\n");
    }
}
