// The overlay on a song's stored analysis as the core library saves and loads it: beats where
// the grid puts them, and a waveform file of another resolution drawn as none.
#include "lcd/overlay_rig.h"

#include "snd/orvcorelib/songanalysis/record/analysis_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by the suite: one scratch folder with dummy audio and seek files, and the analysis of a
// synthetic 120 BPM drum song saved twice, once with 5 ms and once with 10 ms waveform points.
class StoredAnalysis : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new orvtest::TempDir();
        orvtest::writeFileBytes(path("song.wav"), std::vector<unsigned char>(5000, 0x5A));
        orvtest::writeFileBytes(path("song.sek"), std::vector<unsigned char>(300, 0x33));
        satest::Record sa = satest::makeRecord();
        satest::analyse(sa.get(), satest::makeDrumSong(120.0, 20.0));
        std::string comment(1024, '\0');
        for (u32 res : {5u, 10u}) {
            const std::string sar = path("song" + std::to_string(res) + ".sar");
            const std::string wfv = path("song" + std::to_string(res) + ".wfv");
            const std::string sek = path("song.sek"), aud = path("song.wav");
            const songanalysis_filenames_struct names{sek.c_str(), sar.c_str(), wfv.c_str(), aud.c_str()};
            // saved_ stays true only if both saves return 0; each test asserts it before using the
            // files.
            saved_ = saved_ && songanalysis_saveResults(sa.get(), &names, res, 127, 127, 420, comment.data(),
                                                        1024) == 0;
        }
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string path(const std::string &name) { return folder_->file(name); }
    // A file deck spec for the analysis saved at resolution res, with the play position at 10000
    // ms.
    static std::string deck(u32 res) {
        return "A:file:sar=" + path("song" + std::to_string(res) + ".sar") +
               ",wfv=" + path("song" + std::to_string(res) + ".wfv") + ",pos=10000";
    }

    static inline orvtest::TempDir *folder_ = nullptr;
    static inline bool saved_ = true;
};

TEST_F(StoredAnalysis, BeatsFallWhereTheGridPutsThem) {
    ASSERT_TRUE(saved_);
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.deck(deck(5).c_str());
    lcd_overlay_frame(&rig.o);
    ASSERT_FALSE(rig.o.cleared[0]);
    lcd_deck_analysis *a = rig.source.analysis(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->waveform_resolution_ms(), 5u);
    // Every beat inside the window is a grey or white column (a hot cue would be red: none set).
    const lcd_fb_pane_struct &p = rig.o.pane[0];
    int beats = 0;
    // Walks beats 0 to 199, and a position that is negative as s32 ends the walk. Each beat's ms
    // becomes a point index (ms / 5); less song_depth, rounded and divided by zoom, it gives a
    // buffer column, and less offset, the visible column.
    for (float b = 0; b < 200; b += 1.0f) {
        const u32 ms = a->pos_from_fracbeat(b);
        if (static_cast<s32>(ms) < 0) break;
        const s32 column =
            static_cast<s32>((static_cast<double>(ms / 5) - p.song_depth + 0.5) / p.zoom) - p.offset;
        // Column 210 holds the centre line, so a beat there is not checked.
        if (column < 0 || column >= 420 || column == 210) continue;
        const u16 c = rig.pane(0, p.offset + column, 40);
        EXPECT_TRUE(c == LCD_BEAT_GREY || c == LCD_DOWNBEAT_WHITE) << "beat " << b << " at column " << column;
        ++beats;
    }
    EXPECT_GE(beats, 7); // 4.2 s of a 120 BPM song
}

TEST_F(StoredAnalysis, AWaveformOfAnotherResolutionDrawsAsNone) {
    ASSERT_TRUE(saved_);
    OverlayRig rig;
    ASSERT_EQ(rig.init(), 0);
    // The 10 ms analysis loads and reports its resolution, yet its pane must be drawn as none.
    rig.deck(deck(10).c_str());
    lcd_overlay_frame(&rig.o);
    EXPECT_EQ(rig.source.analysis(0)->waveform_resolution_ms(), 10u);
    EXPECT_TRUE(rig.o.cleared[0]);
    EXPECT_TRUE(rig.paneBlack(0));
}

} // namespace
