// The preview deck: an unload request, and a stop 30 s after each confirmed start.
#include "ply/ply.h"
#include "ply/ply_data.h"
#include "ply/ply_send.h"
#include "ply/ply_steps.h"
#include "sys/dispatch/dispatch_timed.h"

void ply_preview_cancel_stop() {
    // Ticket 0 means no stop is pending. Resetting it to 0 makes a second call do nothing.
    if (ply.preview_stop != 0) q_cancel_timedput(ply.preview_stop);
    ply.preview_stop = 0;
}

void ply_preview_arm_stop(u32 song) {
    // An older stop must never end a later preview.
    ply_preview_cancel_stop();
    msg stop{};
    msg_stuff_track(&stop, mStopPreview, DECK_PREVIEW, song, 0);
    // The stop message names the song, so ply_preview_stop ignores it if another song plays by
    // then. The ticket is kept for cancelling.
    ply.preview_stop = q_timedput(ply_queue(), &stop, Q_PRIORITY, PLY_PREVIEW_LIMIT_MS);
}

void ply_preview_unload_request(const msg &m) {
    constexpr unsigned deck = DECK_PREVIEW;
    if (m.sysex.id != deck) return;
    ply_preview_cancel_stop();
    // The deck is paused before its unload goes out.
    if (ply_state(deck) == LdPlaying) ply_send_plain(mPauseCmd, deck);
    // An empty deck sends no unload, but the song and state are cleared either way.
    if (ply_state(deck) != Empty) {
        ply.deck_state_flag[deck] = 1;
        ply_send_track(mUnloadCmd, deck, ply_song(deck), 0);
    }
    ply_set_song(deck, 0);
    ply_set_state(deck, Empty);
}

void ply_preview_stop(const msg &m) {
    constexpr unsigned deck = DECK_PREVIEW;
    const u32 song = m.sysex.body.track.track_id;
    // A stop for a song that no longer plays, or for a paused deck, is ignored.
    if (ply_state(deck) != LdPlaying || ply_song(deck) != song) return;
    ply_send_plain(mPauseCmd, deck);
    ply_set_state(deck, Empty);
    ply.deck_state_flag[deck] = 1;
    ply_send_track(mUnloadCmd, deck, song, 0);
    // The timed message has already fired, so its ticket is dropped without cancelling.
    ply.preview_stop = 0;
}
