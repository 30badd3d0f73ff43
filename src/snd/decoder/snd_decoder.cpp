// The decoder thread's life, its main loop, and the lock-free hand-overs it shares with the
// audio thread (commands, requests, analysis slots).
#include "snd_decoder.h"
#include "snd_decoder_internal.h"

#include "codecs/decoder/decoder.h"
#include "snd/engine/snd_context.h"
#include "songanalysis/songanalysis.h"
#include "sys/dispatch/dispatch.h"
#include "sys/proc/systhread.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::size_t kDecoderStack = 128 * 1024;
constexpr int kDecoderPriority = 5;
constexpr long kDecoderQueueDepth = 8;
constexpr u32 kShutdownPutLimitMs = 1000;
// ioprio_set: the calling thread, real-time class level 2.
constexpr int kIoprioWhoProcess = 1;
constexpr long kIoprioRt2 = 0x2002;

void setIoPriority(const snd_decoder_context *dctx) {
    if (!sys_rt_sched_enabled()) return; // tests drop real-time policies and I/O priorities
    const long tid = syscall(SYS_gettid);
    const long rc = syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, kIoprioRt2);
    std::printf("SND thread #%d, pid=%d, tid=%d, setting IO priority to RT-2 %d\n", static_cast<int>(dctx->deck->id),
                static_cast<int>(getpid()), static_cast<int>(tid), static_cast<int>(rc));
    const long now = syscall(SYS_ioprio_get, kIoprioWhoProcess, tid);
    std::printf("SND thread #%d, IO priority is now class %d, level %ld\n", static_cast<int>(dctx->deck->id),
                static_cast<int>(now >> 13), now & 0x1FFF);
}

void handle(snd_decoder_context *dctx, const msg &m) {
    if (!msg_is_sysex(&m)) return;
    switch (msg_get_name(&m)) {
    case mLoadCmd:
        snd_decoder_do_load(dctx, m.sysex.body.track.track_id, m.sysex.body.track.rbox_id);
        break;
    case mUnloadCmd:
        do_unload(dctx, m.sysex.body.track.rbox_id);
        break;
    case mDecodeCmd:
        snd_decoder_do_decode(dctx, decode_rq{m.sysex.body.decode.pos, m.sysex.body.decode.trg, m.sysex.body.decode.len});
        break;
    case mSimulateDecodeError:
        if (snd_decoder_is_song_loaded(dctx)) {
            snd_decoder_send(dctx, mDecodeError, 0, 0, 0, false);
            dctx->decode_error.store(true, std::memory_order_release);
        }
        break;
    case mRefreshOnAnalyzed:
        snd_decoder_do_refresh(dctx, m.sysex.body.track.track_id);
        break;
    default:
        break;
    }
}

// The end: the song unloaded, the objects the audio thread cannot reach destroyed (what it
// holds waits for snd_decoder_destroy), the engine told.
void shutdown(snd_decoder_context *dctx) {
    dctx->shutting_down = true;
    if (snd_decoder_is_song_loaded(dctx)) do_unload(dctx, 0);
    dctx->decoder = decoder_destroy(dctx->decoder);
    snd_decoder_withdraw(dctx);
    const int held = snd_decoder_held(dctx);
    for (int i = 0; i < SND_DECODER_SLOTS; ++i) {
        if (i == held) continue;
        songanalysis_destroy(dctx->slots[i].analysis);
        dctx->slots[i].analysis = nullptr;
    }
    snd_decoder_send(dctx, mComponentDeath, 0, 0, 0, false);
}

} // namespace

// ---- Replies ----

void snd_decoder_send(snd_decoder_context *dctx, u16 name, u32 w0, u32 w1, u32 w2, bool broadcast) {
    msg m{};
    msg_stuff_sysex(&m, name, dctx->deck->id);
    u32 words[3] = {w0, w1, w2};
    static_assert(sizeof words <= sizeof m.sysex.body.data);
    std::memcpy(m.sysex.body.data, words, sizeof words);
    // After the shutdown nobody may be reading: a full queue must not hold the teardown.
    const u32 limit = dctx->shutting_down ? kShutdownPutLimitMs : Q_WAIT_FOREVER;
    if (broadcast) {
        q_put(nullptr, &m, Q_PRIORITY, limit);
    } else if (dctx->reply_queue != nullptr) {
        q_put(dctx->reply_queue, &m, Q_PRIORITY, limit);
    }
}

