// Tap tempo, tempo edits, the loop buttons with their state machine, the hot-cue buttons, and
// the loop a deck restores at load and saves at unload.
#include "dek/dek_data.h"
#include "dek/dek_link.h"
#include "dek/dek_panel.h"
#include "dek/dek_thread.h"
#include "dek/dek_video.h"

#include "db/drives/db_cursors.h"
#include "db/records/db_records.h"
#include "db/thread/db_deck_store.h"
#include "ply/ply.h"
#include "snd/engine/snd_context.h"
#include "snd/msgs/snd_query.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

constexpr u32 kTapEndMs = 2000;
constexpr int kRing = 8;
constexpr u32 kNoLoop = 0xFFFFFFFFu;
constexpr u8 kNoteOn = 0x90;
constexpr float kMaxSetBpm = 900.0f;

// Maps DECK_A to DECK_B and every other code to DECK_A, so callers pass only A or B.
DeckCode other(DeckCode deck) {
    return deck == DECK_A ? DECK_B : DECK_A;
}

// True only when this deck holds a song (track 0 is empty) and the other deck holds the very same
// one; two empty decks never match.
bool sameSongOnOther(DeckCode deck) {
    const u32 song = ply_get_track(deck);
    return song != 0 && ply_get_track(other(deck)) == song;
}

// A stored loop is taken only as one the engine can play: a start, and an end after it. Another
// (a store cut by an older unit, a stranger's drive) would put the deck in a loop of nothing or
// of the whole song.
bool usableLoop(u32 start, u32 end) {
    return start != kNoLoop && end != kNoLoop && end > start;
}

// Sends a sysex of the given name for the deck, carrying the tempo and its type word, through
// dek_send.
void sendBpm(u16 name, DeckCode deck, float bpm, int type) {
    msg m{};
    msg_stuff_sysex(&m, name, deck);
    m.sysex.body.bpm.bpm = bpm;
    m.sysex.body.bpm.type = type;
    dek_send(m);
}

// Sends the loop command as a note-on on the deck's channel, the key being the command and the
// velocity its argument; deck 1 gives status 0x91.
void loopNote(DeckCode deck, u8 key, u8 value) {
    msg m{};
    m.head.note = {static_cast<u8>(kNoteOn + deck), key, value, 0};
    dek_send(m);
}

// Engages (flag 1) or disengages (flag 0) the deck's current loop; the positions are left 0.
void engage(DeckCode deck, bool on) {
    msg m{};
    msg_stuff_loop(&m, mLoopEngageCmd, deck, 0, 0, 0, on ? 1 : 0, 0);
    dek_send(m);
}

// A ticket of 0 means no timer is pending; zeroing it after the cancel makes a second cancel a
// no-op.
void cancel(s64 &ticket) {
    if (ticket != 0) q_cancel_timedput(ticket);
    ticket = 0;
}

// Schedules the message into the controls' own input queue after kTapEndMs. Without a queue the
// ticket is left as it was, which the callers have already zeroed.
void selfPut(u16 name, DeckCode deck, s64 *ticket) {
    msg m{};
    msg_stuff_sysex(&m, name, deck);
    if (d.input_q != nullptr) *ticket = q_timedput(d.input_q, &m, Q_PRIORITY, kTapEndMs);
}

// Needs: the deck's api_info_lock is held.
void clearTapLocked(DeckCode deck) {
    d.tap_index[deck] = -1;
    d.last_tap[deck] = 0;
    std::fill(std::begin(d.tap_array[deck]), std::end(d.tap_array[deck]), 0u);
}

// Takes the engine's tempo of the deck's song. Returns: false, with nothing taken, while the
// engine's record is still of the song before: the engine publishes it once a period and skips
// a deck whose lock a reader holds, so a load's confirmation can arrive first.
bool engineTempo(DeckCode deck) {
    snd_deck_api_info info{};
    snd_get_deck_info(deck, &info);
    if (info.track_id != ply_get_track(deck)) return false;
    std::lock_guard guard(d.api_info_lock[deck]);
    d.tap_bpm[deck] = info.bpm;
    d.bpm_type[deck] = info.bpm_type;
    return true;
}

// loop_length is a power-of-two exponent biased by 64, so 66 gives 100 * 2^2 = 400 and 71 gives
// 12800, the largest dek_auto_loop_setting can choose.
void autoLength(DeckCode deck) {
    d.current_loop_length[deck] = static_cast<u16>(100.0 * std::ldexp(1.0, d.loop_length[deck] - 64));
}

} // namespace

