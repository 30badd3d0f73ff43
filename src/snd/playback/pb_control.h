// The playback controller of one deck: which stretch of the song must be in the deck's main
// buffer, where the audio of the play position lies in it, and what the deck hears this
// period. It keeps a cache of decoded pages linked into chains along a virtual time line that
// pads the song with 0x8000 silent frames on either side, pins pages around jump targets
// (triggers), runs the loop and jump state machines and decides which page the deck's decoder
// thread fills next. It does no audio work.
//
// Everything but pb_controller_new and pb_controller_destroy runs on the real-time audio
// thread only: no allocation, no lock, no system call; text leaves through pb_log.h.
#pragma once

#include "orvsys/orvint.h"
#include "snd/engine/snd_units.h"

#include <memory>

// A half-open stretch [start, start + len) of virtual frames.
struct range {
    u32 start;
    u32 len;
};

// The enumerations have a fixed int type: a value taken from a message converts to them
// without undefined behaviour, and the functions check its range.
enum pb_page_state : u8 {
    PAGE_FREE = 0,
    PAGE_USED = 1,
    PAGE_DECODING = 2,
    PAGE_CACHE = 3,
    PAGE_DROPPED = 4,
};

struct pb_page {
    u8 idx;
    u8 idx_prev;
    u8 idx_next;
    u8 state; // a pb_page_state
    u8 refcnt;
    range vsong;
};

enum pb_region : int {
    REGION_NONE = 0,
    REGION_START = 1,
    REGION_PADDING_LEFT = 2,
    REGION_SONG = 3,
    REGION_PADDING_RIGHT = 4,
    REGION_END = 5,
};

enum pb_buffer_state : int {
    BUFFER_UNDERRUN = 0,
    BUFFER_LOW_RISING = 1,
    BUFFER_LOW_FALLING = 2,
    BUFFER_READY = 3,
};

enum pb_audio_source : int {
    SOURCE_SILENCE = 0,
    SOURCE_MAIN = 1,
};

enum pb_signal : int {
    PB_SIGNAL_NONE = 0,
    PB_SIGNAL_2SEC_FROM_END = 1,
    PB_SIGNAL_5SEC_FROM_END = 2,
    PB_SIGNAL_10SEC_FROM_END = 3,
    PB_SIGNAL_20SEC_FROM_END = 4,
    PB_SIGNAL_30SEC_FROM_END = 5,
    PB_SIGNAL_END_SONG = 6,
};

enum pb_triggers : int {
    PB_TRIGGER0 = 0,
    PB_TRIGGER1 = 1,
    PB_TRIGGER2 = 2,
    PB_TRIGGER_CUE = 3,
    PB_TRIGGER_SYNC = 4,
    PB_LOOP_START = 5,
    PB_LOOP_END = 6,
    PB_TRIGGER_COUNT = 7,
};

enum pb_loop_state : int {
    LOOP_OFF = 0,
    LOOP_GOT_START_NEED_END = 1,
    LOOP_DISENGAGED = 2,
    LOOP_ENGAGED = 3,
};

enum pb_jump_state : int {
    JUMP_OFF = 0,
    JUMP_BUFFERING = 1,
    JUMP_READY = 2,
    JUMP_UNDERRUN = 3,
    JUMP_IMMINENT = 4,
    JUMP_NOW = 5,
    JUMP_COMPLETED = 6,
    JUMP_COMPLETED_AND_STOPPED = 7,
    JUMP_COMPLETED_AND_STARTED = 8,
};

enum pb_decode_state : int {
    DECODE_OFF = 0,
    DECODE_REQUIRED = 1,
    DECODE_REQUESTED = 2,
    DECODE_PENDING = 3,
    DECODE_DONE = 4,
    DECODE_ABORTING = 5,
    DECODE_ABORTED = 6,
};

enum pb_seek_mode : int {
    SEEK_DISABLED = 0,
    SEEK_BACKWARDS_ONLY = 1,
    SEEK_FULL = 2,
};

// A jump target with the window of four pages it keeps decoded.
struct pb_trigger {
    u32 vpos;
    u8 uncached_pages;
    bool stop_after_jump;
    bool play_after_jump;
    range vsong; // empty exactly when the trigger is not set
};

// Where the controller publishes its results: pointers into the deck's state.
struct pb_controller_outputs {
    pb_signal *signal;
    s64 *bpos;
    s64 *vpos;
    s64 *speed;
    u32 *decode_pos;
    u32 *decode_len;
    u32 *decode_trg;
    u32 *msecs_pos;
    u32 *msecs_len;
    u32 *pos;
};

