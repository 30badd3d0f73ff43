// LED and meter writes to the panel, each group as one write, and the mirror they keep.
#include "dek/dek_data.h"
#include "dek/dek_levels.h"
#include "dek/dek_link.h"
#include "ply/ply.h"
#include "snd/msgs/snd_query.h"
#include "sys/proc/verbose.h"

#include <array>
#include <cstdio>

// The process's one LED mirror: every write in this file records here what it put on the board,
// dek_cf_repaint draws the board again from it, and dek_levels_update compares against its vu_out
// entries so unchanged levels are skipped.
dek_leds led;

namespace {

// Note-on status byte on channel 1; every LED write is a note-on whose velocity sets the LED.
constexpr u8 kNoteOn = 0x90;
// Velocity that makes an LED blink; it is also what the mirror stores for a blinking record LED.
constexpr u8 kBlink = 0x56;
// Velocity the reloop LED gets whenever the mirror says a loop is there to re-enter.
constexpr u8 kReloopReady = 0x66;
constexpr DeckCode kGlobalLeds = DECK_INVALID; // 7: the LEDs that belong to no deck

// LED notes of deck A / deck B.
constexpr u8 kPlayNote[2] = {36, 35};
constexpr u8 kPitchNote[2] = {54, 55};
constexpr u8 kKeylockNote[2] = {48, 49};
constexpr u8 kAutoLoopNote[2] = {18, 17};
constexpr u8 kLoopInNote[2] = {20, 19};
constexpr u8 kLoopOutNote[2] = {22, 21};
constexpr u8 kReloopNote[2] = {24, 23};
constexpr u8 kMonNote[2] = {30, 29};
constexpr u8 kTouchNote[2] = {32, 31};
constexpr u8 kScratchNote[2] = {34, 33};
constexpr u8 kXfadeNote[2] = {52, 53};
constexpr u8 kLevelNote[2] = {50, 51};
constexpr u8 kMicNote = 56;
constexpr u8 kRecordNote = 68;
// Controller numbers of the two meters, written with status 0xB0; dek_levels_update uses the same
// numbers (0x30 + deck), and kLevelNote and kMicNote match its 0x32 + deck and 0x38.
constexpr u8 kMeterControl[2] = {0x30, 0x31};
// Effect families filter, delay, flange, slice.
constexpr u8 kFxNote[2][4] = {{10, 16, 12, 14}, {9, 15, 11, 13}};
// The screen keys home, browse, play queue, settings; a write by id sets them in the order of
// kScreenWriteOrder, the repaint in kScreenRepaintOrder.
constexpr u8 kScreenHome = 64;
// kScreenHome is the first of the four screen notes; globalLed reaches the others by offset from
// it.
constexpr std::array<u8, 4> kScreenWriteOrder{65, 66, 67, 64};
constexpr std::array<u8, 4> kScreenRepaintOrder{66, 65, 67, 64};

// Up to four note-on messages, written as one.
class Group {
  public:
    // Appends one three-byte note-on; the 12 bytes hold four messages, and each caller in this
    // file adds four or fewer.
    Group &note(u8 number, int value) {
        bytes_[size_++] = kNoteOn;
        bytes_[size_++] = number;
        // The value is cut to one byte, so 0, 1, kBlink and kReloopReady pass unchanged.
        bytes_[size_++] = static_cast<u8>(value);
        return *this;
    }
    // Same as note but with the control-change status 0xB0, used for the meters.
    Group &control(u8 number, int value) {
        bytes_[size_++] = 0xB0;
        bytes_[size_++] = number;
        bytes_[size_++] = static_cast<u8>(value);
        return *this;
    }
    // All the collected messages go out in one dek_panel_send call; with the line closed (fd below
    // 0) nothing is written.
    void send(int fd = fd_tty) const { dek_panel_send(fd, std::span<const u8>(bytes_.data(), size_)); }