// Only decks A and B with a song report a tempo. During a tap, the type becomes a tap type: held
// types up to BPM_NotAn_Tap become BPM_NotAn_Tap, the rest BPM_An_Tap. The lock keeps tempo, type
// and tap index consistent with one another.
float dek_get_bpm(DeckCode deck, int *type) {
    if (deck > DECK_B || ply_get_track(deck) == 0) {
        if (type != nullptr) *type = 0;
        return 0.0f;
    }
    std::lock_guard guard(d.api_info_lock[deck]);
    int t = d.bpm_type[deck];
    if (d.tap_index[deck] != -1) t = t <= BPM_NotAn_Tap ? BPM_NotAn_Tap : BPM_An_Tap;
    if (type != nullptr) *type = t;
    return d.tap_bpm[deck];
}

// The first press of a tap only starts the clock. Each later press stores the interval since the
// previous one at the index and shows the mean of the stored intervals as the tempo; taps at 0,
// 500 and 1000 ms store 500 twice, giving 60000 / 500 = 120.
void dek_tap_downstroke(DeckCode deck) {
    const s64 now = dek_now_ms();
    d.tap_btn_state[deck] = true;
    int &index = d.tap_index[deck];
    if (index == -1) {
        std::lock_guard guard(d.api_info_lock[deck]);
        d.last_tap[deck] = now;
        index = 0;
    } else {
        // A clock step of 0 would make an endless tempo.
        d.tap_array[deck][index] = static_cast<u32>(std::max<s64>(1, now - d.last_tap[deck]));
        // A non-zero slot after the one just written means the ring has wrapped, so all eight
        // intervals count; otherwise only the index + 1 written so far count.
        const int count = d.tap_array[deck][(index + 1) % kRing] != 0 ? kRing : index + 1;
        float sum = 0;
        for (int i = 0; i < count; ++i) sum += static_cast<float>(d.tap_array[deck][i]);
        const float mean = sum / static_cast<float>(count);
        std::lock_guard guard(d.api_info_lock[deck]);
        if (mean > 0) d.tap_bpm[deck] = 60000.0f / mean;
        d.last_tap[deck] = now;
        index = (index + 1) % kRing;
    }
    // Both timers restart from this press: mNoTap ends the tap kTapEndMs after the last press, and
    // mTapReset fires if the button is still held that long (the upstroke cancels it).
    cancel(d.notap_reset[deck]);
    cancel(d.tap_reset[deck]);
    selfPut(mNoTap, deck, &d.notap_reset[deck]);
    selfPut(mTapReset, deck, &d.tap_reset[deck]);
}

// An upstroke with no downstroke seen is ignored; otherwise it cancels the pending hold reset.
void dek_tap_upstroke(DeckCode deck) {
    if (!d.tap_btn_state[deck]) return;
    cancel(d.tap_reset[deck]);
    d.tap_btn_state[deck] = false;
}

// The timer has fired, so its ticket is dropped. While the button is still held, the mTapReset
// scheduled by the same press decides instead.
void dek_no_tap(DeckCode deck) {
    d.notap_reset[deck] = 0;
    if (d.tap_btn_state[deck]) return;
    const int index = d.tap_index[deck];
    // A tap already ended by the held button leaves nothing to end.
    if (index == -1) return;
    // index is also the count of intervals until the ring wraps, so this marks at most two
    // intervals (three taps); four taps leave index 3 and are kept.
    const bool few = index <= 2 && d.tap_array[deck][index + 1] == 0;
    const u32 song = ply_get_track(deck);
    float bpm = 0;
    int type = 0;
    bool dropped = false;
    {
        std::lock_guard guard(d.api_info_lock[deck]);
        bpm = d.tap_bpm[deck];
        // A tap tempo outside 60 to 180, or one from too few taps, is thrown away rather than
        // stored.
        dropped = few || bpm < 60.0f || bpm > 180.0f;
        if (!dropped && song != 0) {
            const int held = d.bpm_type[deck];
            // A song that was analysed (BPM_An up to BPM_An_Edit) takes BPM_An_Tap; any other
            // takes BPM_NotAn_Tap. This relies on the enum's order.
            type = held >= BPM_An && held <= BPM_An_Edit ? BPM_An_Tap : BPM_NotAn_Tap;
            d.bpm_type[deck] = type;
        }
        clearTapLocked(deck);
    }
    if (dropped) {
        engineTempo(deck); // the engine's tempo is shown again
        return;
    }
    if (song == 0) return;
    // The tempo is stored for the song and sent with type word 0. A second deck holding the same
    // song takes the same tempo and type, so both decks agree.
    db_store_deck_tempo(song, bpm, static_cast<bpmType>(type));
    sendBpm(mBPMChange, deck, bpm, 0);
    if (sameSongOnOther(deck)) {
        const DeckCode o = other(deck);
        {
            std::lock_guard guard(d.api_info_lock[o]);
            d.tap_bpm[o] = bpm;
            d.bpm_type[o] = type;
        }
        sendBpm(mBPMChange, o, bpm, 0);
    }
}

