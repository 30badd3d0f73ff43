// The engine's message intake and handlers through a period driver: the per-period budget,
// controller scaling, pitch ranges, loops on a beat grid, sync, the end-of-period routing
// through the relay and the audio thread's outbox.
#include "msgs_engine.h"

#include "gain/gain_control.h"
#include "snd/deck/deck_fixtures.h"
#include "snd_deck_driver.h"
#include "snd/recorder/snd_rec.h"
#include "support/tempdir.h"

#include "sys/proc/rtlog.h"
#include "sys/proc/verbose.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace msgstest;

const auto *const kDispatcher = testing::AddGlobalTestEnvironment(new Dispatcher);

// Takes what the relay broadcast for the given names; waits at most 5 s for each.
class Listener {
  public:
    explicit Listener(std::initializer_list<u16> names) : names_(names) {
        q_ = q_create("@msgs_listen", Q_TYPE_FAST, 64);
        q_register(q_, names_.data(), static_cast<int>(names_.size()));
    }
    ~Listener() {
        q_unregister(q_, names_.data(), static_cast<int>(names_.size()));
        q_destroy(q_);
    }
    bool take(msg *m) { return q_get(q_, m, nullptr, 5000) >= 0; }
    bool poll(msg *m) { return q_get(q_, m, nullptr, 0) >= 0; }

  private:
    std::vector<u16> names_;
    msgq *q_ = nullptr;
};

bool reversed(Engine &e, DeckCode d) {
    return e.deck(d).info.target_speed < 0;
}

TEST(SndMsgsIntake, FourMessagesAPeriodTheFifthNext) {
    Engine e;
    ASSERT_TRUE(e.ok());
    for (u8 d = 0; d < 5; ++d) e.put(note(true, d, kReverseReq, 127));
    e.period();
    for (u8 d = 0; d < 4; ++d) EXPECT_TRUE(reversed(e, static_cast<DeckCode>(d))) << int{d};
    EXPECT_FALSE(reversed(e, DECK_S3));
    e.period();
    EXPECT_TRUE(reversed(e, DECK_S3));
}

TEST(SndMsgsIntake, AReplyEndsThePeriodsIntake) {
    Engine e;
    ASSERT_TRUE(e.ok());
    e.put(note(true, DECK_A, kReverseReq, 127));
    e.put(named(mPauseCmd, DECK_B));
    e.put(note(true, DECK_S1, kReverseReq, 127));
    const msg reply = e.period();
    EXPECT_EQ(msg_get_name(&reply), mPauseConfirm);
    EXPECT_EQ(reply.sysex.id, DECK_B);
    EXPECT_TRUE(reversed(e, DECK_A));
    EXPECT_FALSE(reversed(e, DECK_S1));
    e.period();
    EXPECT_TRUE(reversed(e, DECK_S1));
}

TEST(SndMsgsIntake, ATriggerCommandEndsTheIntake) {
    Engine e;
    ASSERT_TRUE(e.ok());
    e.loaded(DECK_A, 7);
    msg jump = named(mJumpTriggerReq, DECK_A);
    jump.sysex.body.trigger.tnum = PB_TRIGGER0;
    e.put(jump);
    e.put(note(true, DECK_B, kReverseReq, 127));
    const msg reply = e.period();
    EXPECT_EQ(msg_get_name(&reply), mNone); // a jump leaves no reply
    EXPECT_FALSE(reversed(e, DECK_B));
    e.period();
    EXPECT_TRUE(reversed(e, DECK_B));
}

// A hot cue or cue point the library stored is loaded on every load and its confirmation
// stored again: ten loads give back the number stored, whatever millisecond it is.
TEST(SndMsgsTriggers, ALoadedPositionConfirmsAsStoredLoadAfterLoad) {
    Engine e;
    ASSERT_TRUE(e.ok());
    e.loaded(DECK_A, 7);
    const struct {
        u8 tnum;
        u32 ms;
    } cases[] = {{PB_TRIGGER0, 98034}, {PB_TRIGGER1, 61237}, {PB_TRIGGER2, 98030}, {PB_TRIGGER_CUE, 0},
                 {PB_TRIGGER_CUE, 1}, {PB_TRIGGER0, 119999}};
    for (const auto &c : cases) {
        u32 stored = c.ms;
        for (int load = 0; load < 10; ++load) {
            msg m = named(mLoadTriggerCmd, DECK_A);
            m.sysex.body.trigger.tnum = c.tnum;
            m.sysex.body.trigger.pos = stored;
            e.put(m);
            const msg reply = e.period();
            ASSERT_EQ(msg_get_name(&reply), mTriggerConfirm) << c.ms;
            stored = reply.sysex.body.trigger.pos;
        }
        EXPECT_EQ(stored, c.ms) << int{c.tnum};
    }
}