  private:
    std::array<u8, 12> bytes_{};
    std::size_t size_ = 0;
};

bool mainDeck(DeckCode deck) {
    return deck == DECK_A || deck == DECK_B;
}

// A stored "tracking but dark" crossfader end is dark on the board.
int xfadeValue(int stored) {
    if (stored == 3) return 0;
    if (stored == 2) return kBlink;
    return stored;
}

// Sets the crossfader end LEDs for one side. State 0 darkens both; state 1 lights the deck's side
// solid and darkens the other in one write; any other state blinks the deck's side. Example: deck
// B with state 2 writes note 52 with velocity 0, then note 53 with 0x56; the mirror becomes xfade
// = {0, 2}.
void crossfade(DeckCode deck, u8 state) {
    const int side = deck;
    const int other = 1 - side;
    if (state == 0) {
        Group().note(kXfadeNote[0], 0).note(kXfadeNote[1], 0).send();
        led.xfade[0] = led.xfade[1] = 0;
        return;
    }
    // A blinking side is written after the other side goes dark.
    Group group;
    if (state == 1) {
        group.note(kXfadeNote[0], side == 0 ? 1 : 0).note(kXfadeNote[1], side == 1 ? 1 : 0);
        led.xfade[side] = 1;
    } else {
        group.note(kXfadeNote[other], 0).note(kXfadeNote[side], kBlink);
        led.xfade[side] = 2;
    }
    // Whatever lit state was chosen, the other side is recorded as dark.
    led.xfade[other] = 0;
    group.send();
}

// Writes all four screen key LEDs in kScreenWriteOrder, giving velocity 1 only to the note equal
// to lit, and records lit for repaint.
void screenLeds(u8 lit) {
    Group group;
    for (const u8 note : kScreenWriteOrder) group.note(note, note == lit ? 1 : 0);
    group.send();
    led.screen = lit;
}

// Redraws one deck from the mirror in three writes. Bool fields become velocities 0 or 1, reloop
// becomes kReloopReady, and the crossfader end goes through xfadeValue.
void deckGroups(int deck) {
    Group()
        .note(kAutoLoopNote[deck], led.autoloop[deck])
        .note(kReloopNote[deck], led.reloop[deck] ? kReloopReady : 0)
        .note(kPlayNote[deck], led.play[deck])
        .note(kMonNote[deck], led.mon[deck])
        .send();
    Group()
        .note(kScratchNote[deck], led.scratch[deck])
        .note(kTouchNote[deck], led.touch[deck])
        .note(kKeylockNote[deck], led.keylock[deck])
        .note(kXfadeNote[deck], xfadeValue(led.xfade[deck]))
        .send();
    Group().note(kPitchNote[deck], led.pitch[deck]).send();
}

// Lights only the family whose note equals the mirror's fx entry, so -1 darkens all four. Example:
// deck A with fx 12 writes 10:0, 12:1, 14:0, 16:0.
void fxGroup(int deck) {
    Group group;
    for (const int family : {0, 2, 3, 1}) // notes in rising order: filter, flange, slice, delay
        group.note(kFxNote[deck][family], kFxNote[deck][family] == led.fx[deck] ? 1 : 0);
    group.send();
}

// Maps an LED state to a velocity: red, up and down are solid (1), 2 blinks, anything else is
// dark. Callers keep only v == 1 in their bool mirrors, so a blinking write is recorded as off.
u8 velocity(u8 state) {
    switch (state) {
    case LED_RED:
    case LED_UP:
    case LED_DOWN:
        return 1;
    case 2:
        return kBlink;
    default:
        return 0;
    }
}

// Handles the deck-7 LEDs. Record accepts states 0 to 2 and stores the velocity it wrote. The four
// screen ids pick their note by offset from LED_HOME, so LED_HOME lights 64; other ids write
// nothing.
void globalLed(u8 led_id, u8 state) {
    switch (led_id) {
    case LED_RECORD: {
        if (state > 2) return;
        const int value = state == 2 ? kBlink : state;
        Group().note(kRecordNote, value).send();
        led.record = value;
        return;
    }
    case LED_HOME:
    case LED_BROWSE:
    case LED_PLAYLIST:
    case LED_SYSTEM:
        screenLeds(static_cast<u8>(kScreenHome + (led_id - LED_HOME)));
        return;
    default:
        return;
    }
}

} // namespace

// Routes a request either to the global LEDs or to one of the two decks.
void dek_cf_led_write(DeckCode deck, u8 led_id, u8 state) {
    if (deck == kGlobalLeds) {
        globalLed(led_id, state);
        return;
    }
    // Any deck other than A, B or 7 is dropped here, which also keeps every [deck] index below in
    // 0..1.
    if (!mainDeck(deck)) return;
    const u8 v = velocity(state);
    switch (led_id) {
    case BTN_PLAY:
        Group().note(kPlayNote[deck], v).send();
        // The mirror is set only for a solid write.
        led.play[deck] = v == 1;
        return;
    case LED_CROSSFADE:
        crossfade(deck, state);
        return;
    case LED_PITCH:
        Group().note(kPitchNote[deck], v).send();
        led.pitch[deck] = v == 1;
        return;
    case LED_KEYLOCK:
        // The state is the keylock setting's value: 0 means keylock on.
        led.keylock[deck] = state == SET_KEYLOCK_ON;
        Group().note(kKeylockNote[deck], led.keylock[deck]).send();
        if (verbose) std::printf("LED_KEYLOCK state = %i, deck = %i\n", state, deck);
        return;
    // Writes nothing. It marks deck A's end as tracking but dark (3): repaint draws that as 0,
    // while xfadeLedsDark in dek_panel.cpp counts it as lit, so the next crossfader move writes
    // LED_CROSSFADE off.
    case LED_POLL_XFADE:
        led.xfade[0] = 3;
        return;
    default:
        return;
    }
}

// Same as dek_cf_led_write.
void dek_led_write(DeckCode deck, u8 led_id, u8 state) {
    dek_cf_led_write(deck, led_id, state);
}

