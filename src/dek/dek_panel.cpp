// The panel's notes and controllers as two tables, and what each row's action does: pitch with
// its ranges and soft takeover, the platter modes, touch and skew, effects, the browse knob,
// back and enter with their shift use, the input lock and the video keys.
#include "dek/dek_data.h"
#include "dek/dek_link.h"
#include "dek/dek_panel.h"
#include "dek/dek_thread.h"
#include "dek/dek_video.h"

#include "lcd/lcd.h"
#include "ply/ply.h"
#include "snd/msgs/snd_query.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/msg/popupids.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

using A = dek_note_action;
using C = dek_cc_action;
using K = dek_kept;

// Short deck codes for the tables: B is deck B, Ad deck A, N no deck.
constexpr u8 B = DECK_B, Ad = DECK_A, N = DECK_INVALID;
// Time limit meaning no limit, passed to dek_send_within for rows with no limit.
constexpr u32 kNone = Q_WAIT_FOREVER;
// Time limit for knob, fader and pitch messages.
constexpr u32 kControlLimitMs = 100;
// Delay of the self-posted mVinylHold: holding scratch this long makes dek_vinyl_hold switch the
// deck to SEEK.
constexpr u32 kVinylHoldMs = 1000;
// The ply_get_dekstate value of a deck with no track.
constexpr int kPlayerEmpty = 1;

// GDK key values the panel sends.
constexpr int kLeft = 0xFF51, kRight = 0xFF53;
constexpr int kF5 = 0xFFC2, kF6 = 0xFFC3, kF7 = 0xFFC4, kF13 = 0xFFCA, kF14 = 0xFFCB, kF15 = 0xFFCC,
              kF16 = 0xFFCD, kF17 = 0xFFCE, kF18 = 0xFFCF, kF19 = 0xFFD0, kF20 = 0xFFD1, kF21 = 0xFFD2,
              kF22 = 0xFFD3;

// Deck messages add the deck to the status byte's channel.
constexpr u8 kNoteOn = 0x90, kNoteOff = 0x80, kControl = 0xB0, kGlobalControl = 0xB7;
constexpr u8 kBack = 69, kEnter = 70;

// Each row holds note, deck, press action, release action, argument, key, time limit and whether
// an empty deck ignores it. noteRow searches linearly and returns the first row whose note
// matches; each deck-pair's odd note is deck B and even note deck A.
constexpr dek_note_row kNotes[] = {
    {1, N, A::shift_key, A::none, 0, kF19, 200, false},
    {2, N, A::key, A::none, 0, kF15, 200, false},
    {3, B, A::hot_cue, A::none, PB_TRIGGER0, kF20, 200, false},
    {4, Ad, A::hot_cue, A::none, PB_TRIGGER0, kF16, 200, false},
    {5, B, A::hot_cue, A::none, PB_TRIGGER1, kF21, 200, false},
    {6, Ad, A::hot_cue, A::none, PB_TRIGGER1, kF17, 200, false},
    {7, B, A::hot_cue, A::none, PB_TRIGGER2, kF22, 200, false},
    {8, Ad, A::hot_cue, A::none, PB_TRIGGER2, kF18, 200, false},
    {9, B, A::fx_family, A::none, FX_FILTER, 0, kNone, false},
    {10, Ad, A::fx_family, A::none, FX_FILTER, 0, kNone, false},
    {11, B, A::fx_family, A::none, FX_FLANGE, 0, kNone, false},
    {12, Ad, A::fx_family, A::none, FX_FLANGE, 0, kNone, false},
    {13, B, A::fx_family, A::none, FX_SLICE, 0, kNone, false},
    {14, Ad, A::fx_family, A::none, FX_SLICE, 0, kNone, false},
    {15, B, A::fx_family, A::none, FX_DELAY, 0, kNone, false},
    {16, Ad, A::fx_family, A::none, FX_DELAY, 0, kNone, false},
    {17, B, A::loop, A::none, AUTOBTN, 0, kNone, true},
    {18, Ad, A::loop, A::none, AUTOBTN, 0, kNone, true},
    {19, B, A::loop, A::none, IN_DIVIDE, 0, kNone, true},
    {20, Ad, A::loop, A::none, IN_DIVIDE, 0, kNone, true},
    {21, B, A::loop, A::none, OUT_MULTIPLY, 0, kNone, true},
    {22, Ad, A::loop, A::none, OUT_MULTIPLY, 0, kNone, true},
    {23, B, A::loop, A::none, RELOOP, 0, kNone, true},
    {24, Ad, A::loop, A::none, RELOOP, 0, kNone, true},
    {25, B, A::nudge, A::nudge, kNudgeDownReq, 0, kNone, true},
    {26, Ad, A::nudge, A::nudge, kNudgeDownReq, 0, kNone, true},
    {27, B, A::nudge, A::nudge, kNudgeUpReq, 0, kNone, true},
    {28, Ad, A::nudge, A::nudge, kNudgeUpReq, 0, kNone, true},
    {29, B, A::monitor, A::none, kMonitorReq, 0, kNone, false},
    {30, Ad, A::monitor, A::none, kMonitorReq, 0, kNone, false},
    {31, B, A::none, A::touch_skew, 0, 0, kNone, false},
    {32, Ad, A::none, A::touch_skew, 0, 0, kNone, false},
    {33, B, A::scratch, A::scratch, 0, 0, kNone, false},
    {34, Ad, A::scratch, A::scratch, 0, 0, kNone, false},
    {35, B, A::play, A::none, 0, 0, kNone, false},
    {36, Ad, A::play, A::none, 0, 0, kNone, false},
    {37, B, A::cue, A::cue, PB_TRIGGER_CUE, 0, kNone, true},
    {38, Ad, A::cue, A::cue, PB_TRIGGER_CUE, 0, kNone, true},
    {39, B, A::sync, A::none, kSync, 0, kNone, true},
    {40, Ad, A::sync, A::none, kSync, 0, kNone, true},
    {41, B, A::tap, A::tap, 0, 0, kNone, true},
    {42, Ad, A::tap, A::tap, 0, 0, kNone, true},
    {43, B, A::platter, A::platter, 0, 0, kNone, false},
    {44, Ad, A::platter, A::platter, 0, 0, kNone, false},
    {64, N, A::key, A::none, 0, kF5, 100, false},
    {65, N, A::key, A::none, 0, kF6, 100, false},
    {66, N, A::key, A::none, 0, kF7, 100, false},
    {67, N, A::key, A::none, 0, kF14, 100, false},
    {68, N, A::key, A::none, 0, kF13, kNone, false},
    {kBack, N, A::back, A::back, 0, kLeft, kNone, false},
    {kEnter, N, A::enter, A::enter, 0, kRight, kNone, false},
    {96, N, A::power, A::none, 0, 0, kNone, false},
};

