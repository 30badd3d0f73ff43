// The controls thread: one wait on its queue and the panel line together, the message table,
// the self-posted 50 ms tick, and its start and end.
#include "dek/dek.h"
#include "dek/dek_data.h"
#include "dek/dek_link.h"
#include "dek/dek_panel.h"
#include "dek/dek_thread.h"
#include "dek/dek_video.h"

#include "db/records/db_records.h"
#include "db/records/db_settings.h"
#include "platform/panel_standin.h"
#include "ply/ply.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/proc/systhread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>

namespace {

constexpr const char *kQueueName = "/dek_poll_q";
constexpr long kQueueDepth = 100;
constexpr std::size_t kStackSize = 64 * 1024;
constexpr int kRealtimePriority = 15;
constexpr u32 kTickMs = 50;
constexpr u32 kSelfPutMs = 100;
// The controls carry the keys, the engine's commands and the power-off: they never wait
// without bound, whatever queue stays full.
constexpr u32 kLongestSendMs = 1000;
constexpr int kOpenTries = 20;
constexpr s64 kPanelRetryNs = 1000000000;
constexpr s64 kIdentityPauseNs = 10 * 1000000;
constexpr int kPlayerEmpty = 1;

// The ids the queue is registered for (mPopupResponse is listed twice, as the routing allows).
constexpr u16 dek_poll_msgs[] = {
    mShutdownCmd, mFxSelectConfirm, mFxEnableConfirm, mSettingConfirmKeylockA, mSettingConfirmKeylockB,
    mLoadConfirm, mUnloadConfirm, mSettingConfirmSoftTakeover, mSettingConfirmPitchSlider, mLoopError,
    mNoTap, mTapReset, mBPMChange, mSyncConfirm, mPopupResponse, mSettingConfirmHamsterSwitch,
    mSettingConfirmAutoLoopLen, mSettingConfirmShutoffTime, mLoopConfirm, mTriggerConfirm, mTriggerError,
    mPauseConfirm, mVinylHold, mXfadeSyncReq, mLEDChange, mLock, mConfirmSongAnalysis, mEndAnalysis,
    mRecordStopSnd, mRecordStartSnd, mRecordSpaceWarning, mRefreshWave, mSettingConfirmSYNC,
    mSettingConfirmSkew, mPlayMovieConfirm, mVideoSoundConfirm, mVideoFinished, mSettingConfirmVU,
    mSettingConfirmDemoScreen, mSettingConfirmFirstRun, mPopupResponse};
static_assert(std::size(dek_poll_msgs) == 41);

// The settings asked for right after the announcement, in this order.
constexpr u16 kSettingRequests[] = {mSettingGetAutoLoopLen, mSettingGetSoftTakeover, mSettingGetKeylockA,
                                    mSettingGetKeylockB,    mSettingGetShutoffTime,  mSettingGetFirstRun,
                                    mSettingGetVU,          mSettingGetSYNC,         mSettingGetSkew};

// Ids whose id names a deck: only decks A and B are handled (and the ids 244 to 247).
constexpr u16 kTwoDeckMsgs[] = {mLoadConfirm,    mPauseConfirm,   mSyncConfirm,   mBPMChange,
                                mLoopConfirm,    mLoopError,      mTriggerConfirm, mTriggerError,
                                mFxSelectConfirm, mFxEnableConfirm};
constexpr u16 kTwoDeckFirst = 244, kTwoDeckLast = 247;
static_assert(mTapReset == kTwoDeckFirst && mVinylHold == 246);

constexpr u8 kIdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
constexpr u8 kReportControls[] = {0x90, 0x00, 0x00};
constexpr u8 kBrowseLed[] = {0x90, 0x41, 0x01};
constexpr u8 kGoingDown[] = {0x90, 0x00, 0x5A};

thread_local bool t_controls_thread = false;
std::atomic<dek_sender> sender{nullptr};

// What the thread keeps beside d.
struct ThreadState {
    qticket_t tick = 0;         // the pending mVUpdate
    u32 confirmed_song[2] = {}; // the song of the last load confirmation per deck, 0 none
    bool panel_failed = false;  // the line failed and is being opened again
    s64 next_open_ns = 0;       // when the next open is tried
    bool started = false;       // a thread was started and is to be joined
};
ThreadState ts;

bool listed(const u16 *ids, std::size_t count, u16 name) {
    return std::find(ids, ids + count, name) != ids + count;
}

s64 nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<s64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool isTwoDeckMsg(u16 name) {
    if (name >= kTwoDeckFirst && name <= kTwoDeckLast) return true;
    return listed(kTwoDeckMsgs, std::size(kTwoDeckMsgs), name);
}

// The panel's path, chosen once at the start.
std::string panelPath;

int openPanel() {
    panelPath = platform_panel_tty();
    int fd = -1;
    for (int attempt = 0; attempt < kOpenTries && fd <= 0; ++attempt) fd = cf_open(panelPath.c_str());
    return fd;
}

void scheduleTick() {
    // Only one tick is ever pending, whoever posted the one just handled.
    if (ts.tick != 0) q_cancel_timedput(ts.tick);
    msg m{};
    msg_stuff_sysex(&m, mVUpdate, 0);
    ts.tick = q_timedput(d.input_q, &m, Q_PRIORITY, kTickMs);
}

// A line that fails is closed and opened again once a second, never polled while it is bad:
// at real-time priority a failing descriptor would otherwise spin.
void panelLost() {
    if (!ts.panel_failed) std::printf("DEK: the panel line failed; opening it again every second\n");
    ts.panel_failed = true;
    cf_close();
    d.fd = -1;
    ts.next_open_ns = nowNs() + kPanelRetryNs;
}

void retryPanel() {
    if (d.fd >= 0 || nowNs() < ts.next_open_ns) return;
    const int fd = cf_open(panelPath.c_str());
    if (fd < 0) {
        ts.next_open_ns = nowNs() + kPanelRetryNs;
        return;
    }
    d.fd = fd;
    ts.panel_failed = false;
    std::printf("DEK: the panel line is open again\n");
}

u32 pollLimit() {
    if (d.fd >= 0) return Q_WAIT_FOREVER;
    const s64 left = ts.next_open_ns - nowNs();
    return left <= 0 ? 0 : static_cast<u32>(left / 1000000 + 1);
}

void shutoffSetting(u32 value) {
    d.timeout_seconds = value == 0 ? 36000 : value == 1 ? 72000 : 0;
}

// Load and unload confirmations: the song whose cues this module's loop belongs to.
void noteLoad(const msg &m, DeckCode deck) {
    if (deck > DECK_B) return;
    ts.confirmed_song[deck] = msg_get_name(&m) == mLoadConfirm ? m.sysex.body.track.track_id : 0;
}

void handle(const msg &m) {
    const u16 name = msg_get_name(&m);
    const u16 id = m.sysex.id;
    const DeckCode deck = static_cast<DeckCode>(id & 0xFF);
    if (d.demo == 0) d.timeout_counter = 0;
    if (isTwoDeckMsg(name) && deck > DECK_B) return;
    const int value = m.sysex.body.setting.value;
    switch (name) {
    case mShutdownCmd:
        if (ts.tick != 0) q_cancel_timedput(ts.tick);
        ts.tick = 0;
        d.run = false;
        break;
    case mLock: d.lock.store(true, std::memory_order_relaxed); break;
    case mFxSelectConfirm:
    case mFxEnableConfirm: dek_coldfire_fx_leds(deck); break;
    case mLoadConfirm:
        noteLoad(m, deck);
        dek_load_confirm(deck);
        break;
    case mUnloadConfirm:
        if (deck > DECK_B) break;
        noteLoad(m, deck);
        dek_unload_confirm(deck, m.sysex.body.track.track_id);
        break;
    case mLoopConfirm: dek_loop_confirm(m); break;
    case mLoopError: dek_loop_error(deck); break;
    case mTriggerConfirm: dek_trigger_confirm(m, false); break;
    case mTriggerError: dek_trigger_confirm(m, true); break;
    case mBPMChange: dek_bpm_change(deck, m.sysex.body.bpm.bpm, m.sysex.body.bpm.type); break;
    case mTapReset: dek_tap_reset(deck); break;
    case mNoTap: dek_no_tap(deck); break;
    case mRefreshWave: dek_refresh_wave(deck); break;
    case mVinylHold: dek_vinyl_hold(deck); break;
    case mPauseConfirm: dek_pause_confirm(deck); break;
    case mSyncConfirm: dek_sync_confirm(deck); break;
    case mSettingConfirmPitchSlider: dek_pitch_range_change(static_cast<u32>(value)); break;
    case mSettingConfirmSoftTakeover: d.soft_takeover = value == 0; break;
    case mSettingConfirmHamsterSwitch: dek_hamster_setting(static_cast<u32>(value)); break;
    case mSettingConfirmSkew: dek_skew_setting(static_cast<u32>(value)); break;
    case mXfadeSyncReq: dek_xfade_sync(); break;
    case mSettingConfirmAutoLoopLen: dek_auto_loop_setting(static_cast<u32>(value)); break;
    case mSettingConfirmKeylockA: dek_cf_led_write(DECK_A, LED_KEYLOCK, static_cast<u8>(value)); break;
    case mSettingConfirmKeylockB: dek_cf_led_write(DECK_B, LED_KEYLOCK, static_cast<u8>(value)); break;
    case mSettingConfirmVU: d.vu = value != 0; break;
    case mSettingConfirmSYNC: d.sync_type = static_cast<u32>(value); break;
    case mSettingConfirmShutoffTime: shutoffSetting(static_cast<u32>(value)); break;
    case mLEDChange:
        dek_cf_led_write(deck, static_cast<u8>(m.sysex.body.status.key), static_cast<u8>(m.sysex.body.status.value));
        break;
    case mRecordStartSnd: dek_cf_led_write(DECK_INVALID, LED_RECORD, 1); break;
    case mRecordStopSnd: dek_cf_led_write(DECK_INVALID, LED_RECORD, 0); break;
    case mRecordSpaceWarning: dek_cf_led_write(DECK_INVALID, LED_RECORD, 2); break;
    case mConfirmSongAnalysis: d.analysis = true; break;
    case mEndAnalysis: d.analysis = false; break;
    case mPopupResponse: dek_shutdown_answer(m); break;
    case mSettingConfirmFirstRun:
        if (value == 0) dek_send_named(mSettingGetDemoScreen, 0);
        break;
    case mSettingConfirmDemoScreen:
    case mPlayMovieConfirm:
    case mVideoSoundConfirm:
    case mVideoFinished: dek_demo_message(m); break;
    default: break;
    }
}

// The board needs the whole pause after its identity request: a signal that wakes the sleep
// early does not shorten it.
void pauseAtLeast(s64 ns) {
    const s64 until = nowNs() + ns;
    const timespec at{static_cast<time_t>(until / 1000000000), static_cast<long>(until % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

void announceAndStart() {
    dek_send_named(mModuleInit, MODULE_DEK);
    for (const u16 request : kSettingRequests) dek_send_named(request, 0);
    dek_panel_send(d.fd, kIdentityRequest);
    pauseAtLeast(kIdentityPauseNs);
    dek_panel_send(d.fd, kReportControls);
    dek_panel_send(d.fd, kBrowseLed);
    dek_send_named(mSettingGetPitchSlider, 0);
    scheduleTick();
}

void takeMessage() {
    msg m{};
    if (q_get(d.input_q, &m, nullptr, 0) < 0) return;
    if (msg_get_name(&m) == mVUpdate) {
        dek_tick();
        scheduleTick();
        return;
    }
    handle(m);
}

void *controlsThread(void *) {
    t_controls_thread = true;
    dek_link_set_handler(&dek_panel_sink());
    announceAndStart();
    while (d.run) {
        int fds[1] = {d.fd};
        int ready = -1;
        const q_poll_result r = q_poll_array(d.input_q, 1, fds, pollLimit(), &ready);
        if (r == Q_POLL_MSG_READY) {
            takeMessage();
        } else if (r == Q_POLL_FILE_READY) {
            d.timeout_counter = 0;
            const int got = coldfire_input(d.fd);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) panelLost();
        } else if (r == Q_POLL_FILE_ERROR) {
            panelLost();
        }
        retryPanel();
    }
    dek_terminate();
    dek_link_set_handler(nullptr);
    q_unregister(d.input_q, dek_poll_msgs, static_cast<int>(std::size(dek_poll_msgs)));
    // A playback ends on the same shutdown command; the module is done once it has (its end
    // report no longer comes here, so it cannot wait on this queue).
    dek_video_join();
    q_destroy(d.input_q);
    d.input_q = nullptr;
    dek_send_named(mModuleDeath, MODULE_DEK);
    return nullptr;
}

// The loop of a deck is saved only for the song its load confirmation named: a song the player
// reports without that confirmation would get another song's loop.
void saveLoop(DeckCode deck) {
    if (ply_get_dekstate(deck) == kPlayerEmpty) return;
    const u32 song = ply_get_track(deck);
    if (song == 0 || song != ts.confirmed_song[deck]) return;
    dek_store_loop(deck, song, true);
}

} // namespace

void dek_send(const msg &m) {
    dek_send_within(m, Q_WAIT_FOREVER);
}

void dek_send_within(const msg &m, u32 limit_ms) {
    const bool own = t_controls_thread && msg_is_sysex(&m) &&
                     listed(dek_poll_msgs, std::size(dek_poll_msgs), msg_get_name(&m));
    if (own) limit_ms = std::min(limit_ms, kSelfPutMs);
    if (const dek_sender hook = sender.load(std::memory_order_relaxed)) {
        hook(m, limit_ms);
        return;
    }
    q_put(nullptr, &m, Q_PRIORITY, std::min(limit_ms, kLongestSendMs));
}

void dek_set_sender(dek_sender hook) {
    sender.store(hook, std::memory_order_relaxed);
}

void dek_send_named(u16 name, u16 id) {
    msg m{};
    msg_stuff_sysex(&m, name, id);
    dek_send(m);
}

int dek_init() {
    dek_reset_state(db_get_setting(SETTING_HAMSTER_SWITCH));
    dek_panel_reset();
    ts = ThreadState{};
    d.fd = openPanel();
    if (d.fd < 0) {
        std::fprintf(stderr, "DEK: no front panel at %s\n", panelPath.c_str());
        raise(SIGABRT);
        return 0;
    }
    d.input_q = q_create(kQueueName, Q_TYPE_POLLABLE, kQueueDepth);
    q_register(d.input_q, dek_poll_msgs, static_cast<int>(std::size(dek_poll_msgs)));
    d.pavoly_in_thread =
        sys_thread_start({"dek_pavolyin", kStackSize, SCHED_FIFO, kRealtimePriority}, controlsThread, nullptr);
    ts.started = true;
    return 0;
}

void dek_terminate() {
    dek_panel_send(d.fd, kGoingDown);
    for (const DeckCode deck : {DECK_A, DECK_B}) {
        saveLoop(deck);
        if (d.vinyl_reset[deck] != 0) q_cancel_timedput(d.vinyl_reset[deck]);
        if (d.tap_reset[deck] != 0) q_cancel_timedput(d.tap_reset[deck]);
        d.vinyl_reset[deck] = d.tap_reset[deck] = 0;
    }
    cf_drain();
    cf_close();
    d.fd = -1;
}

void dek_destroy() {
    if (ts.started) pthread_join(d.pavoly_in_thread, nullptr);
    ts.started = false;
    dek_video_join();
}

bool dek_get_lock() {
    return d.lock.load(std::memory_order_relaxed);
}

void dek_set_poweroff(void *) {
    d.power_flag.store(1, std::memory_order_relaxed);
}