// Runs when the tap button has been held kTapEndMs since its last press; a released button leaves
// the tap alone. The deck goes back to the engine's starting tempo.
void dek_tap_reset(DeckCode deck) {
    d.tap_reset[deck] = 0;
    if (!d.tap_btn_state[deck]) return;
    d.tap_btn_state[deck] = false;
    const u32 song = ply_get_track(deck);
    const int old = d.bpm_type[deck];
    if (song == 0 || old <= BPM_NotAn_Tag) {
        // Nothing to store: end the tap as its silence would.
        {
            std::lock_guard guard(d.api_info_lock[deck]);
            clearTapLocked(deck);
        }
        cancel(d.notap_reset[deck]);
        engineTempo(deck);
        return;
    }
    const float start = snd_get_start_bpm(deck);
    // An analysed song returns to BPM_An. Any other returns to BPM_NotAn_Tag when a start tempo
    // exists, else BPM_NotAn_NoTag.
    const int type = old >= BPM_An ? BPM_An : start != 0.0f ? BPM_NotAn_Tag : BPM_NotAn_NoTag;
    {
        std::lock_guard guard(d.api_info_lock[deck]);
        d.tap_bpm[deck] = start;
        d.bpm_type[deck] = type;
        clearTapLocked(deck);
    }
    db_store_deck_tempo(song, start == 0.0f ? 9999.0f : start, static_cast<bpmType>(type));
    // The reset is sent with type word 1, where a finished tap sends 0.
    sendBpm(mBPMChange, deck, start, 1);
    if (sameSongOnOther(deck)) {
        const DeckCode o = other(deck);
        {
            std::lock_guard guard(d.api_info_lock[o]);
            d.tap_bpm[o] = start;
            d.bpm_type[o] = type;
        }
        sendBpm(mBPMChange, o, start, 1);
    }
}

// Type 2 halves the held tempo, refused below 120 so the result stays at least 60. Type 4 doubles
// it, refused above 180 so it stays at most 360. Type 3 sets the given tempo if it is finite and
// in (0, 900]. Any other type stores nothing but still sends the refresh and the held tempo. A
// refused edit returns before anything is sent.
void dek_bpm_change(DeckCode deck, float bpm, int type) {
    const u32 song = ply_get_track(deck);
    if (song == 0) return;
    float held = 0;
    bool store = false;
    {
        std::lock_guard guard(d.api_info_lock[deck]);
        float &t = d.tap_bpm[deck];
        switch (type) {
        case 2:
            if (t < 120.0f) return;
            t /= 2;
            store = true;
            break;
        case 4:
            if (t > 180.0f) return;
            t *= 2;
            store = true;
            break;
        case 3:
            if (!std::isfinite(bpm) || bpm <= 0.0f || bpm > kMaxSetBpm) return;
            t = bpm;
            store = true;
            break;
        default: break;
        }
        if (store) d.bpm_type[deck] = BPM_An_Edit;
        held = t;
    }
    if (store) db_store_deck_tempo(song, held, BPM_An_Edit);
    msg m{};
    // Asks for the song's data to be refreshed, with the song in the body.
    msg_stuff_sysex(&m, mRefreshData, 0);
    m.sysex.body.song_data.track_id = song;
    dek_send(m);
    sendBpm(mBPMEdited, deck, held, type);
    if (sameSongOnOther(deck)) {
        const DeckCode o = other(deck);
        float theirs = 0;
        {
            std::lock_guard guard(d.api_info_lock[o]);
            theirs = d.tap_bpm[o];
        }
        // A second deck with the same song is told only when its held tempo differs from the new
        // one.
        if (theirs != held) sendBpm(mBPMChange, o, bpm, type);
    }
}

