// The per-period deck processing, step by step on a deck record of its own: touch and jog,
// pitch, speed limits, fast seek, slip, the loop tempo correction and the render pass's
// fades, crossfades and limits.
#include "snd/deck/deck_fixtures.h"

#include "keylock_deck.h"
#include "neighbours/fake_controls_jog.h"
#include "snd/keylock/snd_keylock.h"
#include "snd/deck/snd_decks.h"
#include "snd/deck/snd_decks_internal.h"
#include "snd_deck_driver.h"
#include "support/tempdir.h"
#include "sys/dispatch/dispatch.h"
#include "turntable/turntable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace {

class Dispatcher : public testing::Environment {
  public:
    void SetUp() override { dispatch_init(); }
    void TearDown() override { dispatch_destroy(); }
};
const auto *const kDispatcher = testing::AddGlobalTestEnvironment(new Dispatcher);

constexpr u32 kSongFrames = 44100 * 20;

class SndDecks : public testing::Test {
  protected:
    void SetUp() override {
        fake_controls_set_jog(DECK_A, 0);
        fake_controls_set_jog(DECK_B, 0);
        drv_ = std::make_unique<snddrv::Driver>(DECK_A);
        ASSERT_TRUE(drv_->ok());
    }
    void TearDown() override {
        for (snd_deck &d : drv_->ctx().deck) d.rt_analysis = nullptr;
        drv_.reset();
        snddrv::songs_clear();
    }
    snd_deck &deck(DeckCode d = DECK_A) { return drv_->ctx().deck[d]; }
    // A song of kSongFrames on the controller alone (no decoding) with a 120 BPM grid.
    void songWithGrid(DeckCode d, float bpm = 120.0f) {
        grids_[d] = keylockdeck::make_fixed_grid(bpm, 0, kSongFrames / 44100 * 1000);
        ASSERT_NE(grids_[d], nullptr);
        deck(d).rt_analysis = grids_[d].get();
        deck(d).bpm = bpm;
        pb_controller_event_new_song(deck(d).pbc, 0, kSongFrames, true, SEEK_FULL);
    }
    std::unique_ptr<snddrv::Driver> drv_;
    keylockdeck::Grid grids_[2];
    orvtest::TempDir dir_;
};

TEST_F(SndDecks, TouchHoldsTheFingerUntilTheWheelStandsStill) {
    snd_deck &d = deck();
    snd_deck_info &i = d.info;
    i.finger_down = true;
    for (s32 jog = 0; jog <= 300; jog += 50) {
        fake_controls_set_jog(DECK_A, jog); // scratching
        snd_deck_speed(&drv_->ctx(), &d);
    }
    EXPECT_EQ(i.finger_force, 0x1E00000);
    EXPECT_TRUE(i.suppress_bend);
    EXPECT_TRUE(i.continue_touch);
    EXPECT_TRUE(d.tt->state.needle_down);
    i.finger_down = false;
    snd_deck_speed(&drv_->ctx(), &d);
    EXPECT_TRUE(i.suppress_bend); // the window still moves
    EXPECT_EQ(i.bend_amount, 0);
    // Once the window holds one position for its whole length, the hold ends.
    int periods = 1;
    for (; periods < 20 && i.suppress_bend; ++periods) snd_deck_speed(&drv_->ctx(), &d);
    EXPECT_EQ(periods, 6);
    EXPECT_FALSE(i.continue_touch);
    EXPECT_EQ(i.finger_force, 0);
}