// Values the outputs point at until the deck binds its own.
struct pb_output_store {
    pb_signal signal;
    s64 bpos;
    s64 vpos;
    s64 speed;
    u32 decode_pos;
    u32 decode_len;
    u32 decode_trg;
    u32 msecs_pos;
    u32 msecs_len;
    u32 pos;
};

// Counts calls down to the next print, so that a warning repeating every period shows once
// per 200 calls.
struct pb_throttle {
    u32 countdown;
};

struct pb_controller {
    pb_decode_state decode_state;
    pb_audio_source audio_source;
    pb_jump_state jump_state;
    pb_loop_state loop_state;
    pb_region region;
    pb_buffer_state buffer_state;
    pb_seek_mode seek_mode;
    bool jumps_allowed;
    pb_controller_outputs out;
    u32 buffer_length;
    u32 buffer_min;
    u32 decode_size;
    u32 log2_decode_size;
    u32 frame_count;
    u32 padding;
    range vsong;
    range vplay;
    range vactive;
    range rsong;
    range vloop;
    s64 bpos;
    s64 vpos;
    s64 speed;
    u32 vjump_pos;
    int near_end;
    s32 near_end_pts[5];
    bool near_end_from_analysis;
    std::unique_ptr<pb_page[]> pages;
    u32 page_count;
    pb_page *decode_page;
    pb_trigger triggers[PB_TRIGGER_COUNT];
    pb_trigger *jump_trigger;
    u32 max_decode_vpos;
    int idle_count;

    // Private to the controller.
    pb_output_store own_out;
    bool decode_stale; // the page under decode no longer holds what its range needs
    pb_throttle throttle_select;
    pb_throttle throttle_normal;
    pb_throttle throttle_cache;
    pb_throttle throttle_decide;
    pb_throttle throttle_walk;
};

// The buffer position published while no page holds the play position.
inline constexpr s64 PB_BPOS_NO_AUDIO = 0x7FFFFFFF0000;
// decode_pos of a page that lies wholly in the padding: the decoder writes silence.
inline constexpr u32 PB_DECODE_SILENCE = 0x7FFFFFFF;
// trigger and jump positions meaning "not set" and "at once".
inline constexpr u32 PB_POS_NONE = 0xFFFFFFFF;
// Chain links are one byte.
inline constexpr u32 PB_MAX_PAGES = 255;
// The longest song the virtual time line holds: every virtual frame stays below 0x7FFF0000,
// clear of the silence and no-audio markers and of 32-bit overflow.
inline constexpr u32 PB_MAX_SONG_LEN = 0x7FFF0000 - 0x10000;

// ---- Construction (engine start-up and teardown) ----

// Needs: decode_size a power of two. Returns: a zeroed controller with page_count =
// mainbuffer_len >> log2(decode_size) pages and its outputs bound to private storage; null
// when there would be no page or more than 255 (links are one byte), when decode_size is not
// a power of two, or when memory is short.
pb_controller *pb_controller_new(u32 mainbuffer_len, u32 trans_len, u32 decode_size);
// Frees the controller, its pages and triggers. pb may be null.
void pb_controller_destroy(pb_controller *pb);
// Copies the ten output pointers; a null one keeps publishing into private storage.
void pb_controller_setOutPtrs(pb_controller *pb, const pb_controller_outputs *out);

// ---- Song events (real-time safe) ----

// Starts a song of len frames at file frame start (len 0: no song). Lengths beyond
// PB_MAX_SONG_LEN are cut to it. Resets pages, triggers, loop, jump and decode state.
void pb_controller_event_new_song(pb_controller *pb, u32 start, u32 len, bool allow_jumps, pb_seek_mode seek_mode);
// After a re-analysis: new jump permission and seek mode.
void pb_controller_event_new_analysis(pb_controller *pb, bool allow_jumps, pb_seek_mode seek_mode);
// A stop: any decode in flight is to be thrown away when it completes.
void pb_controller_event_stop_song(pb_controller *pb);
// A better song length (cut to PB_MAX_SONG_LEN); near-end points move with the end unless
// the analysis set them.
void pb_controller_event_update_length(pb_controller *pb, u32 new_len);
// Where audible audio ends (ms): the near-end points count back from there.
void pb_controller_event_audio_end_set(pb_controller *pb, u32 audio_end);

