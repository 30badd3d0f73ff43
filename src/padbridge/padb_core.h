// The whole state of padbridge's core in one caller-owned object. The serial thread owns ring
// 0, table 0 and the queue towards the computer; the USB MIDI thread owns ring 1, table 1 and
// the labels. Only the fields marked atomic are touched by both.
#pragma once

#include "padbridge/padb_sink.h"

#include <array>
#include <atomic>
#include <cstdint>

inline constexpr int PADB_POTS = 72;          // entries per table
inline constexpr int PADB_RING_SIZE = 256;    // bytes per receive ring
inline constexpr int PADB_MIDI_BUF = 64;      // bytes of one flush towards the computer
inline constexpr int PADB_MIDI_TAIL = 1024;   // unwritten bytes kept for the next flush
inline constexpr int PADB_LABELS = 24;
inline constexpr int PADB_COLORS = 256;
inline constexpr int PADB_WORD = 32;          // word buffers: 31 characters and the end
inline constexpr int PADB_LABEL_CHARS = 9;

inline constexpr uint16_t POT_NO_VALUE = 0xFFFF;
inline constexpr uint16_t POT_CENTRE = 0x4000;
inline constexpr uint16_t POT_REST_BIT = 0x8000;
inline constexpr uint32_t POT_IN_MOTION = 1u;

// Ring indices, also the table that a ring's messages update.
inline constexpr int PADB_PANEL = 0;
inline constexpr int PADB_COMPUTER = 1;

inline constexpr std::array<uint8_t, 6> status_query = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
inline constexpr std::array<uint8_t, 3> sysex_reset = {0x90, 0x00, 0x00};
inline constexpr std::array<uint16_t, 16> ZOOM_ARRAY = {1, 2, 4, 8, 16, 20, 24, 28,
                                                       32, 36, 40, 48, 56, 64, 72, 80};

struct t_pot_internal {
    uint8_t cc_in = 0;
    uint8_t cc_out = 0;
    uint8_t vv_in_msg_type = 0;   // 1: relative input around 0x40
    uint8_t vv_out_msg_type = 0;  // 0: value as is; else relative steps
    uint8_t ctl_type = 0;         // table 1: 2 or 3 is an LED (note) entry
    uint8_t add_data = 0;         // table 0: zoom in the high nibble; table 1: note-off darkens
    uint16_t vv = 0;
    uint16_t vv_sent = 0;
    uint16_t tick_sent = 0;
    uint16_t tick_sent_min = 2;
    uint32_t pot_status = 0;
};

struct com_ring {
    std::array<uint8_t, PADB_RING_SIZE> com_rx_buf{};
    int com_rx_buf_r = 0;
    int com_rx_buf_w = 0;
    int com_rx_len = 0;
};

// The queue towards the computer: whole messages in midi_buf, and the part of earlier flushes
// that the device did not take yet.
struct midi_out {
    std::array<uint8_t, PADB_MIDI_BUF> midi_buf{};
    int midi_buf_idx = 0;
    std::array<uint8_t, PADB_MIDI_TAIL> tail{};
    int tail_len = 0;
};

struct t_soft_label {
    uint8_t cc = 255;
    int pre_label_idx = 0;
    int cur_label_idx = 0;
    int on_color_idx = 0;
    int off_color_idx = 0;
    int x_pos = 0;
    int y_pos = 0;
    char label_name[PADB_WORD] = {};
    char key_name[PADB_WORD] = {};
    bool has_text = false;
};

struct t_labellist {
    int idx = 0;
    int midi_note = 0;
    char label_name[PADB_WORD] = {};  // the colour's code text
    char key_name[PADB_WORD] = {};    // the colour's name
};

struct padb_core {
    padb_sink *sink = nullptr;

    // Set before the threads start, read-only afterwards.
    uint8_t midi_channel_no = 0;
    int msglevel = 0;
    int verbose = 0;

    std::array<com_ring, 2> rings{};
    t_pot_internal pots[2][PADB_POTS]{};
    midi_out usb{};

    // Panel notes 43 and 44: presses minus releases, a debug aid.
    std::array<int, 2> note_pairs{};
    int pwr_switch = 0;

    std::array<t_soft_label, PADB_LABELS> soft_label_array{};
    int total_soft_label = 0;
    int total_valid_soft_label = 0;
    std::array<t_labellist, PADB_COLORS> colorList{};
    int total_color_list = 0;

    // Both threads: bit 1 panel traffic, bit 2 computer traffic; 160 in a counter marks the
    // traffic LED's own write. A lost update only delays the LED.
    std::atomic<uint8_t> traffic_flag{0};
    uint8_t traffic_flag_sent = 0;
    std::array<std::atomic<int>, 2> traffic_flag_cnt{};

    // PADB_TASK_REQUEST: the computer sent the identity request (set by the USB MIDI thread,
    // release; taken by the serial thread, acquire). PADB_TASK_REPORT: a full control report is
    // pending (serial thread only).
    std::atomic<uint32_t> task_mask{0};
};

inline constexpr uint32_t PADB_TASK_REPORT = 1u;
inline constexpr uint32_t PADB_TASK_REQUEST = 2u;

// Needs: core not yet used by any thread. Guarantees: the default table with reset values,
// empty rings, queue and labels, channel 0, debug level 0, bound to sink.
void padb_core_init(padb_core &core, padb_sink *sink);

// Serial thread. When the computer's identity request is waiting: resets table 0's values and
// marks the full control report pending. Returns: whether a request was taken.
bool padb_task_take_request(padb_core &core);

// Returns: false (channel unchanged) unless channel is 0 to 15.
bool padb_set_channel(padb_core &core, int channel);
