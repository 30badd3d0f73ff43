// The real-time audio thread: paced by the capture device, one period per pass: input,
// commands, decks, mixer, recorder ring, output, status and replies. It never waits on another
// thread and allocates nothing; everything it touches was made and written by snd_init.
#include "snd_main.h"
#include "snd_realtime.h"

#include "snd/mixer/snd_mixer.h"
#include "snd_dac.h"
#include "snd/deck/snd_decks.h"
#include "snd/deck/snd_tap.h"
#include "snd/msgs/snd_msgs.h"
#include "snd/recorder/snd_rec.h"
#include "snd_rtlog.h"
#include "snd_rtmark.h"
#include "sys/dispatch/dispatch.h"
#include "sys/proc/globals.h"
#include "sys/proc/systhread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

constexpr snd_pcm_uframes_t kFrames = 256;
constexpr int kPlayChannels = 4;
constexpr int kMicChannels = 2;
constexpr long kClosedSleepNs = 4818 * 1000L;
constexpr int kPrimePeriods = 2;

// The capture and playback channel sets and the silence that primes playback.
alignas(64) audio16 buffer_mic[kPlayChannels][kFrames];
alignas(64) audio16 buffer_play[kPlayChannels][kFrames];
alignas(64) const audio16 silence[kFrames] = {};

std::atomic<bool> g_running{false};
std::atomic<bool> g_ended{false};

struct Rt {
    struct snd_main_context *ctx;
    u32 steps;
    void *mic[kPlayChannels];
    void *play[kPlayChannels];
    void *quiet[kPlayChannels];
};

// One period to or from a device, continuing after short transfers; a read stops at a transfer
// that moves nothing, a write retries -EAGAIN. Returns 0 or the error.
snd_pcm_sframes_t transfer(pcm_t *h, void *const *bufs, int channels, bool write) {
    snd_pcm_uframes_t done = 0;
    while (done < kFrames) {
        void *at[kPlayChannels] = {};
        for (int c = 0; c < channels; ++c) at[c] = static_cast<audio16 *>(bufs[c]) + done;
        const snd_pcm_sframes_t n = write ? pcm_writen(h, at, kFrames - done) : pcm_readn(h, at, kFrames - done);
        if (write && n == -EAGAIN) continue;
        if (n < 0) return n;
        if (n == 0) break;
        done += static_cast<snd_pcm_uframes_t>(n);
    }
    return 0;
}

// Primes the prepared playback device and starts what is not running: capture starts linked
// playback with it; unlinked playback is started after it. Returns 0 or the error.
int startDevices(Rt &rt) {
    struct snd_main_context *ctx = rt.ctx;
    pcm_t *dac = ctx->dac[0]->handle;
    pcm_t *adc = ctx->adc[0]->handle;
    const bool dacIdle = pcm_state(dac) != SND_PCM_STATE_RUNNING;
    const bool adcIdle = pcm_state(adc) != SND_PCM_STATE_RUNNING;
    if (dacIdle && pcm_state(dac) == SND_PCM_STATE_PREPARED) {
        for (int i = 0; i < kPrimePeriods; ++i) {
            const snd_pcm_sframes_t err = transfer(dac, rt.quiet, kPlayChannels, true);
            if (err < 0) return static_cast<int>(err);
        }
    }
    if (adcIdle || dacIdle) {
        if (const int err = pcm_start(adc); err < 0 && adcIdle) return err;
    }
    // Unlinked (software devices cannot be linked), playback did not start with capture.
    if (pcm_state(dac) != SND_PCM_STATE_RUNNING) return pcm_start(dac);
    return 0;
}

int recoverDevice(pcm_t *h) {
    const snd_pcm_state_t state = pcm_state(h);
    if (state == SND_PCM_STATE_XRUN) return xrun_recover(h, -EPIPE);
    if (state == SND_PCM_STATE_SUSPENDED) return xrun_recover(h, -ESTRPIPE);
    return 0;
}

