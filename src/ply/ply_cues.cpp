// Cue points, hot cues and gain of the main decks: the restore at load, the cue and hot-cue
// buttons, the engine's trigger confirmations and the saves at unload and shutdown.
#include "db/drives/db_cursors.h"
#include "db/records/db_records.h"
#include "db/thread/db_deck_store.h"
#include "ply/ply.h"
#include "ply/ply_data.h"
#include "ply/ply_hooks.h"
#include "ply/ply_send.h"
#include "snd/msgs/snd_query.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr u32 kGainZeroDb = 200;
constexpr u32 kGainMin = 140;
constexpr u32 kGainMax = 230;
constexpr u8 kHotCues = 3;
constexpr u8 kSongStartTrigger = 4; // PB_TRIGGER_SYNC, used here for the song start

void sendGain(unsigned deck, u32 gain) {
    msg m{};
    // The engine takes the gain in tenths of a decibel.
    msg_stuff_speed_data(&m, mGainAbsReq, static_cast<u16>(deck), (static_cast<int>(gain) - 200) * 2, false, false);
    ply_send(m);
}

// A stored gain outside the deck's range would drive the input stage anywhere; it reads as 0 dB.
u32 usableGain(u32 gain) {
    return gain < kGainMin || gain > kGainMax ? kGainZeroDb : gain;
}

void cuePlay(unsigned deck) {
    ply.deck_state_flag[deck] = 1;
    ply_set_state(deck, LdPlayCue);
    ply.cueBtnState[deck] = PLY_CUE_TRIGGER;
    ply_send_track(mPlayCmd, deck, ply_song(deck), ply.rbox_id[deck]);
}

void stopAtCue(unsigned deck) {
    ply_set_state(deck, LdPaused);
    ply_send_trigger(mJumpTriggerReq, deck, PLY_CUE_TRIGGER, AFTER_JUMP_STOP, 0);
}

// The cue button on a deck that stands still.
void cueWhileStopped(unsigned deck) {
    s32 position = 0;
    s32 length = 0;
    if (snd_get_song_position(static_cast<DeckCode>(deck), &position, &length) != 0) return;
    const u32 cue = ply.trig_pos[deck][PLY_CUE_TRIGGER];
    const bool atCue = static_cast<u32>(position) == cue;
    const bool atEnd = position == length;
    if (ply_state(deck) == LdEnd) {
        if (atEnd) {
            stopAtCue(deck);
        } else if (atCue) {
            cuePlay(deck);
        } else {
            ply_set_state(deck, LdPaused);
            ply_send_trigger(mCreateTriggerCmd, deck, PLY_CUE_TRIGGER, AFTER_JUMP_STOP, 0);
        }
        return;
    }
    if (atCue) {
        cuePlay(deck);
    } else if (atEnd) {
        stopAtCue(deck);
    } else {
        // The cue point moves here and the deck plays while the button is held.
        ply_send_trigger(mCreateTriggerCmd, deck, PLY_CUE_TRIGGER, AFTER_JUMP_NO_ACTION, 0);
        cuePlay(deck);
    }
}

// The other main deck when it holds the same song, its restore done; else -1.
int sharingDeck(unsigned deck) {
    const unsigned other = 1 - deck;
    const u32 song = ply.restored_song[deck];
    return song != 0 && ply_song(other) == song && ply.restored_song[other] == song ? static_cast<int>(other) : -1;
}

// Whether the deck's gain is the song's latest change of it, not stored yet. The other deck's
// stamp counts only above its floor: below, it is of a song it held before.
bool gainToStore(unsigned deck, u32 stamp) {
    if (stamp <= ply.gain_floor[deck]) return false;
    const int other = sharingDeck(deck);
    if (other < 0) return true;
    const u32 theirs = ply.gain_stamp[other].load(std::memory_order_acquire);
    return theirs <= ply.gain_floor[other] || theirs < stamp;
}

