// Storage-device removal: the decks reading from a drive are paused and unloaded before the
// library may unmount it, and the removal is confirmed once the engine has confirmed every
// one of those unloads.
#include "db/drives/db_ids.h"
#include "db/records/db_settings.h"
#include "lcd/lcd.h"
#include "ply/ply.h"
#include "ply/ply_data.h"
#include "ply/ply_hooks.h"
#include "ply/ply_send.h"

namespace {

constexpr u16 kAllDevices = 0xFFFF;

bool onDevice(unsigned deck, u16 dev) {
    const u32 song = ply_song(deck);
    return song != 0 && (dev == kAllDevices || db_get_device_id(song) == dev);
}

bool isPlaying(s32 state) {
    return state == LdPlaying || state == LdPlayCue || state == Ld_Play;
}

bool devicePlaying(u16 dev) {
    for (unsigned d = 0; d < PLY_DECKS; ++d)
        if (isPlaying(ply_state(d)) && onDevice(d, dev)) return true;
    return false;
}

void confirmRemoval(u16 dev) {
    msg m{};
    msg_stuff_db(&m, mConfirmDevRemovalPLY, dev, dev, nullptr);
    ply_send(m);
}

// Every deck holding a song of the device is marked with it; returns whether any was.
bool markDecks(u16 dev) {
    bool any = false;
    for (unsigned d = 0; d < PLY_DECKS; ++d) {
        if (ply_state(d) == Empty || !onDevice(d, dev)) continue;
        ply.saved_unload.unload_deck[d] = true;
        ply.unload_device[d] = dev;
        any = true;
    }
    return any;
}

void unloadDecks(u16 dev) {
    for (unsigned d = 0; d < PLY_DECKS; ++d) {
        const s32 state = ply_state(d);
        if (!(state == LdBegin || state == LdPaused || state == LdEnd) || !onDevice(d, dev)) continue;
        ply.deck_state_flag[d] = 1;
        ply_set_state(d, Empty);
        ply_send_unload(d);
        ply_set_song(d, 0);
    }
}

void forcedPath(u16 dev) {
    ply.saved_unload.device = dev;
    for (unsigned d = 0; d < PLY_DECKS; ++d) {
        if (!isPlaying(ply_state(d)) || !onDevice(d, dev)) continue;
        ply.deck_state_flag[d] = 1;
        ply_set_state(d, LdPaused);
        ply_send_plain(mPauseCmd, d);
    }
    markDecks(dev);
    unloadDecks(dev);
}

void gentlePath(u16 dev) {
    // Marks of another drive whose removal is still pending stay as they are.
    if (markDecks(dev)) {
        ply.saved_unload.device = dev;
        unloadDecks(dev);
    } else {
        confirmRemoval(dev);
    }
}

void dev_removal(u16 dev, bool requested) {
    if (!devicePlaying(dev)) {
        gentlePath(dev);
    } else if (requested && db_get_setting(SETTING_LOAD_WARNING) == SET_LOAD_CONFIRM_ON) {
        ply.saved_unload.device = dev;
        // The answer brings the device back, so a later eject cannot redirect it.
        lcd_send_popup_request(POPUP_ID_EJECT_WHILE_PLAYING, dev, nullptr);
    } else {
        forcedPath(dev);
    }
}

} // namespace

void ply_removal_request(const msg &m) {
    // Drive ids run to 1023: the whole id names the drive.
    dev_removal(m.sysex.id, true);
}

void ply_removal_notification(const msg &m) {
    dev_removal(static_cast<u16>(m.sysex.body.db.value & 0xFFFF), false);
}

void ply_removal_forced(u32 dev) {
    dev_removal(static_cast<u16>(dev & 0xFFFF), false);
}

void ply_removal_unload_confirmed(unsigned deck) {
    const u16 dev = ply.unload_device[deck];
    for (unsigned d = 0; d < PLY_DECKS; ++d)
        if (ply.saved_unload.unload_deck[d] && ply.unload_device[d] == dev) return;
    confirmRemoval(dev);
    if (ply.saved_unload.device == dev) ply.saved_unload.device = 0xFFFF;
}
