// Automatic mixing from the play queue on decks A and B: the next entry, the mix type, the
// start of the incoming deck near or at the end of the outgoing song, the crossfader, and the
// refills and continuations that keep both decks fed.
#include "db/queue/db_rbox.h"
#include "db/records/db_settings.h"
#include "ply/ply.h"
#include "ply/ply_data.h"
#include "ply/ply_hooks.h"
#include "ply/ply_send.h"
#include "ply/ply_steps.h"
#include "snd/msgs/snd_query.h"
#include "sys/dispatch/dispatch_timed.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr u32 kDelayMs = 2000;
constexpr u8 kXfadeChannel = 7;
constexpr int kLedValueNearEnd = 2;
constexpr int kLedValueAtEnd = 1;

struct Entry {
    u32 entry = 0;
    u32 song = 0;
};

bool automatic() {
    return ply_get_mode() == 1;
}

unsigned otherDeck(unsigned deck) {
    return 1 - deck;
}

bool loadInFlight(unsigned deck) {
    return (deck == 0 ? ply.loadApending : ply.loadBpending).load(std::memory_order_relaxed);
}

bool failedBefore(u32 entry) {
    return std::find(ply.auto_failed.begin(), ply.auto_failed.end(), entry) != ply.auto_failed.end();
}

// Returns: whether the entry waits in the queue: not yet loaded, and on neither main deck.
bool waiting(u32 entry) {
    return db_get_entry_playstate(entry) == DB_PS_NOT_LOADED && db_is_rbox_id_in_deck(entry) == 2;
}

// The next play-queue entry for a deck. The library does not count an entry whose load is in
// flight as loaded, so when it offers the other deck's, the second one is taken. An automatic
// load passes over the entries that failed to load in this run of automatic mode: the library
// offers such an entry again (it stays unloaded), and an entry after it that still waits in the
// queue is taken instead. Each question moves the library's position one entry on, so while
// only failed entries are offered it is asked again, until the entry it offers first comes
// round a second time.
Entry nextEntry(unsigned deck, bool autoLoad) {
    constexpr int kMaxQuestions = 1024;
    const unsigned other = otherDeck(deck);
    const u32 otherInFlight = loadInFlight(other) ? ply.pending_load_rbox_id[other] : 0;
    std::vector<u32> offeredFirst;
    bool passedFailed = false;
    for (int question = 0; question < kMaxQuestions; ++question) {
        u32 entries[2] = {0, 0};
        u32 songs[2] = {0, 0};
        db_get_next_two_unloaded_entries(entries, songs);
        if (entries[0] == 0) return {};
        if (std::find(offeredFirst.begin(), offeredFirst.end(), entries[0]) != offeredFirst.end()) return {};
        offeredFirst.push_back(entries[0]);
        for (int k = 0; k < 2; ++k) {
            if (entries[k] == 0 || songs[k] == 0) return {};
            if (entries[k] == otherInFlight) continue;
            if (autoLoad && failedBefore(entries[k])) {
                passedFailed = true;
                continue;
            }
            // Past a failed entry the library's offers are positions, not entries that wait.
            if (passedFailed && !waiting(entries[k])) continue;
            return {entries[k], songs[k]};
        }
        if (!passedFailed) return {};
    }
    return {};
}

// The crossfader all the way to the deck: 0 is deck A, 255 deck B.
void xfadeTo(unsigned deck) {
    const u8 value = deck == 0 ? 0 : 255;
    msg m{};
    msg_stuff_cc(&m, ccXfadeReq, kXfadeChannel, value);
    ply_send(m);
    ply.xfadepos.store(value, std::memory_order_relaxed);
}

void putOwn(u16 name, unsigned deck) {
    msg m{};
    msg_stuff_sysex(&m, name, static_cast<u16>(deck));
    q_timedput(ply_queue(), &m, Q_PRIORITY, kDelayMs);
}

// The incoming deck starts. One whose load is still in flight plays once it is confirmed, as
// with the play button: the engine must not get a play before the load.
void startIncoming(unsigned deck) {
    if (ply_state(deck) == LdBegin && ply.deck_state_flag[deck] == 1) {
        ply_set_state(deck, Ld_Play);
        return;
    }
    ply.deck_state_flag[deck] = 1;
    ply_set_state(deck, LdPlaying);
    ply_send_track(mPlayCmd, deck, ply_song(deck), ply.rbox_id[deck]);
}

void syncNote(unsigned deck) {
    msg m{};
    msg_stuff_noteon(&m, kSync, static_cast<u8>(deck), 0);
    ply_send(m);
}

// The mix type for a start on the incoming deck, as the settings hold it now, kept in
// crossfadeType; a beat-synced mix that cannot sync drops.
void crossfade_type(unsigned incoming) {
    s32 type = static_cast<s32>(db_get_setting(SETTING_XFADE_TIME));
    if (type >= SET_5SEC_MIX && type <= SET_30SEC_MIX) {
        bool jump = true;
        const frac_t speed = snd_sync_check(static_cast<DeckCode>(incoming), true, &jump);
        if (speed == 0 || !jump) type = SET_DROP;
    }
    ply.crossfadeType = type;
}

bool loadNextOnto(unsigned deck, bool play) {
    const Entry e = nextEntry(deck, true);
    if (e.entry == 0) return false;
    load_track(deck, e.entry, e.song, false, false, play, true);
    return true;
}