// Each row holds controller, deck, action, argument (the controller forwarded) and the slot where
// a locked panel keeps the value.
constexpr dek_cc_row kControls[] = {
    {0, Ad, C::pitch, 0, K::pitch},
    {1, B, C::pitch, 0, K::pitch},
    {2, Ad, C::deck_cc, ccFxSetP1Cmd, K::fx1},
    {3, B, C::deck_cc, ccFxSetP1Cmd, K::fx1},
    {4, Ad, C::deck_cc, ccFxSetP2Cmd, K::fx2},
    {5, B, C::deck_cc, ccFxSetP2Cmd, K::fx2},
    {6, Ad, C::deck_cc, ccEqHighReq, K::eq_high},
    {7, B, C::deck_cc, ccEqHighReq, K::eq_high},
    {8, Ad, C::deck_cc, ccEqMidReq, K::eq_mid},
    {9, B, C::deck_cc, ccEqMidReq, K::eq_mid},
    {10, Ad, C::deck_cc, ccEqLowReq, K::eq_low},
    {11, B, C::deck_cc, ccEqLowReq, K::eq_low},
    {12, Ad, C::jog, 0, K::none},
    {13, B, C::jog, 0, K::none},
    {14, Ad, C::jog, 0, K::none},
    {15, B, C::jog, 0, K::none},
    {16, Ad, C::deck_cc, ccLevelFadeReq, K::level},
    {17, B, C::deck_cc, ccLevelFadeReq, K::level},
    {64, N, C::browse, 0, K::none},
    {65, N, C::xfade, ccXfadeReq, K::xfade},
    {66, N, C::hpmix, ccHPMixReq, K::hpmix},
};

// Signed sums of jog moves (value - 64) per deck, and the browse sum; other threads read them
// through the getters, hence atomics.
std::atomic<int> jog_position[2]{};
std::atomic<s32> nav_position{0};
// Jog travel gathered only while locked; each 200 of it steps the video forward or back once.
int dek_jog_pos = 0;
// Notes whose press was handled while unlocked: their release is handled even when locked.
std::array<bool, 128> pressedUnlocked{};
// Back / enter were used as a shift or completed the unlock chord: no key on their release.
// Their keys are the screen's left and right: a shifted loop or effect button or knob turn
// would otherwise also step the screen back (left) or choose what it offers (right: store the
// highlighted setting, answer a question pop-up), and the chord, whose unlock already sends
// its one key, would add two more.
bool quietBack = false, quietEnter = false;

const dek_note_row *noteRow(u8 note) {
    for (const dek_note_row &row : kNotes)
        if (row.note == note) return &row;
    return nullptr;
}

const dek_cc_row *ccRow(u8 control) {
    for (const dek_cc_row &row : kControls)
        if (row.control == control) return &row;
    return nullptr;
}

// d.lock is an atomic, read with relaxed order.
bool locked() {
    return d.lock.load(std::memory_order_relaxed);
}

bool empty(DeckCode deck) {
    return ply_get_dekstate(deck) == kPlayerEmpty;
}

// Dekstates 3 and 6 count as playing.
bool playing(DeckCode deck) {
    const int s = ply_get_dekstate(deck);
    return s == 3 || s == 6;
}

// Sends a note-shaped message (status, key, value) through dek_send_within with the given time
// limit.
void sendNote(u8 status, u8 key, u8 value, u32 limit = kNone) {
    msg m{};
    m.head.note = {status, key, value, 0};
    dek_send_within(m, limit);
}

void deckNote(DeckCode deck, u8 key, u8 value) {
    sendNote(static_cast<u8>(kNoteOn + deck), key, value);
}

void deckNoteOff(DeckCode deck, u8 key, u8 value = 0) {
    sendNote(static_cast<u8>(kNoteOff + deck), key, value);
}

void sendKey(int key, u32 limit = kNone) {
    msg m{};
    msg_stuff_keypress(&m, mKeypressCmd, key, 0);
    dek_send_within(m, limit);
}

