// What a DJ hears of the speed controls, measured on decks played with their real decoder
// threads: the speed a jog turn and a nudge give (from the position's advance), the pitch of a
// deck that continuous sync corrects with keylock off, and an eight-beat loop on an uneven
// beat grid that keeps its phase against the other deck.
#include "snd/deck/deck_fixtures.h"
#include "snd/msgs/msgs_engine.h"

#include "neighbours/fake_controls_jog.h"
#include "snd/keylock/snd_keylock.h"
#include "snd/msgs/snd_msgs_internal.h"
#include "snd_deck_driver.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

const auto *const kDispatcher = testing::AddGlobalTestEnvironment(new msgstest::Dispatcher);

constexpr u32 kSongSeconds = 60;
constexpr double kFramesPerBeat = 22050.0; // 120 BPM

class DeckMotion : public testing::Test {
  protected:
    void SetUp() override {
        fake_controls_set_jog(DECK_A, 0);
        fake_controls_set_jog(DECK_B, 0);
        const std::string tone = dir_.file("tone.wav");
        ASSERT_TRUE(decktest::writeWav(tone, decktest::sine1k(44100 * kSongSeconds)));
        snddrv::songs_set({{.id = 1, .audio = tone}});
        drv_ = std::make_unique<snddrv::Driver>(std::initializer_list<DeckCode>{DECK_A, DECK_B});
        ASSERT_TRUE(drv_->ok());
        drv_->lockstep = true;
    }
    void TearDown() override {
        for (snd_deck &d : drv_->ctx().deck) d.rt_analysis = nullptr;
        drv_.reset();
        snddrv::songs_clear();
        fake_controls_set_jog(DECK_A, 0);
        fake_controls_set_jog(DECK_B, 0);
    }
    snd_deck &deck(DeckCode d) { return drv_->ctx().deck[d]; }

    // Loads the tone on the deck, with the beat grid given (none when null), pitch at the
    // centre; the deck does not move yet.
    void load(DeckCode d, songanalysis_struct *grid) {
        ASSERT_EQ(drv_->load(d, 1), 0);
        deck(d).rt_analysis = grid;
        deck(d).bpm = 120.0f;
        deck(d).info.target_speed = FRAC_ONE;
        deck(d).info.slider_amount = FRAC_ONE;
    }
    // Starts the decks together and runs until the platters are up to speed.
    void start(std::initializer_list<DeckCode> decks) {
        for (DeckCode d : decks) drv_->play(d);
        for (int k = 0; k < 400; ++k) drv_->period();
        for (DeckCode d : decks) ASSERT_NEAR(deck(d).info.record_speed, FRAC_ONE, FRAC_ONE / 200) << d;
    }
    u32 position(DeckCode d) { return pb_controller_get_position(deck(d).pbc); }
    // The deck's speed over the periods, from its position's advance.
    double speedOver(DeckCode d, int periods, const std::function<void()> &each = [] {}) {
        const u32 from = position(d);
        for (int k = 0; k < periods; ++k) {
            each();
            drv_->period();
        }
        return static_cast<double>(s64{position(d)} - from) / (256.0 * periods);
    }
    void note(DeckCode d, bool on, u8 key, u8 velocity = 127) {
        snd_msgs_apply_midi(&drv_->ctx(), msgstest::note(on, static_cast<u8>(d), key, velocity));
    }

    std::unique_ptr<snddrv::Driver> drv_;
    orvtest::TempDir dir_;
};

TEST_F(DeckMotion, NudgeButtonsSpeedUpAndSlowDown) {
    load(DECK_A, nullptr);
    start({DECK_A});
    const struct {
        u8 key;
        double speed;
    } cases[] = {{kNudgeUpReq, 1.02}, {kNudgeDownReq, 0.98}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.key));
        note(DECK_A, true, c.key);
        drv_->period();
        EXPECT_NEAR(speedOver(DECK_A, 200), c.speed, 0.002);
        note(DECK_A, false, c.key, 0);
        drv_->period();
        EXPECT_NEAR(speedOver(DECK_A, 200), 1.0, 0.002) << "released";
    }
}

TEST_F(DeckMotion, AJogTurnBendsTheDeckTheWayItTurns) {
    load(DECK_A, nullptr);
    start({DECK_A});
    // Counts a period: the bend is five periods' counts x 0.2 x 0.00075, at most 0.1 either way.
    const struct {
        s32 counts;
        double speed;
    } cases[] = {{40, 1.03}, {-40, 0.97}, {100, 1.075}, {-100, 0.925}, {400, 1.1}, {-400, 0.9}, {5000, 1.1},
                 {-5000, 0.9}};
    s32 jog = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.counts);
        const auto turn = [&] { fake_controls_set_jog(DECK_A, jog += c.counts); };
        for (int k = 0; k < 10; ++k) {
            turn();
            drv_->period();
        }
        EXPECT_NEAR(speedOver(DECK_A, 100, turn), c.speed, 0.002);
        // The wheel stands: the bend ends.
        for (int k = 0; k < 10; ++k) drv_->period();
        EXPECT_NEAR(speedOver(DECK_A, 100), 1.0, 0.002) << "at rest";
    }
}