// The answer to a load says it is one: the song's own value put back, cut to the song when it
// lies past its end (20 s here), which its listeners must not take for a change; the answers to
// the DJ's set and clear of a trigger, and to a loop the DJ makes, do not say so.
TEST(SndMsgsTriggers, AnswersToALoadSaySo) {
    Engine e;
    ASSERT_TRUE(e.ok());
    e.loaded(DECK_A, 7, 44100 * 5, 44100 * 20);
    const struct {
        const char *what;
        u16 name;
        u8 tnum;
        u32 pos;
        u8 loaded;
    } cases[] = {
        {"a stored hot cue", mLoadTriggerCmd, PB_TRIGGER0, 12000, 1},
        {"a stored hot cue past the end", mLoadTriggerCmd, PB_TRIGGER1, 60000, 1},
        {"a stored cue point past the end", mLoadTriggerCmd, PB_TRIGGER_CUE, 45000, 1},
        {"a cue point the DJ sets", mCreateTriggerCmd, PB_TRIGGER_CUE, 0, 0},
        {"a hot cue the DJ clears", mClearTriggerCmd, PB_TRIGGER0, 0, 0},
    };
    for (const auto &c : cases) {
        msg m = named(c.name, DECK_A);
        m.sysex.body.trigger.tnum = c.tnum;
        m.sysex.body.trigger.pos = c.pos;
        e.put(m);
        const msg reply = e.period();
        ASSERT_EQ(msg_get_name(&reply), mTriggerConfirm) << c.what;
        EXPECT_EQ(reply.sysex.body.trigger.loaded, c.loaded) << c.what;
        if (c.name == mLoadTriggerCmd) EXPECT_LE(reply.sysex.body.trigger.pos, 20000u) << c.what;
    }
    msg loop = named(mLoadLoopCmd, DECK_A);
    loop.sysex.body.loop = {1000000, 1100000, 1, 0, 0};
    e.put(loop);
    const msg loaded = e.period();
    ASSERT_EQ(msg_get_name(&loaded), mLoopConfirm);
    EXPECT_EQ(loaded.sysex.body.loop.loop_flag, LOOP_LOADED);
    EXPECT_LE(loaded.sysex.body.loop.loop_end, 44100u * 20);
}

TEST(SndMsgsControllers, CrossfaderPositions) {
    const struct {
        u8 value;
        s32 position;
    } cases[] = {{0, -512}, {128, 2}, {255, 512}};
    for (const auto &c : cases) {
        Engine e;
        ASSERT_TRUE(e.ok());
        e.put(cc(8, ccXfadeReq, c.value));
        e.period();
        EXPECT_EQ(e.ctx().mixer->targetXfadePosition, c.position) << int{c.value};
    }
}

TEST(SndMsgsControllers, ChannelFaderFollowsASquaredLaw) {
    const struct {
        u8 channel;
        u8 value;
        s32 index;
        gain_t gain;
    } cases[] = {
        {DECK_A, 255, SND_MIXER_GAIN_USR_FADER_A, 16384},
        {DECK_A, 128, SND_MIXER_GAIN_USR_FADER_A, 4128},
        {DECK_B, 0, SND_MIXER_GAIN_USR_FADER_B, 0},
        {DECK_B, 255, SND_MIXER_GAIN_USR_FADER_B, 16384},
    };
    for (const auto &c : cases) {
        Engine e;
        ASSERT_TRUE(e.ok());
        e.put(cc(c.channel, ccLevelFadeReq, c.value));
        e.period();
        EXPECT_EQ(e.ctx().mixer->gains[c.index].targetGain, c.gain) << int{c.channel} << " " << int{c.value};
    }
}

