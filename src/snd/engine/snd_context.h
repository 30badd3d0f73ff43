// The engine record: one global instance holding the audio devices, the output buffers and the
// seven decks with their processing objects. Start-up and teardown are in snd_main.cpp, the
// audio thread in snd_realtime.cpp; which thread owns which field is listed in snd_shared.h.
#pragma once

#include "snd/effects/fx_deck_view.h"
#include "orvsys/orvint.h"
#include "snd/playback/pb_control.h"
#include "snd/mixer/snd_mixer_curves.h"
#include "snd/decoder/snd_decoder.h"
#include "sys/msg/msg.h"
#include "sys/msg/msgvocab.h"

#include <atomic>
#include <cstddef>
#include <pthread.h>

struct snd_codec;
struct pb_controller;
struct songanalysis_struct;
struct turntable;
struct keylock;
struct resampler_struct;
struct gain_control;
struct snd_equalizer;
struct fx_control;
struct snd_mixer_struct;
struct msgq;
struct snd_main_context;

// The number of decks, indexed by DeckCode.
inline constexpr std::size_t SND_DECK_COUNT = DECK_INVALID;

// Frames of a deck's decoded-audio ring.
inline constexpr u32 SND_MAINBUFFER_FRAMES = 0x30000;

// Samples (16-bit for frame, 24-in-32 for fxframe) of a deck's rendered period.
inline constexpr u32 SND_PERIOD_SAMPLES = 512;

// A deck's decoded audio: a ring of SND_MAINBUFFER_FRAMES interleaved stereo frames that the
// decoder thread fills and the deck's readers take through the playback controller.
struct snd_mainbuffer {
    audio16 *audio;
    s64 bpos; // the read position in it, 48.16 frames, written by the playback controller
};

// A stereo 24-in-32 buffer with its sample indexes and frame counters.
struct snd_buffer24 {
    int write;
    int read;
    s64 in;
    s64 out;
    audio24 *audio; // interleaved stereo
};

// A deck's live transport state; owned by the audio thread. The initial values are those a
// freshly built deck starts with.
struct snd_deck_info {
    pb_signal signal = PB_SIGNAL_NONE;
    bool need_pause_confirm = false;
    bool need_play_confirm = false;
    bool need_sync_confirm = false;
    s64 vpos = 0;     // play position, 48.16 frames (controller output)
    s64 pb_speed = 0; // the controller's applied speed this period, 48.16 frames per period
    u32 msecs_pos = 0;
    u32 msecs_len = 0;
    u32 pos = 0; // position in frames (controller output)
    frac_t nudge_amount = 0;
    frac_t bend_amount = 0;
    frac_t slider_amount = FRAC_ONE; // 1.0 plus the pitch slider
    frac_t pitch_speed = FRAC_ONE;   // nudge + bend + slider
    frac_t target_speed = FRAC_ONE;  // the motor's target speed handed to the turntable model
    frac_t record_speed = 0;         // platter speed from the turntable model, then scaled by the pitch
    bool finger_down = false;
    frac_t finger_force = 0;
    frac_t finger_radius = 0;
    frac_t finger_angle = 0;
    bool continue_touch = false;
    bool suppress_bend = false;
    bool fast_seek = false;
    s64 seek_skipped = 0;
    u16 fast_seek_state = 0;
    bool seek_active = false;
    u32 seek_pos = 0;
    float loop_length_beats = 0.0f;
    float min_speed = 0.0f;
    float max_speed = 0.0f;
    u16 level_meter = 0;
    u16 level_meter_main = 0;
    int slider_abs_amount = 127; // pitch slider position in hundredths of a percent
    s32 wheel_new = 0;
    s32 wheel_pos = 0;
    s32 wheel_prev = 0;
    s32 pos_buf[6] = {};
    int pos_buf_index = 0;
    float loop_fix_beat = 0.0f;
    u32 loop_fix_prev = 0;
    frac_t pitch_fix_offset = 0;
    bool continuous_sync = false;
    audio16 last_out[2] = {};
    bool last_stopped = false;
    s32 old_frame_speed = 0;
    // -1: the deck is held silent; n > 0: silent for n more periods; 0: playing.
    int play_countdown = -1;
    s32 slipping = 0;
    u64 slip_vpos = 0;
    s32 slip_amount = 0;
    int slip_slider_abs = 0;
};