// When the engine's record is still of the previous song, the tempo is marked pending and retried
// by dek_take_pending_tempo on each tick.
void dek_refresh_wave(DeckCode deck) {
    if (deck > DECK_B) return;
    d.tempo_pending[deck] = !engineTempo(deck);
}

void dek_take_pending_tempo() {
    for (DeckCode deck : {DECK_A, DECK_B})
        if (d.tempo_pending[deck]) d.tempo_pending[deck] = !engineTempo(deck);
}

// Drives the deck's loop state machine. The shift used here is back without enter for deck A, and
// enter without back for deck B. hasLoop holds for any defined loop, engaged or not, so a pending
// manual start or an empty deck cannot divide or multiply.
void loop_keys(loopbtn button, DeckCode deck) {
    int &s = d.loop_state_flag[deck];
    const bool shift = deck == DECK_A ? d.back_flag && !d.enter_flag : d.enter_flag && !d.back_flag;
    const bool hasLoop = s == MANUAL_OFF || s == MANUAL_ON || s == AUTO_OFF || s == AUTO_ON;
    switch (button) {
    case AUTOBTN:
        // The auto button disengages an engaged auto loop. In any other state it clears a pending
        // or engaged manual loop and creates a new auto loop of the set length.
        if (s == AUTO_ON) {
            s = AUTO_OFF;
            engage(deck, false);
            break;
        }
        if (s == MANUAL_END_PENDING || s == MANUAL_ON) loopNote(deck, kLoopClearCmd, 0);
        s = AUTO_ON;
        autoLength(deck);
        loopNote(deck, kAutoLoopCreateCmd, d.loop_length[deck]);
        break;
    case IN_DIVIDE:
        if (shift) {
            // An engaged auto loop keeps playing: the engine refuses a loop start inside it, so
            // a pending manual loop here would only be the panel's.
            if (s == AUTO_ON) return;
            if (s == MANUAL_END_PENDING || s == MANUAL_ON) loopNote(deck, kLoopClearCmd, 0);
            s = MANUAL_END_PENDING;
            loopNote(deck, kManualLoopSetInCmd, 0);
        } else if (hasLoop) {
            // Halving stops below 13: from 400 it goes 200, 100, 50, 25, 12 and then stays.
            if (d.current_loop_length[deck] < 13) return;
            d.current_loop_length[deck] /= 2;
            loopNote(deck, kLoopDivideCmd, 2);
        }
        break;
    case OUT_MULTIPLY:
        if (shift) {
            if (s == MANUAL_END_PENDING) {
                s = MANUAL_ON;
                loopNote(deck, kManualLoopSetOutCmd, 0);
            } else if (s == MANUAL_ON) {
                s = MANUAL_OFF;
                engage(deck, false);
            }
        } else if (hasLoop) {
            // Doubling is refused above 12799, so the u16 length never exceeds 25598.
            if (d.current_loop_length[deck] > 12799) return;
            d.current_loop_length[deck] = static_cast<u16>(d.current_loop_length[deck] * 2);
            loopNote(deck, kLoopMultiplyCmd, 2);
        }
        break;
    case RELOOP:
        // Reloop re-engages a disengaged loop and marks it on. On an already engaged loop it only
        // sends the engage again.
        if (s == AUTO_OFF || s == MANUAL_OFF) {
            engage(deck, true);
            s = s == AUTO_OFF ? AUTO_ON : MANUAL_ON;
        } else if (s == AUTO_ON || s == MANUAL_ON) {
            engage(deck, true);
        }
        break;
    case TIME_SKEW:
        if (s == AUTO_ON || s == MANUAL_ON) {
            s = s == AUTO_ON ? AUTO_OFF : MANUAL_OFF;
            engage(deck, false);
        }
        break;
    }
    // Reached by every button that did not return early, so the LEDs show the new state.
    update_coldfire_loop_leds(deck);
}