TEST(SndMsgsControllers, PitchSliderCentreIsNormalSpeedInEveryRange) {
    for (u32 range = 0; range <= 5; ++range) {
        Engine e;
        ASSERT_TRUE(e.ok());
        msg setting{};
        msg_stuff_setting(&setting, mSettingConfirmPitchSlider, range);
        e.put(setting);
        e.put(cc(DECK_A, ccSpeedAbsReq, 0));
        e.period();
        const frac_t bottom = e.deck(DECK_A).info.slider_amount;
        if (range == 5) {
            EXPECT_EQ(bottom, 0); // the widest range goes down to a stop
        } else {
            EXPECT_NEAR(bottom, e.deck(DECK_A).info.min_speed * FRAC_ONE, 2.0) << range;
        }
        e.put(cc(DECK_A, ccSpeedAbsReq, 128));
        e.put(cc(DECK_A, ccSpeedAbsReq, 255));
        e.period();
        EXPECT_LE(e.deck(DECK_A).info.slider_amount, e.deck(DECK_A).info.max_speed * FRAC_ONE + 1) << range;
        e.put(cc(DECK_A, ccSpeedAbsReq, 128));
        e.period();
        EXPECT_EQ(e.deck(DECK_A).info.slider_amount, FRAC_ONE) << range;
    }
}

TEST(SndMsgsControllers, GainInTenthsOfADbIsSigned) {
    Engine e;
    ASSERT_TRUE(e.ok());
    msg cut = named(mGainAbsReq, DECK_A);
    cut.sysex.body.err = -120; // -12 dB
    e.put(cut);
    e.period();
    msg boost = named(mGainAbsReq, DECK_B);
    boost.sysex.body.err = 120;
    e.put(boost);
    e.period();
    // Read unsigned, the cut would become a boost as loud as the other deck's.
    EXPECT_NE(e.deck(DECK_A).gain_control->gain, e.deck(DECK_B).gain_control->gain);
    EXPECT_LT(e.deck(DECK_A).gain_control->gain, e.deck(DECK_B).gain_control->gain);
}

// The crossfader goes to the far side over the time the deck has left; a position past the
// length leaves no time, not a wrapped count.
TEST(SndMsgsControllers, AutoCrossfadeOverTheTimeLeft) {
    const struct {
        DeckCode deck;
        u32 pos, len;
        s32 target, samples;
    } cases[] = {
        {DECK_A, 1000, 3000, 512, 88200},
        {DECK_B, 0, 1000, -512, 44100},
        {DECK_A, 5000, 3000, 512, 0},
    };
    for (const auto &c : cases) {
        Engine e;
        ASSERT_TRUE(e.ok());
        e.loaded(c.deck, 6);
        e.deck(c.deck).info.msecs_pos = c.pos;
        e.deck(c.deck).info.msecs_len = c.len;
        e.period(); // publishes the position
        e.put(named(mAutoXfadeDropCmd, c.deck));
        e.period();
        EXPECT_EQ(e.ctx().mixer->targetXfadePosition, c.target) << c.pos;
        EXPECT_EQ(e.ctx().mixer->XfadeCnt, c.samples) << c.pos;
    }
}

TEST(SndMsgsSettings, ConfirmsReachTheMixerAndDecks) {
    Engine e;
    ASSERT_TRUE(e.ok());
    const auto setting = [&](u16 name, u32 value) {
        msg m{};
        msg_stuff_setting(&m, name, value);
        e.put(m);
        e.period();
    };
    setting(mSettingConfirmHeadPhoneSplit, 0);
    EXPECT_NE(e.ctx().mixer->monitorFlag & SND_MIXER_MONITOR_SPLIT, 0u);
    setting(mSettingConfirmHeadPhoneSplit, 1);
    EXPECT_EQ(e.ctx().mixer->monitorFlag & SND_MIXER_MONITOR_SPLIT, 0u);
    setting(mSettingConfirmUserSnap, 1);
    EXPECT_TRUE(e.ctx().global_beat_snap);
    setting(mSettingConfirmPitchSlider, 3);
    EXPECT_FLOAT_EQ(e.deck(DECK_B).info.min_speed, 0.85f);
    EXPECT_FLOAT_EQ(e.deck(DECK_B).info.max_speed, 1.15f);
    setting(mSettingConfirmPitchSlider, 6); // unknown: unchanged
    EXPECT_FLOAT_EQ(e.deck(DECK_A).info.max_speed, 1.15f);
    e.deck(DECK_A).info.continuous_sync = true;
    setting(mSettingConfirmSYNC, 0);
    EXPECT_TRUE(e.deck(DECK_A).info.continuous_sync);
    setting(mSettingConfirmSYNC, 2);
    EXPECT_FALSE(e.deck(DECK_A).info.continuous_sync);
}