// A deck's status snapshot for other threads, under api_info_lock; written once a period by
// the audio thread (snd_api_update_info), which skips a deck whose lock a reader holds.
struct snd_deck_api_info {
    bool song_loaded;
    u32 track_id; // the song the record is of (0 for none)
    u32 msecs_pos;
    u32 msecs_len;
    float target_speed; // direction times pitch, 1.0 = normal
    float actual_speed; // the last period's playback speed, 1.0 = normal forward
    float beat_pos;     // fractional beat at msecs_pos; NaN without a song
    float bpm;
    float bpm_start;
    bpmType bpm_type;
    bool seek_active;
    u32 seek_pos;
    u32 triggers[PB_TRIGGER_COUNT]; // ms, 0xFFFFFFFF for an unset slot
    pb_loop_state loop_state;
    float loop_length_beats;
};

// The single words other threads read without a lock, mirrored by the audio thread each
// period: a reader sees this period's value or the last one.
struct snd_deck_live {
    std::atomic<u32> track_id{0};
    std::atomic<s64> pb_speed{0};
    std::atomic<float> target_speed{0.0f};
    std::atomic<u16> level_meter{0};
    std::atomic<u16> level_meter_main{0};
    std::atomic<u16> fx_rate{16};
};

// Messages of the audio thread that found their queue full, kept in order for the next period.
struct snd_outbox_entry {
    int target; // a deck's decoder queue (0 to 6), or the relay queue (-1)
    msg m;
};
struct snd_outbox {
    static constexpr int size = 32;
    snd_outbox_entry entries[size]{};
    int head = 0;
    int count = 0;
    std::atomic<u32> lost{0}; // entries dropped because the outbox was full; the relay prints it
};

struct snd_deck {
    u8 id = 0;        // the DeckCode
    u32 track_id = 0; // 0 when nothing is loaded
    u32 rbox_id = 0;  // the play-queue entry
    float bpm = 0.0f;
    bpmType bpm_type{};
    struct snd_main_context *main_context = nullptr;
    turntable *tt = nullptr;
    pb_controller *pbc = nullptr; // the deck's playback controller, null until built
    ::keylock *keylock = nullptr;
    resampler_struct *resampler = nullptr;
    ::gain_control *gain_control = nullptr;
    snd_equalizer *eq = nullptr;
    fx_control *fx = nullptr;
    snd_decoder_context dctx;
    snd_mainbuffer buffer{};
    snd_deck_info info;
    struct snd_deck_init start;
    pthread_mutex_t api_info_lock = PTHREAD_MUTEX_INITIALIZER;
    snd_deck_api_info api_info{};
    snd_deck_live live;
    bool tt_deck = false;
    bool resampler_deck = false;
    bool gain_deck = false;
    bool fx_deck = false;
    bool eq_deck = false;
    bool wav_deck = false;
    // The analysis the audio thread holds for the loaded song (handed over by message, let go
    // at unload); null when it holds none. Nothing on the audio thread reads the decoder
    // thread's objects directly.
    songanalysis_struct *rt_analysis = nullptr;
    // The deck as the effect slot's slice effects see it (snd_fx_view.h binds it).
    fx_deck_view fx_view{};
};

struct snd_main_context {
    std::atomic<bool> stop{false}; // set by snd_destroy; the audio thread ends its loop on it
    pthread_t rtThread{};
    pthread_t broadcast_thread{};
    msgq *rtqueue = nullptr;          // "@snd_rt"
    msgq *broadcast_queue = nullptr;  // "@snd_bcast"
    msg postprocess_msg{};            // the one reply pending at the end of a period
    snd_buffer24 outbuffer[2]{};      // [0] normally the main mix, [1] the headphone mix
    snd_buffer24 inbuffer[2]{};       // [0] the microphone; [1] unused
    audio16 *tmp_inbuf = nullptr;     // scratch placed in on-chip RAM; no reader
    snd_codec *dac[1]{};              // the playback device, null while closed
    snd_codec *adc[1]{};              // the capture device, null while closed
    snd_mixer_struct *mixer = nullptr;
    snd_mixer_xfade_curve manual_xfade_curve{};
    bool manual_xfade_saved = false;
    std::atomic<s64> frame_count{0}; // periods the audio thread has completed
    s64 frame_last_action = 0;
    bool global_beat_snap = false;
    std::atomic<bool> global_beat_snap_live{false}; // mirror of global_beat_snap for other threads
    bool sync_downbeat = false;
    u16 microphone_level_meter = 0;
    std::atomic<u16> microphone_level_live{0}; // mirror of microphone_level_meter for other threads
    snd_outbox outbox;
    snd_deck deck[SND_DECK_COUNT];
    audio16 *frame[SND_DECK_COUNT]{};   // per deck, the rendered period (512 samples)
    audio24 *fxframe[SND_DECK_COUNT]{}; // per deck, the period after gain, equalizer, effect
    bool recording_on = false;
};

extern snd_main_context snd_main_context;
