// The waveform screen's pure parts: the position bar's end, the exposures that switch the
// overlay on, and the side buttons per state.
#include "lcd/wave/lcd_wave_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WaveMath, BarEnd) {
    struct Case {
        u64 size;
        s32 deck_length;
        s32 end;
    };
    const Case cases[] = {
        {288016, 200000, 180000}, // 36,000 points of 5 ms after 16 bytes
        {16, 5000, 0},            // a header alone: no points
        {24, 5000, 5},
        {15, 200000, 200000}, // too short for its header: the deck's length, not 74 hours
        {0, 200000, 200000},  // missing
        {0, -2, 0},
        {u64{1} << 40, 0, 0x7FFFFFFF}, // never past the largest position
    };
    for (const Case &c : cases)
        EXPECT_EQ(lcd_wave_bar_end(c.size, c.deck_length), c.end)
            << c.size << " bytes, length " << c.deck_length;
}

TEST(WaveMath, ExposuresReachingTheWaveformArea) {
    struct Case {
        int y, height;
        bool on;
    };
    const Case cases[] = {
        {0, 272, true},  {0, 108, false},  {0, 109, true},  {107, 1, false},  {108, 1, true},
        {228, 40, true}, {229, 40, false}, {150, 0, false}, {-50, 200, true}, {200, 10, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lcd_wave_exposes_overlay(c.y, c.height), c.on) << "y " << c.y << " height " << c.height;
}

std::vector<std::string> labels(const lcd_wave_buttons &b) {
    return {b.labels.begin(), b.labels.end()};
}

TEST(WaveMath, ButtonsPerState) {
    lcd_wave_button_inputs in{false, 2, 0, {true, true}, {false, false}};
    lcd_wave_buttons b = lcd_wave_button_table(in);
    EXPECT_EQ(labels(b), (std::vector<std::string>{"HotCues", "Zoom", "Edit BPM", "Next A", "Keylock", "Snap",
                                                   "Edit BPM", "Next B"}));
    EXPECT_EQ(b.lit, (std::array<bool, 8>{false, true, false, false, false, false, false, false}));
    EXPECT_EQ(b.active, (std::array<bool, 8>{true, true, true, true, true, true, true, true}));

    in.zoom = 4;
    in.snapped = 1;
    b = lcd_wave_button_table(in);
    EXPECT_EQ(b.lit, (std::array<bool, 8>{false, false, false, false, false, true, false, false}));

    // Deck A without an analysed song, deck B loading: those buttons are blank and do nothing.
    in.song_ready[0] = false;
    in.loading[1] = true;
    b = lcd_wave_button_table(in);
    EXPECT_EQ(labels(b), (std::vector<std::string>{"HotCues", "Zoom", " ", "Next A", "Keylock", "Snap",
                                                   "Edit BPM", " "}));
    EXPECT_EQ(b.active, (std::array<bool, 8>{true, true, false, true, true, true, true, false}));

    in.hot_cue_mode = true;
    b = lcd_wave_button_table(in);
    EXPECT_EQ(labels(b), (std::vector<std::string>{"HotCues", "1", "2", "3", "Delete", "1", "2", "3"}));
    EXPECT_EQ(b.active, (std::array<bool, 8>{true, false, false, false, true, false, false, false}));
    EXPECT_TRUE(b.lit[0]);
}

} // namespace