// Recovers the playback device and, after a read error, the capture device, then starts what
// the recovery left stopped. Returns false when the thread must end (the line is logged).
bool recover(Rt &rt, bool capture) {
    struct snd_main_context *ctx = rt.ctx;
    int err = recoverDevice(ctx->dac[0]->handle);
    if (err >= 0 && capture) err = recoverDevice(ctx->adc[0]->handle);
    if (err >= 0) err = startDevices(rt);
    if (err >= 0) return true;
    snd_rtlog("XRUN/SUSPEND recovery failed: %s\n", pcm_strerror(err));
    return false;
}

void mixStep(struct snd_main_context *ctx) {
    process_decks(ctx);
    snd_tap_period(ctx);
    const audio16 *samples[4];
    u32 count = 0;
    for (std::size_t d = DECK_S1; d <= DECK_S4; ++d) {
        if (ctx->deck[d].info.pb_speed != 0) samples[count++] = ctx->frame[d];
    }
    const audio16 *preview = ctx->deck[DECK_PREVIEW].info.pb_speed != 0 ? ctx->frame[DECK_PREVIEW] : nullptr;
    const bool swap = swap_hp_main;
    snd_buffer24 &mainOut = ctx->outbuffer[swap ? 1 : 0];
    snd_buffer24 &hpOut = ctx->outbuffer[swap ? 0 : 1];
    u16 meters[SND_MIXER_METER_COUNT] = {};
    snd_mixer_process(ctx->mixer, ctx->fxframe[DECK_A], ctx->fxframe[DECK_B], ctx->inbuffer[0].audio + ctx->inbuffer[0].read,
                      samples, count, preview, mainOut.audio + mainOut.write, hpOut.audio + hpOut.write, meters);
    ctx->deck[DECK_A].info.level_meter = meters[0];
    ctx->deck[DECK_B].info.level_meter = meters[1];
    ctx->deck[DECK_A].info.level_meter_main = meters[2];
    ctx->deck[DECK_B].info.level_meter_main = meters[3];
    ctx->microphone_level_meter = meters[4];
    // The session is the main mix, whichever outputs carry it.
    snd_rt_record(mainOut.audio + mainOut.write);
    for (snd_buffer24 &out : ctx->outbuffer) {
        out.write += SND_PERIOD_SAMPLES;
        out.in += kFrames;
    }
    ctx->inbuffer[0].read += SND_PERIOD_SAMPLES;
    ctx->inbuffer[0].out += kFrames;
}

// One period after the input: microphone, decks, mixer, recorder, output conversion.
void mixPeriod(Rt &rt) {
    struct snd_main_context *ctx = rt.ctx;
    ctx->outbuffer[0].write = 0;
    ctx->outbuffer[1].write = 0;
    ctx->inbuffer[0].read = 0;
    audio24 *mic = ctx->inbuffer[0].audio;
    for (snd_pcm_uframes_t k = 0; k < kFrames; ++k) {
        mic[2 * k] = audio24{buffer_mic[0][k]} * 256;
        mic[2 * k + 1] = audio24{buffer_mic[1][k]} * 256;
    }
    for (u32 step = 0; step < rt.steps; ++step) mixStep(ctx);
    const audio24 *o0 = ctx->outbuffer[0].audio;
    const audio24 *o1 = ctx->outbuffer[1].audio;
    for (snd_pcm_uframes_t k = 0; k < kFrames; ++k) {
        buffer_play[0][k] = snd_rt_device_sample(o0[2 * k]);
        buffer_play[1][k] = snd_rt_device_sample(o1[2 * k]);
        buffer_play[2][k] = snd_rt_device_sample(o0[2 * k + 1]);
        buffer_play[3][k] = snd_rt_device_sample(o1[2 * k + 1]);
    }
}

// After the loop: the closing silence is played before the device may be closed. Bounded, so
// that a device that stopped cannot hold the thread.
void letPlayOut(const snd_codec *dac) {
    constexpr int kMaxWaitsMs = 50;
    for (int i = 0; i < kMaxWaitsMs; ++i) {
        const snd_pcm_sframes_t room = pcm_avail_update(dac->handle);
        if (room < 0 || static_cast<snd_pcm_uframes_t>(room) >= dac->buffer_size) return;
        timespec ts{0, 1000000L};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    }
}

