// The gain a load restores from the library, at the edges of the deck's range.
#include "ply_fixture.h"

namespace {

TEST_F(PlayerTest, StoredGainOutsideTheRangeLoadsAsZeroDecibels) {
    struct Case {
        u32 stored;
        int gain;
        int percent; // of mGainAbsReq: tenths of a decibel
    } cases[] = {{140, 140, -120}, {230, 230, 60}, {210, 210, 20}, {139, 200, 0},
                 {231, 200, 0},    {99, 200, 0},   {0, 200, 0},     {0xFFFFFFFFu, 200, 0}};
    u32 song = 500;
    for (const Case &c : cases) {
        ++song;
        fake_library_store_cursors(song, 1000, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, c.stored);
        recorder_clear();
        const u32 entry = db_append_rbox_entry(song);
        postTrack(mLoadReq, 0, song, entry);
        ASSERT_TRUE(saw(track("mLoadConfirm", 0, song, entry))) << c.stored;
        // The player restores the gain as it takes the confirmation, then asks the engine for it.
        ASSERT_TRUE(recorder_wait_count("mGainAbsReq 0 ", 1, kWaitMs)) << c.stored;
        sync();
        EXPECT_EQ(ply_get_gain(DECK_A), c.gain) << c.stored;
        EXPECT_EQ(recorder_count("mGainAbsReq 0 {percent=" + std::to_string(c.percent) + " "), 1) << c.stored;
    }
}

} // namespace
