#include "snd_msgs.h"

#include "snd_context.h"
#include "sys/dispatch.h"
#include "sys/systhread.h"

#include <iterator>

namespace {

constexpr long kRtQueueDepth = 32;
constexpr long kBroadcastQueueDepth = 256;
constexpr int kCommandsPerPeriod = 4;
constexpr std::size_t kRelayStack = 0x20000;
// The relay, when still running, drains its queue at once; an ended one left room behind.
constexpr u32 kDeathPutLimitMs = 1000;
constexpr u16 kEngineMsgs[] = {mShutdownCmd, mComponentDeath};

void *relayThread(void *arg) {
    auto *ctx = static_cast<struct snd_main_context *>(arg);
    msg m{};
    for (;;) {
        if (q_get(ctx->broadcast_queue, &m, nullptr, Q_WAIT_FOREVER) < 0) continue;
        q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
        // The engine's death is the last thing it relays.
        if (msg_get_name(&m) == mModuleDeath) break;
    }
    return nullptr;
}

bool g_relay_started = false;

bool decoderOpen(const snd_deck &) {
    return false; // no decoder objects until decoding lands
}

void forwardShutdown(struct snd_main_context *ctx, const msg &m) {
    for (snd_deck &deck : ctx->deck) {
        if (deck.dctx.queue != nullptr) q_put(deck.dctx.queue, &m, Q_PRIORITY, 0);
    }
}

// Returns: whether the message left a reply pending.
bool apply(struct snd_main_context *ctx, const msg &m) {
    switch (msg_get_name(&m)) {
    case mShutdownCmd:
        forwardShutdown(ctx, m);
        return false;
    case mComponentDeath:
        // The engine ends with its first decoder thread once neither main deck holds a decoder.
        if (decoderOpen(ctx->deck[DECK_A]) || decoderOpen(ctx->deck[DECK_B])) return false;
        ctx->stop.store(true, std::memory_order_relaxed);
        msg_stuff_sysex(&ctx->postprocess_msg, mModuleDeath, MODULE_SND);
        return true;
    default:
        return false;
    }
}

} // namespace

int snd_msgs_init(struct snd_main_context *ctx) {
    ctx->rtqueue = q_create("@snd_rt", Q_TYPE_FAST, kRtQueueDepth);
    ctx->broadcast_queue = q_create("@snd_bcast", Q_TYPE_FAST, kBroadcastQueueDepth);
    q_register(ctx->rtqueue, kEngineMsgs, static_cast<int>(std::size(kEngineMsgs)));
    ctx->broadcast_thread = sys_thread_start({"snd_bcast", kRelayStack, SCHED_OTHER, 0}, relayThread, ctx);
    g_relay_started = true;
    return 0;
}

void snd_msgs_destroy(struct snd_main_context *ctx) {
    if (g_relay_started) {
        // Ends the relay, announcing the engine's death unless it already did (then the relay
        // has ended and this copy stays unread).
        msg death{};
        msg_stuff_sysex(&death, mModuleDeath, MODULE_SND);
        q_put(ctx->broadcast_queue, &death, Q_PRIORITY, kDeathPutLimitMs);
        pthread_join(ctx->broadcast_thread, nullptr);
        g_relay_started = false;
    }
    if (ctx->rtqueue != nullptr) {
        q_unregister(ctx->rtqueue, kEngineMsgs, static_cast<int>(std::size(kEngineMsgs)));
        q_destroy(ctx->rtqueue);
        ctx->rtqueue = nullptr;
    }
    if (ctx->broadcast_queue != nullptr) {
        q_destroy(ctx->broadcast_queue);
        ctx->broadcast_queue = nullptr;
    }
}

void snd_msgs_get_settings(struct snd_main_context *) {}

void snd_msgs_check(struct snd_main_context *ctx) {
    msg m{};
    for (int n = 0; n < kCommandsPerPeriod; ++n) {
        if (q_get(ctx->rtqueue, &m, nullptr, 0) < 0) return;
        if (apply(ctx, m)) return; // one reply per period
    }
}

void snd_decode_check(struct snd_main_context *) {}

void snd_api_update_info(struct snd_main_context *ctx) {
    for (snd_deck &deck : ctx->deck) {
        if (pthread_mutex_trylock(&deck.api_info_lock) != 0) continue;
        deck.api_info.track_id = deck.track_id;
        deck.api_info.msecs_pos = deck.info.msecs_pos;
        deck.api_info.msecs_len = deck.info.msecs_len;
        deck.api_info.play_countdown = deck.info.play_countdown;
        pthread_mutex_unlock(&deck.api_info_lock);
    }
}

void snd_msgs_send(struct snd_main_context *ctx) {
    if (msg_get_name(&ctx->postprocess_msg) == mNone) return;
    q_put(ctx->broadcast_queue, &ctx->postprocess_msg, Q_PRIORITY, 0);
    ctx->postprocess_msg = msg{};
}
