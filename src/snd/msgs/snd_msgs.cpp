#include "snd_msgs.h"

#include "snd/engine/snd_context.h"
#include "snd/engine/snd_dac.h"
#include "snd_msgs_internal.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/proc/systhread.h"

#include <cstdio>
#include <iterator>

namespace {

constexpr long kRtQueueDepth = 32;
// Commands held past the ring: six seconds of the engine's intake (four a period), about twelve
// of the panel's line running flat out beyond it.
constexpr u32 kRtHeldMessages = 4096;
constexpr long kBroadcastQueueDepth = 256;
// Messages applied per period: the first, then as long as the budget lasts.
constexpr int kBudget = 3;
constexpr std::size_t kRelayStack = 0x20000;
// The relay, when still running, drains its queue at once; an ended one left room behind.
constexpr u32 kDeathPutLimitMs = 1000;
// How often an idle relay looks at the audio thread's outbox losses.
constexpr u32 kRelayIdleMs = 500;

// Every command the engine takes.
constexpr u16 kEngineMsgs[] = {
    mNoteOn, mNoteOff, mCC,
    mLoadCmd, mLoadSongOK, mUnloadCmd, mUnloadSongOK, mPlayCmd, mPauseCmd,
    mSongLengthChanged, mSongAudioEndSet, mSongAnalysisSet, mDecodeError, mSimulateDecodeError,
    mSpeedAbsReq, mSlipReq, mSpeedResetReq, mGainAbsReq, mBPMChange,
    mLoadTriggerCmd, mCreateTriggerCmd, mClearTriggerCmd, mJumpTriggerReq,
    mLoadLoopCmd, mLoopEngageCmd, mBeatAlignCue, mAutoXfadeDropCmd, mAutoXfadeContinuousCmd,
    mVideoSoundReq, mVideoSoundRelease,
    mSettingConfirmXFadeCurve, mSettingConfirmHeadPhoneSplit, mSettingConfirmMicBoost, mSettingConfirmHPBoost,
    mSettingConfirmPitchSlider, mSettingConfirmKeylockA, mSettingConfirmKeylockB,
    mSettingConfirmPlatterStrtSpd, mSettingConfirmPlatterBrkSpd, mSettingConfirmPlatterRlsSpd,
    mSettingConfirmSYNC, mSettingConfirmUserSnap,
    mRefreshOnAnalyzed, mShutdownCmd, mComponentDeath,
};
static_assert(std::size(kEngineMsgs) == 45);

constexpr u16 kSettingRequests[] = {
    mSettingGetXFadeCurve, mSettingGetHeadPhoneSplit, mSettingGetPitchSlider, mSettingGetKeylockA,
    mSettingGetKeylockB, mSettingGetShutoffTime, mSettingGetPlatterStrtSpd, mSettingGetPlatterBrkSpd,
    mSettingGetPlatterRlsSpd, mSettingGetMicBoost, mSettingGetHPBoost,
};

void reportLosses(struct snd_main_context *ctx, u32 *reported) {
    const u32 lost = ctx->outbox.lost.load(std::memory_order_relaxed);
    if (lost == *reported) return;
    std::printf("SND: %u messages of the audio thread were lost (outbox full)\n", lost - *reported);
    *reported = lost;
}

void *relayThread(void *arg) {
    auto *ctx = static_cast<struct snd_main_context *>(arg);
    u32 reported = 0;
    msg m{};
    for (;;) {
        reportLosses(ctx, &reported);
        // The tools that the audio thread's reopen of a busy device asked for run here.
        snd_codec_run_deferred_tools();
        if (q_get(ctx->broadcast_queue, &m, nullptr, kRelayIdleMs) < 0) continue;
        // The timed delivery never waits for room: a receiver whose queue stays full (one that
        // has ended, or waits itself) holds back only its own copy, never the engine's replies
        // to the others nor its end.
        q_timedput(nullptr, &m, Q_PRIORITY, 0);
        // The engine's death is the last thing it relays.
        if (msg_get_name(&m) == mModuleDeath) break;
    }
    reportLosses(ctx, &reported);
    return nullptr;
}

bool g_relay_started = false;

void resetReply(struct snd_main_context *ctx) {
    // The body keeps what it held: only the head and name say whether a reply waits.
    private_stuff_sysex(&ctx->postprocess_msg, mNone, MSG_NO_ID);
}

void apply(struct snd_main_context *ctx, const msg &m, int *budget) {
    if (!msg_is_sysex(&m)) {
        snd_msgs_apply_midi(ctx, m);
        return;
    }
    if (snd_msgs_apply_setting(ctx, m)) return;
    snd_msgs_apply_named(ctx, m, budget);
}

} // namespace

bool snd_reply_pending(const struct snd_main_context *ctx) {
    return msg_get_name(&ctx->postprocess_msg) != 0;
}

msg &snd_reply(struct snd_main_context *ctx, u16 name, u16 id) {
    msg &r = ctx->postprocess_msg;
    r = msg{};
    private_stuff_sysex(&r, name, id);
    return r;
}

void snd_reply_copy(struct snd_main_context *ctx, const msg &m) {
    ctx->postprocess_msg = m;
}

int snd_msgs_init(struct snd_main_context *ctx) {
    ctx->outbox.head = 0;
    ctx->outbox.count = 0;
    ctx->outbox.lost.store(0, std::memory_order_relaxed);
    resetReply(ctx);
    ctx->rtqueue = q_create("@snd_rt", Q_TYPE_FAST, kRtQueueDepth);
    // No sender ever waits on the engine's ring (the controls, the signal converter, the timed
    // delivery among them): what does not fit waits past it, and the audio thread takes it
    // with a try of the lock only.
    q_hold_when_full(ctx->rtqueue, kRtHeldMessages);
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

void snd_msgs_get_settings(struct snd_main_context *ctx) {
    for (u16 name : kSettingRequests) {
        msg m{};
        msg_stuff_sysex(&m, name, 0);
        snd_outbox_put(ctx, SND_OUTBOX_RELAY, m);
    }
}

void snd_msgs_check(struct snd_main_context *ctx) {
    resetReply(ctx);
    int budget = kBudget;
    msg m{};
    for (;;) {
        if (snd_reply_pending(ctx)) return;
        if (ctx->rtqueue == nullptr || q_get(ctx->rtqueue, &m, nullptr, 0) < 0) return;
        apply(ctx, m, &budget);
        if (budget <= 0) return;
        --budget;
    }
}

void snd_decode_check(struct snd_main_context *ctx) {
    for (snd_deck &deck : ctx->deck) {
        snd_decoder_context &d = deck.dctx;
        if (deck.pbc == nullptr || !d.decode_pending.load(std::memory_order_acquire)) continue;
        if (!d.decode_complete.load(std::memory_order_acquire) || d.decode_error.load(std::memory_order_acquire))
            continue;
        // Pending is cleared before complete, and complete with release: a decoder thread that
        // reads complete clear then finds pending clear too, until the next request is written.
        d.decode_pending.store(false, std::memory_order_relaxed);
        d.decode_complete.store(false, std::memory_order_release);
        pb_controller_event_decoder_done(deck.pbc);
    }
}
