/*
 * Runs decks outside the engine's audio thread, doing each period what the engine's message
 * handling would do. Songs come from a process-wide table, guarded by g_lock, which decoder
 * threads read through kTable's two callbacks. The constructor builds every deck's buffers and
 * state but starts decoder threads only for the decks named. period() then applies the decoders'
 * replies to the decks' playback controllers, hands finished decodes over, runs process_decks,
 * updates the status snapshot and taps, and asks for the next decode. load and unload post a
 * command to a deck's decoder and run periods until its reply comes.
 */
#include "snd_deck_driver.h"

#include "db/records/db_records.h"
#include "gain/gain_control.h"
#include "snd/deck/snd_decks.h"
#include "playback/pb_log.h"
#include "snd/engine/snd_main.h"
#include "snd/msgs/snd_msgs.h"
#include "snd/engine/snd_rtlog.h"
#include "sys/proc/rtlog.h"
#include "snd/deck/snd_tap.h"
#include "sys/dispatch/dispatch.h"
#include "turntable/turntable.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace snddrv {

namespace {

// Guards g_songs, which the harness thread replaces and decoder threads read through the table
// callbacks.
std::mutex g_lock;
std::vector<Song> g_songs;

// Linear search in which the first match wins for a repeated id; the caller holds g_lock.
const Song *find(u32 id) {
    for (const Song &s : g_songs) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Null for an unknown id or one whose record is false.
DbSongRec *tableSong(u32 id) {
    std::lock_guard guard(g_lock);
    const Song *s = find(id);
    if (s == nullptr || !s->record) return nullptr;
    DbSongRec *rec = db_alloc_song_rec();
    if (rec == nullptr) return nullptr;
    rec->songID = id;
    rec->filepath = db_alloc_rec_string(s->audio.c_str());
    rec->bpm = s->bpm;
    rec->tapped_bpm = s->tapped_bpm;
    rec->bpm_type = s->bpm_type;
    // The device is the id's top ten bits: 0x00C00001 >> 22 = 3.
    rec->deviceID = static_cast<u16>(id >> 22);
    return rec;
}

DbAnalysisRec *tableAnalysis(u32 id) {
    std::lock_guard guard(g_lock);
    const Song *s = find(id);
    // Needs analysis_record and at least one named file; the other file then goes in as an empty
    // string.
    if (s == nullptr || !s->analysis_record || (s->seek.empty() && s->result.empty())) return nullptr;
    DbAnalysisRec *rec = db_alloc_analysis_rec();
    if (rec == nullptr) return nullptr;
    rec->song_id = id;
    rec->jt_path = db_alloc_rec_string(s->seek.c_str());
    rec->beatgrid_path = db_alloc_rec_string(s->result.c_str());
    return rec;
}

constexpr snd_song_source kTable{tableSong, tableAnalysis};
constexpr long kQueueDepth = 64;
// The queue registers for mLoadError, so a failed load reaches wait_reply.
constexpr u16 kBroadcasts[] = {mLoadError};

// Reads the body as three 32-bit words; i must be 0, 1 or 2.
u32 word(const msg &m, int i) {
    u32 w[3];
    std::memcpy(w, m.sysex.body.data, sizeof w);
    return w[i];
}

} // namespace

// The table is filled under the lock before the source is installed, so no callback sees it
// half-copied.
void songs_set(const std::vector<Song> &songs) {
    {
        std::lock_guard guard(g_lock);
        g_songs = songs;
    }
    snd_song_source_set(&kTable);
}

// The source is removed before the table is emptied, the reverse of songs_set.
void songs_clear() {
    snd_song_source_set(nullptr);
    std::lock_guard guard(g_lock);
    g_songs.clear();
}

void sleep_a_little() {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}

Driver::Driver(std::initializer_list<DeckCode> decks, bool engine_record)
    : engine_record_(engine_record), decks_(decks) {
    // The engine's record, or a private one; if allocation fails, ctx_ stays null, ok_ stays false
    // and the destructor does nothing.
    ctx_ = engine_record ? &snd_main_context : new (std::nothrow) struct snd_main_context();
    if (ctx_ == nullptr) return;
    char name[Q_NAME_SIZE];
    // The queue is named after the first deck, for example "@snd_drv0".
    std::snprintf(name, sizeof name, "@snd_drv%u", static_cast<unsigned>(decks_.front()));
    queue_ = q_create(name, Q_TYPE_FAST, kQueueDepth);
    // Each early return leaves ok_ false; the destructor frees whatever was built.
    if (queue_ == nullptr) return;
    q_register(queue_, kBroadcasts, 1);
    // The decks' lines go through the real-time log ring, as in the engine.
    pb_log_bind(&snd_rtlog_pb_sink);
    rtlog_start();
    logging_ = true;
    // The turntable is stepped once per 256-frame period.
    turntable_init(256.0f / 44100.0f);
    snd_deck_type_init(ctx_);
    // Every deck gets buffers and initialisation, named or not, because process_decks runs them
    // all.
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        ctx_->frame[d] = new (std::nothrow) audio16[SND_PERIOD_SAMPLES]();
        ctx_->fxframe[d] = new (std::nothrow) audio24[SND_PERIOD_SAMPLES]();
        if (ctx_->frame[d] == nullptr || ctx_->fxframe[d] == nullptr) return;
        snd_deck &dk = ctx_->deck[d];
        if (snd_deck_init(ctx_, &dk, static_cast<u8>(d), queue_) != 0) return;
        if (dk.gain_deck) gain_control_setPtrs(dk.gain_control, ctx_->frame[d], ctx_->fxframe[d]);
    }
    // Decoder threads start only for the named decks.
    for (DeckCode d : decks_) {
        if (snd_decoder_init(&ctx_->deck[d].dctx) != 0) return;
    }
    ok_ = true;
}

