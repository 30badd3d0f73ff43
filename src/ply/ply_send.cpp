/*
 * Turns the player's outgoing events into messages: each helper zero-initialises a msg, fills it
 * with one msg_stuff_* call for its kind, narrowing the deck to that field's width, and passes it
 * to ply_send, which puts it with a null queue argument.
 */
#include "ply/ply_send.h"

#include "ply/ply_data.h"
#include "sys/dispatch/dispatch.h"

void ply_send(const msg &m) {
    q_put(nullptr, &m, Q_PRIORITY, Q_WAIT_FOREVER);
}

void ply_send_plain(u16 name, unsigned deck) {
    msg m{};
    msg_stuff_sysex(&m, name, static_cast<u16>(deck));
    ply_send(m);
}

void ply_send_track(u16 name, unsigned deck, u32 song, u32 entry) {
    msg m{};
    msg_stuff_track(&m, name, static_cast<u16>(deck), song, entry);
    ply_send(m);
}

void ply_send_play_led(unsigned deck, int playing) {
    ply_send_led(deck, BTN_PLAY, playing);
}

void ply_send_led(unsigned deck, int key, int value) {
    msg m{};
    msg_stuff_status(&m, mLEDChange, static_cast<u16>(deck), key, value);
    ply_send(m);
}

void ply_send_trigger(u16 name, unsigned deck, u8 tnum, u8 action, u32 pos) {
    msg m{};
    msg_stuff_trigger(&m, name, static_cast<u16>(deck), tnum, pos, action);
    ply_send(m);
}

void ply_send_popup(u16 popup, unsigned deck, u32 entry) {
    msg m{};
    // The deck is narrowed to u8 and the entry to u16, so only the entry's low 16 bits reach the
    // body.
    msg_stuff_popup(&m, mDisplayPopupCmd, popup, 0, 0, nullptr, static_cast<u8>(deck), static_cast<u16>(entry));
    ply_send(m);
}

u32 ply_deck_entry(unsigned deck) {
    return ply_is_main_deck(deck) ? ply.rbox_id[deck] : 0;
}

void ply_send_unload(unsigned deck) {
    ply_send_track(mUnloadCmd, deck, ply_song(deck), ply_deck_entry(deck));
}