TEST(SndMsgsLoops, AutoLoopLengthsOnA120BpmGrid) {
    const struct {
        u8 velocity;
        u16 name;
        u16 length; // beats x 100
    } cases[] = {
        {64, mLoopConfirm, 100}, {66, mLoopConfirm, 400}, {60, mLoopConfirm, 6}, {59, mLoopError, 0},
    };
    for (const auto &c : cases) {
        Engine e;
        ASSERT_TRUE(e.ok());
        Record sa = grid(120.0f);
        e.loadedOnGrid(DECK_A, sa.get(), 120.0f);
        e.put(note(true, DECK_A, kAutoLoopCreateCmd, c.velocity));
        const msg reply = e.period();
        EXPECT_EQ(msg_get_name(&reply), c.name) << int{c.velocity};
        if (c.name == mLoopConfirm) {
            EXPECT_EQ(reply.sysex.body.loop.loop_length, c.length) << int{c.velocity};
            EXPECT_EQ(reply.sysex.body.loop.loop_flag, LOOP_NEW) << "the DJ's loop, no load's";
            EXPECT_EQ(reply.sysex.body.loop.loop_start, 0u);
            EXPECT_NEAR(reply.sysex.body.loop.loop_end, c.length / 100.0 * 22050, 50) << int{c.velocity};
        }
        e.deck(DECK_A).rt_analysis = nullptr;
    }
}

// The lines the engine's audio thread logged since the last call.
std::string loggedLines() {
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    rtlog_drain(out);
    std::fclose(out);
    std::string lines(text, size);
    std::free(text);
    return lines;
}

TEST(SndMsgsLoops, ADivideThatLeavesThePlayheadBeyondTheLoopSaysSoWhenVerbose) {
    // A 4-beat loop from 0 on a 120 BPM grid (a beat is 500 ms), halved with the playhead at
    // beat 3.5: it lies past the new end (beat 2) and keeps its phase, at beat 1.5.
    const struct {
        bool verbose;
        u32 at_ms;
        const char *line; // null: no escape line
    } cases[] = {
        {true, 1750, "SND Loop escape!  [0 1000] pos 1750 ms\n"},
        {false, 1750, nullptr},
        {true, 750, nullptr}, // inside the shorter loop
    };
    rtlog_stop(); // the lines stay in the ring for this test to read
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at_ms);
        Engine e;
        ASSERT_TRUE(e.ok());
        Record sa = grid(120.0f);
        e.loadedOnGrid(DECK_A, sa.get(), 120.0f);
        e.put(note(true, DECK_A, kAutoLoopCreateCmd, 66));
        msg reply = e.period();
        ASSERT_EQ(msg_get_name(&reply), mLoopConfirm);
        ASSERT_EQ(reply.sysex.body.loop.loop_length, 400);
        e.deck(DECK_A).info.pos = c.at_ms * 441 / 10;
        loggedLines();
        verbose.store(c.verbose);
        e.put(note(true, DECK_A, kLoopDivideCmd, 2));
        reply = e.period();
        verbose.store(false);
        const std::string lines = loggedLines();
        EXPECT_EQ(msg_get_name(&reply), mLoopConfirm);
        EXPECT_EQ(reply.sysex.body.loop.loop_length, 200);
        if (c.line != nullptr) {
            EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        } else {
            EXPECT_EQ(lines.find("Loop escape"), std::string::npos) << lines;
        }
        e.deck(DECK_A).rt_analysis = nullptr;
    }
}

TEST(SndMsgsLoops, NoGridNoAutoLoop) {
    Engine e;
    ASSERT_TRUE(e.ok());
    e.loaded(DECK_A, 3);
    e.put(note(true, DECK_A, kAutoLoopCreateCmd, 64));
    const msg reply = e.period();
    EXPECT_EQ(msg_get_name(&reply), mLoopError);
}

TEST(SndMsgsTempo, HalveAndDoubleOnlyWithinTheirRange) {
    const struct {
        int type;
        float before;
        float after;
    } cases[] = {{2, 119.0f, 119.0f}, {2, 130.0f, 65.0f}, {4, 181.0f, 181.0f}, {4, 90.0f, 180.0f}, {3, 100.0f, 128.5f}};
    for (const auto &c : cases) {
        Engine e;
        ASSERT_TRUE(e.ok());
        e.loaded(DECK_A, 3);
        e.deck(DECK_A).bpm = c.before;
        msg m = named(mBPMChange, DECK_A);
        m.sysex.body.bpm.bpm = 128.5f;
        m.sysex.body.bpm.type = c.type;
        e.put(m);
        e.period();
        EXPECT_EQ(e.deck(DECK_A).bpm, c.after) << c.type << " " << c.before;
    }
}

