// The recorder thread: sessions from start to report, the durable copy of the ring into the
// writer, the free-time checks and the drive-removal handshake.
#include "snd_rec.h"

#include "codecs/encoder/encoder.h"
#include "db/records/db_records.h"
#include "db/records/db_settings.h"
#include "orvsys/drivefolder.h"
#include "sys/dispatch/dispatch.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/proc/globals.h"
#include "sys/msg/msgnames.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/popupids.h"
#include "sys/proc/systhread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

snd_record_control rec_struct;
audio16 record_encoder_frame[2 * SND_REC_RING_FRAMES];

// The library's and the interface's calls (snd_rec_library.cpp).
extern const rec_library rec_library_default;

namespace {

constexpr long kQueueDepth = 10;
constexpr std::size_t kThreadStack = 0x40000;
constexpr const char *kSessionsFolder = "Quilo4_Sessions";
constexpr u32 kBlockBytes = SND_REC_BLOCK_FRAMES * 2 * sizeof(audio16);
// -V numbers tried past the library's count before a start gives up.
constexpr int kMaxVersionTries = 1000;
// How long a shutdown waits for the audio thread to let go of the ring.
constexpr int kStopWaitMs = 500;

// mRemovalNotification besides the seven: a drive pulled without an eject ends its session too.
constexpr u16 kRecMsgs[] = {mShutdownCmd,       mRecordStartReq,     mRecordStopReq,        mRecordBufferReady,
                            mRecordStopConfirm, mCheckRemainingTime, mRequestDevRemovalREC, mRemovalNotification};

std::atomic<const rec_library *> g_library{&rec_library_default};
std::atomic<u32> g_check_ms{REC_CHECK_INTERVAL_MS};

// The session: the writer and what the recorder thread knows of it. Only that thread touches
// it, except rec_is_recording's flag.
struct rec_data {
    pthread_t thread{};
    bool started = false;
    std::atomic<bool> ended{false};
    std::atomic<msgq *> qin{nullptr}; // made by the thread; rec_destroy may look at it
};
rec_data rec;
encoder_struct *record_encoder = nullptr;
std::atomic<bool> recording{false};
u16 session_dev = 0;           // 0: no session
char *session_name = nullptr;  // owned until handed to the library
qticket_t check_ticket = 0;
bool stop_by_removal = false;  // the session ends for a removal request: its report answers it
bool session_failed = false;   // the writer failed: nothing more goes to the file

const rec_library &lib() {
    return *g_library.load(std::memory_order_acquire);
}

void broadcast(u16 name, u16 id, u32 value = 0) {
    msg m{};
    msg_stuff_db(&m, name, id, value, nullptr);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

void cancelCheck() {
    if (check_ticket != 0) q_cancel_timedput(check_ticket);
    check_ticket = 0;
}

void armCheck() {
    cancelCheck();
    msg m{};
    msg_stuff_db(&m, mCheckRemainingTime, 0, session_dev, nullptr);
    check_ticket = q_timedput(rec.qin.load(), &m, Q_PRIORITY, g_check_ms.load(std::memory_order_relaxed));
}

void resetRing() {
    rec_struct.encoder_write_index.store(0, std::memory_order_relaxed);
    rec_struct.encoder_read_index.store(0, std::memory_order_release);
    pthread_mutex_lock(&rec_struct.bufferRdy_lock);
    rec_struct.snd_RecBufferRdy.store(SND_REC_NOT_READY, std::memory_order_release);
    pthread_mutex_unlock(&rec_struct.bufferRdy_lock);
}

// Asks the audio thread to stop copying; it confirms with mRecordStopConfirm.
void askStop() {
    recording.store(false, std::memory_order_release);
    rec_struct.snd_recording_stop.store(false, std::memory_order_release);
    if (verbose) std::printf("Stopped recording\n");
    cancelCheck();
}

void reportOverruns() {
    const u32 dropped = rec_struct.overrun_periods.exchange(0, std::memory_order_relaxed);
    if (dropped != 0) std::printf("REC: ring overrun, %u periods dropped\n", dropped);
}

std::string sessionPath(const std::string &root, const std::string &prefix, int version) {
    std::string path = root + "/" + kSessionsFolder + "/" + prefix;
    if (version > 0) path += "-V" + std::to_string(version);
    return path + ".wav";
}

// The drive's root folder and the session's prefix; false when the drive is unknown.
bool sessionParts(u16 dev_id, std::string *root, std::string *prefix) {
    DbDevRec *dev = lib().get_dev_rec(dev_id);
    if (dev == nullptr) return false;
    const bool ok = dev->root_folder != nullptr;
    if (ok) *root = dev->root_folder;
    lib().free_dev_rec(dev);
    if (!ok) return false;
    char dj[DB_DJ_NAME_SIZE] = {};
    lib().dj_name(dj);
    dj[DB_DJ_NAME_SIZE - 1] = '\0';
    rec_mend_name(dj);
    const time_t now = lib().now();
    struct tm local{};
    localtime_r(&now, &local);
    char when[25] = {};
    std::strftime(when, sizeof when, "%Y-%m-%d_%H-%M-%S", &local);
    *prefix = std::string(dj) + "_" + when + "_Session";
    return true;
}

char *dupString(const std::string &s) {
    char *out = static_cast<char *>(std::malloc(s.size() + 1));
    if (out != nullptr) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Opens the session's file, never over an existing one: a taken name raises the -V number.
// Returns: the writer's error; *name the path opened (or null).
int openSession(u16 dev_id, char **name) {
    *name = nullptr;
    std::string root, prefix;
    if (!sessionParts(dev_id, &root, &prefix)) return -1;
    // The sessions folder is made, or taken, only as a real folder of the drive: one that is a
    // link would put the recording wherever it points.
    std::string bad;
    if (const int e = orv_drive_check_folder(root.c_str(), (root + "/" + kSessionsFolder).c_str(),
                                             ORV_DRIVE_FOLDER_MAKE, &bad);
        e != 0) {
        std::printf("REC: %s is refused: %s\n", bad.c_str(), e == -ELOOP ? "it is a symbolic link" : std::strerror(-e));
        return -1;
    }
    record_encoder = encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 512);
    if (record_encoder == nullptr) return -1;
    record_encoder->fileLayer = lib().file_layer;
    record_encoder->exclusiveCreate = true;
    const int first = static_cast<int>(lib().num_sessions_with_prefix(prefix.c_str()));
    int err = ENCODER_ERROR_OPENFILEFAILED;
    for (int v = first; v < first + kMaxVersionTries; ++v) {
        const std::string path = sessionPath(root, prefix, v);
        err = encoder_open(record_encoder, path.c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2);
        if (err == ENCODER_ERROR_NOERROR) {
            *name = dupString(path);
            if (verbose) std::printf("Generated filename <- %s ->.\n", path.c_str());
            return *name != nullptr ? 0 : -1;
        }
        if (err != ENCODER_ERROR_OPENFILEFAILED || errno != EEXIST) break;
    }
    return err;
}

void dropWriter() {
    encoder_destroy(record_encoder);
    record_encoder = nullptr;
}

void startSession(u16 dev_id) {
    if (session_dev != 0) {
        // One session at a time: the running one is kept.
        if (verbose) std::printf("REC: a session is already being recorded\n");
        return;
    }
    if (lib().free_time(dev_id) < REC_MIN_START_MINUTES) {
        lib().popup(POPUP_ID_NO_SESSION, 0, nullptr);
        return;
    }
    if (verbose) std::printf("Start recording a new session.\n");
    char *name = nullptr;
    const int err = openSession(dev_id, &name);
    rec_struct.snd_recording_stop.store(true, std::memory_order_release);
    if (err != 0) {
        if (verbose && record_encoder == nullptr) std::printf("Failed to create encoder\n");
        lib().popup(POPUP_ID_REC_FAILED_TO_START, 0, nullptr);
        std::printf("REC: Encoder error %i\nEncoder failed to open.\n", err);
        rec_free_filename(name);
        dropWriter();
        return;
    }
    session_dev = dev_id;
    session_name = name;
    stop_by_removal = false;
    session_failed = false;
    resetRing();
    rec_struct.overrun_periods.store(0, std::memory_order_relaxed);
    rec_struct.send_end_msg.store(false, std::memory_order_relaxed);
    rec_struct.snd_recording.store(true, std::memory_order_release);
    recording.store(true, std::memory_order_release);
    broadcast(mRecordStartSnd, 0);
    armCheck();
}

// A failed writer is cut to its last whole block; a good one gets the rest of its buffer.
void closeWriter() {
    if (record_encoder == nullptr) return;
    const int err = session_failed ? encoder_close_at_block(record_encoder, kBlockBytes) : encoder_close(record_encoder);
    if (err != 0) std::printf("REC: closing the session gave error %i\n", err);
    dropWriter();
}

// Closes the session's file and hands it to the library.
void endSession(bool drain) {
    if (drain) rec_encoder_copy();
    closeWriter();
    resetRing();
    msg m{};
    msg_stuff_db(&m, mAddSessionRecord, stop_by_removal ? 1 : 0, session_dev, session_name);
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
    session_name = nullptr;
    session_dev = 0;
    stop_by_removal = false;
}

void checkRemainingTime() {
    check_ticket = 0;
    const u32 minutes = session_dev != 0 ? lib().free_time(session_dev) : 0;
    broadcast(mUpdateDeviceSpace, MSG_NO_ID);
    if (!recording.load(std::memory_order_acquire)) return;
    if (minutes <= REC_STOP_MINUTES) {
        broadcast(mRecordStopReq, 0);
        return;
    }
    if (minutes == REC_WARN_MINUTES) broadcast(mRecordSpaceWarning, 0);
    armCheck();
}

void removalRequest(u16 dev_id) {
    // A drive whose file is still open (recording or stopping) is answered by the session's
    // report once the file is closed.
    if (session_dev != 0 && dev_id == session_dev) {
        stop_by_removal = true;
        cancelCheck();
        if (recording.load(std::memory_order_acquire)) broadcast(mRecordStopReq, 0);
        return;
    }
    broadcast(mConfirmDevRemovalREC, dev_id, dev_id);
}

// A drive pulled without an eject (the library let it go: forced removal): its session stops
// as for an eject; the library records no session on a drive it has let go.
void driveRemoved(u16 dev_id) {
    if (session_dev == 0 || dev_id != session_dev) return;
    std::printf("REC: the session's drive %u was removed: the recording stops\n", static_cast<unsigned>(dev_id));
    cancelCheck();
    if (recording.load(std::memory_order_acquire)) broadcast(mRecordStopReq, 0);
}

// The audio thread lets go of the ring within a period; one that has stopped is told directly.
void stopAudioCopy() {
    rec_struct.snd_recording_stop.store(false, std::memory_order_release);
    for (int i = 0; i < kStopWaitMs && rec_struct.snd_recording.load(std::memory_order_acquire); ++i) usleep(1000);
    rec_struct.snd_recording.store(false, std::memory_order_release);
    rec_struct.snd_recording_stop.store(true, std::memory_order_release);
    rec_struct.send_end_msg.store(false, std::memory_order_release);
}

void shutdown() {
    cancelCheck();
    if (session_dev != 0) {
        if (recording.exchange(false) && verbose) std::printf("Stop a recording\n");
        stopAudioCopy();
        endSession(true);
    }
    msgq *q = rec.qin.exchange(nullptr);
    q_unregister(q, kRecMsgs, static_cast<int>(std::size(kRecMsgs)));
    q_destroy(q);
    broadcast(mModuleDeath, MODULE_REC);
}

void *rec_msgin(void *) {
    msgq *q = q_create("@rec_in_q", Q_TYPE_FAST, kQueueDepth);
    q_register(q, kRecMsgs, static_cast<int>(std::size(kRecMsgs)));
    rec.qin.store(q);
    broadcast(mModuleInit, MODULE_REC);
    msg m{};
    for (;;) {
        if (q_get(q, &m, nullptr, Q_WAIT_FOREVER) < 0) continue;
        const u32 dev = m.sysex.body.db.value;
        switch (msg_get_name(&m)) {
        case mRecordStartReq:
            startSession(static_cast<u16>(dev));
            break;
        case mRecordBufferReady:
            rec_encoder_copy();
            break;
        case mRecordStopReq:
            if (recording.load(std::memory_order_acquire)) {
                askStop();
                broadcast(mRecordStopSnd, 0);
            }
            break;
        case mRecordStopConfirm:
            if (session_dev != 0 && !recording.load(std::memory_order_acquire)) endSession(true);
            break;
        case mCheckRemainingTime:
            checkRemainingTime();
            break;
        case mRequestDevRemovalREC:
            removalRequest(static_cast<u16>(dev));
            break;
        case mRemovalNotification:
            driveRemoved(static_cast<u16>(dev));
            break;
        case mShutdownCmd:
            shutdown();
            rec.ended.store(true, std::memory_order_release);
            return nullptr;
        default:
            if (verbose) std::printf("recording processed a message it wasnt suppose to.\n");
            break;
        }
    }
}

} // namespace

void rec_library_set(const rec_library *library) {
    g_library.store(library != nullptr ? library : &rec_library_default, std::memory_order_release);
}

const rec_library *rec_library_get() {
    return g_library.load(std::memory_order_acquire);
}

void rec_set_check_interval(u32 ms) {
    g_check_ms.store(ms != 0 ? ms : REC_CHECK_INTERVAL_MS, std::memory_order_relaxed);
}

int rec_init() {
    recording.store(false);
    rec_struct.snd_RecBufferRdy.store(SND_REC_NOT_READY);
    rec.ended.store(false);
    rec.thread = sys_thread_start({"rec_msgin", kThreadStack, SCHED_OTHER, 0}, rec_msgin, nullptr);
    rec.started = true;
    return 0;
}

void rec_destroy() {
    if (!rec.started) return;
    if (!rec.ended.load(std::memory_order_acquire)) {
        // Not shut down by the supervisor: told directly. The queue is made by the thread, so
        // the request is repeated until it is there to take it.
        msg m{};
        msg_stuff_sysex(&m, mShutdownCmd, MSG_NO_ID);
        while (!rec.ended.load(std::memory_order_acquire)) {
            if (msgq *q = rec.qin.load(); q != nullptr) q_put_checked(q, &m, Q_PRIORITY, 100);
            usleep(1000);
        }
    }
    pthread_join(rec.thread, nullptr);
    rec.started = false;
}

bool rec_is_recording() {
    return recording.load(std::memory_order_acquire);
}

char *rec_create_filename(u16 dev_id) {
    std::string root, prefix;
    if (!sessionParts(dev_id, &root, &prefix)) return nullptr;
    const int n = static_cast<int>(lib().num_sessions_with_prefix(prefix.c_str()));
    const std::string path = sessionPath(root, prefix, n);
    if (verbose) std::printf("Generated filename <- %s ->.\n", path.c_str());
    return dupString(path);
}

int rec_free_filename(char *name) {
    if (name == nullptr) return 0;
    std::free(name);
    return 1;
}

void rec_mend_name(char *name) {
    for (char *c = name; *c != '\0'; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", *c) != nullptr) *c = '_';
    }
}

void rec_encoder_copy() {
    if (record_encoder == nullptr) return;
    pthread_mutex_lock(&rec_struct.encoder_lock);
    u64 r = rec_struct.encoder_read_index.load(std::memory_order_relaxed);
    const u64 w = rec_struct.encoder_write_index.load(std::memory_order_acquire);
    const u64 waiting = (w + SND_REC_RING_FRAMES - r) % SND_REC_RING_FRAMES;
    int err = 0;
    if (session_failed) {
        r = w; // nothing more reaches a failed file
    } else {
        for (u64 b = 0; b < waiting / SND_REC_BLOCK_FRAMES; ++b) {
            err = encoder_addSamples(record_encoder, record_encoder_frame + 2 * r, SND_REC_BLOCK_FRAMES);
            if (err != 0) break;
            r = (r + SND_REC_BLOCK_FRAMES) % SND_REC_RING_FRAMES;
        }
        // Each copy is made durable, so that a full or pulled drive shows at once.
        if (err == 0) err = encoder_sync(record_encoder);
    }
    rec_struct.encoder_read_index.store(r, std::memory_order_release);
    pthread_mutex_unlock(&rec_struct.encoder_lock);
    pthread_mutex_lock(&rec_struct.bufferRdy_lock);
    rec_struct.snd_RecBufferRdy.store(SND_REC_NOT_READY, std::memory_order_release);
    pthread_mutex_unlock(&rec_struct.bufferRdy_lock);
    reportOverruns();
    if (err == 0) return;
    session_failed = true;
    if (err == ENCODER_ERROR_FILE_EXCEED_MAX_SIZE) {
        std::fprintf(stderr, "Recording stopped because it exceeded the maximum recording file size.\n");
    } else {
        std::fprintf(stderr, "Recording stopped because of error %i\n", err);
    }
    if (recording.load(std::memory_order_acquire)) {
        askStop();
        broadcast(mRecordStopSnd, 0);
    }
}
