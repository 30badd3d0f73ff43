// A minute of the engine at work: all seven decks hold songs and a script sends every kind of
// command through the engine's queue (play and pause, pitch and keylock, scratch, reverse,
// fast seek, loops, hot cues and the cue, the equalizer, effect slot switches, sync, slip,
// mixer controls, reloads, the devices given up and taken back for a video), while reader
// threads call every status query about once a millisecond. The audio thread makes no
// forbidden call and, under ThreadSanitizer, races no reader.
#include "neighbours/fake_controls_jog.h"
#include "query_readers.h"
#include "snd/deck/deck_fixtures.h"
#include "snd/snd.h"
#include "snd/engine/snd_main.h"
#include "snd_deck_driver.h"
#include "support/rtguard.h"
#include "support/tempdir.h"
#include "sys/dispatch/dispatch.h"
#include "sys/msg/msg.h"
#include "sys/msg/msgnames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kPeriodSeconds = 256.0 / 44100.0;
constexpr s64 kMinutePeriods = 60 * 44100 / 256;
constexpr int kCycles = 6; // the script repeats every 10 s, each time a little differently
constexpr int kReaders = 3;
constexpr u8 kMixerChannel = 8;
constexpr u32 kToneSong = 1;
constexpr u32 kCodeSong = 2;

s64 periodAt(double seconds) {
    return static_cast<s64>(seconds / kPeriodSeconds);
}

struct Entry {
    s64 period;
    msg m;
};

class Script {
  public:
    void named(double at, u16 name, u16 deck) {
        msg m{};
        msg_stuff_sysex(&m, name, deck);
        add(at, m);
    }
    void track(double at, u16 name, u16 deck, u32 song) {
        msg m{};
        msg_stuff_track(&m, name, deck, song, 0);
        add(at, m);
    }
    void note(double at, u8 deck, u8 key, u8 velocity, bool on = true) {
        msg m{};
        if (on) {
            msg_stuff_noteon(&m, key, deck, velocity);
        } else {
            msg_stuff_noteoff(&m, key, deck, velocity);
        }
        add(at, m);
    }
    void cc(double at, u8 channel, u8 controller, u8 value) {
        msg m{};
        msg_stuff_cc(&m, controller, channel, value);
        add(at, m);
    }
    void trigger(double at, u16 name, u16 deck, u8 tnum, u32 ms, u8 after = 0) {
        msg m{};
        msg_stuff_trigger(&m, name, deck, tnum, ms, after);
        add(at, m);
    }
    void loop(double at, u16 name, u16 deck, u32 start, u32 end, u8 flag) {
        msg m{};
        msg_stuff_loop(&m, name, deck, start, end, 0, flag, 0);
        add(at, m);
    }
    void speed(double at, u16 name, u16 deck, int percent, bool engage, bool jump) {
        msg m{};
        msg_stuff_speed_data(&m, name, deck, percent, engage, jump);
        add(at, m);
    }
    void setting(double at, u16 name, u32 value) {
        msg m{};
        msg_stuff_setting(&m, name, value);
        add(at, m);
    }
    void gain(double at, u16 deck, int tenths_db) {
        msg m{};
        msg_stuff_error(&m, mGainAbsReq, deck, tenths_db);
        add(at, m);
    }
    std::vector<Entry> sorted() {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry &a, const Entry &b) { return a.period < b.period; });
        return entries_;
    }

  private:
    void add(double at, const msg &m) { entries_.push_back({periodAt(at), m}); }
    std::vector<Entry> entries_;
};

// The spans in which the test turns the main decks' jog wheels (scratch and fast seek).
struct WheelSpan {
    double from;
    double to;
    s32 step; // counts a period
};

