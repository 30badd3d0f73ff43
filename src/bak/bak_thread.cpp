// The scheduler's thread: one song at a time, its hash by the MD5 tool, then existing analysis
// files taken over or the analysis program run, each as a child whose end arrives as a message.
// It gives way to the user: a load of an unanalysed song, a removed or ejected drive, the
// Analyze setting switched off and the shutdown each stop the child, and the reason decides
// what follows its end.
#include "bak/bak.h"
#include "bak/bak_hash.h"
#include "bak/bak_record.h"
#include "bak/bak_timing.h"

#include "db/analysis/db_analysis.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/scan/db_bad_songs.h"
#include "orvsys/driveopen.h"
#include "ply/ply.h"
#include "sys/proc/childproc.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/msg/msg.h"
#include "sys/proc/systhread.h"
#include "sys/dispatch/systime.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum bak_state {
    BAK_STATE_NOT_WAITING = 0,
    BAK_STATE_WAITING_FOR_TRACKSCAN = 1, // the analysis child runs
    BAK_STATE_WAITING_FOR_HASH = 2,      // the hash child runs
};

// Why the scheduler itself stopped the child: decides what follows the child's end.
enum bak_release_reason {
    BAK_NONE = 0,
    BAK_SHUTDOWN = 1,
    BAK_NEW_LOAD = 2,
    BAK_REMOVED = 3,
    BAK_EJECT = 4,
    BAK_MENU = 5,
    BAK_TIMEOUT = 6,
};

// Owned by the scheduler's thread; nothing else reads or writes it.
struct BakAnalysisCtrl {
    u32 song_being_analysed = 0;
    bak_state state = BAK_STATE_NOT_WAITING;
    bak_release_reason reason = BAK_NONE;
    bool active = false;          // a pass was announced and has not ended
    bool analyze_setting = false; // the Analyze setting allows analysis
    u16 eject = 0;                // the drive whose eject confirmation waits for the child's end
    pid_t child = -1;
    int child_pipe = -1; // read end of the hash child's output
    s64 dj_ms = 0;       // the analysis child's estimated processor time
    songanalysis_struct *sa = nullptr;
    msgq *que = nullptr;
    qticket_t ticket = 0; // the pending mResumeAnalysis
    char song_hash[40] = {};
    std::string song_path;
    std::string root;
    // The watchdog's window: its start on the monotonic clock, deckhost's and the child's
    // processor time then (-1: unknown).
    s64 window_start = 0;
    s64 window_cpu = 0;
    s64 window_child_cpu = -1;
    s64 kill_at = -1; // after the shutdown's SIGTERM: when the child is killed
    // The free-space updates armed after stored analyses (their tickets are their due times).
    // The shutdown cancels those to come: nobody waits for them then, and each one that reached
    // the library would put its end off by its quiet wait, song after song of a long session.
    std::vector<qticket_t> space_updates;
    s64 hash_until = -1; // while the hash child runs: when it is stopped
    mqd_t records = static_cast<mqd_t>(-1);
};

BakAnalysisCtrl bak;

constexpr char kRecordQueue[] = "/bak_analysis";
constexpr long kRecordQueueDepth = 2;
constexpr u32 kFlushPauseMs = 100;

// The ids "@bak_in_q" is registered for, in the scheduler's order. mResumeAnalysis comes by
// handle only.
constexpr std::array<u16, 8> kBakMsgs = {mShutdownCmd,          mStartSongAnalysis,    mRemovalNotification,
                                         mRequestDevRemovalBAK, mChildProcessKilled,   mChildProcessExited,
                                         mLoadConfirm,          mSettingConfirmAnalyze};
static_assert(mShutdownCmd == 235 && mStartSongAnalysis == 223 && mRemovalNotification == 94 &&
              mRequestDevRemovalBAK == 115 && mChildProcessKilled == 26 && mChildProcessExited == 25 &&
              mLoadConfirm == 33 && mSettingConfirmAnalyze == 215 && mResumeAnalysis == 243);

// ---- Messages out ----------------------------------------------------------------------------

