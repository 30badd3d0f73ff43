/*
 * Turns incoming notes and controllers into table entries: panel messages go to table 0 and
 * computer messages to table 1, where the sending pass later reads vv. Panel notes store status
 * plus channel in vv's high byte and the velocity in its low byte. Computer notes store 0x90 and
 * an LED value and also feed the label console. The file also sets defaults, resets values, counts
 * note pairs for notes 43 and 44, and handles the power button.
 */
#include "padbridge/pot_table.h"

#include "padbridge/padb_debug.h"
#include "padbridge/padb_output.h"
#include "padbridge/soft_label.h"

namespace {

constexpr int kLedReset = 60;
constexpr int kMeterA = 61;
constexpr int kMeterB = 62;
constexpr uint8_t kPowerNote = 0x60;

// Entry of table 0 for a panel note, -1 for notes without one.
int panelNoteIndex(uint8_t note) {
    // Note 1 maps to entry 21, note 44 to 64, note 64 to 65, and note 70 to 71.
    if (note >= 1 && note <= 44) return note + 20;
    if (note >= 64 && note <= 70) return note + 1;
    return -1;
}

// Entry of table 0 for a panel controller, -1 for numbers without one.
int panelControllerIndex(uint8_t number) {
    if (number <= 17) return number;
    // Controllers 64-66 map to entries 18-20.
    if (number >= 64 && number <= 66) return number - 46;
    return -1;
}

void checkNotePairing(padb_core &core, uint8_t status, uint8_t note) {
    if (note != 43 && note != 44) return;
    // Counts note-ons minus other statuses. A second note-on without a release reports a missed
    // note-off, and any count other than zero after a release is reported the same way.
    int &count = core.note_pairs[note - 43];
    if (status == 0x90) {
        ++count;
        if (count < 2)
            dbg_pmesg(core, DBG_VERBOSE, "%2X note-on\n", note);
        else
            dbg_pmesg(core, DBG_PAIRING, " <<<<<< %2x miss note-off >>>>>>> \n", note);
    } else {
        --count;
        if (count == 0)
            dbg_pmesg(core, DBG_PAIRING, "<%2x ok>\n", note);
        else
            dbg_pmesg(core, DBG_PAIRING, " <<<<<< %2x miss note-off >>>>>>> \n", note);
    }
}

void handlePowerButton(padb_core &core, uint8_t status, uint8_t note) {
    if (note != kPowerNote) return;
    if (status == 0x90) {
        core.pwr_switch = 1;
    } else if (status == 0x80 && core.pwr_switch == 1) {
        static constexpr uint8_t kGoingDown[3] = {0x90, 0x00, 0x5A};
        if (core.sink != nullptr) {
            // The panel gets its note before the sink's power_off, as the sink expects.
            core.sink->to_panel(kGoingDown);
            core.sink->power_off();
        }
    }
}

void panelNote(padb_core &core, uint8_t status, uint8_t note, uint8_t value) {
    dbg_pmesg(core, DBG_TRAFFIC, "uart btn %2x %2x %2x \n", status, note, value);
    checkNotePairing(core, status, note);
    handlePowerButton(core, status, note);
    const int index = panelNoteIndex(note);
    if (index < 0) return;
    // A note-on always stores velocity 127; any other status keeps its value.
    const uint8_t velocity = status == 0x90 ? 127 : value;
    core.pots[PADB_PANEL][index].vv =
        static_cast<uint16_t>(((status | core.midi_channel_no) << 8) | velocity);
}

void computerNote(padb_core &core, uint8_t status, uint8_t note, uint8_t value) {
    dbg_pmesg(core, DBG_TRAFFIC, "POT: midi btn in %2x %2x %2x \n", status, note, value);
    sl_process_note(core, note, value);
    t_pot_internal *table = core.pots[PADB_COMPUTER];
    int index = 0;
    while (index <= kLedReset && table[index].cc_in != note) ++index;
    if (index > kLedReset) {
        dbg_pmesg(core, DBG_TRAFFIC, "invalid Led %2x \n", note);
        return;
    }
    // The reset clears all of table 1 before entry 60's own value is stored.
    if (index == kLedReset) pot_reset_vv(core, PADB_COMPUTER);
    dbg_pmesg(core, DBG_TRAFFIC, " update btn %d \n", index);
    // With add_data set, any status other than note-on turns the LED off.
    const uint8_t led = (table[index].add_data != 0 && status != 0x90) ? 0 : value;
    table[index].vv = static_cast<uint16_t>((0x90 << 8) | led);
}

void panelController(padb_core &core, uint8_t status, uint8_t number, uint8_t value) {
    const int index = panelControllerIndex(number);
    if (index < 0) return;
    t_pot_internal *table = core.pots[PADB_PANEL];
    t_pot_internal &entry = table[index];
    if (entry.vv_in_msg_type == 0) {
        // The panel's 8-bit value, its top bit in the status byte, halved to 0..127.
        entry.vv = static_cast<uint16_t>((((status & 1u) << 7) | value) >> 1);
        return;
    }
    // 0x40 means no movement, so only the rest bit is set.
    if (value == 0x40) {
        entry.vv |= POT_REST_BIT;
        return;
    }
    // 0x41 gives delta 1, and 0x3F gives 0xFFFF, which acts as -1 in the 16-bit addition.
    const uint16_t delta = static_cast<uint16_t>(value - 0x40);
    entry.vv = static_cast<uint16_t>(entry.vv + delta);
    // While the paired entry 14 or 15 is moving and holds a value, the same delta goes to it and
    // this entry stops its own motion.
    if (index == 12 || index == 13) {
        t_pot_internal &paired = table[index + 2];
        if ((paired.pot_status & POT_IN_MOTION) != 0 && paired.vv != POT_NO_VALUE) {
            paired.vv = static_cast<uint16_t>(paired.vv + delta);
            entry.pot_status &= ~POT_IN_MOTION;
        }
    }
}

void computerController(padb_core &core, uint8_t number, uint8_t value) {
    t_pot_internal *table = core.pots[PADB_COMPUTER];
    // Maps 0-127 onto 48-55: 0 gives 48 and 127 gives 55.
    const uint16_t level = static_cast<uint16_t>(value / 18 + 48);
    if (number == table[kMeterA].cc_in)
        table[kMeterA].vv = level;
    else if (number == table[kMeterB].cc_in)
        table[kMeterB].vv = level;
}

} // namespace