// Stores what the deck holds the song's latest change of, and nothing else: with one song on
// both decks, each keeps an old copy of what the other changed, and storing it would undo that.
// A store refused at the shutdown is not told on screen (the interface may be gone).
void storeChanges(unsigned deck, u32 song, bool at_shutdown) {
    const auto &pos = ply.trig_pos[deck];
    DbCursorChange changes[4];
    int count = 0;
    for (u8 t = 0; t < 4; ++t) {
        if (!ply.trig_changed[deck][t]) continue;
        u32 value = pos[t];
        // A song without a cue point plays from a cue at 0; while it stays there, the song keeps
        // its unset cue rather than gaining one at 0.
        if (t == PLY_CUE_TRIGGER && ply.cue_unset[deck] && value == 0) value = PLY_POS_UNSET;
        changes[count++] = {t == PLY_CUE_TRIGGER ? static_cast<u32>(DB_CURSOR_CUE) : DB_CURSOR_T1 + t, value};
        ply.trig_changed[deck][t] = false;
    }
    const u32 stamp = ply.gain_stamp[deck].load(std::memory_order_acquire);
    const u32 gain = ply.gain_new[deck].load(std::memory_order_relaxed);
    const bool withGain = gainToStore(deck, stamp);
    if (withGain) {
        ply.gain_floor[deck] = stamp;
        // The other deck's older change of the same song's gain is not to be stored over it.
        if (const int other = sharingDeck(deck); other >= 0)
            ply.gain_floor[other] = std::max(ply.gain_floor[other], stamp);
    }
    if (count > 0 || withGain) db_store_deck_cursors(song, changes, count, withGain ? &gain : nullptr, !at_shutdown);
}

} // namespace

void ply_cues_button_down(const msg &m) {
    const unsigned deck = m.sysex.id;
    const u8 t = m.sysex.body.data[0];
    if (!ply_is_main_deck(deck) || t > PLY_CUE_TRIGGER) return;
    const bool hotCueSet = t < kHotCues && ply.trig_pos[deck][t] != PLY_POS_UNSET;
    switch (ply_state(deck)) {
    case LdPlaying:
    case LdPlayCue:
        if (t == PLY_CUE_TRIGGER) {
            ply.deck_state_flag[deck] = 1;
            stopAtCue(deck);
        } else if (hotCueSet) {
            ply_send_trigger(mJumpTriggerReq, deck, t, AFTER_JUMP_PLAY, 0);
        }
        break;
    case LdBegin:
    case LdPaused:
    case LdEnd:
        if (t == PLY_CUE_TRIGGER) {
            cueWhileStopped(deck);
        } else if (hotCueSet) {
            ply_set_state(deck, LdPlaying);
            ply.deck_state_flag[deck] = 1;
            ply_send_trigger(mJumpTriggerReq, deck, t, AFTER_JUMP_PLAY, 0);
        }
        break;
    default: // Empty, or a load in flight that will play
        break;
    }
}

void ply_cues_button_up(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_main_deck(deck)) return;
    const u8 t = m.sysex.body.data[0];
    if (ply_state(deck) == LdPlayCue && t == ply.cueBtnState[deck]) {
        ply.deck_state_flag[deck] = 1;
        ply.cueBtnState[deck] = PLY_CUE_NONE;
        ply_set_state(deck, LdPaused);
        ply_send_trigger(mJumpTriggerReq, deck, t, AFTER_JUMP_STOP, 0);
        return;
    }
    ply.cueBtnState[deck] = PLY_CUE_NONE;
}

void ply_cues_trigger_confirm(const msg &m) {
    const unsigned deck = m.sysex.id;
    const u8 tnum = m.sysex.body.trigger.tnum;
    if (!ply_is_main_deck(deck) || tnum > PLY_CUE_TRIGGER) return;
    const u32 pos = m.sysex.body.trigger.pos;
    // A change of the song this deck's restore ran for (a late confirmation for a song gone is
    // not one). A value put back at the load is none, even when the engine cut it to a song
    // shorter than the stored position: the song keeps it as stored.
    if (m.sysex.body.trigger.loaded == 0 && ply.restored_song[deck] != 0 &&
        ply.restored_song[deck] == ply_song(deck)) {
        ply.trig_changed[deck][tnum] = true;
        if (const int other = sharingDeck(deck); other >= 0) ply.trig_changed[other][tnum] = false;
    }
    ply.trig_pos[deck][tnum] = pos;
}

