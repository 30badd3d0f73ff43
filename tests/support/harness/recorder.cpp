/*
 * Records each message delivered to one queue as a text line that tests can read, count and wait
 * for. recorder_start fills the shared Recorder, creates and registers the queue, and starts a
 * thread. The thread pulls messages with a 50 ms timeout and formats each through recorder_format
 * and body. When told to, it frees the heap data a message carries, echoes the line, then appends
 * it under the lock and wakes every waiter. recorder_stop must follow a start: it unregisters,
 * joins the thread and drains what is left, so queued heap data is still released.
 */
#include "harness/recorder.h"

#include "sys/dispatch/dispatch.h"
#include "sys/proc/systhread.h"
#include "sys/hotplug/usbblock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

// The layouts a message body is read as: None prints no body at all, and Raw dumps the body's
// bytes in hex because no layout is known for that name.
enum class Form { None, Track, TrackErr, PopUp, Db, Setting, Status, Trigger, Speed, Bpm, EndOfSong, Block, Raw };

// Listed names choose their layout directly. Any other name whose text begins with "mSetting"
// reads as a setting value, and every remaining name, including one without text, is dumped raw.
Form formOf(u16 name) {
    switch (name) {
    case mLoadReq: case mLoadConfirm: case mLoadCmd: case mUnloadCmd: case mUnloadConfirm:
    case mPlayCmd: case mPlayConfirm: case mPauseConfirm: case mStopPreview:
        return Form::Track;
    case mLoadError: case mPlayError:
        return Form::TrackErr;
    case mDisplayPopupCmd: case mPopupResponse:
        return Form::PopUp;
    case mFlagSongAsBad: case mConfirmDeleteRBoxEntry: case mConfirmClearRBox: case mRefreshData:
    case mChangeDJName: case mConfirmDJName: case mExportPlaylistCmd:
        return Form::Db;
    case mLEDChange:
        return Form::Status;
    case mLoadTriggerCmd: case mCreateTriggerCmd: case mJumpTriggerReq: case mTriggerConfirm:
        return Form::Trigger;
    case mGainAbsReq:
        return Form::Speed;
    case mBPMChange: case mBPMEdited:
        return Form::Bpm;
    case mNearSongEnd:
        return Form::EndOfSong;
    case mBlockDevAdded: case mBlockDevRemoved:
        return Form::Block;
    case mLoadNext: case mUnloadReq: case mPauseCmd: case mEndOfSong: case mPlyBtnDwn: case mSpeedResetReq:
    case mRequestDeleteRBoxEntry: case mRequestClearRBox: case mShutdownCmd: case mModuleInit:
    case mModuleDeath: case mDeckPlay: case mPlayModeChange: case mSyncConfirm: case mRefreshScreenData:
    case mVideoSoundReq: case mVideoSoundConfirm: case mVideoSoundRelease:
        return Form::None;
    default:
        break;
    }
    // msg_name_text can give null for an id without a name, and a string_view cannot be built from
    // null, so the pointer is tested first.
    const char *text = msg_name_text(name);
    if (text && std::string_view(text).starts_with("mSetting")) return Form::Setting;
    return Form::Raw;
}

// A body pointer is only reported as present or absent and is never followed, so a line does not
// depend on an address or on what the pointer holds.
const char *ptr(const void *p) {
    return p ? "<ptr>" : "null";
}