TEST_F(SndDecks, TheJogCounterWrapsAndTheAngleStaysWithinATurn) {
    snd_deck &d = deck();
    snd_deck_info &i = d.info;
    deck(DECK_B).info.continuous_sync = true;
    i.wheel_prev = INT_MAX;
    i.wheel_pos = 0;
    fake_controls_set_jog(DECK_A, INT_MIN); // one count forward across the counter's wrap
    smooth_tt_pos(&drv_->ctx(), &d);
    EXPECT_EQ(i.wheel_pos, 1);
    EXPECT_FALSE(deck(DECK_B).info.continuous_sync); // turning the wheel ends the other deck's sync
    for (s32 &v : i.pos_buf) v = 7000;
    i.wheel_pos = 7000;
    i.wheel_prev = INT_MIN;
    smooth_tt_pos(&drv_->ctx(), &d); // mean 7000 counts: past a turn
    EXPECT_EQ(i.finger_angle, 167283);
    EXPECT_EQ(i.wheel_pos, 173);
    for (s32 v : i.pos_buf) EXPECT_EQ(v, 174);
}

TEST_F(SndDecks, APitchSumOfZeroKeepsTheDirection) {
    struct Case {
        frac_t target;
        frac_t want;
    };
    for (const Case c : {Case{FRAC_ONE, 1}, Case{-FRAC_ONE, -1}}) {
        snd_deck &d = deck();
        d.info.target_speed = c.target;
        d.info.slider_amount = 0;
        turntable_event_start(d.tt);
        for (int k = 0; k < 400; ++k) snd_deck_speed(&drv_->ctx(), &d);
        EXPECT_EQ(d.info.record_speed, c.want);
    }
}

TEST_F(SndDecks, APauseStopsThePlatterWhenTheBrakeRampIsDown) {
    snd_deck &d = deck();
    turntable_set_parameter(d.tt, TT_PARAM_RAMP_TIME, turntable_to_frac(0.5));
    d.info.target_speed = FRAC_ONE;
    d.info.slider_amount = FRAC_ONE;
    turntable_event_start(d.tt);
    for (int k = 0; k < 400; ++k) snd_deck_speed(&drv_->ctx(), &d);
    EXPECT_NEAR(d.info.record_speed, FRAC_ONE, FRAC_ONE / 100);
    turntable_event_stop_fast(d.tt);
    // Half a second is 86.1 periods: still moving before, stopped after.
    for (int k = 0; k < 80; ++k) snd_deck_speed(&drv_->ctx(), &d);
    EXPECT_GT(d.info.record_speed, 0);
    for (int k = 0; k < 8; ++k) snd_deck_speed(&drv_->ctx(), &d);
    EXPECT_EQ(d.info.record_speed, 0);
    for (int k = 0; k < 200; ++k) {
        snd_deck_speed(&drv_->ctx(), &d);
        ASSERT_EQ(d.info.record_speed, 0) << k;
    }
}

TEST_F(SndDecks, TheControllerSpeedIsLimitedToSixTimesNormal) {
    struct Case {
        frac_t record;
        int countdown;
        s64 speed;
    };
    const Case cases[] = {
        {FRAC_ONE, 0, 0x1000000},   {0x800000, 0, 0x6000000},     {-0x800000, 0, -0x6000000},
        {0x5FFFFF, 0, 0x5FFFFF0}, {FRAC_ONE, 3, 0},             {FRAC_ONE, -1, 0},
    };
    for (const Case &c : cases) {
        snd_deck &d = deck(DECK_S1);
        d.info.record_speed = c.record;
        d.info.play_countdown = c.countdown;
        snd_deck_move(&drv_->ctx(), &d);
        EXPECT_EQ(d.pbc->speed, c.speed) << c.record;
    }
}