// Writes one LED straight to the panel, bypassing Group and the mirror, so each caller updates led
// itself.
void ledNote(u8 note, u8 value) {
    const u8 bytes[] = {kNoteOn, note, value};
    dek_panel_send(fd_tty, bytes);
}

// Clears the mirror at once but darkens the LED through a queued mLEDChange message instead of
// writing it.
void pitchLedDark(DeckCode deck) {
    led.pitch[deck] = false;
    msg m{};
    msg_stuff_status(&m, mLEDChange, deck, LED_PITCH, LED_OFF);
    dek_send(m);
}

// Posts a message to the module's own input queue after delay ms and keeps its ticket; with no
// queue nothing is posted and the ticket stays as it was.
void selfPut(u16 name, DeckCode deck, u32 delay, s64 *ticket) {
    msg m{};
    msg_stuff_sysex(&m, name, deck);
    if (d.input_q != nullptr) *ticket = q_timedput(d.input_q, &m, Q_PRIORITY, delay);
}

// Maps slider value v (0 to 255) to a pitch within ±range. Example for range 500: v = 128 gives b
// = (25600 + 128) / 255 = 100, so 5 × 100 - 500 = 0; v = 0 gives -500. Range 10000 is uneven: v
// from 0 to 126 covers -10000 to 0, 127 is exactly 0, and above that v = 128 gives 20 × (189 >> 7)
// = 20 and v = 255 gives 2500. An unknown range gives 0.
int pitchFor(int range, int v) {
    if (v == 0) return -range;
    if (v == 255) return range == 10000 ? 2500 : range;
    const int b = (200 * v + 128) / 255;
    switch (range) {
    case 500: return 5 * b - 500;
    case 800: return 8 * (b - 100);
    case 1000: return 10 * b - 1000;
    case 1500: return 15 * b - 1500;
    case 2500: return 20 * ((250 * v + 128) / 255) - 2500;
    case 10000:
        if (v < 127) return 100 * ((100 * v + 64) / 127) - 10000;
        if (v == 127) return 0;
        return 20 * ((125 * v - 15811) >> 7);
    default: return 0;
    }
}

// Sets both the playing and slider pitch, so soft takeover measures later slider moves against the
// pitch just sent.
void sendPitch(DeckCode deck, int p) {
    d.pitch_virtual[deck] = d.pitch_percent[deck] = p;
    msg m{};
    msg_stuff_speed_data(&m, mSpeedAbsReq, deck, p, false, false);
    dek_send_within(m, kControlLimitMs);
}

void startScratch(DeckCode deck) {
    d.scratch_flag[deck] = true;
    deckNote(deck, kScratchReq, 0);
}

void stopScratch(DeckCode deck) {
    d.scratch_flag[deck] = false;
    deckNoteOff(deck, kScratchReq);
}

// The jump's last argument is 1 when dekstate is 3, 5 or 6, else 2.
void jumpToCue(DeckCode deck) {
    const int s = ply_get_dekstate(deck);
    msg m{};
    msg_stuff_trigger(&m, mJumpTriggerReq, deck, PB_TRIGGER_CUE, 0, (s == 3 || s == 5 || s == 6) ? 1 : 2);
    dek_send(m);
}

constexpr u8 kTouchLed[2] = {32, 31};
constexpr u8 kScratchLed[2] = {34, 33};

// Marks the platter as held and acts by mode: VINYL always scratches; PITCH scratches only in
// dekstates 2, 4 or 7; SEEK starts seeking once; TOUCH jumps to the cue on a loaded deck, then
// scratches.
void platterTouched(DeckCode deck) {
    d.jog_flag[deck] = true;
    switch (d.dek_mode[deck]) {
    case VINYL: startScratch(deck); break;
    case PITCH: {
        const int s = ply_get_dekstate(deck);
        if ((s == 2 || s == 4 || s == 7) && !d.scratch_flag[deck]) startScratch(deck);
        break;
    }
    case SEEK:
        if (!d.seek_flag[deck]) {
            d.seek_flag[deck] = true;
            deckNote(deck, kSeekReq, 0);
        }
        break;
    case TOUCH:
        if (!empty(deck)) jumpToCue(deck);
        if (!d.scratch_flag[deck]) startScratch(deck);
        break;
    default: break;
    }
}

// Ends whichever seek or scratch the touch started; a release without a recorded touch does
// nothing.
void platterReleased(DeckCode deck) {
    if (!d.jog_flag[deck]) return;
    d.jog_flag[deck] = false;
    if (d.seek_flag[deck]) {
        d.seek_flag[deck] = false;
        deckNoteOff(deck, kSeekReq);
    } else if (d.scratch_flag[deck]) {
        stopScratch(deck);
    }
}

// Clearing vinyl_flag makes the pending mVinylHold do nothing. From SEEK the deck returns to
// TOUCH, VINYL or PITCH by the touch and scratch toggles, and scratch restarts if the platter is
// held. In TOUCH the release does nothing. Otherwise it toggles scratch: on means VINYL and turns
// touch off; off means PITCH and stops any scratch.
void scratchReleased(DeckCode deck) {
    d.vinyl_flag[deck] = false;
    switch (d.dek_mode[deck]) {
    case SEEK:
        if (d.seek_flag[deck]) {
            d.seek_flag[deck] = false;
            deckNoteOff(deck, kSeekReq);
        }
        if (d.touch[deck]) d.dek_mode[deck] = TOUCH;
        else if (d.scratch[deck]) d.dek_mode[deck] = VINYL;
        else {
            d.dek_mode[deck] = PITCH;
            return;
        }
        if (d.jog_flag[deck] && !d.scratch_flag[deck]) startScratch(deck);
        return;
    case TOUCH: return;
    default: break;
    }
    d.scratch[deck] = !d.scratch[deck];
    ledNote(kScratchLed[deck], d.scratch[deck] ? 1 : 0);
    led.scratch[deck] = d.scratch[deck];
    if (d.scratch[deck]) {
        d.dek_mode[deck] = VINYL;
        if (d.touch[deck]) {
            d.touch[deck] = false;
            led.touch[deck] = false;
            ledNote(kTouchLed[deck], 0);
        }
        if (d.jog_flag[deck]) startScratch(deck);
    } else {
        d.dek_mode[deck] = PITCH;
        stopScratch(deck);
    }
}

