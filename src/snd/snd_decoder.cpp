// The decoder thread as it stands before decoding: serves its queue until mShutdownCmd, then
// tells the engine it has ended (mComponentDeath).
#include "snd_decoder.h"

#include "snd_context.h"
#include "sys/dispatch.h"
#include "sys/systhread.h"

#include <cstdio>

namespace {

constexpr std::size_t kDecoderStack = 128 * 1024;
constexpr int kDecoderPriority = 5;
constexpr long kDecoderQueueDepth = 8;
// The death notice waits this long for room on the engine's queue: an engine whose audio
// thread is gone must not keep the thread from ending.
constexpr u32 kDeathPutLimitMs = 100;

void *decoderThread(void *arg) {
    auto *dctx = static_cast<snd_decoder_context *>(arg);
    msg m{};
    for (;;) {
        if (q_get(dctx->queue, &m, nullptr, Q_WAIT_FOREVER) < 0) continue;
        if (msg_get_name(&m) == mShutdownCmd) break;
    }
    dctx->running.store(false, std::memory_order_release);
    if (dctx->reply_queue != nullptr) {
        msg death{};
        msg_stuff_sysex(&death, mComponentDeath, dctx->deck->id);
        q_put(dctx->reply_queue, &death, Q_PRIORITY, kDeathPutLimitMs);
    }
    return nullptr;
}

} // namespace

int snd_decoder_init(snd_decoder_context *dctx) {
    if (dctx == nullptr || dctx->deck == nullptr) return -1;
    char name[Q_NAME_SIZE];
    std::snprintf(name, sizeof name, "@snd_decoder%u", static_cast<unsigned>(dctx->deck->id));
    dctx->queue = q_create(name, Q_TYPE_FAST, kDecoderQueueDepth);
    if (dctx->queue == nullptr) return -1;
    char thread_name[16];
    std::snprintf(thread_name, sizeof thread_name, "snd_decoder%u", static_cast<unsigned>(dctx->deck->id));
    dctx->running.store(true, std::memory_order_relaxed);
    dctx->thread = sys_thread_start({thread_name, kDecoderStack, SCHED_FIFO, kDecoderPriority}, decoderThread, dctx);
    dctx->started = true;
    return 0;
}

void snd_decoder_destroy(snd_decoder_context *dctx) {
    if (dctx == nullptr) return;
    if (dctx->started) {
        if (dctx->running.load(std::memory_order_acquire)) {
            msg m{};
            msg_stuff_sysex(&m, mShutdownCmd, MSG_NO_ID);
            q_put(dctx->queue, &m, Q_PRIORITY, Q_WAIT_FOREVER);
        }
        pthread_join(dctx->thread, nullptr);
        dctx->started = false;
    }
    if (dctx->queue != nullptr) {
        q_destroy(dctx->queue);
        dctx->queue = nullptr;
    }
}