TEST_F(SndDecks, FastSeekJumpsInThe47thPeriodOfEachCycle) {
    songWithGrid(DECK_A);
    snd_deck &d = deck();
    d.info.fast_seek = true;
    const u32 start = pb_controller_get_position(d.pbc);
    int jumped_at = 0;
    for (int k = 1; k <= 52; ++k) {
        s64 speed = 0x1000000;
        manage_fast_seek(&d, &speed);
        EXPECT_EQ(d.info.fast_seek_state, k == 52 ? 0 : k);
        const s64 want = k <= 17 || k == 52 ? 0x2000000 : 0x200; // quiet from 18 to 51
        EXPECT_EQ(speed, want) << k;
        if (jumped_at == 0 && pb_controller_trigger_get(d.pbc, PB_TRIGGER_SYNC) != PB_POS_NONE) jumped_at = k;
    }
    EXPECT_EQ(jumped_at, 47);
    // Owed: 31 periods' worth a period, plus what the quiet periods did not play.
    const s64 owed = (47 * s64{0x1F000000} + 30 * (s64{0x2000000} - 0x200)) >> 16;
    EXPECT_EQ(pb_controller_trigger_get(d.pbc, PB_TRIGGER_SYNC), start + owed);
    // Six times normal speed owes a positive distance (the product needs 64 bits).
    d.info.fast_seek_state = 0;
    d.info.seek_skipped = 0;
    s64 speed = 0x6000000;
    manage_fast_seek(&d, &speed);
    EXPECT_EQ(speed, 0x2000000);
    EXPECT_EQ(d.info.seek_skipped, 33 * s64{0x6000000} - 0x2000000);
}

TEST_F(SndDecks, ASnappedSlipWaitsForTheBeat) {
    songWithGrid(DECK_A);
    drv_->ctx().global_beat_snap = true;
    snd_deck &d = deck();
    snd_deck_info &i = d.info;
    i.slipping = 2;
    i.slip_vpos = u64{44100} << 16;
    i.slip_amount = 0x1000000;
    i.slip_slider_abs = 500;
    i.pos = 44100 + 11025; // beat fraction 0.5 at 120 BPM
    manage_slip(&drv_->ctx(), &d);
    EXPECT_EQ(i.slipping, 2);
    // Where the deck would be: one period on, three periods ahead (the platter stands).
    EXPECT_EQ(pb_controller_trigger_get(d.pbc, PB_TRIGGER_SYNC), 44100u + 256 + 3 * 256);
    i.pos = 44100 + 22050 - 500; // fraction above 0.95
    manage_slip(&drv_->ctx(), &d);
    EXPECT_EQ(i.slipping, 3);
    d.pbc->jump_state = JUMP_IMMINENT;
    manage_slip(&drv_->ctx(), &d);
    EXPECT_EQ(i.slipping, 4);
    EXPECT_EQ(i.slider_abs_amount, 500);
    EXPECT_EQ(i.slider_amount, 500 * 1048576 / 10000 + FRAC_ONE);
    manage_slip(&drv_->ctx(), &d);
    EXPECT_EQ(i.slipping, 0);
    EXPECT_TRUE(i.need_sync_confirm);
    EXPECT_TRUE(i.suppress_bend);
}

TEST_F(SndDecks, TheBeatDifferencesGiveTheTempoCorrection) {
    struct Case {
        s32 shift;
        frac_t fix;
    };
    for (const Case c : {Case{0, 0}, Case{1, 3 << 12}, Case{-2, -(6 << 12)}, Case{10, 0x10000}, Case{-10, -0x10000}}) {
        s32 ref[7];
        s32 own[7];
        for (int k = 0; k < 7; ++k) {
            ref[k] = (k - 3) * 500;
            own[k] = ref[k] + c.shift;
        }
        EXPECT_EQ(loop_average_diff(own, ref), c.fix) << c.shift;
    }
    EXPECT_EQ(loop_calc_pitch_inv(0x4000), 0x2000000);
    EXPECT_EQ(loop_calc_pitch_inv(FRAC_ONE), FRAC_ONE);
    EXPECT_EQ(loop_calc_pitch_inv(2 * FRAC_ONE), FRAC_ONE / 2);
}