// Leaves TOUCH for the mode it came from.
void leaveTouch(DeckCode deck) {
    // From PITCH the scratch LED goes dark and any scratch stops. From SEEK the deck returns to
    // seeking only while the scratch button is still held (vinyl_flag), resuming the seek if the
    // platter is held; otherwise it goes to VINYL, as every other mode does.
    switch (d.old_dek_mode[deck]) {
    case PITCH:
        d.dek_mode[deck] = PITCH;
        led.scratch[deck] = false;
        ledNote(kScratchLed[deck], 0);
        if (d.scratch_flag[deck]) stopScratch(deck);
        break;
    case SEEK:
        if (d.vinyl_flag[deck]) {
            d.dek_mode[deck] = SEEK;
            if (d.jog_flag[deck]) {
                d.seek_flag[deck] = true;
                deckNote(deck, kSeekReq, 0);
            }
        } else {
            d.dek_mode[deck] = VINYL;
        }
        break;
    default: d.dek_mode[deck] = VINYL; break;
    }
}

void slip(DeckCode deck, int percent, bool jump, bool engage) {
    msg m{};
    msg_stuff_speed_data(&m, mSlipReq, deck, percent, engage, jump);
    dek_send(m);
}

// With skew mode set, the key toggles a skew on a loaded deck: engaging needs it playing and saves
// its pitch for the slip. Releasing slips back to that pitch, with a jump and a TIME_SKEW loop key
// when it is playing. Without skew mode the key toggles TOUCH, saving the mode that leaveTouch
// returns to.
void touchSkewReleased(DeckCode deck) {
    if (d.skew_mode) {
        if (empty(deck)) return;
        if (!d.skew[deck]) {
            if (!playing(deck)) return;
            d.old_pitch_virtual[deck] = d.pitch_virtual[deck];
            d.skew[deck] = true;
            led.touch[deck] = true;
            slip(deck, d.old_pitch_virtual[deck], false, true);
            ledNote(kTouchLed[deck], 1);
            return;
        }
        d.skew[deck] = false;
        led.touch[deck] = false;
        ledNote(kTouchLed[deck], 0);
        if (!playing(deck)) {
            slip(deck, d.old_pitch_virtual[deck], false, false);
        } else {
            loop_keys(TIME_SKEW, deck);
            slip(deck, d.old_pitch_virtual[deck], true, false);
        }
        return;
    }
    if (!d.touch[deck]) {
        d.old_dek_mode[deck] = d.dek_mode[deck];
        d.touch[deck] = true;
        led.touch[deck] = true;
        ledNote(kTouchLed[deck], 1);
        ledNote(kScratchLed[deck], 1);
        led.scratch[deck] = true;
        if (d.dek_mode[deck] == VINYL) {
            d.dek_mode[deck] = TOUCH;
        } else if (d.dek_mode[deck] == PITCH) {
            d.dek_mode[deck] = TOUCH;
            if (d.jog_flag[deck]) startScratch(deck);
        }
        // Entering touch jumps to the cue when the platter is held or a scratch is running.
        if ((d.jog_flag[deck] || d.scratch_flag[deck]) && !empty(deck)) jumpToCue(deck);
        return;
    }
    d.touch[deck] = false;
    led.touch[deck] = false;
    ledNote(kTouchLed[deck], 0);
    leaveTouch(deck);
}

// The family of each effect type 0 to 9.
constexpr int kFamily[10] = {0, 1, 2, 3, 0, 0, 0, 2, 1, 3};

// Back is deck A's shift and enter is deck B's; with both held neither deck counts as shifted.
bool shiftOf(DeckCode deck) {
    return deck == DECK_A ? d.back_flag && !d.enter_flag : d.enter_flag && !d.back_flag;
}

// The deck's shift key was used: its release sends no key.
void shiftUsed(DeckCode deck) {
    (deck == DECK_A ? quietBack : quietEnter) = true;
}

// The low seven bits minus 64 give the step: 66 is +2 and 62 is -2. With both shifts held the turn
// is ignored. Otherwise it always moves nav_position, and with one shift held it also marks that
// shift as used and opens that deck's gain pop-up once, unless the deck is empty or an effect
// pop-up is open.
void browse(u8 value) {
    const int step = (value & 0x7F) - 64;
    if (d.back_flag && d.enter_flag) return;
    nav_position.fetch_add(step, std::memory_order_relaxed);
    if (!d.back_flag && !d.enter_flag) return;
    const DeckCode deck = d.back_flag ? DECK_A : DECK_B;
    shiftUsed(deck);
    if (empty(deck) || d.gain_new[deck] || d.fx_popup[deck]) return;
    d.gain_new[deck] = true;
    lcd_send_popup_request(deck == DECK_A ? POPUP_ID_DIAL_GAIN_A : POPUP_ID_DIAL_GAIN_B, 0, nullptr);
}