void dek_loop_confirm(const msg &m) {
    // The deck is the low byte of the sysex id.
    const DeckCode deck = static_cast<DeckCode>(m.sysex.id & 0xFF);
    const auto &loop = m.sysex.body.loop;
    const u32 confirmed[3] = {loop.loop_type, loop.loop_start, loop.loop_end};
    // The loop put back at the load is none of the DJ's changes, even cut to a shorter song.
    if (loop.loop_flag != LOOP_LOADED &&
        !std::equal(std::begin(confirmed), std::end(confirmed), d.loop_pos[deck])) {
        d.loop_changed[deck] = true;
        // Only the deck with the latest change keeps the flag, so dek_store_loop stores the song's
        // loop from that deck alone.
        if (sameSongOnOther(deck)) d.loop_changed[other(deck)] = false;
    }
    std::copy(std::begin(confirmed), std::end(confirmed), d.loop_pos[deck]);
    d.current_loop_length[deck] = loop.loop_length;
    int &s = d.loop_state_flag[deck];
    // The state takes the confirmed loop's kind only while nothing is engaged or pending: type 0
    // becomes AUTO_OFF, type 1 MANUAL_OFF, and any other type leaves it unchanged.
    if (s == LOOP_EMPTY || s == MANUAL_OFF || s == AUTO_OFF) {
        if (loop.loop_type == 0) s = AUTO_OFF;
        else if (loop.loop_type == 1) s = MANUAL_OFF;
    }
    update_coldfire_loop_leds(deck);
}

void dek_loop_error(DeckCode deck) {
    int &s = d.loop_state_flag[deck];
    // Resynchronises the state from the engine's loop state. A disengaged loop becomes AUTO_OFF
    // and an engaged one AUTO_ON, whatever its kind; a mismatch is printed only when verbose.
    switch (snd_get_loop_state(deck)) {
    case LOOP_OFF: s = LOOP_EMPTY; break;
    case LOOP_GOT_START_NEED_END: s = MANUAL_END_PENDING; break;
    case LOOP_DISENGAGED:
        if (verbose && !(s == MANUAL_OFF || s == MANUAL_ON || s == AUTO_OFF || s == AUTO_ON))
            std::printf("mLoopError state mismatch\n");
        s = AUTO_OFF;
        break;
    case LOOP_ENGAGED:
        if (verbose && !(s == MANUAL_ON || s == AUTO_ON)) std::printf("mLoopError state mismatch\n");
        s = AUTO_ON;
        break;
    }
    update_coldfire_loop_leds(deck);
}

void dek_auto_loop_setting(u32 value) {
    // Settings 0 to 5 become loop_length 66 to 71 (auto lengths 400 to 12800) on both decks;
    // larger values are ignored.
    if (value > 5) return;
    d.loop_length[0] = d.loop_length[1] = static_cast<u8>(value + 66);
}

void trig_keys(pb_triggers trigger, DeckCode deck) {
    // With shift, the trigger is cleared and the shift is used up. Otherwise an unset trigger (0)
    // is created and marked 1 until confirmed, a set one (2) is jumped to with mCueBtnDwn, and
    // presses during 1 do nothing.
    if (ply_get_dekstate(deck) == 1) return;
    if (verbose) std::printf("trig_keys trigger = %i deck = %i\n", trigger, deck);
    u8 &flag = d.trigger_state_flag[deck][trigger];
    msg m{};
    if (d.shift) {
        msg_stuff_trigger(&m, mClearTriggerCmd, deck, static_cast<u8>(trigger), 0, 1);
        dek_send(m);
        flag = 0;
        d.shift = false;
        return;
    }
    if (flag == 0) {
        flag = 1;
        msg_stuff_trigger(&m, mCreateTriggerCmd, deck, static_cast<u8>(trigger), 0, 1);
        dek_send(m);
    } else if (flag == 2) {
        msg_stuff_trigger(&m, mCueBtnDwn, deck, static_cast<u8>(trigger), 0, 0);
        dek_send(m);
    }
}

void dek_trigger_confirm(const msg &m, bool error) {
    const DeckCode deck = static_cast<DeckCode>(m.sysex.id & 0xFF);
    const auto &t = m.sysex.body.trigger;
    if (t.tnum >= 4) return;
    // An error, or a position of kNoLoop, frees the trigger (0); any other confirmation marks it
    // set (2). Trigger numbers of 4 or more are ignored.
    d.trigger_state_flag[deck][t.tnum] = error || t.pos == kNoLoop ? 0 : 2;
}