TEST_F(SndDecks, LoopsOfBrokenOrFewBeatsAreNotCorrected) {
    songWithGrid(DECK_A);
    songWithGrid(DECK_B);
    struct Case {
        float beats;
        bool sync_kept;
        bool corrected;
    };
    // 22050 frames a beat at 120 BPM.
    for (const Case c : {Case{4.5f, false, false}, Case{3.0f, true, false}, Case{4.0f, true, true}}) {
        SCOPED_TRACE(c.beats);
        snd_deck &d = deck();
        const u32 start = 44100;
        ASSERT_TRUE(pb_controller_loop_replace(d.pbc, start, start + static_cast<u32>(c.beats * 22050), true));
        d.info.pos = start + 1000;
        d.info.record_speed = FRAC_ONE;
        d.info.continuous_sync = false;
        deck(DECK_B).info.continuous_sync = true;
        d.info.loop_fix_prev = 0;
        loop_pitch_fix(&drv_->ctx(), &d);
        EXPECT_EQ(deck(DECK_B).info.continuous_sync, c.sync_kept);
        EXPECT_EQ(d.info.loop_fix_prev != 0, c.corrected);
        pb_controller_loop_clear(d.pbc);
    }
}

TEST_F(SndDecks, ALoopWithoutATempoGivesNoCorrection) {
    songWithGrid(DECK_A);
    snd_deck &d = deck();
    ASSERT_TRUE(pb_controller_loop_replace(d.pbc, 44100, 44100 + 4 * 22050, true));
    d.info.pos = 44100 + 1000;
    d.info.record_speed = FRAC_ONE;
    for (float bpm : {0.0f, -5.0f, NAN}) {
        d.bpm = bpm;
        d.info.pitch_fix_offset = 123;
        loop_pitch_fix(&drv_->ctx(), &d);
        EXPECT_EQ(d.info.pitch_fix_offset, 0);
    }
    // Before the grid's first beat the position has no beat: no correction either.
    d.bpm = 120.0f;
    s32 offs[7];
    float beat = 1.0f;
    grids_[0] = keylockdeck::make_fixed_grid(120.0f, 5000, 20000);
    d.rt_analysis = grids_[0].get();
    d.info.pos = 100;
    EXPECT_FALSE(loop_calc_sync_offset(&d, offs, &beat));
    EXPECT_EQ(beat, 0.0f);
}

TEST_F(SndDecks, AStillDeckFadesFromItsLastFrameAndFadesInAgain) {
    snd_deck &d = deck();
    snd_deck_info &i = d.info;
    i.last_out[0] = 1000;
    i.last_out[1] = -1000;
    i.pb_speed = 0;
    i.play_countdown = 0;
    audio16 out[512];
    snd_deck_render(&d, out);
    for (int j = 0; j < 256; ++j) {
        ASSERT_EQ(out[2 * j], (1000 * (256 - j)) >> 8) << j;
        ASSERT_EQ(out[2 * j + 1], (-1000 * (256 - j)) >> 8) << j;
    }
    EXPECT_TRUE(i.last_stopped);
    // With keylock on, no pitch and no platter speed there is no divisor: silence.
    snd_keylock_enable(d.keylock, true);
    i.last_out[0] = i.last_out[1] = 0;
    i.pitch_speed = 0;
    i.pitch_fix_offset = 0;
    i.record_speed = 0;
    i.pb_speed = 0x1000000;
    snd_deck_render(&d, out);
    for (int k = 0; k < 512; ++k) ASSERT_EQ(out[k], 0);
}

// A loaded DC song, for the render pass's fades and limits.
class SndDecksPlaying : public SndDecks {
  protected:
    void SetUp() override {
        SndDecks::SetUp();
        const std::string f = dir_.file("dc.wav");
        ASSERT_TRUE(decktest::writeWav(f, std::vector<audio16>(2 * 44100 * 5, 8000)));
        snddrv::songs_set({{.id = 1, .audio = f}});
        ASSERT_EQ(drv_->load(1), 0);
        drv_->play();
        ASSERT_TRUE(drv_->run_until([&] { return deck().info.play_countdown == 0 && drv_->ctx().frame[0][511] != 0; }));
        for (int k = 0; k < 50; ++k) drv_->period();
        level_ = drv_->ctx().frame[0][511];
        ASSERT_NEAR(level_, 8000, 8);
    }
    int level_ = 0;
};