// Hands the crossfader to the player directly, then sends it as a global controller.
void sendXfade(u32 limit) {
    ply_set_xfade(d.xfade);
    sendNote(kGlobalControl, ccXfadeReq, d.xfade, limit);
}

// Writes only when the mirror shows a side above 0, which includes the tracking code 3.
void xfadeLedsDark() {
    if (led.xfade[0] > 0 || led.xfade[1] > 0) dek_cf_led_write(DECK_A, LED_CROSSFADE, LED_OFF);
}

void deckControl(DeckCode deck, u8 cc, u8 value) {
    sendNote(static_cast<u8>(kControl + deck), cc, value, kControlLimitMs);
}

// The kept value and changed flag of a deck controller.
struct Kept {
    u8 *value;
    bool *changed;
};

// Maps a slot to the deck's stored value and changed flag; K::none gives two nulls. The rows that
// carry K::none (jog and browse) return before any caller dereferences them.
Kept kept(dek_kept slot, DeckCode deck) {
    switch (slot) {
    case K::pitch: return {&d.pitch_slider[deck], &d.pitch_changed[deck]};
    case K::fx1: return {&d.fx[deck][0], &d.fx_changed[deck][0]};
    case K::fx2: return {&d.fx[deck][1], &d.fx_changed[deck][1]};
    case K::eq_low: return {&d.eq[0][deck], &d.eq_changed[0][deck]};
    case K::eq_mid: return {&d.eq[1][deck], &d.eq_changed[1][deck]};
    case K::eq_high: return {&d.eq[2][deck], &d.eq_changed[2][deck]};
    case K::level: return {&d.level_fader[deck], &d.level_changed[deck]};
    case K::xfade: return {&d.xfade, &d.xfade_changed};
    case K::hpmix: return {&d.hpmix, &d.hpmix_changed};
    default: return {nullptr, nullptr};
    }
}

// Marks both keys quiet so neither release adds a key; unlock_dek sends the single kLeft.
void unlockChord(bool byBack) {
    (void)byBack;
    quietBack = quietEnter = true;
    unlock_dek();
}

// Locked with enter held completes the unlock chord. Enter's flag is cleared, so from then on only
// back counts as held.
void backPressed() {
    if (locked() && d.enter_flag) {
        d.enter_flag = false;
        d.back_flag = true; // held: its release clears it
        unlockChord(true);
    } else if (!locked() && d.power_flag.load(std::memory_order_relaxed) > 0) {
        // The press closes the shutdown question; its release must not close what the question
        // covered too.
        d.power_flag.store(0, std::memory_order_relaxed);
        quietBack = true;
        sendKey(kLeft);
    } else {
        d.back_flag = true;
    }
}

// The same chord check from the other key; enter has no shutdown-question branch.
void enterPressed() {
    if (locked() && d.back_flag) {
        d.back_flag = false;
        d.enter_flag = true;
        unlockChord(false);
    } else {
        d.enter_flag = true;
    }
}

// A release first closes an open gain pop-up, else an open effect pop-up, else sends the screen
// key, but only when unlocked and the shift was not used. The quiet mark is cleared on every
// release.
void shiftReleased(DeckCode deck) {
    bool &flag = deck == DECK_A ? d.back_flag : d.enter_flag;
    bool &quiet = deck == DECK_A ? quietBack : quietEnter;
    flag = false;
    if (d.gain_new[deck]) {
        d.gain_new[deck] = false;
        msg m{};
        msg_stuff_sysex(&m, mPopupClear, deck == DECK_A ? POPUP_ID_DIAL_GAIN_A : POPUP_ID_DIAL_GAIN_B);
        dek_send(m);
    } else if (d.fx_popup[deck]) {
        d.fx_popup[deck] = false;
        msg m{};
        msg_stuff_sysex(&m, mPopupClear, deck == DECK_A ? POPUP_ID_FX_ROTATE_A : POPUP_ID_FX_ROTATE_B);
        dek_send(m);
    } else if (!locked() && !quiet) {
        sendKey(deck == DECK_A ? kLeft : kRight);
    }
    quiet = false;
}