void dek_load_confirm(DeckCode deck) {
    d.tempo_pending[deck] = !engineTempo(deck);
    d.gain_new[deck] = false;
    // Every loop the DJ makes is stored, so the stored one is the song's latest, unless the other
    // deck holding the song made a later one (its store on its way, or refused); its copy of a
    // loop it did not change may be older than the stored one.
    if (sameSongOnOther(deck) && d.loop_changed[other(deck)]) {
        const DeckCode o = other(deck);
        std::copy(std::begin(d.loop_pos[o]), std::end(d.loop_pos[o]), d.loop_pos[deck]);
        std::copy(std::begin(d.loop_pos_orig[o]), std::end(d.loop_pos_orig[o]), d.loop_pos_orig[deck]);
        d.loop_length[deck] = d.loop_length[o];
        d.current_loop_length[deck] = d.current_loop_length[o];
    } else {
        // loop_pos starts as none, so a failed read or an unusable stored loop restores nothing.
        // Only the type, start and end cursors are used.
        u32 cursors[8];
        std::fill(std::begin(d.loop_pos[deck]), std::end(d.loop_pos[deck]), kNoLoop);
        if (db_get_user_cursors(cursors, ply_get_track(deck)) == DBRC_OK &&
            usableLoop(cursors[DB_CURSOR_LOOP_START], cursors[DB_CURSOR_LOOP_END])) {
            d.loop_pos[deck][0] = cursors[DB_CURSOR_LOOP_TYPE];
            d.loop_pos[deck][1] = cursors[DB_CURSOR_LOOP_START];
            d.loop_pos[deck][2] = cursors[DB_CURSOR_LOOP_END];
        }
        // loop_pos_orig keeps the loop as it was loaded.
        std::copy(std::begin(d.loop_pos[deck]), std::end(d.loop_pos[deck]), d.loop_pos_orig[deck]);
    }
    // The loop just put back is not a change of this deck, so it is not stored again.
    d.loop_changed[deck] = false;
    if (d.loop_pos[deck][1] != kNoLoop) {
        msg m{};
        msg_stuff_loop(&m, mLoadLoopCmd, deck, d.loop_pos[deck][1], d.loop_pos[deck][2],
                       static_cast<u8>(d.loop_pos[deck][0]), 0, 0);
        dek_send(m);
    }
    // In mode 0, when the virtual pitch and the pitch percent are 3 or more apart, the slider's
    // value is forced onto the deck.
    if (ply_get_mode() == 0 && std::abs(d.pitch_virtual[deck] - d.pitch_percent[deck]) >= 3)
        cf_pitch(deck, d.pitch_slider[deck], true);
}

void dek_store_loop(DeckCode deck, u32 song, bool at_shutdown) {
    // The flag is cleared before the store, so each change is stored once; a refused store is not
    // retried by a later unload.
    if (!d.loop_changed[deck]) return;
    d.loop_changed[deck] = false;
    const DbCursorChange loop[3] = {{DB_CURSOR_LOOP_TYPE, d.loop_pos[deck][0]},
                                    {DB_CURSOR_LOOP_START, d.loop_pos[deck][1]},
                                    {DB_CURSOR_LOOP_END, d.loop_pos[deck][2]}};
    db_store_deck_cursors(song, loop, 3, nullptr, !at_shutdown);
}

void dek_unload_confirm(DeckCode deck, u32 song) {
    // The store has to come before the loop copies are set to kNoLoop below, or the song's stored
    // loop would become none.
    dek_store_loop(deck, song, false);
    d.vinyl_reset[deck] = 0;
    d.tempo_pending[deck] = false;
    std::fill(std::begin(d.trigger_state_flag[deck]), std::begin(d.trigger_state_flag[deck]) + 3, u8{0});
    d.loop_state_flag[deck] = LOOP_EMPTY;
    d.seek_flag[deck] = d.vinyl_flag[deck] = false;
    {
        std::lock_guard guard(d.api_info_lock[deck]);
        clearTapLocked(deck);
    }
    for (u32 *loop : {d.loop_pos[deck], d.loop_pos_pending[deck], d.loop_pos_orig[deck]}) std::fill(loop, loop + 3, kNoLoop);
    // The pitch LED is turned off both in the held LED state and on the panel.
    led.pitch[deck] = false;
    d.gain_new[deck] = false;
    msg m{};
    msg_stuff_status(&m, mLEDChange, deck, LED_PITCH, LED_OFF);
    dek_send(m);
    update_coldfire_loop_leds(deck);
}