void broadcast(u16 name, u16 id, u32 first = 0, u32 second = 0) {
    msg m{};
    msg_stuff_track(&m, name, id, first, second);
    // The scheduler receives none of the ids it sends.
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

void cancelResume() {
    if (bak.ticket != 0) q_cancel_timedput(bak.ticket);
    bak.ticket = 0;
}

// One resume at a time: a new one replaces the pending one.
void armResume(u32 delay_ms) {
    cancelResume();
    msg m{};
    msg_stuff_sysex(&m, mResumeAnalysis, 0);
    bak.ticket = q_timedput(bak.que, &m, Q_PRIORITY, delay_ms);
}

// Forgets the free-space updates that are due (delivered, or about to be). Tickets are due
// times on the monotonic clock.
void forgetDueSpaceUpdates() {
    const qticket_t now = sys_monotonic_ns();
    std::erase_if(bak.space_updates, [now](qticket_t due) { return due <= now; });
}

void cancelSpaceUpdates() {
    forgetDueSpaceUpdates();
    for (const qticket_t due : bak.space_updates) q_cancel_timedput(due);
    bak.space_updates.clear();
}

void announceStored(u32 song) {
    broadcast(mRefreshOnAnalyzed, 0, song, 0);
    msg space{};
    msg_stuff_sysex0(&space, mUpdateDeviceSpace);
    forgetDueSpaceUpdates();
    const qticket_t ticket = q_timedput(nullptr, &space, Q_PRIORITY, bak_get_timing().device_space_ms);
    if (ticket != 0) bak.space_updates.push_back(ticket);
}

void confirmEject(u16 drive) {
    broadcast(mConfirmDevRemovalBAK, drive, drive, 0);
}

// ---- Children ---------------------------------------------------------------------------------

void signalChild(int sig) {
    if (bak.child > 0) kill(bak.child, sig);
}

// The scheduler stops its child for reason; a child already being stopped keeps its first reason.
void releaseChild(bak_release_reason reason) {
    if (bak.child <= 0 || bak.reason != BAK_NONE) return;
    bak.reason = reason;
    signalChild(SIGTERM);
}

void closePipe() {
    if (bak.child_pipe >= 0) close(bak.child_pipe);
    bak.child_pipe = -1;
}

void dropSong() {
    bak.song_being_analysed = 0;
    bak.song_hash[0] = '\0';
    bak.song_path.clear();
    bak.root.clear();
}

// Returns: true when the song's error count went up (so the next pick need not wait).
bool countError(const char *text, int times = 1) {
    bool counted = true;
    for (int i = 0; i < times; ++i)
        counted = db_inc_song_error_count(bak.song_being_analysed, text) == DBRC_OK && counted;
    return counted;
}

// ---- The record queue -------------------------------------------------------------------------

void openRecordQueue() {
    mq_attr attr{};
    attr.mq_maxmsg = kRecordQueueDepth;
    attr.mq_msgsize = static_cast<long>(BAK_RECORD_SIZE);
    // A queue left by an earlier run may hold an old record: it is made afresh.
    for (int attempt = 0; attempt < 3; ++attempt) {
        mq_unlink(kRecordQueue);
        bak.records = mq_open(kRecordQueue, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664, &attr);
        if (bak.records != static_cast<mqd_t>(-1) || errno != EEXIST) break;
    }
    if (bak.records == static_cast<mqd_t>(-1)) std::perror("BAK: mq_open /bak_analysis");
    if (verbose) std::printf("\nBAK: bak_analysis queue opened %d\n\n", static_cast<int>(bak.records));
}

// Returns: the size of the message taken (-1 for none within ms). The wait runs on the
// monotonic clock: a clock set meanwhile neither cuts it short nor draws it out.
ssize_t takeRecord(std::array<unsigned char, BAK_RECORD_SIZE> &bytes, u32 ms) {
    if (bak.records == static_cast<mqd_t>(-1)) return -1;
    timespec deadline{};
    sys_millisecs_to_timespec(&deadline, ms);
    // A time already past: the receive takes what is there and never blocks.
    const timespec now_or_never{};
    for (;;) {
        const ssize_t n = mq_timedreceive(bak.records, reinterpret_cast<char *>(bytes.data()), bytes.size(),
                                          nullptr, &now_or_never);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != ETIMEDOUT && errno != EAGAIN) return n;
        if (!sys_wait_fd(bak.records, POLLIN, deadline)) return -1;
    }
}

// Whatever an earlier child left is not the next song's record.
void drainRecords() {
    std::array<unsigned char, BAK_RECORD_SIZE> bytes{};
    while (takeRecord(bytes, 0) >= 0) {
    }
}

