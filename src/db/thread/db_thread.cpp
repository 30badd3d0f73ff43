// The library thread: its start, its message loop over "@db_in_q" and its end, plus the
// supervisor's calls db_init and db_destroy.
#include "db/db.h"
#include "db/browse/db_browse.h"
#include "db/connect/db_connection.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_ldb_memory.h"
#include "db/drives/db_paths.h"
#include "db/queue/db_rbox.h"
#include "db/schema/db_schema.h"
#include "db/records/db_settings.h"
#include "db/scan/db_bad_songs.h"
#include "db/thread/db_thread_internal.h"
#include "lcd/lcd.h"
#include "platform/appdirs.h"
#include "sys/dispatch/systime.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/notice.h"
#include "sys/msg/popupids.h"
#include "sys/msg/shutdown_stamp.h"
#include "sys/proc/systhread.h"
#include "sys/hotplug/usbblock.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

// The ids "@db_in_q" receives, in the library's order: commands, then the settings pairs.
// The engine's trigger and loop confirmations (84, 78) come last among the commands: the decks'
// cues are stored as they change; then the interface's word that it shows pop-ups (232), which
// the start's notice waits for.
// The modules' starts and ends tell the library when nobody is left to send it anything at the
// unit's end.
constexpr std::array<u16, 106> kDbMsgs = {
    mModuleInit, mModuleDeath,
    235, 18,  19,  93,  25,  26,  126, 100, 99,  97,  102, 104, 105, 95,  106, 21,  227, 101, 23,  96,  108,
    109, 107, 110, 112, 114, 116, 118, 61,  33,  41,  257, 121, 123, 124, 127, 125, 46,  119, 84,  78,  232,
    129, 130, 132, 133, 216, 217, 219, 220, 135, 136, 138, 139, 141, 142, 144, 145, 147, 148, 150, 151, 153,
    154, 156, 157, 159, 160, 162, 163, 165, 166, 168, 169, 171, 172, 174, 175, 177, 178, 180, 181, 183, 184,
    186, 187, 189, 190, 192, 193, 195, 196, 201, 202, 204, 205, 207, 208, 213, 214, 210, 211, 198, 199};
static_assert(mShutdownCmd == 235 && mBlockDevAdded == 18 && mUnloadStorageDev == 93 &&
              mFinishDevSetup == 95 && mAddSessionRecord == 257 && mAllDevicesLoaded == 119 &&
              mPopupResponse == 227 && mTriggerConfirm == 84 && mLoopConfirm == 78 && mReadyForPopups == 232);

// After the shutdown command the library takes what still comes (a recording's session, the
// decks' last unloads, children's ends) for this long from the command, and no longer: a busy
// unit keeps sending, and the end must stay well within the supervisor's forced shutdown.
constexpr u32 kShutdownQuietMs = 4000;
// Once every other module that started has ended, nothing of worth comes any more: what they
// sent is taken (it is queued ahead of their ends), and this much quiet then ends the library.
constexpr u32 kQuietAfterOthersMs = 500;

// At most this many messages are taken from "@db_in_q" ahead of their turn: to see whether a
// drive's removal already follows its arrival, and the shutdown command behind a backlog.
constexpr std::size_t kAheadMax = 4096;

// "@db_in_q": its ring, and how many messages more it holds past a full ring. No sender waits
// on the library: the keys, the screen, the engine and the end send to it while it may be busy
// for seconds with a flood of drive events. Past the held ones a put fails with its line.
constexpr long kQueueDepth = 32;
constexpr u32 kHeldMessages = 16384;

msgq *g_queue = nullptr;
// Messages taken ahead of their turn; they are handled, in order, before anything newer
// (library thread).
std::deque<msg> g_ahead;
// The shutdown command has had its turn (library thread).
bool g_command_handled = false;
// The other modules that announced their start, and those of them that have not ended yet
// (library thread).
u32 g_modules_started = 0;
u32 g_modules_running = 0;
thread_local bool t_library_thread = false;
pthread_t g_thread{};
bool g_thread_running = false;
// When the library's end comes at the latest, and when the shutdown began (CLOCK_MONOTONIC, ns):
// set by the shutdown command.
s64 g_end_due_ns = 0;
s64 g_end_began_ns = 0;