// Rows marked not_when_empty do nothing on an empty deck. A held scratch button sets vinyl_flag
// and posts mVinylHold to arrive kVinylHoldMs later. Power posts the shutdown pop-up only while
// power_flag is 0, so repeated presses show it once.
void pressRow(const dek_note_row &row) {
    const DeckCode deck = static_cast<DeckCode>(row.deck);
    if (row.not_when_empty && empty(deck)) return;
    switch (row.press) {
    case A::shift_key:
        // The shift toggles only while hot cues are showing; its key is sent either way.
        if (lcd_get_hot_cue_state()) d.shift = !d.shift;
        sendKey(row.key, row.limit_ms);
        break;
    case A::key: sendKey(row.key, row.limit_ms); break;
    case A::hot_cue:
        if (lcd_get_hot_cue_state()) trig_keys(static_cast<pb_triggers>(row.arg), deck);
        else sendKey(row.key, row.limit_ms);
        break;
    case A::fx_family: dek_rotate_fx(deck, static_cast<snd_fx_type>(row.arg)); break;
    case A::loop:
        if (shiftOf(deck)) shiftUsed(deck);
        loop_keys(static_cast<loopbtn>(row.arg), deck);
        break;
    case A::nudge: deckNote(deck, static_cast<u8>(row.arg), 1); break;
    case A::monitor:
        led.mon[deck] = !led.mon[deck];
        deckNote(deck, kMonitorReq, led.mon[deck] ? 1 : 0);
        ledNote(row.note, led.mon[deck] ? 1 : 0);
        break;
    case A::scratch:
        d.vinyl_flag[deck] = true;
        selfPut(mVinylHold, deck, kVinylHoldMs, &d.vinyl_reset[deck]);
        break;
    case A::play: dek_send_named(mPlyBtnDwn, deck); break;
    case A::cue: {
        msg m{};
        msg_stuff_sysex(&m, mCueBtnDwn, deck);
        m.sysex.body.data[0] = PB_TRIGGER_CUE;
        dek_send(m);
        break;
    }
    case A::sync: deckNote(deck, kSync, static_cast<u8>(d.sync_type)); break;
    case A::tap: dek_tap_downstroke(deck); break;
    case A::platter: platterTouched(deck); break;
    case A::back: backPressed(); break;
    case A::enter: enterPressed(); break;
    case A::power:
        if (d.power_flag.load(std::memory_order_relaxed) == 0) {
            d.power_flag.store(1, std::memory_order_relaxed);
            dek_send_named(mDisplayPopupCmd, POPUP_ID_SHUTDOWN_CONF);
        }
        break;
    default: break;
    }
}

// Mirrors pressRow for the release actions; both shift keys end in shiftReleased, back for deck A
// and enter for deck B.
void releaseRow(const dek_note_row &row) {
    const DeckCode deck = static_cast<DeckCode>(row.deck);
    if (row.not_when_empty && empty(deck)) return;
    switch (row.release) {
    case A::nudge: deckNoteOff(deck, static_cast<u8>(row.arg), 1); break;
    case A::touch_skew: touchSkewReleased(deck); break;
    case A::scratch: scratchReleased(deck); break;
    case A::cue: {
        msg m{};
        msg_stuff_sysex(&m, mCueBtnUp, deck);
        m.sysex.body.data[0] = PB_TRIGGER_CUE;
        dek_send(m);
        break;
    }
    case A::tap: dek_tap_upstroke(deck); break;
    case A::platter: platterReleased(deck); break;
    case A::back: shiftReleased(DECK_A); break;
    case A::enter: shiftReleased(DECK_B); break;
    default: break;
    }
}

// Routes parsed board input straight to this file's handlers; unlike LinkSink it prints nothing on
// a restart.
class PanelSink final : public dek_input_sink {
  public:
    void note_on(u8 note, u8 velocity) override { dek_noteon(note, velocity); }
    void note_off(u8 note) override { dek_noteoff(note); }
    void control(u8 control, u8 value) override { dek_cc(control, value); }
    void restart() override { dek_cf_repaint(); }
};
PanelSink sink;

} // namespace

// Decks past B read 0.
int dek_get_jog_position(DeckCode deck) {
    return deck <= DECK_B ? jog_position[deck].load(std::memory_order_relaxed) : 0;
}

s32 dek_get_nav_position() {
    return nav_position.load(std::memory_order_relaxed);
}

std::span<const dek_note_row> dek_note_table() {
    return kNotes;
}

std::span<const dek_cc_row> dek_cc_table() {
    return kControls;
}

dek_input_sink &dek_panel_sink() {
    return sink;
}

// Clears jog, navigation, the unlocked-press marks and both quiet marks.
void dek_panel_reset() {
    for (auto &j : jog_position) j.store(0, std::memory_order_relaxed);
    nav_position.store(0, std::memory_order_relaxed);
    dek_jog_pos = 0;
    pressedUnlocked.fill(false);
    quietBack = quietEnter = false;
}

// Velocity is ignored. Masking to seven bits keeps the pressedUnlocked index in 0 to 127. The mark
// is taken before pressRow, so a chord press that unlocks the panel is still marked as locked.
void dek_noteon(u8 note, u8) {
    note &= 0x7F;
    const dek_note_row *row = noteRow(note);
    if (locked()) {
        // A playing video hears every press first; back and enter then go on to the chord.
        dek_noteon_video(note);
        if (note != kBack && note != kEnter) return;
    }
    if (row == nullptr) return;
    pressedUnlocked[note] = !locked();
    pressRow(*row);
}

// A release is dropped while locked unless its press was handled unlocked, or it is back or enter.
// Example: play is pressed, the panel locks, and play is released: handled is true, so the release
// still runs.
void dek_noteoff(u8 note) {
    note &= 0x7F;
    const dek_note_row *row = noteRow(note);
    const bool handled = pressedUnlocked[note];
    pressedUnlocked[note] = false;
    if (locked() && !handled && note != kBack && note != kEnter) return;
    if (row != nullptr) releaseRow(*row);
}