TEST_F(SndDecksPlaying, AReversalCrossfadesFromTheHeldFrame) {
    snd_deck &d = deck();
    audio16 out[512];
    d.info.last_out[0] = d.info.last_out[1] = 20000;
    d.info.old_frame_speed = -0x4000;
    snd_deck_render(&d, out);
    for (int k = 0; k < 64; ++k) ASSERT_NEAR(out[k], (20000 * (32 - (k >> 1)) + level_ * (k >> 1)) >> 5, 1) << k;
    for (int k = 64; k < 512; ++k) ASSERT_NEAR(out[k], level_, 1) << k;
    EXPECT_GT(d.info.old_frame_speed, 0);
}

TEST_F(SndDecksPlaying, TheRateIsLimitedBeforeTheReadCount) {
    snd_deck &d = deck();
    audio16 out[512];
    snd_keylock_enable(d.keylock, true);
    d.info.pitch_speed = FRAC_ONE / 16; // the platter at normal speed, the pitch at 1/16
    snd_deck_render(&d, out);
    EXPECT_EQ(d.info.old_frame_speed, SND_RATE_LIMIT);
}

// Every landing fades in: a plain jump, a jump that stops there, and a hot cue that plays on
// (or starts) from there.
TEST_F(SndDecksPlaying, AJumpFadesOutBeforeAndInAfter) {
    snd_deck &d = deck();
    audio16 out[512];
    for (const pb_jump_state landed : {JUMP_COMPLETED, JUMP_COMPLETED_AND_STOPPED, JUMP_COMPLETED_AND_STARTED}) {
        SCOPED_TRACE(static_cast<int>(landed));
        d.pbc->jump_state = JUMP_IMMINENT;
        snd_deck_render(&d, out);
        for (int j = 0; j < 256; ++j) ASSERT_NEAR(out[2 * j], level_ * (256 - j) / 256, 1) << j;
        d.pbc->jump_state = landed;
        snd_deck_render(&d, out);
        for (int j = 0; j < 256; ++j) ASSERT_NEAR(out[2 * j], level_ * j / 256, 1) << j;
    }
    d.pbc->jump_state = JUMP_OFF;
}

// A hot cue pressed while the deck plays: the deck's output, period after period through the
// jump, moves by no more than the fades' own steps (the level over 256 a frame); the music
// itself (a steady level) has none. Without a fade in after the landing the output leaps from
// silence to the full level.
TEST_F(SndDecksPlaying, AHotCueWhilePlayingLandsWithoutAStep) {
    snd_deck &d = deck();
    // Each period waits for the decodes it asked for, as a card with time to spare would see.
    drv_->lockstep = true;
    ASSERT_TRUE(pb_controller_trigger_set(d.pbc, PB_TRIGGER0, 44100));
    // A hot cue's audio is at hand once its pages are decoded, as it is long after it was set.
    ASSERT_TRUE(drv_->run_until([&] { return d.pbc->triggers[PB_TRIGGER0].uncached_pages == 0; }));
    pb_controller_trigger_jump_now(d.pbc, PB_TRIGGER0, false, true);
    const int allowed = level_ / 256 + 2;
    int previous = drv_->ctx().frame[0][510];
    int steepest = 0;
    bool silent = false;
    for (int p = 0; p < 200; ++p) {
        drv_->period();
        const audio16 *out = drv_->ctx().frame[0];
        for (int j = 0; j < 256; ++j) {
            steepest = std::max(steepest, std::abs(out[2 * j] - previous));
            silent = silent || out[2 * j] == 0;
            previous = out[2 * j];
        }
    }
    EXPECT_TRUE(silent) << "no jump was heard";
    EXPECT_LE(steepest, allowed);
    EXPECT_NEAR(previous, level_, 8) << "the deck plays on after the jump";
    EXPECT_EQ(d.pbc->jump_state, JUMP_OFF);
}

TEST_F(SndDecksPlaying, AudioAfterAStopFadesIn) {
    snd_deck &d = deck();
    audio16 out[512];
    d.info.last_stopped = true;
    snd_deck_render(&d, out);
    for (int j = 0; j < 256; ++j) ASSERT_NEAR(out[2 * j], (level_ * j) >> 8, 1) << j;
    EXPECT_FALSE(d.info.last_stopped);
}