// The shutdown command has come: the set-ups stop, nothing new is set up, and the end is due
// kShutdownQuietMs from when the shutdown began (the command's stamp), however late it came.
void noteShutdown(const msg &command) {
    DbThreadState &st = dbState();
    st.shut_down_scanning_threads.store(true);
    if (!st.shutdownPending) {
        const u32 age = std::min(msg_shutdown_age_ms(command), kShutdownQuietMs);
        g_end_due_ns = sys_monotonic_ns() + static_cast<s64>(kShutdownQuietMs - age) * 1000000;
        g_end_began_ns = sys_monotonic_ns() - static_cast<s64>(age) * 1000000;
    }
    st.shutdownPending = true;
}

// Takes what waits in "@db_in_q" into the look-ahead, up to its bound. The shutdown command is
// noted as it is taken: its end is due from then, however long the backlog before it would take.
void takeAhead() {
    msg m{};
    while (g_ahead.size() < kAheadMax && q_get(g_queue, &m, nullptr, 0) >= 0) {
        if (msg_get_name(&m) == mShutdownCmd) noteShutdown(m);
        g_ahead.push_back(m);
    }
}

void broadcastModule(u16 name) {
    msg m{};
    msg_stuff_sysex(&m, name, MODULE_DB);
    dbBroadcast(m);
}

// The local database brought to this version, the play queue saved as a playlist and
// cleared, every drive forgotten. Returns: false when any of it could not be written.
bool dbPrepareLocalDatabase() {
    if (db_check_ldb_version() != DBRC_OK) return false;
    sqlite3 *con = nullptr;
    const std::string ldb = db_get_ldb_path();
    if (db_open_connection(ldb.c_str(), &con) != DBRC_OK && db_open_connection(ldb.c_str(), &con) != DBRC_OK)
        return false;
    db_save_rbox_as_playlist(con);
    const bool ready = db_clear_rbox(con) == DBRC_OK && db_disconnect_all() == DBRC_OK;
    db_close_connection(con);
    return ready;
}

// Start steps after the queue exists: the browse page, the local database, the play queue
// saved and cleared, every drive forgotten; then the announcement.
void dbTaskInit() {
    DbThreadState &st = dbState();
    db_browse_page_init();
    dbDeckCursorsReset();
    st.removeREC = false;
    st.removeBAK = false;
    st.pendingDevId = 0;
    const bool prepared = dbPrepareLocalDatabase();
    dbTellCardFailureOnce(true);
    if (!prepared && !db_ldb_in_memory()) {
        // The unit still runs: it plays from the drives, and the supervisor never waits for a
        // library that will not announce itself.
        std::printf("DB: The local database cannot be written; the library starts without saving\n");
        dbAddStartNotice(sys_notice(sys_notice_id::cannot_save));
    }
    if (const std::string rebuilt = db_take_ldb_rebuild_notice(); !rebuilt.empty()) dbAddStartNotice(rebuilt);
    // From now on a card that fails is told as it fails, whichever thread met it.
    db_ldb_on_switch(dbTellCardFailureNow);
    broadcastModule(mModuleInit);
}

void onLocalConnection(dbRtnCode (*work)(sqlite3 *)) {
    sqlite3 *con = nullptr;
    if (db_open_connection(db_get_ldb_path().c_str(), &con) != DBRC_OK) return;
    work(con);
    db_close_connection(con);
}

void sendConfirmDJName(u32 result) {
    char *buffer = static_cast<char *>(std::calloc(DB_DJ_NAME_SIZE, 1));
    if (buffer != nullptr) db_get_dj_name(buffer);
    msg m{};
    msg_stuff_db(&m, mConfirmDJName, 0, result, buffer);
    dbBroadcast(m);
}