// ---- Per period (real-time safe) ----

// The per-period step: moves the play position by speed, tracks region and buffer state,
// raises near-end and end-of-song signals, publishes the outputs. Call after
// pb_controller_setup_decode.
void pb_controller_process(pb_controller *pb);
// The per-period decode decision: runs the jump state machine and publishes a decode
// request when a page should be filled. Nothing while no song is set.
void pb_controller_setup_decode(pb_controller *pb);
// The decoder thread finished the published request without error; clears the request.
void pb_controller_event_decoder_done(pb_controller *pb);

// ---- Queries (real-time safe) ----

// Returns: the play position as a frame of the virtual song (0 = first song frame).
u32 pb_controller_get_position(const pb_controller *pb);
// Returns: the 48.16 buffer position of a virtual position, -1 when no page holds it.
s64 pb_controller_bpos_from_vpos(const pb_controller *pb, s64 vpos);
// Returns: how far a reader at vpos may read in the direction of samples_needed without
// leaving contiguous buffer memory (signed like samples_needed); +-0x7FFFFFFF for unlimited
// (no audio there, or silence); 0 for 0.
s32 pb_controller_contig_samples_available(pb_controller *pb, s64 vpos, s32 samples_needed);
// Needs: both pointers; *bpos_stitch a buffer position inside the page just read.
// Guarantees: *bpos_stitch moves to the chained page in the published direction (fraction
// kept) and *blen_stitch is its length; *blen_stitch = 0 at a chain end or at speed 0.
void pb_controller_postprocess_stitch(pb_controller *pb, s32 samples_used, s64 *bpos_stitch, u32 *blen_stitch);
// Decoded frames behind and ahead of the play position in the active stretch: (-1, -1)
// outside it, (len, 0) at its end. Either pointer may be null.
void pb_controller_get_reserve(const pb_controller *pb, s32 *behind, s32 *ahead);
// The debug dump, through the log call.
void pb_controller_print_state(const pb_controller *pb);

// ---- Triggers, loops and jumps (real-time safe) ----
// Positions are file frame offsets of the song.

// Returns: false (nothing changed) when tnum is out of range or jumps are not allowed and
// tnum is not PB_TRIGGER_CUE; else sets the trigger, pins its cached window pages, true.
bool pb_controller_trigger_set(pb_controller *pb, pb_triggers tnum, u32 pos);
// Clears the trigger and releases its pages; drops the armed jump to it. Nothing when unset.
void pb_controller_trigger_clear(pb_controller *pb, pb_triggers tnum);
// Returns: the trigger's position, PB_POS_NONE when unset or out of range.
u32 pb_controller_trigger_get(const pb_controller *pb, pb_triggers tnum);
u32 pb_controller_loop_get_start(const pb_controller *pb);
u32 pb_controller_loop_get_end(const pb_controller *pb);
// Arms a jump to a set trigger that fires when playback reaches jump_time (PB_POS_NONE: at
// once). Nothing when the trigger is not set.
void pb_controller_trigger_jump(pb_controller *pb, pb_triggers tnum, u32 jump_time, bool stop_after_jump,
                                bool play_after_jump);
void pb_controller_trigger_jump_now(pb_controller *pb, pb_triggers tnum, bool stop_after_jump, bool play_after_jump);
// Sets trigger jump_type at pos and jumps there at once; nothing when jumps are not allowed.
void pb_controller_special_jump(pb_controller *pb, u32 pos, u8 jump_type);
// Returns: false while a loop is engaged or when the trigger cannot be set.
bool pb_controller_loop_set_start(pb_controller *pb, u32 start);
// Returns: true when called while waiting for an end (the end is set when allowed).
bool pb_controller_loop_set_end(pb_controller *pb, u32 end);
// Returns: true when the loop is now engaged. A loop whose end is not more than 1024 frames
// after its start goes back to waiting for an end.
bool pb_controller_loop_engage(pb_controller *pb, bool engage);
void pb_controller_loop_clear(pb_controller *pb);
// Returns: true when the new loop is in place (and engaged when asked); false with the old
// loop rebuilt as it was.
bool pb_controller_loop_replace(pb_controller *pb, u32 start, u32 end, bool engage);

// ---- Assertion reporter ----

// Every failed consistency check of any controller counts here; only the first in the life
// of the process is printed (with a dump). Returns: the failures so far.
u32 pb_assert_failures();
