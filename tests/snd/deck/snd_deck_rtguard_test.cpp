// The deck processing under the real-time guard: two main decks (one in keylock, scratched,
// fast-seeking and jumping) and a sample deck play through their real decoder threads, and
// the periods make no allocation, blocking call, file or stdio call.
#include "snd/deck/deck_fixtures.h"

#include "neighbours/fake_controls_jog.h"
#include "snd/keylock/snd_keylock.h"
#include "snd_deck_driver.h"
#include "support/rtguard.h"
#include "support/tempdir.h"
#include "sys/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(SndDeckRealtime, PlayingDecksTouchNothingForbidden) {
    dispatch_init();
    orvtest::TempDir dir;
    const std::string tone = dir.file("tone.wav");
    const std::string idx = dir.file("idx.wav");
    ASSERT_TRUE(decktest::writeWav(tone, decktest::sine1k(44100 * 30)));
    ASSERT_TRUE(decktest::writeWav(idx, decktest::indexCode(44100 * 10)));
    snddrv::songs_set({{.id = 1, .audio = tone}, {.id = 2, .audio = idx}});
    {
        snddrv::Driver drv({DECK_A, DECK_B, DECK_S1});
        ASSERT_TRUE(drv.ok());
        ASSERT_EQ(drv.load(DECK_A, 1), 0);
        ASSERT_EQ(drv.load(DECK_B, 1), 0);
        ASSERT_EQ(drv.load(DECK_S1, 2), 0);
        snd_keylock_enable(drv.deck(DECK_A).keylock, true);
        for (DeckCode d : {DECK_A, DECK_B, DECK_S1}) drv.play(d);
        ASSERT_TRUE(pb_controller_trigger_set(drv.deck(DECK_B).pbc, PB_TRIGGER0, 100000));
        rtguard_reset();
        for (int t = 0; t < 3000; ++t) {
            drv.wait_decodes(); // not part of a period: the test paces the decoder threads
            snd_deck &a = drv.deck(DECK_A);
            a.info.slider_amount = FRAC_ONE + (t % 1000 < 500 ? FRAC_ONE / 16 : -FRAC_ONE / 16);
            a.info.finger_down = t % 700 > 600;
            fake_controls_set_jog(DECK_A, t % 700 > 600 ? (t % 700) * 40 : 0);
            drv.deck(DECK_B).info.fast_seek = t > 2000 && t < 2300;
            if (t == 1000) pb_controller_trigger_jump_now(drv.deck(DECK_B).pbc, PB_TRIGGER0, false, false);
            rtguard_thread_realtime(1);
            drv.period();
            rtguard_thread_realtime(0);
        }
    }
    snddrv::songs_clear();
    dispatch_destroy();
    const unsigned long forbidden = rtguard_count(RTGUARD_ANY);
    if (forbidden != 0) rtguard_report(STDERR_FILENO);
    EXPECT_EQ(forbidden, 0u);
}

} // namespace