void sendExitScriptShutdown(u16 dev_id, bool with_analysis) {
    if (!db_write_exit_script(dev_id, with_analysis)) return;
    dbBroadcastId(mShutdownReq, SHUTDOWN_ID_EXECUTE_SCRIPT, 0);
}

bool mainDeck(u16 deck) {
    return deck == DECK_A || deck == DECK_B;
}

void handleUnloadConfirm(u16 deck, const msg &m) {
    const u32 state = db_get_current_play_state(deck);
    if (state == DB_PS_LOADED) {
        db_set_entry_play_state(m.sysex.body.track.track_id, deck, m.sysex.body.track.rbox_id,
                                DB_PS_NOT_LOADED);
    } else if (state == DB_PS_PLAYING) {
        db_set_entry_play_state(m.sysex.body.track.track_id, deck, m.sysex.body.track.rbox_id, DB_PS_PLAYED);
    }
}

void handleSessionRecord(u16 flag, u32 dev_id, char *path) {
    if (path != nullptr) db_store_session_rec(path, dev_id);
    std::free(path);
    if (flag != 0) {
        dbBroadcastId(mConfirmDevRemovalREC, flag, dev_id);
    } else {
        dbSendRefresh(REFRESH_LIST);
    }
    dbBroadcastId(mStartSongAnalysis, MSG_NO_ID, 0);
}

bool sameDevice(const usb_block_info *a, const usb_block_info *b) {
    return a != nullptr && b != nullptr && a->mountpoint != nullptr && b->mountpoint != nullptr &&
           a->uuid != nullptr && b->uuid != nullptr && std::strcmp(a->mountpoint, b->mountpoint) == 0 &&
           std::strcmp(a->uuid, b->uuid) == 0;
}

// Returns: true when the removal of the drive info describes already waits behind its arrival
// (a drive pulled at once, or a burst of them): the removal is taken out and freed, and the
// caller drops the arrival, so that the drive is neither set up nor unloaded.
bool removalWaits(const usb_block_info *info) {
    takeAhead();
    for (auto it = g_ahead.begin(); it != g_ahead.end(); ++it) {
        const u16 name = msg_get_name(&*it);
        usb_block_info *other = name == mBlockDevAdded || name == mBlockDevRemoved ? it->sysex.body.block.info : nullptr;
        if (!sameDevice(other, info)) continue;
        if (name == mBlockDevAdded) return false;
        usb_block_info_destroy(other);
        g_ahead.erase(it);
        return true;
    }
    return false;
}

// Frees the heap body of a message that is dropped unhandled.
void release(const msg &m) {
    const u16 name = msg_get_name(&m);
    if (name == mBlockDevAdded || name == mBlockDevRemoved) usb_block_info_destroy(m.sysex.body.block.info);
    if (name == mExportPlaylistCmd || name == mFlagSongAsBad || name == mChangeDJName || name == mAddSessionRecord)
        std::free(m.sysex.body.db.string);
}

// Keeps count of the other modules that started and have not ended.
void noteModule(u16 name, u16 id) {
    if (id == MODULE_DB || id >= 32) return;
    const u32 bit = 1u << id;
    if (name == mModuleInit) {
        g_modules_started |= bit;
        g_modules_running |= bit;
    } else {
        g_modules_running &= ~bit;
    }
}