// Deck A at 128 BPM synced to deck B at 120 BPM while both play: the jump must put A's next
// beat where B's falls, counting the time to it at A's new speed.
TEST(SndMsgsSync, PhaseJumpCountsAtTheNewSpeed) {
    Engine e;
    ASSERT_TRUE(e.ok());
    Record ga = grid(128.0f);
    Record gb = grid(120.0f);
    msg range{};
    msg_stuff_setting(&range, mSettingConfirmPitchSlider, 1);
    e.put(range);
    e.period();
    const u32 c = 20671; // A just past its second beat (468.75 ms)
    const u32 d = 17640; // B 100 ms before its beat at 500 ms
    e.loaded(DECK_A, 1, c);
    e.loaded(DECK_B, 2, d);
    for (DeckCode k : {DECK_A, DECK_B}) e.deck(k).info.pb_speed = 0x1000000;
    e.deck(DECK_A).rt_analysis = ga.get();
    e.deck(DECK_B).rt_analysis = gb.get();
    e.deck(DECK_A).bpm = 128.0f;
    e.deck(DECK_B).bpm = 120.0f;
    e.put(note(true, DECK_A, kSync, 1));
    const msg reply = e.period();
    EXPECT_EQ(msg_get_name(&reply), mSyncConfirm);
    const frac_t speed = e.deck(DECK_A).info.slider_amount;
    EXPECT_EQ(speed, FRAC_ONE * 15 / 16); // 120 / 128
    const u32 target = pb_controller_trigger_get(e.deck(DECK_A).pbc, PB_TRIGGER_SYNC);
    ASSERT_NE(target, 0xFFFFFFFFu);
    const double g = std::floor(469 * 44.1);     // A's beat 1 as the grid stores it (469 ms), in frames
    const double lead = FRAC_ONE >> 12;          // one period at A's present pitch
    const double to_beat_b = 22050.0 - d;        // B's distance to its beat, in its frames
    // Time to the beat on A: (g + lead - target) frames at the new speed equals B's time.
    const double a_time = (g + lead - target) / (speed / double(FRAC_ONE));
    EXPECT_NEAR(a_time, to_beat_b, 3.0);
    e.deck(DECK_A).rt_analysis = nullptr;
    e.deck(DECK_B).rt_analysis = nullptr;
}

TEST(SndMsgsEngine, DeathIgnoredWhileAMainDeckHoldsItsDecoder) {
    Engine e;
    ASSERT_TRUE(e.ok());
    e.deck(DECK_A).dctx.loaded.store(true);
    e.put(named(mComponentDeath, 3));
    EXPECT_EQ(msg_get_name(&e.ctx().postprocess_msg), mNone);
    const msg ignored = e.period();
    EXPECT_EQ(msg_get_name(&ignored), mNone);
    EXPECT_FALSE(e.ctx().stop.load());
    e.deck(DECK_A).dctx.loaded.store(false);
    e.put(named(mComponentDeath, 3));
    const msg death = e.period();
    EXPECT_EQ(msg_get_name(&death), mModuleDeath);
    EXPECT_EQ(death.sysex.id, MODULE_SND);
    EXPECT_TRUE(e.ctx().stop.load());
}

TEST(SndMsgsRouting, RepliesAndRecorderNoticesLeaveThroughTheRelay) {
    Listener listen({mPauseConfirm, mRecordStopConfirm, mEndOfSong});
    Engine e;
    ASSERT_TRUE(e.ok());
    e.put(named(mPauseCmd, DECK_B));
    e.period();
    msg got{};
    ASSERT_TRUE(listen.take(&got));
    EXPECT_EQ(msg_get_name(&got), mPauseConfirm);
    EXPECT_EQ(got.sysex.id, DECK_B);

    rec_struct.send_end_msg.store(true);
    e.period();
    ASSERT_TRUE(listen.take(&got));
    EXPECT_EQ(msg_get_name(&got), mRecordStopConfirm);
    EXPECT_FALSE(rec_struct.send_end_msg.load());

    e.deck(DECK_S2).info.signal = PB_SIGNAL_END_SONG;
    e.deck(DECK_S2).info.record_speed = FRAC_ONE;
    e.period();
    ASSERT_TRUE(listen.take(&got));
    EXPECT_EQ(msg_get_name(&got), mEndOfSong);
    EXPECT_EQ(got.sysex.id, DECK_S2);
    EXPECT_EQ(e.deck(DECK_S2).info.record_speed, 0);
}