void cycle(Script &s, std::vector<WheelSpan> &wheel, int c) {
    const double t = 10.0 * c;
    const bool odd = c % 2 != 0;
    for (u8 d : {DECK_A, DECK_B}) {
        const bool a = d == DECK_A;
        s.setting(t + 0.1, a ? mSettingConfirmKeylockA : mSettingConfirmKeylockB, odd == a ? 1 : 0); // 0: keylock on
        s.track(t + 0.5, mPlayCmd, d, a ? kToneSong : kCodeSong);
        s.speed(t + 1.0, mSpeedAbsReq, d, a ? 800 : -500, false, false);
        s.cc(t + 1.2, d, ccSpeedAbsReq, static_cast<u8>(40 + 20 * c));
        s.cc(t + 1.4, d, ccEqLowReq, static_cast<u8>(10 * c));
        s.cc(t + 1.4, d, ccEqMidReq, 127);
        s.cc(t + 1.4, d, ccEqHighReq, static_cast<u8>(127 - 10 * c));
        s.cc(t + 1.5, d, ccGainAbsReq, static_cast<u8>(30 + 15 * c));
        s.gain(t + 1.6, d, odd ? -60 : 35);
        // The effect slot: select, switch on, turn the knobs, switch kinds while on, switch off.
        s.note(t + 2.0, d, kFxSelectCmd, static_cast<u8>((2 * c + d) % FX_COUNT));
        s.note(t + 2.1, d, kFxEnableCmd, 127);
        s.cc(t + 2.2, d, ccFxSetMixCmd, 100);
        s.cc(t + 2.2, d, ccFxSetP1Cmd, static_cast<u8>(20 * c));
        s.cc(t + 2.2, d, ccFxSetP2Cmd, 64);
        s.note(t + 4.0, d, kFxSelectCmd, static_cast<u8>((2 * c + d + 5) % FX_COUNT));
        s.note(t + 6.0, d, kFxEnableCmd, 0, false);
        // Scratch: the finger on the platter while the wheel turns back and forth.
        s.note(t + 2.5, d, kScratchReq, 127);
        s.note(t + 3.2, d, kScratchReq, 0, false);
        // Reverse and back.
        s.note(t + 3.5, d, kReverseReq, 127);
        s.note(t + 3.5, d, kReverseReq, 0, false);
        s.note(t + 4.3, d, kReverseReq, 127);
        s.note(t + 4.3, d, kReverseReq, 0, false);
        s.note(t + 4.5, d, kNudgeUpReq, 127);
        s.note(t + 4.7, d, kNudgeUpReq, 0, false);
        // A loop of 2 s engaged (a jump at once to its start), halved, doubled, let go; then an
        // automatic loop and its clearing.
        s.loop(t + 5.0, mLoadLoopCmd, d, 44100 * 4, 44100 * 6, 0);
        s.loop(t + 5.1, mLoopEngageCmd, d, 0, 0, 1);
        s.note(t + 6.5, d, kLoopDivideCmd, 127);
        s.note(t + 7.0, d, kLoopMultiplyCmd, 127);
        s.loop(t + 7.4, mLoopEngageCmd, d, 0, 0, 0);
        s.note(t + 7.5, d, kAutoLoopCreateCmd, 64);
        s.note(t + 7.9, d, kLoopClearCmd, 127);
        // Slip while the loop runs, released after it.
        s.speed(t + 5.5, mSlipReq, d, 0, true, false);
        s.speed(t + 7.6, mSlipReq, d, 0, false, false);
        // Hot cues and the cue point: set, jump, jump with a stop and with a start.
        s.trigger(t + 8.0, mLoadTriggerCmd, d, 0, 2000 + 500 * c);
        s.trigger(t + 8.0, mLoadTriggerCmd, d, 1, 15000);
        s.trigger(t + 8.0, mLoadTriggerCmd, d, 3, 1000);
        s.trigger(t + 8.1, mJumpTriggerReq, d, 0, 0);
        s.trigger(t + 8.3, mJumpTriggerReq, d, 3, 0, AFTER_JUMP_STOP);
        s.trigger(t + 8.4, mJumpTriggerReq, d, 1, 0, AFTER_JUMP_PLAY);
        s.trigger(t + 9.8, mClearTriggerCmd, d, 1, 0);
        // Fast seek: the seek key held while the wheel turns.
        s.note(t + 8.6, d, kSeekReq, 127);
        s.note(t + 9.1, d, kSeekReq, 0, false);
        s.cc(t + 9.2, d, ccEqResetReq, 0);
        s.named(t + 9.2, mSpeedResetReq, d);
        s.named(t + 9.6, mPauseCmd, d);
        s.cc(t + 1.0 + d, d, ccLevelFadeReq, static_cast<u8>(127 - 20 * c));
    }
    wheel.push_back({t + 2.6, t + 2.9, 40});
    wheel.push_back({t + 2.9, t + 3.2, -25});
    wheel.push_back({t + 8.7, t + 9.1, odd ? -60 : 80});
    s.note(t + 3.0, DECK_B, kSync, 127);
    s.cc(t + 1.0, kMixerChannel, ccXfadeReq, static_cast<u8>(20 * c));
    s.cc(t + 5.0, kMixerChannel, ccXfadeReq, static_cast<u8>(127 - 20 * c));
    s.cc(t + 3.0, kMixerChannel, ccHPMixReq, static_cast<u8>(20 * c));
    s.cc(t + 3.0, kMixerChannel, ccHPVolReq, 90);
    s.cc(t + 3.0, kMixerChannel, ccSampleFadeReq, static_cast<u8>(127 - 10 * c));
    // A video with sound: the devices are given up and taken back on the audio thread.
    s.named(t + 6.6, mVideoSoundReq, 0);
    s.named(t + 6.9, mVideoSoundRelease, 0);
    s.setting(t + 0.2, mSettingConfirmUserSnap, static_cast<u32>(c % 2));
    s.setting(t + 0.2, mSettingConfirmPitchSlider, static_cast<u32>(c % 4));
    s.setting(t + 0.2, mSettingConfirmXFadeCurve, static_cast<u32>(c % 3));
    s.setting(t + 0.2, mSettingConfirmPlatterBrkSpd, static_cast<u32>(c % 3));

    // The sample decks and the preview deck: play, cue jumps, a loop, a pause; in the middle
    // of the minute they are unloaded and given the other song.
    for (u8 d = DECK_S1; d <= DECK_PREVIEW; ++d) {
        const u32 song = (c < 3) == (d % 2 == 0) ? kToneSong : kCodeSong;
        if (c == 3) {
            s.named(t + 0.1, mUnloadCmd, d);
            s.track(t + 0.3, mLoadCmd, d, song);
        }
        s.track(t + 1.0 + 0.2 * (d - DECK_S1), mPlayCmd, d, song);
        s.trigger(t + 2.0, mLoadTriggerCmd, d, 3, 500);
        s.trigger(t + 2.0, mLoadTriggerCmd, d, 0, 6000);
        s.trigger(t + 3.0, mJumpTriggerReq, d, 0, 0);
        s.loop(t + 4.0, mLoadLoopCmd, d, 44100 * 7, 44100 * 8, 0);
        s.loop(t + 4.1, mLoopEngageCmd, d, 0, 0, 1);
        s.loop(t + 7.0, mLoopEngageCmd, d, 0, 0, 0);
        s.trigger(t + 8.0, mJumpTriggerReq, d, 3, 0, AFTER_JUMP_PLAY);
        s.named(t + 9.5, mPauseCmd, d);
    }
}

