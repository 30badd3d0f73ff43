// An engine record of its own for the message-handling tests: seven decks with their
// controllers and processing objects (no decoder threads), a mixer, the engine's queues and
// relay, and a period driver that runs the message steps of the audio thread in their order.
#pragma once

#include "gain/gain_control.h"
#include "mixer/snd_mixer.h"
#include "playback/pb_control.h"
#include "snd/deck/snd_decks.h"
#include "snd/engine/snd_main.h"
#include "snd/msgs/snd_msgs.h"
#include "songanalysis/songanalysis.h"
#include "songanalysis/record/songanalysis_handle.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msg.h"
#include "turntable/turntable.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace msgstest {

class Dispatcher : public testing::Environment {
  public:
    void SetUp() override { dispatch_init(); }
    void TearDown() override { dispatch_destroy(); }
};

struct RecordDeleter {
    void operator()(songanalysis_struct *sa) const {
        if (sa->isOpened != 0) songanalysis_close(sa);
        songanalysis_destroy(sa);
    }
};
using Record = std::unique_ptr<songanalysis_struct, RecordDeleter>;

// Loaded results with the beats given (ms), or a beat grid of constant tempo from 0 ms over
// the song's length when none are.
inline Record grid(float bpm, u32 length_ms = 120000, std::vector<u32> beats = {}) {
    Record sa(songanalysis_new(SONGANALYSIS_QUALITY_CUSTOM, SONGANALYSIS_MODE_ONLINE, 1, 22, 512));
    EXPECT_NE(sa, nullptr);
    EXPECT_EQ(songanalysis_openForResults(sa.get(), SONGANALYSIS_FEATURE_BEATS, 44100, length_ms, 2, bpm,
                                          SONGANALYSIS_GENRE_DEFAULT, nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    const bool constant = beats.empty();
    for (u32 i = 0; constant; ++i) {
        const u32 ms = static_cast<u32>(i * 60000.0 / bpm + 0.5);
        if (ms >= length_ms) break;
        beats.push_back(ms);
    }
    songanalysis_setBeats(sa.get(), beats.data(), static_cast<u32>(beats.size()));
    sa->beatsPerMinute = bpm;
    return sa;
}

inline msg named(u16 name, u16 id) {
    msg m{};
    msg_stuff_sysex(&m, name, id);
    return m;
}

inline msg note(bool on, u8 channel, u8 key, u8 velocity) {
    msg m{};
    m.head.note.command = static_cast<u8>((on ? MSG_STATUS_NOTE_ON : MSG_STATUS_NOTE_OFF) | channel);
    m.head.note.key = key;
    m.head.note.value = velocity;
    return m;
}

inline msg cc(u8 channel, u8 controller, u8 value) {
    msg m{};
    m.head.note.command = static_cast<u8>(MSG_STATUS_CC | channel);
    m.head.note.key = controller;
    m.head.note.value = value;
    return m;
}

class Engine {
  public:
    Engine() {
        turntable_init(256.0f / 44100.0f);
        ctx_ = std::make_unique<struct snd_main_context>();
        snd_deck_type_init(ctx_.get());
        ctx_->mixer = snd_mixer_new(256);
        for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
            ctx_->frame[d] = new audio16[SND_PERIOD_SAMPLES]();
            ctx_->fxframe[d] = new audio24[SND_PERIOD_SAMPLES]();
            snd_deck &dk = ctx_->deck[d];
            ok_ = snd_deck_init(ctx_.get(), &dk, static_cast<u8>(d), nullptr) == 0 && ok_;
            if (dk.gain_deck && dk.gain_control != nullptr) gain_control_setPtrs(dk.gain_control, ctx_->frame[d], ctx_->fxframe[d]);
        }
        snd_msgs_init(ctx_.get());
    }
    ~Engine() {
        snd_msgs_destroy(ctx_.get());
        for (std::size_t d = 0; d < SND_DECK_COUNT; ++d) {
            snd_decoder_destroy(&ctx_->deck[d].dctx);
            ctx_->deck[d].rt_analysis = nullptr;
            snd_deck_destroy(&ctx_->deck[d]);
            delete[] ctx_->frame[d];
            delete[] ctx_->fxframe[d];
        }
        snd_mixer_destroy(ctx_->mixer);
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    bool ok() const { return ok_; }
    struct snd_main_context &ctx() { return *ctx_; }
    snd_deck &deck(DeckCode d) { return ctx_->deck[d]; }

    void put(const msg &m) { ASSERT_TRUE(q_put_checked(ctx_->rtqueue, &m, Q_PRIORITY, 0)); }
    // One period's message steps (with the decks' processing when asked); returns the reply
    // the period left for routing.
    msg period(bool decks = false) {
        snd_msgs_check(ctx_.get());
        const msg reply = ctx_->postprocess_msg;
        snd_decode_check(ctx_.get());
        if (decks) process_decks(ctx_.get());
        snd_api_update_info(ctx_.get());
        snd_msgs_send(ctx_.get());
        return reply;
    }
    // A deck that holds a song as far as the handlers can tell: track set, decoder open,
    // controller started with jumps allowed, the last period left at `at` (frames).
    void loaded(DeckCode d, u32 track, u32 at = 0, u32 length = 44100 * 120) {
        snd_deck &dk = deck(d);
        dk.track_id = track;
        dk.dctx.loaded.store(true);
        pb_controller_event_new_song(dk.pbc, 0, length, true, SEEK_FULL);
        dk.info.pos = at;
    }

    // A deck holding song 3 at 0 on the beat grid sa (the caller keeps it) at bpm.
    void loadedOnGrid(DeckCode d, songanalysis_struct *sa, float bpm) {
        loaded(d, 3);
        deck(d).rt_analysis = sa;
        deck(d).bpm = bpm;
    }

    // Starts the deck's decoder thread, answering to the engine's command queue as in the
    // engine. Returns: whether it started.
    bool decoder(DeckCode d) {
        deck(d).dctx.reply_queue = ctx_->rtqueue;
        return snd_decoder_init(&deck(d).dctx) == 0;
    }

  private:
    std::unique_ptr<struct snd_main_context> ctx_;
    bool ok_ = true;
};

} // namespace msgstest
