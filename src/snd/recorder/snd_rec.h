// The session recorder: the ring the audio thread copies the main mix into, the flags it shares
// with the recorder thread, and that thread, which writes whole blocks of the ring to a WAV file
// on a drive, watches the drive's free time and reports the session to the library. Start, stop,
// the drive checks and the drive's removal reach it as messages on "@rec_in_q".
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <atomic>
#include <ctime>
#include <pthread.h>

struct DbDevRec;
struct encoder_file_layer;

// Frames of the recorder ring (interleaved stereo 16-bit).
inline constexpr u32 SND_REC_RING_FRAMES = 0x20000;
// The ring is announced once more than this many frames wait (two seconds).
inline constexpr u32 SND_REC_READY_FRAMES = 88200;
// The writer takes the ring in blocks of one period.
inline constexpr u32 SND_REC_BLOCK_FRAMES = 256;
// How often the drive's free recording time is read while recording.
inline constexpr u32 REC_CHECK_INTERVAL_MS = 30000;
// Free recording time, in minutes, a session needs to start; at the warning level a check
// warns, at or below the stop level it ends the session.
inline constexpr u32 REC_MIN_START_MINUTES = 6;
inline constexpr u32 REC_WARN_MINUTES = 6;
inline constexpr u32 REC_STOP_MINUTES = 4;

enum snd_rec_ready : u8 { SND_REC_NOT_READY = 0, SND_REC_READY = 1, SND_REC_ANNOUNCED = 2 };

// Each index has one writer: the audio thread the write index, the recorder the read index.
// The audio thread takes no lock: a period that would overwrite unread frames is dropped and
// counted instead.
struct snd_record_control {
    std::atomic<bool> send_end_msg{false};      // the last block of a recording is in the ring
    std::atomic<bool> snd_recording{false};     // copy each period into the ring
    std::atomic<bool> snd_recording_stop{true}; // false: a stop is requested
    std::atomic<u64> encoder_write_index{0};    // frames, below SND_REC_RING_FRAMES; audio thread
    std::atomic<u64> encoder_read_index{0};     // frames, below SND_REC_RING_FRAMES; recorder
    pthread_mutex_t encoder_lock = PTHREAD_MUTEX_INITIALIZER; // the recorder's, around the writer
    std::atomic<u8> snd_RecBufferRdy{SND_REC_NOT_READY};
    pthread_mutex_t bufferRdy_lock = PTHREAD_MUTEX_INITIALIZER; // the recorder thread's
    std::atomic<u32> overrun_periods{0}; // periods dropped on a full ring, not yet reported
};

extern snd_record_control rec_struct;
extern audio16 record_encoder_frame[2 * SND_REC_RING_FRAMES];

// What the recorder asks of the rest of the unit: the library's reads, the pop-up call-in, the
// clock of the file names and the writer's file layer. The default is the library's and the
// interface's; a tool or a test sets a table of its own.
struct rec_library {
    DbDevRec *(*get_dev_rec)(u32 dev_id);            // db_get_ldb_dev_rec
    DbDevRec *(*free_dev_rec)(DbDevRec *rec);        // db_free_dev_rec
    u32 (*num_sessions_with_prefix)(const char *prefix); // db_get_num_sessions_with_prefix
    u32 (*free_time)(u32 dev_id);                    // db_get_free_time, whole minutes
    dbRtnCode (*dj_name)(char *buffer);              // db_get_dj_name, DB_DJ_NAME_SIZE bytes
    void (*popup)(unsigned id, unsigned data_id, char *text); // lcd_send_popup_request
    time_t (*now)();                                 // the local start time of a session
    const encoder_file_layer *file_layer;            // null: the writer's own
};

// Needs: no recorder thread running (set it before the engine starts). Null restores the
// default. The table must outlive the recorder.
void rec_library_set(const rec_library *library);
const rec_library *rec_library_get();

// Sets the free-time check interval (ms; 0 restores REC_CHECK_INTERVAL_MS) for the checks armed
// from now on. For tests.
void rec_set_check_interval(u32 ms);

// recording := false, the ring idle; starts the recorder thread, which creates "@rec_in_q",
// registers its ids and announces MODULE_REC. Returns: 0.
int rec_init();

// Guarantees: the recorder thread, when one was started, has ended (asked to with mShutdownCmd
// when it still runs). Accepts a failed or missing rec_init.
void rec_destroy();

// Returns: whether a session is being recorded (not stopping).
bool rec_is_recording();

// Returns: a new path (free with rec_free_filename) "<root>/Quilo4_Sessions/<dj>_<time>_Session
// [-V<n>].wav" of drive dev_id, n the library's count of sessions with that prefix, the DJ
// name's "/", "\\", control characters and :*?"<>| made "_"; null when the drive is unknown.
char *rec_create_filename(u16 dev_id);

// Returns: 1 after freeing name, 0 for null.
int rec_free_filename(char *name);

// Recorder thread: hands every whole block waiting in the ring to the session's writer and
// syncs the file; a failure ends the session ("Recording stopped because of error %i").
// Reports ring overruns. Nothing without a session.
void rec_encoder_copy();

// Every character a file name may not hold, made "_", in place.
void rec_mend_name(char *name);