// Zero crossings upward on the left channel of the deck's output, over the periods.
double toneHz(snddrv::Driver &drv, DeckCode d, int periods) {
    int ups = 0;
    audio16 last = 0;
    for (int k = 0; k < periods; ++k) {
        drv.period();
        const audio16 *f = drv.ctx().frame[d];
        for (u32 j = 0; j < 256; ++j) {
            if (last < 0 && f[2 * j] >= 0) ++ups;
            last = f[2 * j];
        }
    }
    return ups * 44100.0 / (256.0 * periods);
}

// B is a tenth of a second ahead; A follows it with continuous sync and keylock off. The
// correction moves A towards B's beats, and A's tone keeps its pitch while it does: the
// correction changes the tempo only.
TEST_F(DeckMotion, ContinuousSyncClosesTheGapAtTheSongsPitch) {
    msgstest::Record grid = msgstest::grid(120.0f, kSongSeconds * 1000);
    load(DECK_A, grid.get());
    load(DECK_B, grid.get());
    ASSERT_FALSE(deck(DECK_A).keylock->enable);
    drv_->play(DECK_B);
    ASSERT_TRUE(drv_->run_until([&] { return position(DECK_B) >= 4410; }));
    start({DECK_A, DECK_B});
    const auto gap = [&] { return s64{position(DECK_B)} - position(DECK_A); };
    const s64 before = gap();
    ASSERT_GT(before, 4000);
    ASSERT_LT(before, 6000);
    deck(DECK_A).info.continuous_sync = true;
    drv_->period();
    ASSERT_EQ(deck(DECK_A).info.pitch_fix_offset, 0x10000) << "A's beats come later: it is sped up";
    EXPECT_NEAR(toneHz(*drv_, DECK_A, 100), 1000.0, 10.0) << "the tone while the correction runs";
    EXPECT_EQ(deck(DECK_A).info.pitch_fix_offset, 0x10000);
    EXPECT_LT(gap(), before - 100 * 256 / 20) << "a sixteenth faster for 100 periods";
    for (int k = 0; k < 2000; ++k) drv_->period();
    EXPECT_TRUE(deck(DECK_A).info.continuous_sync);
    EXPECT_LT(std::abs(gap()), 44) << "within a millisecond";
}

// A 120 BPM grid whose sixteenth beat comes 10 ms late: an eight-beat loop from beat 8 ends
// there by the grid, a tenth of a period longer than eight beats of the song's tempo. Only one
// beat of the seven that the loop's tempo correction compares is ever off, so the correction
// stays at 0 and the loop's length alone decides its phase.
msgstest::Record unevenGrid() {
    std::vector<u32> beats;
    for (u32 i = 0; i < 2 * kSongSeconds; ++i) beats.push_back(i * 500 + (i == 16 ? 10 : 0));
    return msgstest::grid(120.0f, kSongSeconds * 1000, beats);
}

// An eight-beat loop follows the song's tempo rather than the uneven grid: loop after loop it
// stays in phase with the other deck playing straight on.
TEST_F(DeckMotion, AnEightBeatLoopOnAnUnevenGridStaysInPhase) {
    msgstest::Record uneven = unevenGrid();
    msgstest::Record even = msgstest::grid(120.0f, kSongSeconds * 1000);
    load(DECK_A, uneven.get());
    load(DECK_B, even.get());
    start({DECK_A, DECK_B});
    while (position(DECK_A) < 7.9 * kFramesPerBeat) drv_->period();
    drv_->ctx().global_beat_snap = true; // the loop starts on beat 8
    note(DECK_A, true, kAutoLoopCreateCmd, 67); // eight beats
    drv_->period();
    ASSERT_EQ(pb_controller_trigger_get(deck(DECK_A).pbc, PB_LOOP_START), 8 * kFramesPerBeat);
    const u32 loop = 8 * static_cast<u32>(kFramesPerBeat);
    const auto phase = [&] { return (s64{position(DECK_B)} - position(DECK_A) + 4 * loop) % loop; };
    const s64 first = phase();
    // The grid's loop would lose 441 frames a pass; the loop's jump leaves a few.
    for (int pass = 1; pass <= 4; ++pass) {
        for (u32 k = 0; k < loop / 256; ++k) drv_->period();
        EXPECT_NEAR(phase(), first, 60 * pass) << "pass " << pass;
    }
    EXPECT_EQ(deck(DECK_A).pbc->loop_state, LOOP_ENGAGED);
}

} // namespace