TEST_F(SndDecksPlaying, KeylockWithoutADivisorFadesToSilence) {
    snd_deck &d = deck();
    audio16 out[512];
    // Keylock on, no pitch and a stopped platter, while the controller still moves: the rate
    // would divide by zero.
    snd_keylock_enable(d.keylock, true);
    d.info.pitch_speed = 0;
    d.info.pitch_fix_offset = 0;
    d.info.record_speed = 0;
    d.info.pb_speed = 0x1000000;
    snd_deck_render(&d, out);
    for (int j = 0; j < 256; ++j) ASSERT_NEAR(out[2 * j], (level_ * (256 - j)) >> 8, 1) << j;
    snd_deck_render(&d, out); // what the fade left of the last frame, faded again
    for (int k = 0; k < 512; ++k) ASSERT_LE(std::abs(out[k]), level_ / 256 + 1) << k;
    snd_deck_render(&d, out);
    for (int k = 0; k < 512; ++k) ASSERT_EQ(out[k], 0) << k;
}

TEST_F(SndDecksPlaying, APitchOfZeroIsSilentWithKeylockOnAsWithItOff) {
    // The pitch slider at its bottom: the pitch sum is 0 while the platter turns, so the deck
    // stands (record speed +-1 in Q20). What it plays after a second is measured. In lock-step,
    // so that the deck's decodes keep up with it on a loaded machine when it plays again.
    drv_->lockstep = true;
    for (const bool keylock : {false, true}) {
        SCOPED_TRACE(keylock);
        snd_deck &d = deck();
        snd_keylock_enable(d.keylock, keylock);
        d.info.slider_amount = 0;
        for (int k = 0; k < 172; ++k) drv_->period();
        ASSERT_EQ(std::abs(d.info.record_speed), 1);
        double energy = 0.0;
        int peak = 0;
        for (int k = 0; k < 430; ++k) { // 2.5 s
            drv_->period();
            for (int s = 0; s < 512; ++s) {
                const int v = drv_->ctx().frame[DECK_A][s];
                energy += static_cast<double>(v) * v;
                peak = std::max(peak, std::abs(v));
            }
        }
        EXPECT_EQ(peak, 0) << "RMS " << std::sqrt(energy / (430.0 * 512.0));
        d.info.slider_amount = FRAC_ONE;
        for (int k = 0; k < 200; ++k) drv_->period();
        ASSERT_NEAR(drv_->ctx().frame[DECK_A][511], level_, 8) << "plays again";
    }
}

// Decks A and B play one song in lock-step, so that they render alike; a period of A after
// another previous rate shows what the rate change does. The left channel is a ramp of one
// step a frame (what a read at any rate gives is known), the right a 5 kHz sine (a sixteenth
// of a frame moves it by hundreds).
class SndDecksTwins : public SndDecks {
  protected:
    void SetUp() override {
        SndDecks::SetUp();
        drv_.reset();
        drv_ = std::make_unique<snddrv::Driver>(std::initializer_list<DeckCode>{DECK_A, DECK_B});
        ASSERT_TRUE(drv_->ok());
        std::vector<audio16> s(2 * std::size_t{kFrames});
        for (u32 f = 0; f < kFrames; ++f) {
            s[2 * f] = static_cast<audio16>(f & 0x7FFF);
            s[2 * f + 1] = static_cast<audio16>(std::lround(16000.0 * std::sin(2.0 * M_PI * 5000.0 * f / 44100)));
        }
        const std::string f = dir_.file("ramp.wav");
        ASSERT_TRUE(decktest::writeWav(f, s));
        snddrv::songs_set({{.id = 1, .audio = f}});
        drv_->lockstep = true;
        ASSERT_EQ(drv_->load(DECK_A, 1), 0);
        ASSERT_EQ(drv_->load(DECK_B, 1), 0);
        for (int k = 0; k < 300; ++k) drv_->period(); // both buffers filled before the start
        drv_->play(DECK_A);
        drv_->play(DECK_B);
        // Until the platters hold one speed, so that the next period's rate is known.
        int steady = 0;
        for (int k = 0; k < 2000 && steady < 20; ++k) {
            const s32 before = deck(DECK_B).info.old_frame_speed;
            drv_->period();
            steady = deck(DECK_B).info.old_frame_speed == before && before != 0 ? steady + 1 : 0;
        }
        ASSERT_EQ(steady, 20);
        rate_ = deck(DECK_B).info.old_frame_speed;
    }
    // One period with A's previous rate set to old; copies both decks' output.
    void period(s32 old) {
        deck(DECK_A).info.old_frame_speed = old;
        drv_->period();
        std::copy_n(drv_->ctx().frame[DECK_A], 512, a_);
        std::copy_n(drv_->ctx().frame[DECK_B], 512, b_);
        ASSERT_EQ(deck(DECK_B).info.old_frame_speed, rate_);
        ASSERT_EQ(deck(DECK_A).info.old_frame_speed, rate_);
        // The ramp does not wrap within the period.
        ASSERT_LT(b_[0], b_[510]);
    }
    static constexpr u32 kFrames = 44100 * 10;
    s32 rate_ = 0;
    audio16 a_[512];
    audio16 b_[512];
};