Driver::~Driver() {
    if (ctx_ == nullptr) return;
    for (snd_deck &dk : ctx_->deck) {
        snd_decoder_destroy(&dk.dctx);
        dk.rt_analysis = nullptr;
        snd_deck_destroy(&dk);
    }
    for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
        delete[] ctx_->frame[d];
        delete[] ctx_->fxframe[d];
        ctx_->frame[d] = nullptr;
        ctx_->fxframe[d] = nullptr;
    }
    if (queue_ != nullptr) {
        q_unregister(queue_, kBroadcasts, 1);
        q_destroy(queue_);
    }
    if (logging_) {
        pb_log_bind(nullptr);
        rtlog_stop();
    }
    // Only a private record is deleted; the engine's own record is left in place.
    if (!engine_record_) delete ctx_;
}

// Polls without waiting; every reply is kept in replies, but one whose id is not a deck is not
// applied.
void Driver::take_replies() {
    msg m{};
    while (q_get(queue_, &m, nullptr, 0) >= 0) {
        replies.push_back(m);
        if (m.sysex.id >= SND_DECK_COUNT) continue;
        snd_deck &dk = ctx_->deck[m.sysex.id];
        switch (msg_get_name(&m)) {
        case mLoadSongOK:
            snd_decoder_take(&dk);
            pb_controller_event_new_song(dk.pbc, dk.start.pos, dk.start.duration, dk.start.allow_jumps, dk.start.seek_mode);
            dk.track_id = m.sysex.body.track.track_id;
            dk.info.play_countdown = 10;
            break;
        case mUnloadSongOK:
            // Clears the decode flags so that decode_check and decode_wakeup start afresh with the
            // next song.
            dk.dctx.decode_error.store(false);
            dk.dctx.decode_complete.store(false);
            dk.dctx.decode_pending.store(false);
            dk.info.play_countdown = -1;
            dk.track_id = 0;
            break;
        case mSongLengthChanged:
            pb_controller_event_update_length(dk.pbc, m.sysex.body.decode.len);
            break;
        case mSongAudioEndSet:
            pb_controller_event_audio_end_set(dk.pbc, word(m, 0));
            break;
        case mSongAnalysisSet:
            snd_decoder_take(&dk);
            pb_controller_event_new_analysis(dk.pbc, word(m, 0) != 0, static_cast<pb_seek_mode>(word(m, 1)));
            break;
        case mDecodeError:
            // An error of -1 is kept in replies, but it is not counted and does not stop the deck.
            if (m.sysex.body.err != -1) {
                ++decode_errors;
                if (dk.tt_deck) turntable_event_stop_instant(dk.tt);
                dk.info.record_speed = 0;
                pb_controller_event_stop_song(dk.pbc);
            }
            break;
        default:
            break;
        }
    }
}