// The thread's queue complaints go to the log ring like its other lines.
void logComplaint(const char *format, const char *text, unsigned count) {
    if (text != nullptr) {
        snd_rtlog(format, text);
    } else {
        snd_rtlog(format, count);
    }
}

void sleepClosed() {
    snd_rt_allow allow;
    timespec ts{0, kClosedSleepNs};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

// The start: scheduling, announcement, settings, channel sets, device start. Returns false
// when the devices could not be started.
bool startThread(Rt &rt) {
    struct snd_main_context *ctx = rt.ctx;
    q_set_thread_complaints(logComplaint);
    const snd_pcm_uframes_t period = ctx->dac[0]->period_size;
    rt.steps = period / kFrames > 0 ? static_cast<u32>(period / kFrames) : 1;
    if (sys_rt_sched_enabled()) {
        sched_param param{};
        param.sched_priority = SND_RT_PRIORITY;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    msg init{};
    msg_stuff_sysex(&init, mModuleInit, MODULE_SND);
    q_put(nullptr, &init, Q_PRIORITY, Q_WAIT_FOREVER);
    snd_msgs_get_settings(ctx);
    for (int c = 0; c < kPlayChannels; ++c) {
        rt.mic[c] = buffer_mic[c];
        rt.play[c] = buffer_play[c];
        rt.quiet[c] = const_cast<audio16 *>(silence);
        snd_rtlog("buf %i -> %p\n", c, static_cast<void *>(buffer_play[c]));
    }
    for (auto *set : {&buffer_mic, &buffer_play})
        for (auto &ch : *set) std::fill(std::begin(ch), std::end(ch), audio16{0});
    pcm_prepare(ctx->dac[0]->handle);
    pcm_prepare(ctx->adc[0]->handle);
    if (startDevices(rt) < 0) {
        snd_rtlog("start\n");
        return false;
    }
    return true;
}

} // namespace

bool snd_realtime_running() {
    return g_running.load(std::memory_order_acquire);
}

void snd_realtime_arm() {
    g_running.store(false, std::memory_order_relaxed);
    g_ended.store(false, std::memory_order_release);
}

bool snd_realtime_ended() {
    return g_ended.load(std::memory_order_acquire);
}

void *snd_realtime(void *arg) {
    auto *ctx = static_cast<struct snd_main_context *>(arg);
    Rt rt{ctx, 1, {}, {}, {}};
    if (!startThread(rt)) {
        g_ended.store(true, std::memory_order_release);
        return nullptr;
    }
    g_running.store(true, std::memory_order_release);
    snd_rtmark_thread(true);
    while (!ctx->stop.load(std::memory_order_relaxed)) {
        if (ctx->dac[0] != nullptr && ctx->adc[0] != nullptr) {
            if (transfer(ctx->adc[0]->handle, rt.mic, kMicChannels, false) < 0 && !recover(rt, true)) break;
        } else {
            sleepClosed();
        }
        snd_msgs_check(ctx);
        snd_decode_check(ctx);
        mixPeriod(rt);
        if (ctx->dac[0] != nullptr) {
            if (transfer(ctx->dac[0]->handle, rt.play, kPlayChannels, true) < 0 && !recover(rt, false)) break;
        }
        snd_api_update_info(ctx);
        snd_msgs_send(ctx);
        ctx->frame_count.fetch_add(1, std::memory_order_relaxed);
    }
    snd_rtmark_thread(false);
    g_running.store(false, std::memory_order_release);
    if (ctx->dac[0] != nullptr) {
        for (int i = 0; i < kPrimePeriods; ++i) transfer(ctx->dac[0]->handle, rt.quiet, kPlayChannels, true);
        letPlayOut(ctx->dac[0]);
    }
    g_ended.store(true, std::memory_order_release);
    return nullptr;
}
