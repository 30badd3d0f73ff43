/*
 * Sets up the shared core, and handles the two things that change it later: the MIDI channel and
 * the computer's identity request.
 */
#include "padbridge/padb_core.h"

#include "padbridge/pot_table.h"

void padb_core_init(padb_core &core, padb_sink *sink) {
    core.sink = sink;
    core.midi_channel_no = 0;
    core.msglevel = 0;
    core.verbose = 0;
    core.rings = {};
    core.usb = midi_out{};
    core.note_pairs = {};
    core.pwr_switch = 0;
    core.soft_label_array = {};
    core.total_soft_label = 0;
    core.total_valid_soft_label = 0;
    core.colorList = {};
    core.total_color_list = 0;
    core.traffic_flag.store(0);
    core.traffic_flag_sent = 0;
    for (auto &count : core.traffic_flag_cnt) count.store(0);
    core.task_mask.store(0);
    pot_set_defaults(core);
}

bool padb_set_channel(padb_core &core, int channel) {
    if (channel < 0 || channel > 15) return false;
    core.midi_channel_no = static_cast<uint8_t>(channel);
    return true;
}

bool padb_task_take_request(padb_core &core) {
    // fetch_and clears the request and reports whether it was set in one step, so each request is
    // taken once; acquire pairs with the release that set it.
    if ((core.task_mask.fetch_and(~PADB_TASK_REQUEST, std::memory_order_acquire) & PADB_TASK_REQUEST) == 0)
        return false;
    pot_reset_vv(core, PADB_PANEL);
    core.task_mask.fetch_or(PADB_TASK_REPORT, std::memory_order_relaxed);
    return true;
}