// Hands over only a completed decode with no error; with an error, the flags stay set and the
// controller is not told.
void Driver::decode_check(snd_deck &dk) {
    snd_decoder_context &d = dk.dctx;
    if (d.decode_pending.load(std::memory_order_acquire) && d.decode_complete.load(std::memory_order_acquire) &&
        !d.decode_error.load(std::memory_order_acquire)) {
        d.decode_pending.store(false, std::memory_order_relaxed);
        d.decode_complete.store(false, std::memory_order_relaxed);
        pb_controller_event_decoder_done(dk.pbc);
    }
}

// A new request goes out only when none is pending and the controller has asked. While it is
// outstanding, frames_pending counts periods: the decoder is woken first at the 16th period and
// then every 15th, because the count restarts at 1.
void Driver::decode_wakeup(snd_deck &dk) {
    snd_decoder_context &d = dk.dctx;
    if (!d.decode_pending.load(std::memory_order_relaxed) && dk.pbc->decode_state == DECODE_REQUESTED) {
        d.frames_pending = 0;
        dk.pbc->decode_state = DECODE_PENDING;
        snd_decoder_request(&d);
    } else if (dk.pbc->decode_state == DECODE_PENDING) {
        if (++d.frames_pending > 15) {
            d.frames_pending = 1;
            snd_decoder_wake(&d);
        }
    }
}

// At most 40000 pauses of 0.5 ms, that is 20 s per deck; a deck stops waiting once its decode is
// complete, has failed or is no longer pending.
void Driver::wait_decodes() {
    for (DeckCode d : decks_) {
        const snd_decoder_context &dc = ctx_->deck[d].dctx;
        for (int i = 0; i < 40000 && dc.decode_pending.load() && !dc.decode_complete.load() && !dc.decode_error.load(); ++i)
            sleep_a_little();
    }
}

// Replies come first so that a confirmed load applies this period. The hand-off precedes
// process_decks so the deck renders new audio, and requests follow so they reflect this period's
// playback.
void Driver::period() {
    if (lockstep) wait_decodes();
    take_replies();
    for (DeckCode d : decks_) decode_check(ctx_->deck[d]);
    process_decks(ctx_);
    snd_api_update_info(ctx_);
    snd_tap_period(ctx_);
    for (DeckCode d : decks_) decode_wakeup(ctx_->deck[d]);
}

// Only replies arriving during this wait count, as seen starts at the current count; a and b may
// be the same name.
bool Driver::wait_reply(u16 a, u16 b, msg *got) {
    std::size_t seen = replies.size();
    for (int i = 0; i < 40000; ++i) {
        period();
        for (; seen < replies.size(); ++seen) {
            const u16 n = msg_get_name(&replies[seen]);
            if (n == a || n == b) {
                *got = replies[seen];
                return true;
            }
        }
        sleep_a_little();
    }
    return false;
}

int Driver::load(DeckCode id, u32 song_id) {
    snd_deck &dk = deck(id);
    // The controller gets the new song at position 0 before the command is posted.
    pb_controller_event_new_song(dk.pbc, 0, 0, true, SEEK_FULL);
    msg m{};
    msg_stuff_sysex(&m, mLoadCmd, id);
    m.sysex.body.track.track_id = song_id;
    if (!snd_decoder_post(&dk.dctx, &m)) return -1000;
    msg got{};
    if (!wait_reply(mLoadSongOK, mLoadError, &got)) return -1000;
    // A failed post and a time-out both give -1000.
    return msg_get_name(&got) == mLoadSongOK ? 0 : got.sysex.body.track_err.err;
}

bool Driver::unload(DeckCode id) {
    snd_deck &dk = deck(id);
    if (dk.tt_deck) turntable_event_stop_instant(dk.tt);
    dk.info.record_speed = 0;
    // The deck is stopped and the decoder let go before the command, so nothing plays from the
    // song being unloaded.
    pb_controller_event_stop_song(dk.pbc);
    snd_decoder_let_go(&dk);
    msg m{};
    msg_stuff_sysex(&m, mUnloadCmd, id);
    if (!snd_decoder_post(&dk.dctx, &m)) return false;
    msg got{};
    return wait_reply(mUnloadSongOK, mUnloadSongOK, &got);
}

void Driver::play(DeckCode id) {
    snd_deck &dk = deck(id);
    // A count-down of 0 starts at once; a turntable deck starts through its turntable, any other
    // by setting full speed directly.
    dk.info.play_countdown = 0;
    if (dk.tt_deck) {
        turntable_event_start(dk.tt);
    } else {
        dk.info.record_speed = FRAC_ONE;
    }
}

} // namespace snddrv