// Builds the " {...}" suffix that follows the name and id. Every field case writes into one
// 160-byte buffer, and snprintf cuts off longer output. For example, a Track body with track_id 5
// and rbox_id 1 gives " {track_id=5 rbox_id=1}".
std::string body(const msg &m) {
    const msg_body &b = m.sysex.body;
    char text[160];
    switch (formOf(m.sysex.name)) {
    case Form::None:
        return {};
    case Form::Track:
        std::snprintf(text, sizeof text, " {track_id=%u rbox_id=%u}", b.track.track_id, b.track.rbox_id);
        break;
    case Form::TrackErr:
        std::snprintf(text, sizeof text, " {err=%d track_id=%u}", b.track_err.err, b.track_err.track_id);
        break;
    case Form::PopUp:
        std::snprintf(text, sizeof text, " {param=%s data_id=%u hl_row=%u data1=%u data2=%u}", ptr(b.pop_up.param),
                      b.pop_up.data_id, b.pop_up.hl_row, b.pop_up.data1, b.pop_up.data2);
        break;
    case Form::Db:
        std::snprintf(text, sizeof text, " {value=%u string=%s}", b.db.value, ptr(b.db.string));
        break;
    case Form::Setting:
        std::snprintf(text, sizeof text, " {value=%u}", b.setting.value);
        break;
    case Form::Status:
        std::snprintf(text, sizeof text, " {value=%d key=%d}", b.status.value, b.status.key);
        break;
    case Form::Trigger:
        std::snprintf(text, sizeof text, " {tnum=%u action=%u pos=%u}", b.trigger.tnum, b.trigger.action_after_jump,
                      b.trigger.pos);
        break;
    case Form::Speed:
        std::snprintf(text, sizeof text, " {percent=%d jump=%d engage=%d}", b.speed_data.percent,
                      b.speed_data.jump_flag ? 1 : 0, b.speed_data.engage_flag ? 1 : 0);
        break;
    case Form::Bpm:
        std::snprintf(text, sizeof text, " {bpm=%.2f type=%d}", static_cast<double>(b.bpm.bpm), b.bpm.type);
        break;
    case Form::EndOfSong:
        std::snprintf(text, sizeof text, " {index=%u}", b.endofsong.index);
        break;
    case Form::Block:
        std::snprintf(text, sizeof text, " {info=%s}", ptr(b.block.info));
        break;
    case Form::Raw: {
        std::string hex = " {";
        // The separator comes only after the first byte, so three bytes 0a, 00 and ff give " {0a
        // 00 ff}".
        for (std::size_t i = 0; i < sizeof b.data; ++i) {
            std::snprintf(text, sizeof text, "%s%02x", i ? " " : "", b.data[i]);
            hex += text;
        }
        return hex + "}";
    }
    }
    // Only the cases that filled text reach this line; None and Raw return earlier.
    return text;
}

// Frees what the message hands to its receiver.
void release(const msg &m) {
    // Call this only when the recorder is the receiver that owns these pointers, and only after
    // the line is formatted; body prints the pointers only as present or absent.
    switch (formOf(m.sysex.name)) {
    case Form::PopUp:
        // mPopupResponse shares the pop-up layout, but only the command's param is freed here.
        if (m.sysex.name == mDisplayPopupCmd) std::free(m.sysex.body.pop_up.param);
        break;
    case Form::Db:
        std::free(m.sysex.body.db.string);
        break;
    case Form::Block:
        usb_block_info_destroy(m.sysex.body.block.info);
        break;
    default:
        break;
    }
}

// State shared by the recording thread and the test's thread. ownsHeap and echo are set before the
// thread starts and are read without the lock. lines is guarded by lock and signalled through
// changed. ids holds what is registered now, so that stop unregisters exactly that set.
struct Recorder {
    msgq *queue = nullptr;
    pthread_t thread{};
    // The thread checks this flag on every pass, so after it turns false the thread ends within
    // one 50 ms wait.
    std::atomic<bool> run{false};
    bool ownsHeap = false;
    std::FILE *echo = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<u16> ids;
};

// A single global instance, so only one recorder can run at a time.
Recorder recorder;

void *recorderThread(void *) {
    while (recorder.run.load(std::memory_order_relaxed)) {
        msg m{};
        unsigned prio = 0;
        // A timeout or failed get simply loops again, so the run flag is read at least every 50
        // ms.
        if (q_get(recorder.queue, &m, &prio, 50) < 0) continue;
        std::string line = recorder_format(m);
        // The heap data is released only after formatting, because formatting reads the body's
        // fields.
        if (recorder.ownsHeap && msg_is_sysex(&m)) release(m);
        if (recorder.echo) {
            std::fprintf(recorder.echo, "%s\n", line.c_str());
            std::fflush(recorder.echo);
        }
        // The lock covers only the append and the wake-up. Formatting and echoing run outside it,
        // so readers never wait on output.
        std::lock_guard guard(recorder.lock);
        recorder.lines.push_back(std::move(line));
        recorder.changed.notify_all();
    }
    return nullptr;
}

} // namespace