// One message. Returns: true when the loop should end.
bool dispatch(const msg &m) {
    DbThreadState &st = dbState();
    const u16 id = m.sysex.id;
    const u32 value = m.sysex.body.db.value;
    // A pop-up that reaches the interface before it has seen its own start through is dropped
    // there; drive news can come sooner, so the start's notice waits for the interface's word.
    if (msg_get_name(&m) == mReadyForPopups) dbShowStartNotice();
    // A card that failed since is told at once, once.
    dbTellCardFailureOnce(false);
    switch (msg_get_name(&m)) {
    case mBlockDevAdded:
        if (removalWaits(m.sysex.body.block.info)) {
            std::printf("DB: %s went again before its arrival was taken: neither is acted on\n",
                        m.sysex.body.block.info->mountpoint);
            usb_block_info_destroy(m.sysex.body.block.info);
        } else {
            dbHandleDevAdded(m.sysex.body.block.info);
        }
        break;
    case mBlockDevRemoved:
        dbHandleDevRemoved(m.sysex.body.block.info);
        break;
    case mExportPlaylistCmd:
        dbHandleExportCmd(id, value, m.sysex.body.db.string);
        break;
    case mFlagSongAsBad:
        db_mark_song_bad(value, m.sysex.body.db.string);
        std::free(m.sysex.body.db.string);
        break;
    case mChildProcessExited:
        dbHandleChildExited(m.sysex.body.process.pid_child, m.sysex.body.process.return_code);
        break;
    case mChildProcessKilled:
        dbHandleChildKilled(m.sysex.body.process.pid_child);
        break;
    case mLoadConfirm:
        if (mainDeck(id)) {
            db_set_entry_play_state(m.sysex.body.track.track_id, id, m.sysex.body.track.rbox_id,
                                    DB_PS_LOADED);
            dbSendRefresh(REFRESH_RBOX);
            dbDeckSongChanged(id, m.sysex.body.track.track_id);
        }
        break;
    case mUnloadConfirm:
        if (mainDeck(id)) {
            handleUnloadConfirm(id, m);
            dbDeckSongChanged(id, 0);
        }
        break;
    case mTriggerConfirm:
        dbDeckTriggerConfirmed(id, m.sysex.body.trigger.tnum, m.sysex.body.trigger.pos,
                               m.sysex.body.trigger.loaded != 0);
        break;
    case mLoopConfirm:
        dbDeckLoopConfirmed(id, m.sysex.body.loop.loop_type, m.sysex.body.loop.loop_flag,
                            m.sysex.body.loop.loop_start, m.sysex.body.loop.loop_end);
        break;
    case mPlayMovieReq:
        if (db_set_movie_path(value) == 0) dbBroadcastId(mPlayMovieConfirm, 0, 0);
        break;
    case mPlayConfirm:
        if (mainDeck(id))
            db_set_entry_play_state(m.sysex.body.track.track_id, id, m.sysex.body.track.rbox_id,
                                    DB_PS_PLAYING);
        break;
    case mUnloadStorageDev:
        dbHandleUnloadStorage(id, value != 0);
        break;
    case mFinishDevSetup:
        dbHandleFinishDevSetup(id, value);
        break;
    case mRestoreFactoryDefaults:
        dbBroadcastId(mShutdownReq, SHUTDOWN_ID_FACTORY_RESET, 0);
        break;
    case mAddRBoxEntry:
        db_append_rbox_entry(value);
        break;
    case mAddListToRbox:
        db_append_plist_to_rbox(value);
        break;
    case mMoveRBoxEntry:
        db_move_rbox_entry(id, value, false);
        break;
    case mShuffleRbox:
        db_rbox_shuffle(id);
        break;
    case mDeleteRBoxEntry:
        dbBroadcastId(mRequestDeleteRBoxEntry, id, 0);
        break;
    case mConfirmDeleteRBoxEntry: {
        sqlite3 *con = nullptr;
        if (db_open_connection(db_get_ldb_path().c_str(), &con) == DBRC_OK) {
            db_delete_from_rbox(con, id);
            db_close_connection(con);
        }
        dbSendRefresh(REFRESH_RBOX);
        break;
    }
    case mClearRBox:
        st.clear_RBox_first = false;
        st.replace_plist_id = 0;
        dbBroadcastId(mRequestClearRBox, 0, 0);
        break;
    case mSaveRBox:
        onLocalConnection([](sqlite3 *con) { return static_cast<dbRtnCode>(db_save_rbox_as_playlist(con)); });
        break;
    case mDeleteAnalysis:
        std::printf("mDeleteAnalysis: message unimplemented for now\n");
        break;
    case mDeleteDeviceDatabase:
        sendExitScriptShutdown(id, false);
        break;
    case mDeleteAnalysisFiles:
        sendExitScriptShutdown(id, true);
        break;
    case mUnflagBadSong:
        db_remove_bad_flag(value);
        dbBroadcastId(mStartSongAnalysis, MSG_NO_ID, 0);
        break;
    case mConfirmDevRemovalREC:
        dbHandleConfirmRecBak(id, true);
        break;
    case mConfirmDevRemovalPLY:
        dbHandleConfirmPly(id);
        break;
    case mConfirmDevRemovalBAK:
        dbHandleConfirmRecBak(id, false);
        break;
    case mConfirmClearRBox:
        onLocalConnection(db_clear_rbox_idle_entries);
        if (st.clear_RBox_first) {
            const u32 plist = st.replace_plist_id;
            st.clear_RBox_first = false;
            st.replace_plist_id = 0;
            dbBroadcastId(mAddListToRbox, 0, plist);
        }
        break;
    case mAllDevicesLoaded:
        if (!st.allLoadedSeen) {
            st.allLoadedSeen = true;
            db_eject_missing_devices();
        }
        break;
    case mChangeDJName: {
        char *name = m.sysex.body.db.string;
        const dbRtnCode result = name != nullptr ? db_set_dj_name(name) : DBRC_DB_ERROR;
        std::free(name);
        sendConfirmDJName(static_cast<u32>(result));
        break;
    }
    case mGetDJName: {
        char probe[DB_DJ_NAME_SIZE] = {};
        sendConfirmDJName(static_cast<u32>(db_get_dj_name(probe)));
        break;
    }
    case mReplaceRBox:
        st.clear_RBox_first = true;
        st.replace_plist_id = value;
        dbBroadcastId(mRequestClearRBox, 0, 0);
        break;
    case mUpdateDeviceSpace:
        db_update_devices_free_space();
        break;
    case mDemoDeviceAdded: {
        // A build without demo content has no such folder: there is nothing to set up then.
        const std::string demos = platform_app_dir() + "/resources/demo";
        if (db_is_directory(demos.c_str())) db_insert_dev(demos.c_str(), ":Demos:", "Demos", true);
        break;
    }
    case mBrowseGetList:
        break;
    case mModuleWake:
        // Sent by a thread that moved the library off a failed card: the notice went above.
        break;
    case mPopupResponse:
        db_handle_popup_response(id, m.sysex.body.pop_up.hl_row, m.sysex.body.pop_up.data_id,
                                 m.sysex.body.pop_up.param);
        break;
    case mShutdownCmd:
        noteShutdown(m);
        g_command_handled = true;
        break;
    case mModuleInit:
    case mModuleDeath:
        noteModule(msg_get_name(&m), id);
        break;
    case mAddSessionRecord:
        handleSessionRecord(id, value, m.sysex.body.db.string);
        break;
    default:
        dbHandleSetting(msg_get_name(&m), value);
        break;
    }
    return false;
}

