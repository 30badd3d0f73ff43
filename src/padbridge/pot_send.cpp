// The sending pass and its value rules. Relative (platter) entries keep a position counter
// around 0x4000; each pass turns the distance from the last sent position into whole steps of
// the zoom divisor and carries the part that made no whole step into the next pass.
#include "padbridge/padb_debug.h"
#include "padbridge/padb_output.h"
#include "padbridge/pot_table.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

constexpr uint16_t kPosMask = 0x7FFF;

bool inMotion(const t_pot_internal &e) {
    return (e.pot_status & POT_IN_MOTION) != 0;
}

bool isButton(int table, int index, const t_pot_internal &e) {
    return table == PADB_PANEL ? index >= 21 : (e.ctl_type == 2 || e.ctl_type == 3);
}

void send(padb_core &core, int table, uint8_t status, uint8_t number, uint8_t value) {
    const uint8_t msg[3] = {status, static_cast<uint8_t>(number & 0x7F), static_cast<uint8_t>(value & 0x7F)};
    if (table == PADB_PANEL)
        midi_queue(core, msg);
    else
        tty_send(core, msg);
}

uint8_t controllerStatus(const padb_core &core, int table) {
    return static_cast<uint8_t>(0xB0 | (table == PADB_PANEL ? core.midi_channel_no & 0x0F : 0));
}

// The counter moved to a whole number of steps: vv keeps the remainder around the centre (with
// the rest bit when keep_rest and it is set) and vv_sent stays at the centre, so the remainder
// counts towards the next step.
void recentre(t_pot_internal &e, int d, int z, bool forward, bool keep_rest) {
    const uint16_t base = (keep_rest && (e.vv & POT_REST_BIT) != 0) ? (POT_CENTRE | POT_REST_BIT) : POT_CENTRE;
    const int r = d % z;
    e.vv = static_cast<uint16_t>(forward ? base + r : base - r);
    e.vv_sent = base;
}

uint8_t stepByte(int d, int z, bool forward) {
    const int steps = d / z;
    if (steps >= 64) return forward ? 127 : 1;
    return static_cast<uint8_t>(forward ? 0x40 + steps : 0x40 - steps);
}

// A paired platter entry (14 or 15) in motion stops with one 0x40.
void stopPaired(padb_core &core, int index) {
    t_pot_internal &e = core.pots[PADB_PANEL][index];
    if (!inMotion(e)) return;
    e.pot_status &= ~POT_IN_MOTION;
    e.vv = e.vv_sent = POT_CENTRE;
    send(core, PADB_PANEL, controllerStatus(core, PADB_PANEL), e.cc_out, 0x40);
}

std::optional<uint8_t> relativeValue(padb_core &core, int index, t_pot_internal &e) {
    const int z = ZOOM_ARRAY[e.add_data >> 4];
    const int pos = e.vv & kPosMask;
    if (e.vv_sent == POT_NO_VALUE) {
        const int d = pos > POT_CENTRE ? pos - POT_CENTRE : POT_CENTRE - pos;
        if (d < z) return std::nullopt;
        const bool forward = pos > POT_CENTRE;
        e.pot_status |= POT_IN_MOTION;
        recentre(e, d, z, forward, false);
        return stepByte(d, z, forward);
    }
    const int sent = e.vv_sent & kPosMask;
    const bool forward = pos > sent;
    const int d = forward ? pos - sent : sent - pos;
    if (d >= 64 * z) {
        e.pot_status |= POT_IN_MOTION;
        const int back = 64 * z - 1;
        const int moved = (forward ? pos - back : pos + back) & kPosMask;
        e.vv = static_cast<uint16_t>((e.vv & POT_REST_BIT) | moved);
        e.vv_sent = e.vv;
        return forward ? 127 : 1;
    }
    if (d >= z) {
        dbg_pmesg(core, DBG_DETAIL, "set move for %d \n", index);
        e.pot_status |= POT_IN_MOTION;
        recentre(e, d, z, forward, true);
        return stepByte(d, z, forward);
    }
    if ((e.vv & POT_REST_BIT) == 0) return std::nullopt;
    if (index == 12 || index == 13) {
        stopPaired(core, index + 2);
        e.pot_status &= ~POT_IN_MOTION;
        e.vv_sent = POT_CENTRE;
    }
    if (inMotion(e)) {
        recentre(e, d, z, forward, false);
        e.pot_status &= ~POT_IN_MOTION;
        if (d > 0) dbg_pmesg(core, DBG_DETAIL, "send 0x40 here for %d \n", index);
        return 0x40;
    }
    e.vv = POT_CENTRE;
    return std::nullopt;
}