// The engine's replies the test counts, to see the script's commands reach their handlers.
constexpr u16 kCounted[] = {mLoadConfirm,     mPlayConfirm,    mPauseConfirm, mLoopConfirm,    mTriggerConfirm,
                            mFxSelectConfirm, mFxEnableConfirm, mSyncConfirm,  mUnloadConfirm, mVideoSoundConfirm};

TEST(SndEngineSoak, AMinuteOfEveryDeckAndFeatureWithReadersOnEveryQuery) {
    orvtest::TempDir dir; // also the tool folder: the failure path's kills must not reach the host
    setenv("DECKHOST_TOOL_DIR", dir.path().c_str(), 1);
    setenv("DECKHOST_PCM_PLAYBACK", "sim:pace=8", 1);
    setenv("DECKHOST_PCM_CAPTURE", "sim:pace=8", 1);
    const std::string tone = dir.file("tone.wav");
    const std::string code = dir.file("code.wav");
    ASSERT_TRUE(decktest::writeWav(tone, decktest::sine1k(44100 * 30)));
    ASSERT_TRUE(decktest::writeWav(code, decktest::indexCode(44100 * 30)));
    snddrv::songs_set({{.id = kToneSong, .audio = tone, .bpm = 120.0f, .tapped_bpm = 120.0f, .bpm_type = BPM_An},
                       {.id = kCodeSong, .audio = code, .bpm = 128.0f, .tapped_bpm = 128.0f, .bpm_type = BPM_An}});
    fake_controls_set_jog(DECK_A, 0);
    fake_controls_set_jog(DECK_B, 0);

    dispatch_init();
    msgq *replies = q_create("@soak", Q_TYPE_FAST, 1024);
    ASSERT_NE(replies, nullptr);
    q_register(replies, kCounted, static_cast<int>(std::size(kCounted)));
    std::map<u16, int> counted;
    const auto drain = [&] {
        msg m{};
        while (q_get(replies, &m, nullptr, 0) >= 0) ++counted[msg_get_name(&m)];
    };
    ASSERT_EQ(snd_init(), 0);

    std::atomic<bool> done{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                msgstest::readEveryQuery(&calls);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    // Every deck loads before the script's clock starts.
    for (u8 d = 0; d < DECK_INVALID; ++d) {
        msg m{};
        msg_stuff_track(&m, mLoadCmd, d, d % 2 == 0 ? kToneSong : kCodeSong, 0);
        q_put(snd_main_context.rtqueue, &m, Q_PRIORITY, 100);
    }
    const auto allLoaded = [] {
        for (u8 d = 0; d < DECK_INVALID; ++d)
            if (!snd_is_song_loaded(static_cast<DeckCode>(d))) return false;
        return true;
    };
    for (int i = 0; i < 60000 && !allLoaded() && !snd_realtime_ended(); ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool loaded = allLoaded();

    Script script;
    std::vector<WheelSpan> wheel;
    for (int c = 0; c < kCycles; ++c) cycle(script, wheel, c);
    const std::vector<Entry> entries = script.sorted();
    std::size_t next = 0;
    s32 jog = 0;
    s64 jogAt = 0;
    const s64 start = snd_main_context.frame_count.load();
    s64 seen = start;
    auto lastProgress = std::chrono::steady_clock::now();
    while (loaded) {
        const s64 period = snd_main_context.frame_count.load() - start;
        if (period >= kMinutePeriods || snd_realtime_ended()) break;
        // A dead audio thread ends the run (the count below then fails).
        if (period != seen) {
            seen = period;
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(20)) {
            break;
        }
        while (next < entries.size() && entries[next].period <= period) {
            q_put(snd_main_context.rtqueue, &entries[next].m, Q_PRIORITY, 100);
            ++next;
        }
        for (const WheelSpan &w : wheel) {
            if (period >= periodAt(w.from) && period < periodAt(w.to)) jog += static_cast<s32>(w.step * (period - jogAt));
        }
        jogAt = period;
        fake_controls_set_jog(DECK_A, jog);
        fake_controls_set_jog(DECK_B, -jog);
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const s64 played = snd_main_context.frame_count.load() - start;
    done.store(true);
    for (std::thread &r : readers) r.join();
    snd_destroy();
    drain();
    q_destroy(replies);
    dispatch_destroy();
    snddrv::songs_clear();

    EXPECT_TRUE(loaded);
    EXPECT_GE(played, kMinutePeriods);
    EXPECT_EQ(next, entries.size());
    // Readers sleep a millisecond between rounds: thousands of rounds in the run.
    EXPECT_GT(calls.load(), 1000);
    EXPECT_EQ(counted[mLoadConfirm], 7 + 5) << "seven loads, then the reload of the five small decks";
    EXPECT_EQ(counted[mUnloadConfirm], 5);
    EXPECT_EQ(counted[mFxSelectConfirm], kCycles * 2 * 2) << "two selections a cycle on each main deck";
    EXPECT_EQ(counted[mFxEnableConfirm], kCycles * 2 * 2);
    EXPECT_GE(counted[mLoopConfirm], kCycles * 7) << "a loop set on every deck each cycle";
    EXPECT_EQ(counted[mVideoSoundConfirm], kCycles) << "a video each cycle";
    for (u16 name : kCounted) EXPECT_GT(counted[name], 0) << msg_name_text(name);
    const unsigned long forbidden = rtguard_count(RTGUARD_ANY);
    if (forbidden != 0) rtguard_report(STDERR_FILENO);
    EXPECT_EQ(forbidden, 0u);
}

} // namespace
