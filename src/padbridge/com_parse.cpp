// Cuts a receive ring into messages. Only notes and controller changes with two data bytes,
// and system-exclusive messages ended by F7, leave the ring; everything else is dropped byte
// by byte, so the parser always makes progress.
#include "padbridge/com_ring.h"
#include "padbridge/padb_debug.h"
#include "padbridge/padb_output.h"
#include "padbridge/pot_table.h"

#include <algorithm>
#include <array>

namespace {

enum class SysexResult { taken, waiting };

void takeBytes(padb_core &core, int count, int buf_id) {
    for (int i = 0; i < count; ++i) com_rx_take(core, buf_id);
}

void deliverSysex(padb_core &core, std::span<const uint8_t> msg, int buf_id) {
    if (buf_id == PADB_PANEL) {
        midi_queue(core, msg);
        return;
    }
    if (!std::equal(msg.begin(), msg.end(), status_query.begin(), status_query.end())) {
        dbg_pmesg(core, DBG_TRAFFIC, "drop sysex of %d bytes from midi \n", static_cast<int>(msg.size()));
        return;
    }
    tty_send(core, status_query);
    // Table 0 belongs to the serial thread: it carries the reset out (padb_task_take_request).
    core.task_mask.fetch_or(PADB_TASK_REQUEST, std::memory_order_release);
}

// The ring starts with F0. A message is complete at its F7; real-time bytes inside it are left
// out; any other status byte ends it unfinished.
SysexResult takeSysex(padb_core &core, int buf_id) {
    const int waiting = core.rings[buf_id].com_rx_len;
    std::array<uint8_t, PADB_RING_SIZE> msg;
    size_t n = 0;
    msg[n++] = 0xF0;
    for (int offset = 1; offset < waiting; ++offset) {
        const uint8_t c = com_rx_peek(core, offset, buf_id);
        if (c >= 0xF8) continue;
        if (c == 0xF7) {
            msg[n++] = c;
            takeBytes(core, offset + 1, buf_id);
            deliverSysex(core, {msg.data(), n}, buf_id);
            return SysexResult::taken;
        }
        if (c >= 0x80) {
            dbg_pmesg(core, DBG_TRAFFIC, "unfinished sysex of %d bytes dropped in buffer %d \n", offset, buf_id);
            takeBytes(core, offset, buf_id);
            return SysexResult::taken;
        }
        msg[n++] = c;
    }
    if (waiting < PADB_RING_SIZE) return SysexResult::waiting;
    // A full ring without an end can never complete: start afresh.
    dbg_pmesg(core, DBG_TRAFFIC, "full buffer %d without a message emptied \n", buf_id);
    takeBytes(core, waiting, buf_id);
    return SysexResult::taken;
}

bool acceptedKind(uint8_t kind, int buf_id) {
    if (kind == 0x90 || kind == 0x80) return true;
    return buf_id == PADB_PANEL ? (kind & 0xF0) == 0xB0 : kind == 0xB0;
}

} // namespace

void Com_ProcessComBuf(padb_core &core, int buf_id) {
    if (buf_id != PADB_PANEL && buf_id != PADB_COMPUTER) return;
    const com_ring &ring = core.rings[buf_id];
    while (ring.com_rx_len > 2) {
        dbg_pmesg(core, DBG_TRAFFIC, "now process %d data in buffer %d \n", ring.com_rx_len, buf_id);
        const uint8_t b = com_rx_peek(core, 0, buf_id);
        if (b == 0xF0) {
            if (takeSysex(core, buf_id) == SysexResult::waiting) return;
            continue;
        }
        uint8_t kind = b;
        if (buf_id == PADB_COMPUTER) {
            dbg_pmesg(core, DBG_TRAFFIC, "check channel no for midi in \n");
            if ((b & 0x0F) != core.midi_channel_no) {
                dbg_pmesg(core, DBG_TRAFFIC, " incorrect channel no for buf %d \n", buf_id);
                com_rx_take(core, buf_id);
                continue;
            }
            kind = b & 0xF0;
        }
        com_rx_take(core, buf_id);
        if (!acceptedKind(kind, buf_id)) continue;
        const uint8_t number = com_rx_peek(core, 0, buf_id);
        if (number >= 0x80) continue;
        com_rx_take(core, buf_id);
        const uint8_t value = com_rx_peek(core, 0, buf_id);
        if (value >= 0x80) continue;
        com_rx_take(core, buf_id);
        if ((kind & 0xF0) == 0xB0)
            pot_process_pkg(core, kind, number, value, buf_id);
        else
            btn_process_pkg(core, kind, number, value, buf_id);
    }
}