void flushDrive() {
    const int fd = open(bak.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
    sys_sleep(kFlushPauseMs);
}

// ---- Watchdog ---------------------------------------------------------------------------------

// The watchdog's two steps, which bak_analysis_timeout chooses between.
void watchdogReset() {
    const bak_timing &t = bak_get_timing();
    bak.window_start = t.monotonic_ms();
    bak.window_cpu = t.process_cpu_ms();
    bak.window_child_cpu = bak.child > 0 ? t.child_cpu_ms(bak.child) : -1;
    bak.dj_ms = 0;
}

// Counts the analysis child's share of each window: 90 % of the wall time less what deckhost
// used, or the child's own processor time where that is more (a host with several cores runs
// both at once).
void watchdogCheck() {
    const bak_timing &t = bak_get_timing();
    const s64 now = t.monotonic_ms();
    const s64 wall = now - bak.window_start;
    if (wall <= static_cast<s64>(t.watchdog_window_ms)) return;
    const s64 cpu = t.process_cpu_ms();
    const s64 childCpu = bak.child > 0 ? t.child_cpu_ms(bak.child) : -1;
    const s64 cpuMs = cpu - bak.window_cpu;
    const s64 childMs = childCpu >= 0 && bak.window_child_cpu >= 0 ? childCpu - bak.window_child_cpu : -1;
    bak.window_start = now;
    bak.window_cpu = cpu;
    bak.window_child_cpu = childCpu;
    if (bak.state != BAK_STATE_WAITING_FOR_TRACKSCAN) {
        bak.dj_ms = 0;
        return;
    }
    const s64 share = std::max((wall * 9) / 10 - cpuMs, childMs);
    if (share > 0) bak.dj_ms += share;
    if (bak.dj_ms > t.watchdog_term_ms && bak.child > 0 && bak.reason == BAK_NONE) {
        releaseChild(BAK_TIMEOUT);
        std::printf("BAK: Analysis timed out: %d ms (latest CPU %li/%li)\n", static_cast<int>(bak.dj_ms),
                    static_cast<long>(cpuMs), static_cast<long>(wall));
    }
    if (bak.dj_ms > t.watchdog_kill_ms) signalChild(SIGKILL);
}

// Needs: the scheduler's thread. reset starts a new window with no time counted; otherwise the
// check counts the analysis child's share of a window that has passed and stops a child that
// had too much.
void bak_analysis_timeout(bool reset) {
    if (reset)
        watchdogReset();
    else
        watchdogCheck();
}

// ---- Steps ------------------------------------------------------------------------------------

void bak_find_next_song();

// A failure that counted nothing on the song would find the same song at once again.
void nextAfterFailure(bool counted) {
    if (counted) {
        bak_find_next_song();
    } else {
        armResume(bak_get_timing().retry_resume_ms);
    }
}

void hashFailed() {
    std::fputs("md5sum error - retrying later\n", stderr);
    closePipe();
    countError("MD5 calculation failed");
    dropSong();
    armResume(bak_get_timing().retry_resume_ms);
}

bool songPaths() {
    const DbText path(db_alloc_abs_song_path(bak.song_being_analysed));
    const DbText root(db_alloc_dev_root(db_get_device_id(bak.song_being_analysed)));
    if (!path || !root) return false;
    bak.song_path = path.get();
    bak.root = root.get();
    return true;
}

// Needs: the scheduler's thread. Makes song the song in hand and starts the MD5 tool on its file
// (nothing while a child runs).
void bak_start_hash(u32 song) {
    if (bak.child > 0) return;
    bak.song_being_analysed = song;
    if (!songPaths()) {
        hashFailed();
        return;
    }
    // Only a regular file on the song's drive, reached through real folders, is hashed: a device
    // (/dev/zero) would be read for ever, a pipe never, and a link could lead anywhere.
    const int file = orv_drive_open_file(bak.root.c_str(), bak.song_path.c_str(), O_RDONLY);
    if (file < 0) {
        std::printf("BAK: %s cannot be hashed: %s\n", bak.song_path.c_str(), orv_drive_refusal(file));
        if (orv_drive_refused(file)) {
            // It never will be: the song is bad at once.
            countError("Song is no file on its drive", 3);
            dropSong();
            bak_find_next_song();
        } else {
            hashFailed();
        }
        return;
    }
    struct stat st {};
    const s64 size = fstat(file, &st) == 0 ? static_cast<s64>(st.st_size) : 0;
    int readFd = -1;
    const pid_t pid = bak_start_md5(file, &readFd);
    close(file);
    if (pid < 0) {
        // Nothing was counted: the same song is tried again later.
        dropSong();
        armResume(bak_get_timing().retry_resume_ms);
        return;
    }
    bak.child = pid;
    bak.child_pipe = readFd;
    bak.state = BAK_STATE_WAITING_FOR_HASH;
    const bak_timing &t = bak_get_timing();
    bak.hash_until = t.monotonic_ms() + t.hash_base_ms + size / std::max<u32>(t.hash_bytes_per_ms, 1);
}

// Needs: the scheduler's thread, song the song in hand with its hash read. Starts the analysis
// program on it (nothing while a child runs).
void bak_start_analysis(u32 song) {
    if (bak.child > 0 || song != bak.song_being_analysed) return;
    drainRecords();
    const char *program = bak_get_trackscan_path();
    const char *const argv[] = {program, bak.song_path.c_str(), bak.root.c_str(), bak.song_hash, "-g0", "-p4",
                                nullptr};
    bak.child = sys_do_safe_vfork_exec(program, argv);
    bak.state = BAK_STATE_WAITING_FOR_TRACKSCAN;
    bak_analysis_timeout(true);
    if (verbose)
        std::printf("BAK: Starting analysis of file %s\npid = %d\n", bak.song_path.c_str(), bak.child);
}

void bak_find_next_song() {
    // One child at a time: a song in hand stays in hand until its child has ended.
    if (bak.reason == BAK_SHUTDOWN || bak.child > 0 || !bak.analyze_setting) return;
    const u32 song = db_get_next_unanalysed();
    if (song != 0) {
        bak_start_hash(song);
        return;
    }
    const float share = db_percent_analysed();
    if (share < 1.0f) {
        armResume(bak_get_timing().idle_resume_ms);
    } else {
        bak.active = false;
        broadcast(mEndAnalysis, MSG_NO_ID);
    }
}

void startPass() {
    bak.active = true;
    broadcast(mConfirmSongAnalysis, 0);
    bak_find_next_song();
}

// The hash child ended by itself.
void hashEnded(bool ok) {
    if (!ok || !bak_read_hash(bak.child_pipe, bak.song_hash)) {
        hashFailed();
        return;
    }
    closePipe();
    const u32 song = bak.song_being_analysed;
    if (db_apply_analysis_files(bak.sa, song, bak.song_hash, bak.root.c_str())) {
        announceStored(song);
        dropSong();
        bak_find_next_song();
    } else if (bak.reason != BAK_SHUTDOWN) {
        bak_start_analysis(bak.song_being_analysed);
    }
}

// The analysis child ended by itself: exited with status, or killed by somebody else.
void analysisEnded(bool exited, int status) {
    bool counted = true;
    if (!exited) {
        counted = countError("Song Analysis Failed");
        if (verbose) std::printf("BAK: Error during song analysis.  Analysis process was killed.\n");
    } else if (status != 0) {
        counted = countError("Song Analysis Failed");
        if (verbose)
            std::printf("BAK: Error during song analysis.  processFile returned error code %i.\n", status);
    } else {
        std::array<unsigned char, BAK_RECORD_SIZE> bytes{};
        songanalysis_struct record{};
        const ssize_t n = takeRecord(bytes, bak_get_timing().record_wait_ms);
        if (n < 0 ||
            !bak_parse_record(std::span<const unsigned char>(bytes.data(), static_cast<std::size_t>(n)),
                              &record)) {
            counted = countError("Song Analysis data not received");
            if (verbose) std::printf("BAK: Error retrieving song analysis data.\n");
        } else {
            flushDrive();
            const dbRtnCode stored = db_store_analysis_rec(&record, bak.song_being_analysed, bak.song_hash);
            flushDrive();
            if (stored == DBRC_OK) {
                announceStored(bak.song_being_analysed);
            } else {
                counted = false;
            }
        }
    }
    dropSong();
    nextAfterFailure(counted);
}

// The child ended after the scheduler stopped it (other than for the shutdown).
void released() {
    const bak_timing &t = bak_get_timing();
    bool counted = true;
    switch (bak.reason) {
    case BAK_NEW_LOAD:
        armResume(0);
        break;
    case BAK_REMOVED:
    case BAK_EJECT:
        armResume(t.retry_resume_ms);
        break;
    case BAK_TIMEOUT:
        // Three errors mark the song bad at once.
        counted = countError("Song Analysis Timeout", 3);
        if (verbose)
            std::printf("BAK: Error during song analysis.  Analysis process was killed. (timeout: %d)\n",
                        static_cast<int>(bak.dj_ms));
        break;
    default:
        break;
    }
    const bak_release_reason reason = bak.reason;
    bak.reason = BAK_NONE;
    bak.dj_ms = 0;
    dropSong();
    if (reason == BAK_TIMEOUT) nextAfterFailure(counted);
}

// The current child ended. Returns: true when the thread is to end.
bool childEnded(bool exited, int code) {
    int status = 0;
    while (waitpid(bak.child, &status, WNOHANG) < 0 && errno == EINTR) {
    }
    bak.child = -1;
    bak.kill_at = -1;
    bak.hash_until = -1;
    const bool pass_ended_meanwhile = !bak.active;
    const bak_state was = bak.state;
    bak.state = BAK_STATE_NOT_WAITING;
    if (bak.reason == BAK_SHUTDOWN && !exited) {
        // Stopped for the shutdown: nothing of it counts against the song.
    } else if (bak.reason != BAK_NONE && bak.reason != BAK_SHUTDOWN) {
        // Whatever the child did at the end, the reason it was stopped for comes first.
        closePipe();
        released();
    } else if (was == BAK_STATE_WAITING_FOR_HASH) {
        hashEnded(exited && code == 0);
    } else if (was == BAK_STATE_WAITING_FOR_TRACKSCAN) {
        analysisEnded(exited, code);
    }
    if (bak.eject != 0) {
        confirmEject(bak.eject);
        bak.eject = 0;
    }
    if (bak.reason == BAK_SHUTDOWN) {
        closePipe();
        dropSong();
        return true;
    }
    // Analyze switched off and on again while the child ran: its end is the first moment a new
    // pass may start. (A pass that ended just now with this child's song is not restarted.)
    if (pass_ended_meanwhile && bak.analyze_setting && !bak.active && bak.child < 0) startPass();
    return false;
}

bool songOnDrive(u32 drive) {
    return bak.child > 0 && bak.song_being_analysed != 0 &&
           db_get_device_id(bak.song_being_analysed) == drive;
}

void loadConfirmed(u16 deck, u32 song) {
    if (!bak.active || (deck != DECK_A && deck != DECK_B)) return;
    // A load of the song in hand needs it as it is being analysed: nothing stops.
    if (song == bak.song_being_analysed || db_song_is_analysed(song) != 0) return;
    const DeckCode other = deck == DECK_A ? DECK_B : DECK_A;
    if (bak.song_being_analysed != 0 && bak.song_being_analysed != ply_get_track(other))
        releaseChild(BAK_NEW_LOAD);
}

void settingConfirmed(u32 value) {
    if (value == 0) {
        bak.analyze_setting = true;
        if (bak.child < 0 && !bak.active && bak.reason != BAK_SHUTDOWN) startPass();
    } else if (value == 1) {
        bak.analyze_setting = false;
        if (bak.song_being_analysed != 0) releaseChild(BAK_MENU);
        bak.active = false;
        cancelResume();
        broadcast(mEndAnalysis, MSG_NO_ID);
    }
}

// Returns: true when the thread is to end.
bool handle(const msg &m) {
    switch (msg_get_name(&m)) {
    case mShutdownCmd:
        cancelResume();
        cancelSpaceUpdates();
        if (bak.child <= 0) return true;
        bak.reason = BAK_SHUTDOWN;
        signalChild(SIGTERM);
        // A second request does not put the kill off.
        if (bak.kill_at < 0) bak.kill_at = bak_get_timing().monotonic_ms() + bak_get_timing().shutdown_kill_ms;
        break;
    case mStartSongAnalysis:
        if (bak.child < 0 && !bak.active && bak.reason != BAK_SHUTDOWN && bak.analyze_setting) startPass();
        break;
    case mResumeAnalysis:
        bak.ticket = 0;
        if (bak.analyze_setting) bak_find_next_song();
        break;
    case mSettingConfirmAnalyze:
        settingConfirmed(m.sysex.body.setting.value);
        break;
    case mLoadConfirm:
        loadConfirmed(m.sysex.id, m.sysex.body.track.track_id);
        break;
    case mRemovalNotification:
        if (songOnDrive(m.sysex.body.db.value)) releaseChild(BAK_REMOVED);
        break;
    case mRequestDevRemovalBAK: {
        const u16 drive = m.sysex.id;
        if (songOnDrive(drive) && bak.eject == 0) {
            bak.eject = drive;
            releaseChild(BAK_EJECT);
        } else {
            confirmEject(drive);
        }
        break;
    }
    case mChildProcessExited:
        if (bak.child > 0 && m.sysex.body.process.pid_child == bak.child)
            return childEnded(true, m.sysex.body.process.return_code);
        break;
    case mChildProcessKilled:
        if (bak.child > 0 && m.sysex.body.process.pid_child == bak.child)
            return childEnded(false, m.sysex.body.process.signal_code);
        break;
    default:
        break;
    }
    return false;
}

u32 waitLimit() {
    const bak_timing &t = bak_get_timing();
    u32 limit = bak.state == BAK_STATE_WAITING_FOR_TRACKSCAN ? t.watchdog_wake_ms : Q_WAIT_FOREVER;
    if (bak.state == BAK_STATE_WAITING_FOR_HASH && bak.hash_until >= 0) {
        const s64 left = std::max<s64>(0, bak.hash_until - t.monotonic_ms());
        limit = std::min<u32>(limit, static_cast<u32>(std::min<s64>(left, t.watchdog_wake_ms)));
    }
    if (bak.kill_at >= 0) {
        const s64 left = std::max<s64>(0, bak.kill_at - t.monotonic_ms());
        limit = std::min<u32>(limit, static_cast<u32>(std::min<s64>(left, t.shutdown_kill_ms)));
    }
    return limit;
}

void afterWake() {
    if (bak.state == BAK_STATE_WAITING_FOR_TRACKSCAN) bak_analysis_timeout(false);
    // A hash that takes longer than its song's size allows (a drive that stalls) ends like an
    // analysis that timed out.
    if (bak.state == BAK_STATE_WAITING_FOR_HASH && bak.hash_until >= 0 &&
        bak_get_timing().monotonic_ms() >= bak.hash_until && bak.reason == BAK_NONE) {
        std::printf("BAK: The hash of %s timed out\n", bak.song_path.c_str());
        releaseChild(BAK_TIMEOUT);
        bak.hash_until = -1;
    }
    if (bak.kill_at >= 0 && bak_get_timing().monotonic_ms() >= bak.kill_at) {
        signalChild(SIGKILL);
        bak.kill_at = -1;
    }
}

void threadStart() {
    msgq *const queue = bak.que;
    bak = BakAnalysisCtrl{};
    bak.que = queue;
    broadcast(mModuleInit, MODULE_BAK);
    bak.sa = songanalysis_new(SONGANALYSIS_QUALITY_LOW, SONGANALYSIS_MODE_ONLINE, 1, 0, 0);
    openRecordQueue();
    bak_analysis_timeout(true);
    msg get{};
    msg_stuff_setting(&get, mSettingGetAnalyze, 0);
    q_put(nullptr, &get, Q_PRIORITY, Q_WAIT_FOREVER);
}

void threadEnd() {
    cancelResume();
    cancelSpaceUpdates();
    if (bak.eject != 0) confirmEject(bak.eject);
    closePipe();
    songanalysis_destroy(bak.sa);
    bak.sa = nullptr;
    q_unregister(bak.que, kBakMsgs.data(), static_cast<int>(kBakMsgs.size()));
    q_destroy(bak.que);
    bak.que = nullptr;
    if (bak.records != static_cast<mqd_t>(-1)) {
        mq_close(bak.records);
        mq_unlink(kRecordQueue);
        bak.records = static_cast<mqd_t>(-1);
    }
    broadcast(mModuleDeath, MODULE_BAK);
}

void *bak_msg_task(void *) {
    threadStart();
    for (;;) {
        msg m{};
        const bool got = q_get(bak.que, &m, nullptr, waitLimit()) >= 0;
        if (got && msg_is_sysex(&m) && handle(m)) break;
        afterWake();
    }
    threadEnd();
    return nullptr;
}

} // namespace

int bak_init() {
    if (verbose) std::printf("BAK: initalizing BAK Module\n");
    // Registered before the thread runs, so that no message of the start-up is missed.
    bak.que = q_create("@bak_in_q", Q_TYPE_FAST, 24);
    q_register(bak.que, kBakMsgs.data(), static_cast<int>(kBakMsgs.size()));
    const pthread_t thread = sys_thread_start({"bak", 256 * 1024, SCHED_OTHER, 0}, bak_msg_task, nullptr);
    // The thread ends by itself after the shutdown; nobody joins it.
    pthread_detach(thread);
    return 0;
}