// ---- Analysis slots ----
// handover: bits 0-1 the held slot, bits 2-3 the offered slot; 3 is none.

namespace {
constexpr u32 kNone = 3;
constexpr u32 heldOf(u32 h) {
    return h & 3u;
}
constexpr u32 offeredOf(u32 h) {
    return (h >> 2) & 3u;
}
constexpr u32 pack(u32 held, u32 offered) {
    return held | (offered << 2);
}
} // namespace

int snd_decoder_held(const snd_decoder_context *dctx) {
    const u32 h = heldOf(dctx->handover.load(std::memory_order_acquire));
    return h == kNone ? -1 : static_cast<int>(h);
}

int snd_decoder_free_slot(snd_decoder_context *dctx) {
    for (;;) {
        u32 h = dctx->handover.load(std::memory_order_acquire);
        for (u32 i = 0; i < SND_DECODER_SLOTS; ++i) {
            if (i != heldOf(h) && i != offeredOf(h)) return static_cast<int>(i);
        }
        // Both taken: one held, one offered and not yet taken. Take the offer back; if the
        // audio thread took it meanwhile, it let go of the other slot and the loop finds it.
        if (dctx->handover.compare_exchange_weak(h, pack(heldOf(h), kNone), std::memory_order_acq_rel))
            return static_cast<int>(offeredOf(h));
    }
}

void snd_decoder_offer(snd_decoder_context *dctx, int slot) {
    u32 h = dctx->handover.load(std::memory_order_relaxed);
    // Release: the slot's contents are visible to the audio thread that takes it.
    while (!dctx->handover.compare_exchange_weak(h, pack(heldOf(h), static_cast<u32>(slot)), std::memory_order_acq_rel)) {
    }
}

void snd_decoder_withdraw(snd_decoder_context *dctx) {
    u32 h = dctx->handover.load(std::memory_order_acquire);
    while (offeredOf(h) != kNone &&
           !dctx->handover.compare_exchange_weak(h, pack(heldOf(h), kNone), std::memory_order_acq_rel)) {
    }
}

songanalysis_struct *snd_decoder_prepare_slot(snd_decoder_context *dctx, int slot) {
    songanalysis_struct *sa = dctx->slots[slot].analysis;
    // Let go by the audio thread (or never handed over): closing it now harms no reader.
    if (sa != nullptr && sa->isOpened != 0) songanalysis_close(sa);
    return sa;
}

const snd_decoder_slot *snd_decoder_take(snd_deck *deck) {
    snd_decoder_context &d = deck->dctx;
    u32 h = d.handover.load(std::memory_order_acquire);
    do {
        if (offeredOf(h) == kNone) return nullptr;
    } while (!d.handover.compare_exchange_weak(h, pack(offeredOf(h), kNone), std::memory_order_acq_rel));
    const snd_decoder_slot &s = d.slots[offeredOf(h)];
    deck->rt_analysis = s.analysis;
    deck->start = s.start;
    deck->bpm = s.bpm;
    deck->bpm_type = s.bpm_type;
    return &s;
}

void snd_decoder_let_go(snd_deck *deck) {
    snd_decoder_context &d = deck->dctx;
    deck->rt_analysis = nullptr;
    u32 h = d.handover.load(std::memory_order_acquire);
    while (!d.handover.compare_exchange_weak(h, pack(kNone, offeredOf(h)), std::memory_order_acq_rel)) {
    }
}

// ---- Audio thread's side of commands and requests ----

bool snd_decoder_post(snd_decoder_context *dctx, const msg *m) {
    if (dctx->queue == nullptr) return false;
    // A full queue fails the put at once; the caller keeps the message for a later period.
    const bool put = q_put_checked(dctx->queue, m, Q_PRIORITY, 0);
    if (put) snd_decoder_wake(dctx);
    return put;
}

void snd_decoder_request(snd_decoder_context *dctx) {
    // Release: the request fields written before are seen by the thread that sees the flag.
    dctx->decode_pending.store(true, std::memory_order_release);
    snd_decoder_wake(dctx);
}

void snd_decoder_wake(snd_decoder_context *dctx) {
    if (dctx->sem_made) sem_post(&dctx->wake);
}

bool snd_decoder_is_song_loaded(const snd_decoder_context *dctx) {
    return dctx->loaded.load(std::memory_order_acquire);
}