// While locked, jog drives the video, browse is dropped, and every other controller only stores
// its value in the row's slot and marks it changed, for dek_send_kept. Pitch and headphone mix are
// stored inverted (255 - value), and so is the crossfader when hamster is set, matching the
// unlocked path.
void dek_cc(u8 control, u8 value) {
    const dek_cc_row *row = ccRow(control);
    if (row == nullptr) return;
    const DeckCode deck = static_cast<DeckCode>(row->deck);
    if (locked()) {
        switch (row->action) {
        case C::jog:
            // Example: a move of 70 adds 6; once the sum passes 200 the video steps forward once
            // and keeps the remainder.
            dek_jog_pos += value - 64;
            if (dek_jog_pos > 200) {
                dek_jog_pos -= 200;
                dek_video_ff();
            } else if (dek_jog_pos < -200) {
                dek_jog_pos += 200;
                dek_video_rew();
            }
            return;
        case C::browse: return;
        default: break;
        }
        const Kept k = kept(row->kept, deck);
        *k.value = row->action == C::pitch || row->action == C::hpmix ? static_cast<u8>(255 - value)
                   : row->action == C::xfade && d.hamster != 0   ? static_cast<u8>(255 - value)
                                                                  : value;
        *k.changed = true;
        return;
    }
    switch (row->action) {
    case C::pitch: cf_pitch(deck, static_cast<u8>(255 - value), false); break;
    case C::deck_cc: deckControl(deck, static_cast<u8>(row->arg), value); break;
    case C::jog: jog_position[deck].fetch_add(value - 64, std::memory_order_relaxed); break;
    case C::browse: browse(value); break;
    case C::xfade:
        d.xfade = d.hamster != 0 ? static_cast<u8>(255 - value) : value;
        sendXfade(kControlLimitMs);
        xfadeLedsDark();
        break;
    case C::hpmix: sendNote(kGlobalControl, ccHPMixReq, static_cast<u8>(255 - value), kControlLimitMs); break;
    }
}

// Always stores the slider value; while locked it only marks it changed. When soft takeover is on
// and the pitch LED shows a mismatch, moves are ignored until the slider reaches the playing pitch
// from the side it was on. Example: slider pitch 300 and playing pitch 0 make above true, so p
// must fall to 0 or below. force skips that wait. Without soft takeover a lit LED is simply
// darkened and the pitch jumps.
void cf_pitch(DeckCode deck, u8 v, bool force) {
    if (deck > DECK_B) return;
    d.pitch_slider[deck] = v;
    if (locked()) {
        d.pitch_changed[deck] = true;
        return;
    }
    const int p = pitchFor(d.pitch_range[deck], v);
    if (d.soft_takeover && led.pitch[deck]) {
        // The slider takes over once it reaches the playing pitch from the side it was on.
        const bool above = d.pitch_percent[deck] >= d.pitch_virtual[deck];
        const bool reached = above ? p <= d.pitch_virtual[deck] : p >= d.pitch_virtual[deck];
        if (!reached && !force) return;
        pitchLedDark(deck);
    } else if (!d.soft_takeover && led.pitch[deck]) {
        pitchLedDark(deck);
    }
    sendPitch(deck, p);
}

// Settings 0 to 5 choose a range for both decks; any other keeps the ranges but still re-sends.
// Clearing the mirror first makes cf_pitch skip takeover and send the slider's pitch in the new
// range.
void dek_pitch_range_change(u32 setting) {
    constexpr int kRanges[] = {500, 800, 1000, 1500, 2500, 10000};
    if (setting < std::size(kRanges)) d.pitch_range[0] = d.pitch_range[1] = kRanges[setting];
    for (const DeckCode deck : {DECK_A, DECK_B}) {
        led.pitch[deck] = false;
        cf_pitch(deck, d.pitch_slider[deck], true);
        pitchLedDark(deck);
    }
}

// Converts the engine speed to pitch units, e.g. 1.02 gives 200, clamped to -range..top (top 2500
// for the 10000 range). Within 2 of the slider's pitch nothing changes; otherwise the pitch LED is
// marked lit, DOWN when the slider is below and UP when above, and soft takeover then holds the
// slider.
void dek_sync_confirm(DeckCode deck) {
    const int range = d.pitch_range[deck];
    const int top = range == 10000 ? 2500 : range;
    long v = std::lround((static_cast<double>(snd_get_speed(deck)) - 1.0) * 10000.0);
    v = std::clamp<long>(v, -range, top);
    d.pitch_virtual[deck] = static_cast<int>(v);
    if (std::abs(d.pitch_virtual[deck] - d.pitch_percent[deck]) <= 2) return;
    led.pitch[deck] = true;
    msg m{};
    msg_stuff_status(&m, mLEDChange, deck, LED_PITCH,
                     d.pitch_percent[deck] < d.pitch_virtual[deck] ? LED_DOWN : LED_UP);
    dek_send(m);
}

// Resumes a scratch when the platter is still held after a pause in VINYL or PITCH.
void dek_pause_confirm(DeckCode deck) {
    const int mode = d.dek_mode[deck];
    if (d.jog_flag[deck] && (mode == VINYL || mode == PITCH) && !d.scratch_flag[deck]) startScratch(deck);
}

// Handles the delayed mVinylHold. A cleared flag means the button was released first, so only the
// ticket is cleared. Otherwise the deck enters SEEK, and a held platter swaps its scratch for a
// seek.
void dek_vinyl_hold(DeckCode deck) {
    if (!d.vinyl_flag[deck]) {
        d.vinyl_reset[deck] = 0;
        return;
    }
    d.dek_mode[deck] = SEEK;
    d.vinyl_flag[deck] = false;
    if (d.jog_flag[deck]) {
        if (d.scratch_flag[deck]) stopScratch(deck);
        d.seek_flag[deck] = true;
        deckNote(deck, kSeekReq, 0);
    }
}