// A decoder queue that stays full: the loads wait in the outbox in order, and what the outbox
// cannot hold is counted.
TEST(SndMsgsRouting, AFullDecoderQueueLosesNothingUntilTheOutboxOverflows) {
    Engine e;
    ASSERT_TRUE(e.ok());
    snd_decoder_context &dc = e.deck(DECK_A).dctx;
    ASSERT_EQ(sem_init(&dc.wake, 0, 0), 0);
    dc.queue = q_create("@msgs_dec", Q_TYPE_FAST, 1);
    const int sends = 1 + snd_outbox::size + 1;
    for (int i = 0; i < sends; ++i) {
        msg load = named(mLoadCmd, DECK_A);
        load.sysex.body.track.track_id = static_cast<u32>(100 + i);
        e.put(load);
        e.period();
    }
    EXPECT_EQ(e.ctx().outbox.count, snd_outbox::size);
    EXPECT_EQ(e.ctx().outbox.lost.load(), 1u);
    // Drained one at a time, the queue gets them in the order sent.
    msg got{};
    for (int i = 0; i < 1 + snd_outbox::size; ++i) {
        ASSERT_GE(q_get(dc.queue, &got, nullptr, 0), 0) << i;
        EXPECT_EQ(got.sysex.body.track.track_id, static_cast<u32>(100 + i));
        e.period();
    }
    EXPECT_EQ(e.ctx().outbox.count, 0);
    q_destroy(dc.queue);
    dc.queue = nullptr;
    sem_destroy(&dc.wake);
}

// Runs periods with the decks until the relay broadcast the name (at most 20 s).
bool runUntil(Engine &e, Listener &listen, u16 name, msg *got) {
    for (int i = 0; i < 40000; ++i) {
        e.period(true);
        while (listen.poll(got)) {
            if (msg_get_name(got) == name) return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// A song loaded, played and unloaded by command, through the deck's real decoder thread.
TEST(SndMsgsDecks, LoadPlayAndUnloadThroughTheDecoderThread) {
    orvtest::TempDir dir;
    const std::string wav = (dir.path() / "tone.wav").string();
    ASSERT_TRUE(decktest::writeWav(wav, decktest::sine1k(44100 * 10)));
    snddrv::songs_set({{.id = 5, .audio = wav}});
    Listener listen({mLoadConfirm, mPlayConfirm, mUnloadConfirm});
    {
        Engine e;
        ASSERT_TRUE(e.ok());
        ASSERT_TRUE(e.decoder(DECK_A));
        msg load = named(mLoadCmd, DECK_A);
        load.sysex.body.track = {5, 77};
        e.put(load);
        msg got{};
        ASSERT_TRUE(runUntil(e, listen, mLoadConfirm, &got));
        EXPECT_EQ(got.sysex.body.track.track_id, 5u);
        EXPECT_EQ(got.sysex.body.track.rbox_id, 77u);
        EXPECT_EQ(e.deck(DECK_A).track_id, 5u);

        msg play = named(mPlayCmd, DECK_A);
        play.sysex.body.track = {5, 77};
        e.put(play);
        ASSERT_TRUE(runUntil(e, listen, mPlayConfirm, &got));
        EXPECT_EQ(got.sysex.body.track.track_id, 5u);
        bool moved = false;
        for (int i = 0; i < 40000 && !moved; ++i) {
            e.period(true);
            moved = e.deck(DECK_A).api_info.msecs_pos > 500;
            if (!moved) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_TRUE(moved);
        EXPECT_TRUE(e.deck(DECK_A).api_info.song_loaded);

        e.put(named(mUnloadCmd, DECK_A));
        ASSERT_TRUE(runUntil(e, listen, mUnloadConfirm, &got));
        EXPECT_EQ(got.sysex.body.track.track_id, 5u);
        EXPECT_EQ(e.deck(DECK_A).track_id, 0u);
    }
    snddrv::songs_clear();
}

} // namespace