// ---- The thread ----

void *snd_decoder(void *arg) {
    auto *dctx = static_cast<snd_decoder_context *>(arg);
    setIoPriority(dctx);
    dctx->decoder = decoder_new(44100, 1, 2048);
    if (dctx->decoder == nullptr) {
        std::fprintf(stderr, "Failed to create decoder object\n");
        dctx->running.store(false, std::memory_order_release);
        return reinterpret_cast<void *>(1);
    }
    for (snd_decoder_slot &s : dctx->slots) {
        if (s.analysis == nullptr)
            s.analysis = songanalysis_new(SONGANALYSIS_QUALITY_CUSTOM, SONGANALYSIS_MODE_ONLINE, 1, 22, 512);
        if (s.analysis == nullptr) {
            std::fprintf(stderr, "Failed to create analysis object\n");
            dctx->decoder = decoder_destroy(dctx->decoder);
            dctx->running.store(false, std::memory_order_release);
            return reinterpret_cast<void *>(1);
        }
    }
    msg m{};
    for (;;) {
        if (q_get(dctx->queue, &m, nullptr, 0) >= 0) {
            if (msg_is_sysex(&m) && msg_get_name(&m) == mShutdownCmd) break;
            handle(dctx, m);
            continue;
        }
        // Complete is read before pending: the audio thread clears pending, then complete, then
        // rewrites the request and raises pending (release). Read the other way round, an old
        // pending and a fresh clear of complete would start a decode of a request being rewritten.
        if (snd_decoder_is_song_loaded(dctx) && !dctx->decode_complete.load(std::memory_order_acquire) &&
            dctx->decode_pending.load(std::memory_order_acquire) &&
            !dctx->decode_error.load(std::memory_order_acquire)) {
            snd_decoder_do_decode(dctx, dctx->request);
            continue;
        }
        while (sem_wait(&dctx->wake) != 0 && errno == EINTR) {
        }
    }
    shutdown(dctx);
    dctx->running.store(false, std::memory_order_release);
    return nullptr;
}

int snd_decoder_init(snd_decoder_context *dctx) {
    if (dctx == nullptr || dctx->deck == nullptr) return -1;
    char name[Q_NAME_SIZE];
    std::snprintf(name, sizeof name, "@snd_decoder%u", static_cast<unsigned>(dctx->deck->id));
    if (sem_init(&dctx->wake, 0, 0) != 0) return -1;
    dctx->sem_made = true;
    dctx->queue = q_create(name, Q_TYPE_FAST, kDecoderQueueDepth);
    if (dctx->queue == nullptr) {
        snd_decoder_destroy(dctx);
        return -1;
    }
    dctx->shutting_down = false;
    dctx->loaded.store(false, std::memory_order_relaxed);
    char thread_name[16];
    std::snprintf(thread_name, sizeof thread_name, "snd_decoder%u", static_cast<unsigned>(dctx->deck->id));
    dctx->running.store(true, std::memory_order_relaxed);
    dctx->thread = sys_thread_start({thread_name, kDecoderStack, SCHED_FIFO, kDecoderPriority}, snd_decoder, dctx);
    dctx->started = true;
    return 0;
}

int snd_decoder_destroy(snd_decoder_context *dctx) {
    if (dctx == nullptr) return 0;
    if (dctx->started) {
        if (dctx->running.load(std::memory_order_acquire)) {
            msg m{};
            msg_stuff_sysex(&m, mShutdownCmd, MSG_NO_ID);
            q_put(dctx->queue, &m, Q_PRIORITY, Q_WAIT_FOREVER);
            snd_decoder_wake(dctx);
        }
        pthread_join(dctx->thread, nullptr);
        dctx->started = false;
    }
    // The audio thread has ended: what it held goes now.
    for (snd_decoder_slot &s : dctx->slots) {
        songanalysis_destroy(s.analysis);
        s = snd_decoder_slot{};
    }
    dctx->handover.store(0xF, std::memory_order_relaxed);
    dctx->decoder = decoder_destroy(dctx->decoder);
    if (dctx->queue != nullptr) {
        q_destroy(dctx->queue);
        dctx->queue = nullptr;
    }
    if (dctx->sem_made) {
        sem_destroy(&dctx->wake);
        dctx->sem_made = false;
    }
    return 0;
}