// Ends skew and touch on both decks before the mode switches: an engaged skew is slipped back,
// touch leaves through leaveTouch, and both touch LEDs (32 and 31) are written dark directly.
void dek_skew_setting(u32 value) {
    for (const DeckCode deck : {DECK_A, DECK_B}) {
        if (d.skew_mode && d.skew[deck]) slip(deck, d.old_pitch_virtual[deck], false, false);
        if (!d.skew_mode && d.touch[deck]) leaveTouch(deck);
        d.skew[deck] = d.touch[deck] = false;
        led.touch[deck] = false;
    }
    ledNote(32, 0);
    ledNote(31, 0);
    d.skew_mode = value != 0;
}

// Inverts the stored crossfader so the same physical position keeps its meaning, e.g. 40 becomes
// 215, and sends it without a time limit.
void dek_hamster_setting(u32 value) {
    if (value == d.hamster) return;
    d.hamster = value;
    d.xfade = static_cast<u8>(255 - d.xfade);
    sendXfade(kNone);
}

void dek_xfade_sync() {
    sendXfade(kControlLimitMs);
    xfadeLedsDark();
}

// Unshifted, pressing the selected family toggles its effect, and pressing another family selects
// that family's remembered type and enables it. fx_select is not changed here;
// dek_coldfire_fx_leds moves it when the engine reports the new type. Shifted, the family's
// remembered type advances to the next type of the same family, wrapping at 10. Example: family 0
// with type 6 passes 7, 8 and 9 and settles on 0.
void dek_rotate_fx(DeckCode deck, snd_fx_type first) {
    const int family = kFamily[first];
    int &type = d.fx_type[family][deck];
    if (!shiftOf(deck)) {
        if (d.fx_select[deck] == family) {
            deckNote(deck, kFxEnableCmd, d.fx_enable[deck] ? 0 : 1);
        } else {
            deckNote(deck, kFxSelectCmd, static_cast<u8>(type));
            deckNote(deck, kFxEnableCmd, 1);
        }
        return;
    }
    shiftUsed(deck);
    for (int step = 1; step <= 10; ++step) {
        const int next = (type + step) % 10;
        if (kFamily[next] == family) {
            type = next;
            break;
        }
    }
    if (!d.fx_popup[deck] && !d.gain_new[deck]) {
        d.fx_popup[deck] = true;
        lcd_send_popup_request(deck == DECK_A ? POPUP_ID_FX_ROTATE_A : POPUP_ID_FX_ROTATE_B, 0, nullptr);
    }
    msg m{};
    msg_stuff_sysex(&m, mFxRotateNotify, deck);
    if (d.fx_select[deck] == family) {
        deckNote(deck, kFxSelectCmd, static_cast<u8>(type));
        if (d.fx_enable[deck]) deckNote(deck, kFxEnableCmd, 1);
        // The notify carries the enable state only when the rotated family is the selected one;
        // otherwise it stays 0.
        m.sysex.body.status.value = d.fx_enable[deck] ? 1 : 0;
    }
    m.sysex.body.status.key = type;
    dek_send(m);
}

// Replays every controller changed while locked: deck A then deck B, each in eq low, mid, high,
// fx1, fx2, level, pitch order, then headphone mix, then crossfader. kCc runs parallel to kOrder;
// its 0 for pitch is unused because pitch goes through cf_pitch with soft takeover.
void dek_send_kept() {
    constexpr dek_kept kOrder[] = {K::eq_low, K::eq_mid, K::eq_high, K::fx1, K::fx2, K::level, K::pitch};
    constexpr u8 kCc[] = {ccEqLowReq, ccEqMidReq, ccEqHighReq, ccFxSetP1Cmd, ccFxSetP2Cmd, ccLevelFadeReq, 0};
    for (const DeckCode deck : {DECK_A, DECK_B}) {
        for (std::size_t i = 0; i < std::size(kOrder); ++i) {
            const Kept k = kept(kOrder[i], deck);
            if (!*k.changed) continue;
            *k.changed = false;
            if (kOrder[i] == K::pitch) cf_pitch(deck, *k.value, false);
            else deckControl(deck, kCc[i], *k.value);
        }
    }
    if (d.hpmix_changed) {
        d.hpmix_changed = false;
        sendNote(kGlobalControl, ccHPMixReq, d.hpmix, kControlLimitMs);
    }
    if (d.xfade_changed) {
        d.xfade_changed = false;
        sendXfade(kControlLimitMs);
        xfadeLedsDark();
    }
}

// The lock must clear first: otherwise cf_pitch inside dek_send_kept would only mark the pitch
// changed again.
void unlock_dek() {
    d.lock.store(false, std::memory_order_relaxed);
    dek_send_kept();
    sendKey(kLeft);
}

// While locked, notes 7, 64 to 67, 69 and 96 quit the video and, with demo 2, clear demo mode. The
// play notes pause the video and the cue notes restart it. Any other note restarts it only when
// demo is 1.
void dek_noteon_video(u8 note) {
    switch (note) {
    case 7:
    case 64:
    case 65:
    case 66:
    case 67:
    case 69:
    case 96:
        if (d.demo == 2) {
            std::printf("DEK: Demo Countdown Aborted - clearing demo mode.\n");
            d.demo = 0;
            msg m{};
            msg_stuff_setting(&m, mSettingChangeDemoScreen, 0);
            m.sysex.id = 0;
            dek_send(m);
        }
        dek_video_quit();
        return;
    case 35:
    case 36: dek_video_pause(); return;
    case 37:
    case 38: dek_video_restart(); return;
    default:
        if (d.demo == 1) dek_video_restart();
        return;
    }
}