// Returns: the milliseconds left before the library's end is due (0 when it is due now).
u32 msLeftBeforeEnd() {
    const s64 left = g_end_due_ns - sys_monotonic_ns();
    return left <= 0 ? 0 : static_cast<u32>((left + 999999) / 1000000);
}

// Returns: how long the ending library waits for the next message.
u32 endingWait() {
    const u32 left = msLeftBeforeEnd();
    const bool others_ended = g_modules_started != 0 && g_modules_running == 0;
    return others_ended ? std::min(left, kQuietAfterOthersMs) : left;
}

// Returns: non-zero when the loop should end: once the shutdown command came, a wait without a
// message, or the end's due time, whichever comes first. Messages still queued then are dropped.
int db_check_msg_que() {
    msg m{};
    takeAhead();
    const bool ending = dbState().shutdownPending;
    if (ending && msLeftBeforeEnd() == 0) return 1;
    if (!g_ahead.empty()) {
        m = g_ahead.front();
        g_ahead.pop_front();
    } else {
        const u32 limit = ending ? endingWait() : Q_WAIT_FOREVER;
        if (limit == 0 || q_get(g_queue, &m, nullptr, limit) < 0) return ending ? 1 : 0;
        if (msg_get_name(&m) == mShutdownCmd) noteShutdown(m);
    }
    if (g_command_handled && verbose)
        std::printf("DB: %s after the shutdown command\n", msg_name_text(msg_get_name(&m)));
    return dispatch(m) ? 1 : 0;
}