void continueAfterError(unsigned deck) {
    const s32 other = ply_state(otherDeck(deck));
    loadNextOnto(deck, !(other == LdPlaying || other == LdPlayCue));
}

void startWaitingOther(unsigned deck) {
    const unsigned other = otherDeck(deck);
    if (ply_state(other) == LdBegin) startIncoming(other);
}

} // namespace

void ply_automix_load_next(unsigned deck) {
    const Entry e = nextEntry(deck, false);
    if (e.entry == 0) return;
    load_track(deck, e.entry, e.song, true, true, false, false);
}

void ply_automix_near_end(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_main_deck(deck) || !automatic()) return;
    const unsigned other = otherDeck(deck);
    const u32 index = m.sysex.body.endofsong.index;
    crossfade_type(other);
    const s32 otherState = ply_state(other);
    if (otherState == LdPaused || otherState == Empty) {
        loadNextOnto(other, false);
        return;
    }
    if (ply_song(other) == 0 || otherState != LdBegin) return;
    const s32 type = ply.crossfadeType;
    const bool synced = type >= SET_5SEC_MIX && type <= SET_30SEC_MIX && index <= static_cast<u32>(type) + 2;
    const bool plain = type >= SET_5SEC_MIX_NP && type <= SET_30SEC_MIX_NP && index <= static_cast<u32>(type) - 4;
    if (synced || plain) {
        ply_send_plain(mAutoXfadeContinuousCmd, deck);
        ply_send_led(other, LED_POLL_XFADE, kLedValueNearEnd);
        startIncoming(other);
        if (synced) syncNote(other);
    } else if (index == 1 && type == SET_DROP) {
        // The incoming deck starts at the end of the song.
        ply_send_plain(mAutoXfadeDropCmd, deck);
        ply_send_led(other, LED_POLL_XFADE, kLedValueAtEnd);
    }
}

void ply_automix_end_of_song(unsigned deck) {
    if (!ply_is_main_deck(deck)) return;
    const unsigned other = otherDeck(deck);
    const s32 otherState = ply_state(other);
    const bool gap = ply.crossfadeType == SET_2_SECOND_GAP;
    if (ply_song(other) != 0 && otherState == LdBegin) {
        xfadeTo(other);
        ply_send_led(other, LED_POLL_XFADE, kLedValueAtEnd);
        if (gap) putOwn(mDeckPlay, other);
        else startIncoming(other);
    } else if (otherState == LdEnd || otherState == Empty || otherState == LdPaused) {
        const Entry e = nextEntry(other, true);
        if (e.entry != 0) {
            xfadeTo(other);
            ply_send_led(other, LED_POLL_XFADE, kLedValueAtEnd);
            load_track(other, e.entry, e.song, false, false, !gap, true);
            if (gap) putOwn(mDeckPlay, other);
        }
    }
    putOwn(mDeckUnloadTime, deck);
}

void ply_automix_mode_change(int mode) {
    const int old = ply_get_mode();
    if (old == 1 && mode == 0) {
        bool playing = false;
        for (unsigned d = 0; d < PLY_MAIN_DECKS; ++d) {
            const s32 state = ply_state(d);
            playing = playing || state == LdPlaying || state == LdPlayCue || state == Ld_Play;
        }
        if (!playing) ply_send_plain(mXfadeSyncReq, 0);
    }
    // A new run of automatic mode tries every entry again.
    if (mode != old) ply.auto_failed.clear();
    ply.playMode.store(mode, std::memory_order_relaxed);
}

void ply_automix_deck_play(unsigned deck) {
    if (!ply_is_main_deck(deck) || !automatic()) return;
    msg m{};
    msg_stuff_sysex(&m, mPlyBtnDwn, static_cast<u16>(deck));
    ply_play_button(m);
}

void ply_automix_refill(unsigned deck) {
    if (!ply_is_main_deck(deck)) return;
    const s32 state = ply_state(deck);
    if (automatic() && (state == Empty || state == LdPaused || state == LdEnd)) {
        loadNextOnto(deck, false);
    } else if (verbose) {
        std::printf("warning: deck %i unloaded while busy\n", static_cast<int>(deck));
    }
}

void ply_automix_play_empty(unsigned deck) {
    if (!ply_is_main_deck(deck)) return;
    const Entry e = nextEntry(deck, true);
    if (e.entry != 0) {
        xfadeTo(deck);
        load_track(deck, e.entry, e.song, false, false, true, true);
    }
    const unsigned other = otherDeck(deck);
    if (ply_state(other) == Empty) putOwn(mDeckUnloadTime, other);
}

void ply_automix_after_load_error(unsigned deck, u32 entry) {
    if (!ply_is_main_deck(deck)) return;
    if (entry != 0 && !failedBefore(entry)) ply.auto_failed.push_back(entry);
    continueAfterError(deck);
}

void ply_automix_after_play_error(unsigned deck) {
    if (!ply_is_main_deck(deck)) return;
    startWaitingOther(deck);
    continueAfterError(deck);
}

void ply_automix_after_delete(unsigned deck) {
    if (!ply_is_main_deck(deck)) return;
    startWaitingOther(deck);
    loadNextOnto(deck, false);
}