void sendButton(padb_core &core, int table, t_pot_internal &e) {
    if (e.vv == e.vv_sent) return;
    // Only a stored note carries a status byte in its high byte.
    if ((e.vv >> 8) >= 0x80) send(core, table, static_cast<uint8_t>(e.vv >> 8), e.cc_out, static_cast<uint8_t>(e.vv));
    e.vv_sent = e.vv;
}

void sendController(padb_core &core, int table, int index, t_pot_internal &e) {
    if (e.tick_sent < 0x7FFF) ++e.tick_sent;
    const bool absoluteInput = table == PADB_PANEL && e.vv_in_msg_type == 0;
    const bool mayNow = e.tick_sent >= e.tick_sent_min || (absoluteInput && (e.vv == 0 || e.vv == 127));
    if (!mayNow) return;
    if (e.vv == e.vv_sent && !inMotion(e)) return;
    std::optional<uint8_t> value;
    if (table == PADB_COMPUTER || e.vv_out_msg_type == 0) {
        value = static_cast<uint8_t>(e.vv);
        e.vv_sent = e.vv;
    } else {
        value = relativeValue(core, index, e);
    }
    if (!value) return;
    e.tick_sent = 0;
    if (table == PADB_PANEL && (index == 12 || index == 13) && inMotion(core.pots[PADB_PANEL][index + 2])) return;
    send(core, table, controllerStatus(core, table), e.cc_out, *value);
}

// Everything a pass reads besides tick_sent, which only matters until it reaches tick_sent_min.
bool sameState(const t_pot_internal &a, const t_pot_internal &b) {
    return a.cc_in == b.cc_in && a.cc_out == b.cc_out && a.vv_in_msg_type == b.vv_in_msg_type &&
           a.vv_out_msg_type == b.vv_out_msg_type && a.ctl_type == b.ctl_type && a.add_data == b.add_data &&
           a.vv == b.vv && a.vv_sent == b.vv_sent && a.tick_sent_min == b.tick_sent_min &&
           a.pot_status == b.pot_status;
}

// Returns: whether the next pass, without new input, may still send or change something. A pass
// is a function of the table alone once every controller's tick count has reached its minimum
// (it only grows until a send), so a pass that changed nothing is repeated exactly by the next.
// A send always changes its entry, except an absolute one in motion, which counts as busy.
bool passTable(padb_core &core, int table) {
    std::array<t_pot_internal, PADB_POTS> before;
    std::copy(core.pots[table], core.pots[table] + PADB_POTS, before.begin());
    for (int i = 0; i < PADB_POTS; ++i) {
        t_pot_internal &e = core.pots[table][i];
        if (isButton(table, i, e))
            sendButton(core, table, e);
        else
            sendController(core, table, i, e);
    }
    for (int i = 0; i < PADB_POTS; ++i) {
        const t_pot_internal &e = core.pots[table][i];
        if (!sameState(e, before[i]) || inMotion(e)) return true;
        if (!isButton(table, i, e) && e.tick_sent < e.tick_sent_min && e.tick_sent < 0x7FFF) return true;
    }
    return false;
}

} // namespace

bool pot_check_all(padb_core &core, int buf_id) {
    if (buf_id > 1) {
        const bool panel = passTable(core, PADB_PANEL);
        return passTable(core, PADB_COMPUTER) || panel;
    }
    return buf_id >= 0 && passTable(core, buf_id);
}
