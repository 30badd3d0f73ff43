// The player thread: its queue, its start, the dispatch of each message and its end.
#include "db/records/db_settings.h"
#include "lcd/lcd.h"
#include "ply/ply.h"
#include "ply/ply_data.h"
#include "ply/ply_hooks.h"
#include "ply/ply_send.h"
#include "ply/ply_steps.h"
#include "sys/dispatch/dispatch.h"
#include "sys/proc/systhread.h"

#include <iterator>

namespace {

// The names ply_init registers the queue for and the thread unregisters when its loop ends.
constexpr u16 kPlayerMsgs[] = {
    mLoadReq,       mLoadNext,       mLoadConfirm,       mLoadError,      mUnloadReq,
    mUnloadConfirm, mNearSongEnd,    mEndOfSong,         mStopPreview,    mPlyBtnDwn,
    mCueBtnDwn,     mCueBtnUp,       mPlayConfirm,       mPauseConfirm,   mPlayError,
    mPlayModeChange, mTriggerConfirm, mRemovalNotification, mRequestDeleteRBoxEntry,
    mRequestDevRemovalPLY, mRequestClearRBox, mSettingConfirmAutoCue, mSettingConfirmXFadeTime,
    mPopupResponse, mShutdownCmd,    mDeckPlay,
};
// Pins the count, so adding or removing a name also means updating this number.
static_assert(std::size(kPlayerMsgs) == 26);

// Deep enough that the interface and the player never wait on each other's full queue; past a
// full ring up to kHeldMessages more are held, so that no sender (a key, the screen, the
// engine's relay, the end) ever waits on the player.
constexpr long kQueueDepth = 64;
constexpr u32 kHeldMessages = 4096;

// Created by ply_init, then destroyed and reset to nullptr by the thread as it exits, so ply_queue
// returns nullptr before init and after shutdown.
msgq *queue = nullptr;
pthread_t thread{};
// Set by ply_init. It lets ply_destroy skip the join when the thread never started, and it makes a
// second destroy a no-op.
bool started = false;

// Runs on the player thread before it sends anything. Every deck goes Empty with gain 200 and
// unload device 0xFFFF. The main decks also lose their queue entry, cue state, pending loads and
// all four triggers.
void resetRecord() {
    for (int d = 0; d < PLY_DECKS; ++d) {
        ply_set_state(d, Empty);
        ply.deck_state_flag[d] = 0;
        ply_set_song(d, 0);
        ply.gain_orig[d] = 200;
        ply.gain_new[d].store(200, std::memory_order_relaxed);
        ply.saved_unload.unload_deck[d] = false;
        ply.unload_device[d] = 0xFFFF;
    }
    for (int d = 0; d < PLY_MAIN_DECKS; ++d) {
        ply.rbox_id[d] = 0;
        ply.cueBtnState[d] = PLY_CUE_NONE;
        for (int t = 0; t < 4; ++t) {
            ply.trig_pos[d][t] = ply.trig_pos_orig[d][t] = PLY_POS_UNSET;
            ply.trig_changed[d][t] = false;
        }
        ply.gain_floor[d] = ply.gain_stamp[d].load(std::memory_order_acquire);
        ply.pending_load_rbox_id[d] = 0;
        ply.saved_load_play[d] = false;
        ply.autodj[d] = false;
        ply.restored_song[d] = 0;
    }
    ply.auto_failed.clear();
    ply.saved_unload.device = 0xFFFF;
    ply.loadApending.store(false, std::memory_order_relaxed);
    ply.loadBpending.store(false, std::memory_order_relaxed);
    ply.preview_stop = 0;
    ply.run = true;
    ply.playMode.store(lcd_get_play_mode(), std::memory_order_relaxed);
    ply.xfadepos.store(64, std::memory_order_relaxed);
    // These are starting values only: the low byte of the stored crossfade setting and the user
    // auto-cue mode hold until the mSettingConfirm answers to askSetting arrive.
    ply.crossfadeType = static_cast<s32>(db_get_setting(SETTING_XFADE_TIME) & 0xFF);
    ply.autocue = SET_AUTO_CUE_USER;
}

// Asks for a setting with value 0 in the body; dispatch stores the matching mSettingConfirm
// answer.
void askSetting(u16 name) {
    msg m{};
    msg_stuff_setting(&m, name, 0);
    ply_send(m);
}

// Cues are saved before run is cleared. The loop then ends after this message, so messages still
// queued behind it are never handled.
void shutdown() {
    ply_cues_save_at_shutdown();
    ply.run = false;
    ply_preview_cancel_stop();
}

void dispatch(const msg &m) {
    switch (msg_get_name(&m)) {
    case mLoadReq: ply_load_request(m); break;
    case mLoadNext:
        if (ply_is_main_deck(m.sysex.id)) ply_automix_load_next(m.sysex.id);
        break;
    case mLoadConfirm: ply_load_confirm(m); break;
    case mLoadError: ply_load_error(m); break;
    case mPlayError: ply_play_error(m); break;
    case mUnloadReq: ply_preview_unload_request(m); break;
    case mUnloadConfirm: ply_unload_confirm(m); break;
    case mNearSongEnd:
        if (ply_is_deck(m.sysex.id)) ply_automix_near_end(m);
        break;
    case mEndOfSong: ply_end_of_song(m); break;
    case mStopPreview: ply_preview_stop(m); break;
    case mPlyBtnDwn: ply_play_button(m); break;
    case mCueBtnDwn:
        if (ply_is_deck(m.sysex.id)) ply_cues_button_down(m);
        break;
    case mCueBtnUp:
        if (ply_is_deck(m.sysex.id)) ply_cues_button_up(m);
        break;
    case mTriggerConfirm:
        if (ply_is_deck(m.sysex.id)) ply_cues_trigger_confirm(m);
        break;
    case mPlayConfirm: ply_play_confirm(m); break;
    case mPauseConfirm: ply_pause_confirm(m); break;
    case mPlayModeChange: ply_automix_mode_change(m.sysex.id); break;
    case mDeckPlay: ply_automix_deck_play(m.sysex.id); break;
    case mDeckUnloadTime: ply_automix_refill(m.sysex.id); break;
    case mRemovalNotification: ply_removal_notification(m); break;
    case mRequestDevRemovalPLY: ply_removal_request(m); break;
    case mRequestDeleteRBoxEntry: clear_rbox_entry(m.sysex.id, true); break;
    // Answered at once with mConfirmClearRBox and an empty body; nothing is cleared on this path.
    case mRequestClearRBox: {
        msg answer{};
        msg_stuff_db(&answer, mConfirmClearRBox, 0, 0, nullptr);
        ply_send(answer);
        break;
    }
    case mSettingConfirmAutoCue: ply.autocue = static_cast<s32>(m.sysex.body.setting.value); break;
    case mSettingConfirmXFadeTime: ply.crossfadeType = static_cast<s32>(m.sysex.body.setting.value); break;
    case mPopupResponse: ply_popup_response(m); break;
    case mShutdownCmd: shutdown(); break;
    default: break;
    }
}

// Order matters: the record is reset before mModuleInit announces the module, and the setting
// requests follow so their answers land on an initialised record.
void *ply_msgin(void *) {
    resetRecord();
    ply_send_plain(mModuleInit, MODULE_PLY);
    askSetting(mSettingGetXFadeTime);
    askSetting(mSettingGetAutoCue);
    while (ply.run) {
        msg m{};
        unsigned prio = 0;
        // A failed get skips to the next check of run instead of dispatching an empty message.
        if (q_get(queue, &m, &prio, Q_WAIT_FOREVER) < 0) continue;
        dispatch(m);
    }
    // The queue is unregistered before it is destroyed, and mModuleDeath is the thread's last
    // send.
    q_unregister(queue, kPlayerMsgs, static_cast<int>(std::size(kPlayerMsgs)));
    q_destroy(queue);
    queue = nullptr;
    ply_send_plain(mModuleDeath, MODULE_PLY);
    return nullptr;
}

} // namespace

msgq *ply_queue() {
    return queue;
}

// The queue is created, given its overflow hold and registered before the thread starts, so
// messages sent during startup wait in it. Always returns 0.
int ply_init() {
    queue = q_create("@ply_in_q", Q_TYPE_FAST, kQueueDepth);
    q_hold_when_full(queue, kHeldMessages);
    q_register(queue, kPlayerMsgs, static_cast<int>(std::size(kPlayerMsgs)));
    thread = sys_thread_start({"ply_msgin", 256 * 1024, SCHED_OTHER, 0}, ply_msgin, nullptr);
    started = true;
    return 0;
}

void ply_destroy() {
    if (!started) return;
    // Blocks until the thread leaves its loop, which happens only after mShutdownCmd clears run.
    pthread_join(thread, nullptr);
    started = false;
}
