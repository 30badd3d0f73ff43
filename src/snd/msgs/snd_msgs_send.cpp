// The end of the audio thread's period: the decks' end-of-song signals, the decode wake-ups,
// the confirmations the decks asked for, the recorder's notices and the routing of the
// period's reply. Nothing here waits: a full queue leaves its message in the outbox, which goes
// first in the next period.
#include "snd_msgs.h"

#include "snd_msgs_internal.h"
#include "snd/recorder/snd_rec.h"
#include "snd/engine/snd_rtlog.h"
#include "sys/dispatch/dispatch.h"

namespace {

// A pending decode is woken again after 16 periods and after every 15 periods from then on,
// because the counter restarts at 1.
constexpr u8 kWakeAgainPeriods = 15;

// Returns false only when the queue put or the decoder post fails. A target out of range, or a
// deck with no decoder queue, counts as sent, so it cannot hold up the outbox.
bool trySend(struct snd_main_context *ctx, const snd_outbox_entry &e) {
    if (e.target == SND_OUTBOX_RELAY) return q_put_checked(ctx->broadcast_queue, &e.m, Q_PRIORITY, 0);
    if (e.target < 0 || e.target >= static_cast<int>(SND_DECK_COUNT)) return true; // nowhere: dropped
    snd_decoder_context &d = ctx->deck[e.target].dctx;
    if (d.queue == nullptr) return true; // no decoder thread on this deck: nothing to tell
    return snd_decoder_post(&d, &e.m);
}

// Appends to the ring after the entries already queued. When the ring is full, the new message is
// dropped and counted in lost.
void keep(snd_outbox &box, int target, const msg &m) {
    if (box.count == snd_outbox::size) {
        box.lost.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    box.entries[(box.head + box.count) % snd_outbox::size] = {target, m};
    ++box.count;
}

// Sends a sysex with the given name and id to the relay, with word0 in the body's first word.
void broadcast(struct snd_main_context *ctx, u16 name, u16 id, u32 word0) {
    msg m{};
    msg_stuff_sysex(&m, name, id);
    m.sysex.body.endofsong.index = word0;
    snd_outbox_put(ctx, SND_OUTBOX_RELAY, m);
}

// Near-end signals are broadcast only for the main decks and carry the signal value. End of song
// stops any deck and is broadcast for each.
void deckSignals(struct snd_main_context *ctx, snd_deck &deck) {
    const pb_signal s = deck.info.signal;
    if (s >= PB_SIGNAL_2SEC_FROM_END && s <= PB_SIGNAL_30SEC_FROM_END) {
        if (deck.id == DECK_A || deck.id == DECK_B) broadcast(ctx, mNearSongEnd, deck.id, static_cast<u32>(s));
    } else if (s == PB_SIGNAL_END_SONG) {
        snd_rtlog("SND: Deck %u: stop (end of song)\n", unsigned{deck.id});
        snd_deck_stop_instant(&deck);
        broadcast(ctx, mEndOfSong, deck.id, 0);
    }
}

// A requested decode with none pending is marked pending and requested once. While it stays
// pending, kWakeAgainPeriods paces the extra wake-ups.
void decodeWakeup(snd_deck &deck) {
    snd_decoder_context &d = deck.dctx;
    if (!d.decode_pending.load(std::memory_order_relaxed) && deck.pbc->decode_state == DECODE_REQUESTED) {
        d.frames_pending = 0;
        deck.pbc->decode_state = DECODE_PENDING;
        snd_decoder_request(&d);
    } else if (deck.pbc->decode_state == DECODE_PENDING) {
        ++d.frames_pending;
        if (d.frames_pending > kWakeAgainPeriods) {
            d.frames_pending = 1;
            snd_decoder_wake(&d);
        }
    }
}

// Sends at most one confirmation per period. Decks are scanned in order, and for each deck pause
// comes before play and play before sync. A sync flag on a deck that is not a main deck is cleared
// without a reply, and the scan goes on.
void deckConfirmations(struct snd_main_context *ctx) {
    for (snd_deck &deck : ctx->deck) {
        snd_deck_info &info = deck.info;
        if (info.need_pause_confirm) {
            info.need_pause_confirm = false;
            msg &r = snd_reply(ctx, mPauseConfirm, deck.id);
            r.sysex.body.track = {deck.track_id, 0};
            return;
        }
        if (info.need_play_confirm) {
            info.need_play_confirm = false;
            msg &r = snd_reply(ctx, mPlayConfirm, deck.id);
            r.sysex.body.track = {deck.track_id, deck.rbox_id};
            return;
        }
        if (info.need_sync_confirm) {
            info.need_sync_confirm = false;
            if (deck.id == DECK_A || deck.id == DECK_B) {
                msg &r = snd_reply(ctx, mSyncConfirm, deck.id);
                r.sysex.body.track = {deck.track_id, 0};
                return;
            }
        }
    }
}

void recorderNotices(struct snd_main_context *ctx) {
    u8 ready = SND_REC_READY;
    // The exchange from READY to ANNOUNCED lets each ready buffer be announced once.
    if (rec_struct.snd_RecBufferRdy.compare_exchange_strong(ready, SND_REC_ANNOUNCED, std::memory_order_acq_rel))
        broadcast(ctx, mRecordBufferReady, 0, 0);
    if (rec_struct.send_end_msg.exchange(false, std::memory_order_acq_rel)) broadcast(ctx, mRecordStopConfirm, 0, 0);
}

// Passes the period's reply on. Load and unload go to the named deck's decoder, three commands go
// to every deck, anything else goes to the relay, and mNone means there is no reply.
void route(struct snd_main_context *ctx) {
    const msg &r = ctx->postprocess_msg;
    switch (msg_get_name(&r)) {
    case mNone:
        return;
    case mLoadCmd:
    case mUnloadCmd:
        snd_outbox_put(ctx, r.sysex.id, r);
        return;
    case mSimulateDecodeError:
    case mRefreshOnAnalyzed:
    case mShutdownCmd:
        for (int d = 0; d < static_cast<int>(SND_DECK_COUNT); ++d) snd_outbox_put(ctx, d, r);
        return;
    default:
        snd_outbox_put(ctx, SND_OUTBOX_RELAY, r);
        return;
    }
}

} // namespace

void snd_outbox_put(struct snd_main_context *ctx, int target, const msg &m) {
    snd_outbox &box = ctx->outbox;
    // A direct send is tried only when nothing is already waiting, so messages leave in the order
    // they were put.
    if (box.count == 0 && trySend(ctx, {target, m})) return;
    keep(box, target, m);
}

void snd_outbox_flush(struct snd_main_context *ctx) {
    snd_outbox &box = ctx->outbox;
    // Stops at the first entry that fails, which stays at the head for the next flush.
    while (box.count > 0 && trySend(ctx, box.entries[box.head])) {
        box.head = (box.head + 1) % snd_outbox::size;
        --box.count;
    }
}

void snd_msgs_send(struct snd_main_context *ctx) {
    // The outbox is flushed first, so messages held from earlier periods go out before this
    // period's messages.
    snd_outbox_flush(ctx);
    for (snd_deck &deck : ctx->deck) {
        if (deck.pbc == nullptr) continue;
        deckSignals(ctx, deck);
        decodeWakeup(deck);
    }
    // Confirmations and recorder notices use the reply slot, so each runs only while that slot is
    // free.
    if (!snd_reply_pending(ctx)) deckConfirmations(ctx);
    if (!snd_reply_pending(ctx)) recorderNotices(ctx);
    route(ctx);
    // Clears the reply so the next period starts without one.
    private_stuff_sysex(&ctx->postprocess_msg, mNone, MSG_NO_ID);
}