void ply_cues_restore(unsigned deck, u32 song) {
    if (!ply_is_main_deck(deck)) return;
    const unsigned other = 1 - deck;
    // The other deck's values count only once its own restore ran for this song.
    const bool shared = song != 0 && ply_song(other) == song && ply.restored_song[other] == song;
    std::array<u32, 8> stored{};
    stored.fill(PLY_POS_UNSET);
    u32 gain = kGainZeroDb;
    const bool read = db_get_all_cursors(stored.data(), &gain, song) == DBRC_OK;
    // Every change the DJ makes is stored, so the stored values are the song's latest; only the
    // other deck's own change can be later (its store still on its way, or refused). Its copy
    // of anything else may be older: this deck's own last change of it, say.
    auto theirs = [&](u8 t) { return shared && (!read || ply.trig_changed[other][t]); };
    auto &pos = ply.trig_pos[deck];
    auto &orig = ply.trig_pos_orig[deck];
    for (u8 t = 0; t < kHotCues; ++t) {
        pos[t] = theirs(t) ? ply.trig_pos[other][t] : read ? stored[DB_CURSOR_T1 + t] : PLY_POS_UNSET;
        orig[t] = pos[t];
    }
    const u32 gainStamp = ply.gain_stamp[other].load(std::memory_order_acquire);
    if (shared && (!read || gainStamp > ply.gain_floor[other])) {
        gain = ply.gain_new[other].load(std::memory_order_relaxed);
    } else {
        gain = read ? usableGain(gain) : kGainZeroDb;
    }
    ply.gain_orig[deck] = gain;
    ply.gain_new[deck].store(gain, std::memory_order_relaxed);
    sendGain(deck, gain);
    for (u8 t = 0; t < kHotCues; ++t)
        if (pos[t] != PLY_POS_UNSET) ply_send_trigger(mLoadTriggerCmd, deck, t, AFTER_JUMP_PLAY, pos[t]);

    u32 cue = 0;
    if (theirs(PLY_CUE_TRIGGER)) {
        cue = ply.trig_pos[other][PLY_CUE_TRIGGER];
        ply.cue_unset[deck] = ply.cue_unset[other];
    } else if (read && stored[DB_CURSOR_CUE] != PLY_POS_UNSET) {
        cue = stored[DB_CURSOR_CUE];
        ply.cue_unset[deck] = false;
    } else {
        ply.cue_unset[deck] = true;
        if (verbose) std::printf("Can't retrieve stored CUE point \n");
    }
    // The current cue starts as the restored one, so a cue the engine refuses is not taken for
    // a change (and erased) at unload; the engine's confirmation overwrites it.
    orig[PLY_CUE_TRIGGER] = pos[PLY_CUE_TRIGGER] = cue;
    ply_send_trigger(mLoadTriggerCmd, deck, PLY_CUE_TRIGGER, AFTER_JUMP_PLAY, cue);

    if (ply.autocue == SET_AUTO_CUE_ON || ply.autodj[deck]) {
        u32 start = 0;
        if (db_get_cursor(&start, DB_CURSOR_SONG_START, song) != DBRC_OK || start == PLY_POS_UNSET) start = 0;
        ply_send_trigger(mLoadTriggerCmd, deck, kSongStartTrigger, AFTER_JUMP_NO_ACTION, start);
        ply_send_trigger(mJumpTriggerReq, deck, kSongStartTrigger, AFTER_JUMP_NO_ACTION, 0);
    } else if (ply.autocue == SET_AUTO_CUE_USER) {
        ply_send_trigger(mJumpTriggerReq, deck, PLY_CUE_TRIGGER, AFTER_JUMP_NO_ACTION, 0);
    }
    for (u8 t = 0; t < 4; ++t) ply.trig_changed[deck][t] = false;
    // Gain changes made before this restore belong to the deck's last song.
    ply.gain_floor[deck] = ply.gain_stamp[deck].load(std::memory_order_acquire);
    ply.restored_song[deck] = song;
}

void ply_cues_save(unsigned deck, u32 song) {
    if (!ply_is_main_deck(deck)) return;
    // Values that were never restored for this song are not its values.
    if (song != 0 && ply.restored_song[deck] == song) storeChanges(deck, song, false);
    for (int t = 0; t < 4; ++t) {
        ply.trig_pos[deck][t] = ply.trig_pos_orig[deck][t] = PLY_POS_UNSET;
        ply.trig_changed[deck][t] = false;
    }
    ply.gain_orig[deck] = 0;
    ply.gain_new[deck].store(0, std::memory_order_relaxed);
    ply.restored_song[deck] = 0;
}

void ply_cues_save_at_shutdown() {
    for (unsigned deck = 0; deck < PLY_MAIN_DECKS; ++deck) {
        const u32 song = ply_song(deck);
        // A deck whose load is still in flight holds the values cleared at the last unload.
        if (ply_state(deck) == Empty || song == 0 || ply.restored_song[deck] != song) continue;
        storeChanges(deck, song, true);
    }
}