TEST_F(SndDecksTwins, ARateJumpCrossfadesFromAReReadAtTheOldRate) {
    for (const s32 old : {3 * rate_, rate_ / 8}) {
        SCOPED_TRACE(old);
        period(old);
        // The first 32 frames go from what the old rate reads to what the new one does.
        const double p0 = b_[0];
        for (int j = 0; j < 32; ++j) {
            const double reread = p0 + j * static_cast<double>(old) / SND_RATE_ONE;
            const double want = (reread * (32 - j) + b_[2 * j] * j) / 32;
            ASSERT_NEAR(a_[2 * j], want, 2.0) << j;
        }
        for (int k = 64; k < 512; ++k) ASSERT_EQ(a_[k], b_[k]) << k;
        // The next period, at the same rate, is alike on both again.
        period(rate_);
        for (int k = 0; k < 512; ++k) ASSERT_EQ(a_[k], b_[k]) << k;
    }
}

TEST_F(SndDecksTwins, AChangeOfAtMostOneHundredTwentyEighthDoesNotCrossfade) {
    struct Case {
        s32 old;
        bool crossfades;
    };
    const s32 step = rate_ >> 7;
    for (const Case c : {Case{rate_ + step, false}, Case{rate_ - step, false}, Case{rate_ + step + 1, true},
                         Case{rate_ - step - 1, true}}) {
        SCOPED_TRACE(c.old);
        period(c.old);
        int most = 0; // the largest difference on the sine
        for (int j = 0; j < 32; ++j) most = std::max(most, std::abs(a_[2 * j + 1] - b_[2 * j + 1]));
        if (c.crossfades) {
            EXPECT_GT(most, 100);
        } else {
            EXPECT_EQ(most, 0);
        }
        for (int k = 64; k < 512; ++k) ASSERT_EQ(a_[k], b_[k]) << k;
    }
}

TEST_F(SndDecks, SampleDecksAreSilentBelowOneFramePerPeriod) {
    snd_deck &d = deck(DECK_S1);
    audio16 out[512];
    for (s64 speed : {s64{0}, s64{0xFFFF}}) {
        std::fill(std::begin(out), std::end(out), audio16{7});
        d.info.pb_speed = speed;
        snd_deck_render(&d, out);
        for (audio16 v : out) ASSERT_EQ(v, 0);
    }
    // At speed with no song, nothing holds audio: silence, not stale ring frames.
    std::fill(d.buffer.audio, d.buffer.audio + 2 * 4096, audio16{1234});
    d.info.pb_speed = 0x1000000;
    snd_deck_render(&d, out);
    for (audio16 v : out) ASSERT_EQ(v, 0);
}

} // namespace