void dbTaskShutdown() {
    db_ldb_on_switch(nullptr);
    // Every slot ends empty: a library started again (the tests do) must not find the drives of
    // the last run holding them.
    for (int i = 0; i < DB_SETUP_SLOTS; ++i) {
        dbJoinSlot(i);
        dbClearSlot(i);
    }
    // The ids are unregistered first, so no broadcast lands on a queue being destroyed.
    q_unregister(g_queue, kDbMsgs.data(), static_cast<int>(kDbMsgs.size()));
    // Heap bodies still queued belong to the library.
    for (const msg &ahead : g_ahead) release(ahead);
    g_ahead.clear();
    msg m{};
    while (q_get(g_queue, &m, nullptr, 0) >= 0) release(m);
    if (verbose) {
        const s64 since = sys_monotonic_ns() - g_end_began_ns;
        std::printf("DB: The library has ended, %lld ms after the shutdown began\n",
                    static_cast<long long>(since / 1000000));
    }
    broadcastModule(mModuleDeath);
}

void *db_task_main(void *) {
    t_library_thread = true;
    dbTaskInit();
    while (db_check_msg_que() == 0) {
    }
    dbTaskShutdown();
    return nullptr;
}

} // namespace

bool dbOnLibraryThread() {
    return t_library_thread;
}

bool dbReceives(u16 name) {
    for (const u16 id : kDbMsgs)
        if (id == name) return true;
    return false;
}

msgq *dbInQueue() {
    return g_queue;
}

int db_init() {
    if (verbose) std::printf("DB: initializing\n");
    db_connection_registry_init();
    DbThreadState &st = dbState();
    st.shutdownPending = false;
    g_end_due_ns = 0;
    g_end_began_ns = 0;
    g_command_handled = false;
    g_modules_started = 0;
    g_modules_running = 0;
    st.allLoadedSeen = false;
    st.shut_down_scanning_threads.store(false);
    // The queue is registered before the thread runs, so no broadcast sent at start is missed.
    g_queue = q_create("@db_in_q", Q_TYPE_FAST, kQueueDepth);
    q_hold_when_full(g_queue, kHeldMessages);
    q_register(g_queue, kDbMsgs.data(), static_cast<int>(kDbMsgs.size()));
    g_thread = sys_thread_start({"db", 256 * 1024, SCHED_OTHER, 0}, db_task_main, nullptr);
    g_thread_running = true;
    return 0;
}

void db_destroy() {
    if (g_thread_running) {
        pthread_join(g_thread, nullptr);
        g_thread_running = false;
    }
    // The modules that read the drives were torn down before the library: nothing holds a
    // drive database open any more.
    db_delete_pending_drive_database();
    if (g_queue != nullptr) {
        // A sender that waited for room while the library ended put its message in after the
        // library's last look (a drive event of the hot-plug listener, torn down before us).
        msg m{};
        while (q_get(g_queue, &m, nullptr, 0) >= 0) release(m);
        q_destroy(g_queue);
        g_queue = nullptr;
    }
    db_connection_registry_destroy();
}

void db_demo_content_init() {
    if (db_get_setting(SETTING_HIDE_DEMOS) != 0) return;
    dbBroadcastId(mDemoDeviceAdded, MSG_NO_ID, 0);
}