// A message that is not sysex prints its command, key and value in hex: 0x90, 0x3c and 0x7f give
// "midi 90 3c 7f". A sysex name without text prints as its number, so name 300 with id 2 starts
// "msg300 2".
std::string recorder_format(const msg &m) {
    if (!msg_is_sysex(&m)) {
        char text[64];
        std::snprintf(text, sizeof text, "midi %02x %02x %02x", m.head.note.command, m.head.note.key,
                      m.head.note.value);
        return text;
    }
    const char *name = msg_name_text(m.sysex.name);
    std::string line = name ? name : "msg" + std::to_string(m.sysex.name);
    line += " " + std::to_string(m.sysex.id);
    return line + body(m);
}

// Collects the named ids strictly above mSYSEX_BEGIN and below mMSG_NAME_COUNT, then the three raw
// kinds as the upper four bits of their status byte.
std::vector<u16> recorder_all_ids() {
    std::vector<u16> ids;
    for (unsigned id = mSYSEX_BEGIN + 1; id < mMSG_NAME_COUNT; ++id)
        if (msg_name_text(id)) ids.push_back(static_cast<u16>(id));
    // Raw channel messages travel under their status kind: note off, note on, control change.
    for (u8 status : {MSG_STATUS_NOTE_OFF, MSG_STATUS_NOTE_ON, MSG_STATUS_CC}) ids.push_back(static_cast<u16>(status >> 4));
    return ids;
}

// Lines from any earlier run are cleared. The queue is registered before the thread starts, so
// messages sent in between wait in the queue rather than being lost.
void recorder_start(bool owns_heap, std::FILE *echo) {
    recorder.ownsHeap = owns_heap;
    recorder.echo = echo;
    recorder.lines.clear();
    recorder.ids = recorder_all_ids();
    // Deep enough that a witness neither slows its senders nor misses what they sent in a burst;
    // it does not hold past its ring, where a sender that may not wait would find it refused.
    recorder.queue = q_create("@recorder", Q_TYPE_FAST, 32768);
    q_register(recorder.queue, recorder.ids.data(), static_cast<int>(recorder.ids.size()));
    recorder.run = true;
    recorder.thread = sys_thread_start({"recorder", 256 * 1024, SCHED_OTHER, 0}, recorderThread, nullptr);
}

// Unregistering first stops new arrivals. The thread is then joined, and a drain with a zero
// timeout releases the heap data of whatever is still queued. The recorded lines are kept.
void recorder_stop() {
    q_unregister(recorder.queue, recorder.ids.data(), static_cast<int>(recorder.ids.size()));
    recorder.run = false;
    pthread_join(recorder.thread, nullptr);
    msg m{};
    unsigned prio = 0;
    while (q_get(recorder.queue, &m, &prio, 0) >= 0)
        if (recorder.ownsHeap && msg_is_sysex(&m)) release(m);
    q_destroy(recorder.queue);
    recorder.queue = nullptr;
}

// The id is also dropped from ids, so that stop does not unregister it a second time. Messages of
// that id already queued are still recorded.
void recorder_leave(u16 id) {
    q_unregister(recorder.queue, &id, 1);
    std::erase(recorder.ids, id);
}

// Returns a copy taken under the lock, so the thread can keep appending meanwhile.
std::vector<std::string> recorder_lines() {
    std::lock_guard guard(recorder.lock);
    return recorder.lines;
}

void recorder_clear() {
    std::lock_guard guard(recorder.lock);
    recorder.lines.clear();
}

// The whole line must match. The predicate is checked before the first wait, so a line already
// recorded returns true at once, and at the timeout the result is the predicate's last value.
bool recorder_wait(const std::string &line, int timeout_ms) {
    std::unique_lock guard(recorder.lock);
    return recorder.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
        for (const auto &l : recorder.lines)
            if (l == line) return true;
        return false;
    });
}

namespace {

// Needs: recorder.lock held.
int countLocked(const std::string &prefix) {
    // Counts by prefix, so "mLoad" counts mLoadCmd, mLoadConfirm and every other name that begins
    // with it.
    int n = 0;
    for (const auto &l : recorder.lines)
        if (l.starts_with(prefix)) ++n;
    return n;
}

} // namespace

int recorder_count(const std::string &prefix) {
    std::lock_guard guard(recorder.lock);
    return countLocked(prefix);
}

// True once the count reaches count or more. For example, a prefix of "mPlayCmd " with count 2
// waits for the second play command.
bool recorder_wait_count(const std::string &prefix, int count, int timeout_ms) {
    std::unique_lock guard(recorder.lock);
    return recorder.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                     [&] { return countLocked(prefix) >= count; });
}