bool pot_is_relative_input(int index) {
    return (index >= 12 && index <= 15) || index == 18;
}

void pot_reset_vv(padb_core &core, int buffer_id) {
    for (int i = 0; i < PADB_POTS; ++i) {
        // buffer_id is masked, so any odd value resets table 1.
        t_pot_internal &entry = core.pots[buffer_id & 1][i];
        if (pot_is_relative_input(i)) {
            // Relative entries go back to the centre and keep their tick count.
            entry.vv = entry.vv_sent = POT_CENTRE;
        } else {
            entry.vv = entry.vv_sent = POT_NO_VALUE;
            entry.tick_sent = 0;
        }
        entry.pot_status &= ~POT_IN_MOTION;
    }
}

void pot_set_defaults(padb_core &core) {
    for (auto &table : core.pots)
        for (auto &entry : table) entry = t_pot_internal{};
    t_pot_internal *panel = core.pots[PADB_PANEL];
    for (int i = 0; i <= 20; ++i) {
        panel[i].cc_in = panel[i].cc_out = static_cast<uint8_t>(i);
        if (pot_is_relative_input(i)) panel[i].vv_in_msg_type = 1;
    }
    // Entries 21-64 answer notes 1-44, and entries from 65 answer notes 64 and up.
    for (int i = 21; i <= 64; ++i) panel[i].cc_in = panel[i].cc_out = static_cast<uint8_t>(i - 20);
    for (int i = 65; i < PADB_POTS; ++i) panel[i].cc_in = panel[i].cc_out = static_cast<uint8_t>(i - 1);
    t_pot_internal *leds = core.pots[PADB_COMPUTER];
    // In table 1, entries 0-43 use notes 1-44 and entries 44-49 use notes 64-69.
    for (int i = 0; i <= 43; ++i) leds[i].cc_in = leds[i].cc_out = static_cast<uint8_t>(i + 1);
    for (int i = 44; i <= 49; ++i) leds[i].cc_in = leds[i].cc_out = static_cast<uint8_t>(i + 20);
    // The reset runs after the numbers are set, so vv starts at the centre or at no value.
    pot_reset_vv(core, PADB_PANEL);
    pot_reset_vv(core, PADB_COMPUTER);
}

void btn_process_pkg(padb_core &core, uint8_t status, uint8_t note, uint8_t value, int buf_id) {
    // The note and value are masked to 7 bits, while the status passes through unchanged; any
    // buf_id other than the panel's goes to the computer side.
    if (buf_id == PADB_PANEL)
        panelNote(core, status, note & 0x7F, value & 0x7F);
    else
        computerNote(core, status, note & 0x7F, value & 0x7F);
}

void pot_process_pkg(padb_core &core, uint8_t status, uint8_t number, uint8_t value, int buf_id) {
    if (buf_id == PADB_PANEL)
        panelController(core, status, number & 0x7F, value & 0x7F);
    else
        computerController(core, number & 0x7F, value & 0x7F);
}
