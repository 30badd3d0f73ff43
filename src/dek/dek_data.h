// The control module's state: one record, written by the control thread only. The fields that
// other threads touch are atomics (see dek_shared.h for who writes and who reads them).
#pragma once

#include "orvsys/orvint.h"
#include "snd/effects/fx_block.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msgvocab.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <pthread.h>

// What a platter does when it is turned.
enum dekmode { VINYL = 1, PITCH = 2, SEEK = 3, TOUCH = 4 };

enum loop_state {
    LOOP_EMPTY = 0,
    MANUAL_OFF = 1,
    MANUAL_END_PENDING = 2,
    MANUAL_ON = 3,
    AUTO_OFF = 4,
    AUTO_ON = 5
};

enum playmode { MANUAL = 0, AUTO = 1 };

// Per-deck arrays are indexed A 0, B 1.
struct dek_data {
    pthread_t pavoly_in_thread{};
    msgq *input_q = nullptr;
    int fd = -1;
    int dek_mode[2] = {PITCH, PITCH};
    int old_dek_mode[2] = {PITCH, PITCH};
    int loop_state_flag[2] = {LOOP_EMPTY, LOOP_EMPTY};
    u8 loop_length[2] = {66, 66};
    u16 current_loop_length[2] = {400, 400};
    u8 trigger_state_flag[2][4] = {};
    u32 loop_pos[2][3] = {{~0u, ~0u, ~0u}, {~0u, ~0u, ~0u}};
    u32 loop_pos_pending[2][3] = {{~0u, ~0u, ~0u}, {~0u, ~0u, ~0u}};
    u32 loop_pos_orig[2][3] = {{~0u, ~0u, ~0u}, {~0u, ~0u, ~0u}};
    // The deck holds the latest change of its song's loop (no later one came on the other deck
    // with the same song): it stores the loop when the song leaves or at the end.
    bool loop_changed[2] = {};
    int fx_select[2] = {0, 0};
    int fx_type[4][2] = {{FX_FILTER, FX_FILTER}, {FX_DELAY, FX_DELAY}, {FX_FLANGE, FX_FLANGE}, {FX_SLICE, FX_SLICE}};
    int playmode[2] = {MANUAL, MANUAL}; // a playmode per deck
    u8 xfade = 64;
    int v_xfade = 0;
    u32 hamster = 0; // from the library's SETTING_HAMSTER_SWITCH at start
    u32 sync_type = 1;
    int bpm_type[2] = {0, 0};
    float tap_bpm[2] = {0, 0};
    // The engine's record did not yet hold the deck's new song when it was confirmed: the tick
    // takes the tempo once it does.
    bool tempo_pending[2] = {false, false};
    std::mutex api_info_lock[2]; // guards tap_bpm, bpm_type and tap_index
    s64 last_tap[2] = {}; // ms on dek_now_ms's clock
    u32 tap_array[2][20] = {};
    int tap_index[2] = {-1, -1};
    s64 tap_reset[2] = {};
    s64 notap_reset[2] = {};
    s64 vinyl_reset[2] = {};
    int timeout_counter = 0;
    int timeout_seconds = 0;
    u8 level_fader[2] = {0, 0};
    u8 pitch_slider[2] = {64, 64};
    u8 fx[2][2] = {};
    u8 eq[3][2] = {};
    u8 hpmix = 0;
    std::atomic<int> power_flag{0};
    int pitch_percent[2] = {0, 0};
    int pitch_virtual[2] = {64, 64};
    int pitch_range[2] = {0, 0};
    int old_pitch_virtual[2] = {64, 64};
    int demo = 0;
    bool fx_enable[2] = {};
    bool scratch_flag[2] = {};
    bool seek_flag[2] = {};
    bool jog_flag[2] = {};
    bool shift = false;
    bool scratch[2] = {};
    bool touch[2] = {};
    bool skew[2] = {};
    bool skew_mode = true;
    bool tap_btn_state[2] = {};
    bool vinyl_flag[2] = {};
    bool nudge_direction[2] = {};
    bool pitch_changed[2] = {};
    bool level_changed[2] = {};
    bool fx_changed[2][2] = {};
    bool eq_changed[3][2] = {};
    bool hpmix_changed = false;
    bool xfade_changed = false;
    bool soft_takeover = false;
    bool run = true;
    bool enter_flag = false;
    bool back_flag = false;
    std::atomic<bool> lock{false};
    bool analysis = false;
    bool vu = false;
    bool gain_new[2] = {};
    bool fx_popup[2] = {};
};

// The control module's record.
extern dek_data d;

// Needs: the control thread is not running. Guarantees: d, the LED mirror and the receive
// buffer hold their start values, with hamster as the crossfader direction setting.
void dek_reset_state(u32 hamster);
