// The effect slot's view of an engine deck: the grid only from the analysis the audio thread
// holds, open and with a beat grid; the controller's position; the transport speeds; and the
// slice effect's deferral through it.
#include "effects/fx_slice.h"
#include "playback/pb_control.h"
#include "snd/deck/snd_fx_view.h"
#include "songanalysis/songanalysis.h"
#include "songanalysis/record/songanalysis_handle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Releases an analysis record: it is closed only while it reports itself open, and destroyed in
// every case.
struct RecordDeleter {
    void operator()(songanalysis_struct *sa) const {
        if (sa->isOpened != 0) songanalysis_close(sa);
        songanalysis_destroy(sa);
    }
};
using Record = std::unique_ptr<songanalysis_struct, RecordDeleter>;

// Loaded results with a beat every 500 ms from 0 (120 BPM) over 60 s.
Record gridAt120() {
    Record sa(songanalysis_new(SONGANALYSIS_QUALITY_CUSTOM, SONGANALYSIS_MODE_ONLINE, 1, 22, 512));
    EXPECT_NE(sa, nullptr);
    EXPECT_EQ(songanalysis_openForResults(sa.get(), SONGANALYSIS_FEATURE_BEATS, 44100, 60000, 2, 120.0f,
                                          SONGANALYSIS_GENRE_DEFAULT, nullptr),
              SONGANALYSIS_ERROR_NOERROR);
    // One beat every 500 ms gives 120 beats, from 0 to 59500 ms. The test reads 1250 ms back as
    // 2.5 beats because it lies halfway between beats 2 and 3.
    std::vector<u32> beats;
    for (u32 ms = 0; ms < 60000; ms += 500) beats.push_back(ms);
    songanalysis_setBeats(sa.get(), beats.data(), static_cast<u32>(beats.size()));
    sa->beatsPerMinute = 120.0f;
    return sa;
}

struct PbcDeleter {
    void operator()(pb_controller *pb) const { pb_controller_destroy(pb); }
};

TEST(DeckFxView, GridOnlyFromTheHeldOpenAnalysis) {
    snd_deck deck{};
    snd_fx_view_bind(&deck);
    const fx_deck_view &v = deck.fx_view;
    ASSERT_NE(v.ops, nullptr);
    // A zero-initialised deck has no rt_analysis, so every grid query takes its no-grid answer.
    EXPECT_FALSE(v.ops->has_grid(v.ctx)); // nothing held
    EXPECT_TRUE(std::isnan(v.ops->fracbeat_from_ms(v.ctx, 1000)));
    // Without a grid the inverse gives no time: it returns a value with FX_DECK_NO_POSITION_BIT
    // set.
    EXPECT_NE(v.ops->ms_from_fracbeat(v.ctx, 1.0f) & FX_DECK_NO_POSITION_BIT, 0u);

    Record sa = gridAt120();
    deck.rt_analysis = sa.get();
    ASSERT_TRUE(v.ops->has_grid(v.ctx));
    // 1250 ms / 500 ms per beat = 2.5 beats, and in reverse 3 beats × 500 ms = 1500 ms.
    EXPECT_NEAR(v.ops->fracbeat_from_ms(v.ctx, 1250), 2.5f, 1e-4f);
    EXPECT_EQ(v.ops->ms_from_fracbeat(v.ctx, 3.0f), 1500u);

    // Each condition is broken alone and then restored, so the next check starts again from a
    // valid grid.
    const u32 features = sa->songFeatures;
    sa->songFeatures = features & ~1u; // no beat grid
    EXPECT_FALSE(v.ops->has_grid(v.ctx));
    sa->songFeatures = features;
    const u32 opened = sa->isOpened;
    sa->isOpened = 0; // closed
    EXPECT_FALSE(v.ops->has_grid(v.ctx));
    sa->isOpened = opened;
}

TEST(DeckFxView, PositionAndSpeeds) {
    snd_deck deck{};
    snd_fx_view_bind(&deck);
    const fx_deck_view &v = deck.fx_view;
    // After snd_fx_view_bind both speeds read FRAC_ONE. The view then reads deck.info directly, so
    // a target speed of 0 comes through unchanged.
    EXPECT_EQ(v.ops->position(v.ctx), 0u); // no controller yet
    EXPECT_EQ(v.ops->pitch_speed(v.ctx), FRAC_ONE);
    EXPECT_EQ(v.ops->target_speed(v.ctx), FRAC_ONE);
    deck.info.pitch_speed = FRAC_ONE * 3 / 2;
    deck.info.target_speed = 0;
    EXPECT_EQ(v.ops->pitch_speed(v.ctx), FRAC_ONE * 3 / 2);
    EXPECT_EQ(v.ops->target_speed(v.ctx), 0);

    std::unique_ptr<pb_controller, PbcDeleter> pbc(pb_controller_new(0x30000, 16384, 4096));
    ASSERT_NE(pbc, nullptr);
    pb_controller_event_new_song(pbc.get(), 21450, 44100 * 60, true, SEEK_FULL);
    deck.pbc = pbc.get();
    // The view forwards whatever position the controller reports once deck.pbc is set.
    EXPECT_EQ(v.ops->position(v.ctx), pb_controller_get_position(pbc.get()));
}

TEST(DeckFxView, SliceDeferralOnADeck) {
    snd_deck deck{};
    snd_fx_view_bind(&deck);
    Record sa = gridAt120();
    std::unique_ptr<pb_controller, PbcDeleter> pbc(pb_controller_new(0x30000, 16384, 4096));
    ASSERT_NE(pbc, nullptr);
    pb_controller_event_new_song(pbc.get(), 21450, 44100 * 60, true, SEEK_FULL);
    deck.pbc = pbc.get();
    const u32 pos = pb_controller_get_position(pbc.get());
    deck.rt_analysis = sa.get();
    // 22050 frames is one 500 ms beat at 44100 frames per second. The deferral is the distance to
    // the next multiple of it, and a position already on a beat defers 0.
    const s32 expected = pos % 22050 == 0 ? 0 : static_cast<s32>(22050 - pos % 22050); // the next beat
    EXPECT_EQ(fx_slice_deferral(&deck.fx_view), expected);
    deck.info.target_speed = 0; // stopped
    // A stopped deck (target speed 0) defers nothing, even with a grid present.
    EXPECT_EQ(fx_slice_deferral(&deck.fx_view), 0);
    deck.info.target_speed = FRAC_ONE;
    // With the analysis gone the slice has no grid to wait on, so it also defers 0.
    deck.rt_analysis = nullptr; // let go at unload
    EXPECT_EQ(fx_slice_deferral(&deck.fx_view), 0);
}

} // namespace