// Maps the deck's loop state to its loop LEDs. Only autoloop and reloop are mirrored; loop in and
// loop out are written but not recorded. Empty darkens autoloop and reloop; pending lights in
// only; manual on lights in and out; auto on lights autoloop with reloop ready; both off states
// darken autoloop and leave reloop ready.
void update_coldfire_loop_leds(DeckCode deck) {
    if (!mainDeck(deck)) return;
    switch (d.loop_state_flag[deck]) {
    case LOOP_EMPTY:
        Group().note(kAutoLoopNote[deck], 0).note(kReloopNote[deck], 0).send();
        led.autoloop[deck] = led.reloop[deck] = false;
        return;
    case MANUAL_END_PENDING:
        Group().note(kAutoLoopNote[deck], 0).note(kLoopInNote[deck], 1).note(kLoopOutNote[deck], 0).send();
        return;
    case MANUAL_ON:
        Group().note(kAutoLoopNote[deck], 0).note(kLoopInNote[deck], 1).note(kLoopOutNote[deck], 1).send();
        return;
    case AUTO_ON:
        Group().note(kAutoLoopNote[deck], 1).note(kReloopNote[deck], kReloopReady).send();
        led.autoloop[deck] = led.reloop[deck] = true;
        return;
    case MANUAL_OFF:
    case AUTO_OFF:
        Group().note(kAutoLoopNote[deck], 0).note(kReloopNote[deck], kReloopReady).send();
        led.autoloop[deck] = false;
        return;
    default:
        return;
    }
}

// Reads the deck's effect slot from the engine and makes the family LEDs match it. If the engine's
// type differs from the type the selected family remembers, the old family's LED goes dark and the
// selection moves to the last family that remembers that type; with no match the selection stays.
// Example: deck A has family 0 selected and the engine reports the type family 2 remembers: note
// 10 goes dark, fx_select becomes 2, and note 12 lights if enabled, so led.fx[0] = 12.
void dek_coldfire_fx_leds(DeckCode deck) {
    if (!mainDeck(deck)) return;
    snd_fx_type type = FX_FILTER;
    bool enabled = false;
    snd_get_fx_state(deck, &type, &enabled, nullptr, nullptr, nullptr, nullptr);
    // A type the families do not know would pick no family and leave the LEDs wrong.
    if (type < FX_FILTER || type > FX_RBSLICE) return;
    d.fx_enable[deck] = enabled;
    int &selected = d.fx_select[deck];
    // Puts an out-of-range selection back to family 0, so the kFxNote and fx_type indexes stay in
    // range.
    if (selected < 0 || selected > 3) selected = 0;
    if (type != d.fx_type[selected][deck]) {
        Group().note(kFxNote[deck][selected], 0).send();
        for (int family = 0; family < 4; ++family)
            if (d.fx_type[family][deck] == type) selected = family;
    }
    const u8 note = kFxNote[deck][selected];
    Group().note(note, enabled ? 1 : 0).send();
    led.fx[deck] = enabled ? note : -1;
}

// Collects the levels of both decks and the microphone and writes only what changed, in one write
// of at most 15 bytes. When d.vu is set, the LED class comes from channel 2 + deck and the meter
// from the deck's own level; otherwise the reverse.
void dek_cf_vu_led(int fd) {
    dek_levels levels{};
    for (int deck = 0; deck < 2; ++deck) {
        // A deck without a song shows silence whatever its meter holds.
        float v = 0.00001f;
        // Example for an empty deck: the class is 0 (below -36 dB), and the meter of 0.00001 is
        // log10(0.00002) × 3.33 + 55.01 ≈ 39, clamped to 48.
        float deck_db = -100.0f;
        if (ply_get_track(static_cast<DeckCode>(deck)) != 0) {
            snd_get_vu_meter(static_cast<DeckCode>(deck), &v);
            deck_db = dek_level_db(v);
        }
        float s = 0;
        snd_get_vu_meter(static_cast<DeckCode>(2 + deck), &s);
        levels.led_db[deck] = d.vu ? dek_level_db(s) : deck_db;
        levels.meter[deck] = d.vu ? v : s;
    }
    float m = 0;
    snd_get_mic_vu_meter(&m);
    levels.mic_db = dek_level_db(m);
    dek_level_bytes out;
    dek_levels_update(led, levels, out);
    dek_panel_send(fd, std::span<const u8>(out.bytes.data(), out.size));
}

// Writes the whole mirror whether or not it changed: both decks' groups, both effect groups, the
// screen keys in kScreenRepaintOrder, record, then the level classes and meters from vu_out. Both
// input sinks call it when the board reports a restart.
void dek_cf_repaint() {
    deckGroups(0);
    deckGroups(1);
    fxGroup(0);
    fxGroup(1);
    Group group;
    for (const u8 note : kScreenRepaintOrder) group.note(note, note == led.screen ? 1 : 0);
    group.send();
    Group().note(kRecordNote, led.record).send();
    Group().note(kLevelNote[0], led.vu_out[0]).note(kLevelNote[1], led.vu_out[1]).note(kMicNote, led.vu_out[4]).send();
    Group().control(kMeterControl[0], led.vu_out[2]).control(kMeterControl[1], led.vu_out[3]).send();
}
