// The home screen's pure parts: the overview's columns, playhead, ranges and redraw plans, its
// drawing into RGB pixels, the placeholder, the beat light of a beat position, the side
// buttons per state, the end-of-song warning times and the full-redraw countdown.
#include "lcd/home/lcd_home.h"
#include "lcd/home/lcd_home_overview.h"
#include "lcd/status/lcd_status_refresh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(HomeMath, OverviewWidthAndColumnPoints) {
    struct Width {
        int points, width;
    };
    for (const Width &c : std::vector<Width>{
             {0, 0}, {1, 0}, {2, 1}, {420, 210}, {422, 211}, {423, 211}, {424, 211}, {1000, 211}, {-5, 0}})
        EXPECT_EQ(lcd_home_overview_width(c.points), c.width) << c.points << " points";
    struct Point {
        int column, points, point;
    };
    const Point points[] = {
        {0, 420, 0},      {105, 420, 210},  {209, 420, 418}, {210, 422, 420}, // every second point
        {210, 423, 420},  {0, 424, 0},      {1, 424, 2},     {210, 424, 421}, // sampled across the song
        {105, 1000, 497}, {210, 1000, 995},
    };
    for (const Point &c : points)
        EXPECT_EQ(lcd_home_overview_point(c.column, c.points), c.point)
            << "column " << c.column << " of " << c.points;
    // Whatever the count, a column's point lies inside the profile.
    for (int n = 1; n <= LCD_HOME_PROFILE_POINTS; ++n)
        for (int c = 0; c < lcd_home_overview_width(n); ++c)
            ASSERT_LT(lcd_home_overview_point(c, n), n) << c << " " << n;
}

TEST(HomeMath, PlayheadIn64BitsClamped) {
    struct Case {
        int width;
        u32 position, length;
        int x;
    };
    constexpr u32 kThreeHours = 3u * 3600u * 1000u;
    const Case cases[] = {
        {211, 0, 200000, 0},
        {211, 190001, 200000, 200},
        {210, 100000, 200000, 105},
        {211, 200000, 200000, 211},
        {211, 250000, 200000, 211},               // past the end: the last column
        {211, kThreeHours - 1, kThreeHours, 210}, // 211 x position passes 2^31 past 2.8 hours
        {211, 10180000, kThreeHours, 198},
        {211, 0xFFFFFFFFu, 0xFFFFFFFFu, 211},
        {211, 5, 0, 0},
        {0, 5, 10, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lcd_home_playhead(c.width, c.position, c.length), c.x)
            << c.position << " of " << c.length << " over " << c.width;
}

TEST(HomeMath, PartialRange) {
    EXPECT_EQ(lcd_home_partial_range(10, 20, 211), (lcd_home_columns{10, 20}));
    EXPECT_EQ(lcd_home_partial_range(20, 10, 211), (lcd_home_columns{10, 20}));
    EXPECT_EQ(lcd_home_partial_range(200, 211, 211), (lcd_home_columns{200, 211}));
    EXPECT_EQ(lcd_home_partial_range(205, 211, 210), (lcd_home_columns{205, 210}));
    EXPECT_EQ(lcd_home_partial_range(7, 7, 211), (lcd_home_columns{7, 7}));
}

// The countdown answers yes from 14 down, and only when it counted: a countdown at 0 would
// otherwise have the whole overview redrawn on every refresh.
TEST(HomeMath, CountdownSequence) {
    lcd_home_overview_state s;
    s.first = LCD_HOME_FIRST_PASSES;
    std::string answers;
    for (int call = 0; call < 34; ++call) {
        s.red = true;
        const bool yes = lcd_home_countdown(s);
        answers += yes ? 'y' : 'n';
        EXPECT_EQ(s.red, call >= 30) << "call " << call; // counting clears the red flag
    }
    EXPECT_EQ(answers, std::string(15, 'n') + std::string(15, 'y') + "nnnn");
    EXPECT_EQ(s.first, 0);
}

TEST(HomeMath, CountdownOfTheScreen) {
    lcd_set_home_pwave_first();
    std::string answers[2];
    for (int call = 0; call < 32; ++call)
        for (int deck = 0; deck < 2; ++deck) answers[deck] += lcd_get_home_pwave_first(deck) ? 'y' : 'n';
    for (const std::string &a : answers) EXPECT_EQ(a, std::string(15, 'n') + std::string(15, 'y') + "nn");
    EXPECT_FALSE(lcd_get_home_pwave_first(2));
}

// A loaded song refreshed at positions: what each refresh draws.
TEST(HomeMath, RedrawPlans) {
    lcd_home_overview_state s;
    s.points = 420; // 210 columns
    s.first = LCD_HOME_FIRST_PASSES;
    s.refresh = 1;
    // Standing still, the first 15 refreshes draw nothing; the 16th draws the whole picture.
    for (int i = 0; i < 14; ++i) {
        EXPECT_FALSE(lcd_home_overview_plan(s, 1, 200000, false).draw) << i;
    }
    lcd_home_draw_plan p = lcd_home_overview_plan(s, 1, 200000, false);
    EXPECT_FALSE(p.draw);
    p = lcd_home_overview_plan(s, 1, 200000, false);
    EXPECT_TRUE(p.draw);
    EXPECT_EQ(p.range, (lcd_home_columns{0, 210}));
    // Run the countdown out; then moving forward redraws only from the last playhead.
    while (s.first > 0) lcd_home_overview_plan(s, 100000, 200000, false);
    EXPECT_EQ(s.last_plotted, 105);
    EXPECT_FALSE(lcd_home_overview_plan(s, 100000, 200000, false).draw);
    p = lcd_home_overview_plan(s, 110000, 200000, false);
    EXPECT_TRUE(p.draw);
    EXPECT_EQ(p.range, (lcd_home_columns{105, 115}));
    EXPECT_EQ(p.playhead, 115);
    EXPECT_FALSE(p.warning);
    // A seek back redraws between the two playheads.
    p = lcd_home_overview_plan(s, 50000, 200000, false);
    EXPECT_EQ(p.range, (lcd_home_columns{52, 115}));
    // Near the start or in a short song the whole picture.
    EXPECT_EQ(lcd_home_overview_plan(s, 999, 200000, false).range, (lcd_home_columns{0, 210}));
    EXPECT_EQ(lcd_home_overview_plan(s, 1500, 2999, false).range, (lcd_home_columns{0, 210}));
    // Entering the warning redraws whole once, then the playhead's columns; leaving it whole.
    lcd_home_overview_plan(s, 180000, 200000, false);
    p = lcd_home_overview_plan(s, 190001, 200000, true);
    EXPECT_TRUE(p.warning);
    EXPECT_EQ(p.range, (lcd_home_columns{0, 210}));
    EXPECT_TRUE(s.red);
    p = lcd_home_overview_plan(s, 192000, 200000, true);
    EXPECT_EQ(p.range, (lcd_home_columns{199, 201}));
    p = lcd_home_overview_plan(s, 100000, 200000, false);
    EXPECT_FALSE(p.warning);
    EXPECT_EQ(p.range, (lcd_home_columns{0, 210}));
    EXPECT_FALSE(s.red);
}

TEST(HomeMath, Colours) {
    EXPECT_EQ(lcd_home_played_colour(0, false), (lcd_home_rgb{0, 64, 0}));
    EXPECT_EQ(lcd_home_bright_colour(0, false), (lcd_home_rgb{143, 232, 62}));
    EXPECT_EQ(lcd_home_played_colour(1, false), (lcd_home_rgb{0, 0, 64}));
    EXPECT_EQ(lcd_home_bright_colour(1, false), (lcd_home_rgb{97, 180, 255}));
    for (int deck = 0; deck < 2; ++deck) {
        EXPECT_EQ(lcd_home_played_colour(deck, true), (lcd_home_rgb{128, 0, 0}));
        EXPECT_EQ(lcd_home_bright_colour(deck, true), (lcd_home_rgb{200, 0, 0}));
    }
}

TEST(HomeMath, WarningTimes) {
    struct Case {
        u32 code;
        s32 ms;
    };
    const Case cases[] = {{0, 5000}, {1, 10000}, {2, 20000}, {3, 30000}, {4, 30000}, {99, 30000}, {0, 5000}};
    for (const Case &c : cases) {
        lcd_home_warning_time(c.code);
        EXPECT_EQ(lcd_get_warning_time(), c.ms) << "code " << c.code; // other codes change nothing
    }
    EXPECT_TRUE(lcd_home_in_warning(200000, 190001, 10000));
    EXPECT_FALSE(lcd_home_in_warning(200000, 190000, 10000));
    EXPECT_FALSE(lcd_home_in_warning(200000, 199999, 0));
    EXPECT_TRUE(lcd_home_in_warning(200000, 200001, 0));
}

// A 211 x 32 RGB picture with a row padding that must never be written.
struct Picture {
    static constexpr int kStride = 3 * LCD_HOME_OVERVIEW_W + 5;
    std::vector<u8> bytes = std::vector<u8>(kStride * LCD_HOME_OVERVIEW_H, 7);
    lcd_home_rgb at(int x, int y) const {
        const u8 *p = &bytes[static_cast<std::size_t>(y * kStride + 3 * x)];
        return {p[0], p[1], p[2]};
    }
    // The rows of column x that differ from the fill.
    std::vector<int> rows(int x) const {
        std::vector<int> out;
        for (int y = 0; y < LCD_HOME_OVERVIEW_H; ++y)
            if (at(x, y) != lcd_home_rgb{7, 7, 7}) out.push_back(y);
        return out;
    }
    bool paddingUntouched() const {
        for (int y = 0; y < LCD_HOME_OVERVIEW_H; ++y)
            for (int i = 3 * LCD_HOME_OVERVIEW_W; i < kStride; ++i)
                if (bytes[static_cast<std::size_t>(y * kStride + i)] != 7) return false;
        return true;
    }
};

std::vector<int> span(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

TEST(HomeMath, DrawsBarsAroundRow15) {
    std::vector<songanalysis_wfv_struct> points(420, songanalysis_wfv_struct{80, -96, 0, 0, 0, 0, 0, 0});
    points[2] = {127, -128, 0, 0, 0, 0, 0, 0}; // column 1: the tallest bar
    points[4] = {-128, 127, 0, 0, 0, 0, 0, 0}; // column 2: none
    points[6] = {15, -1, 0, 0, 0, 0, 0, 0};    // column 3: row 15 alone
    Picture pic;
    const lcd_home_rgb played{0, 64, 0}, bright{143, 232, 62};
    lcd_home_draw_overview(pic.bytes.data(), Picture::kStride, points.data(), 420, {-10, 500}, 100, played,
                           bright, 0);
    EXPECT_EQ(pic.rows(0), span(10, 21));
    EXPECT_EQ(pic.rows(1), span(8, 23));
    EXPECT_TRUE(pic.rows(2).empty());
    EXPECT_EQ(pic.rows(3), span(15, 16));
    EXPECT_EQ(pic.rows(209), span(10, 21));
    EXPECT_TRUE(pic.rows(210).empty()) << "420 points fill 210 columns";
    EXPECT_EQ(pic.at(99, 10), played);
    EXPECT_EQ(pic.at(100, 10), bright);
    EXPECT_TRUE(pic.paddingUntouched());
}

// With the profile's largest peak given, each peak counts as its share of that peak times 256
// (16 rows of 16): the largest bar spans rows 0 to 30, a half-height one rows 7 to 22, whatever
// the profile's own scale; a peak of 0 keeps the stored scale.
TEST(HomeMath, BarsScaledToTheProfilesLargestPeak) {
    struct Case {
        s8 xp, xn;
        s32 peak;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {30, -30, 30, span(0, 31)},
        {30, -4, 30, span(0, 18)},
        {15, -15, 30, span(7, 23)},
        {1, -1, 30, span(15, 16)},
        {0, 0, 30, {}},
        {127, -128, 128, span(0, 31)},
        {-128, 127, 128, {}},
        {30, -30, 0, span(14, 17)},
        {30, -30, -5, span(14, 17)},
        {100, -100, 10, span(0, 32)}, // a peak below the point's own: cut to the picture
    };
    for (const Case &c : cases) {
        std::vector<songanalysis_wfv_struct> points(420);
        points[0] = {c.xp, c.xn, 0, 0, 0, 0, 0, 0};
        Picture pic;
        lcd_home_draw_overview(pic.bytes.data(), Picture::kStride, points.data(), 420, {0, 1}, 0, {1, 1, 1},
                               {2, 2, 2}, c.peak);
        EXPECT_EQ(pic.rows(0), c.rows) << int{c.xp} << " " << int{c.xn} << " of " << c.peak;
        EXPECT_TRUE(pic.paddingUntouched());
    }
}

// The peak is taken over the points the columns show: of a profile shorter than 424 points only
// the even ones, of a longer one the points sampled across it.
TEST(HomeMath, ProfilePeakOfTheShownPoints) {
    std::vector<songanalysis_wfv_struct> points(1000);
    EXPECT_EQ(lcd_home_profile_peak(points.data(), 420), 0);
    points[3] = {120, -120, 0, 0, 0, 0, 0, 0}; // odd: not shown
    points[10] = {20, -7, 0, 0, 0, 0, 0, 0};
    points[12] = {5, -33, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(lcd_home_profile_peak(points.data(), 420), 33);
    points[14] = {-128, 0, 0, 0, 0, 0, 0, 0}; // a damaged point counts by its size
    EXPECT_EQ(lcd_home_profile_peak(points.data(), 420), 128);
    EXPECT_EQ(lcd_home_profile_peak(points.data(), 0), 0);
    std::vector<songanalysis_wfv_struct> sampled(1000);
    sampled[995] = {0, -90, 0, 0, 0, 0, 0, 0}; // column 210's point
    sampled[996] = {110, 0, 0, 0, 0, 0, 0, 0}; // between columns
    EXPECT_EQ(lcd_home_profile_peak(sampled.data(), 1000), 90);
}

TEST(HomeMath, PlaceholderFills211Columns) {
    std::vector<songanalysis_wfv_struct> points(LCD_HOME_PROFILE_POINTS);
    ASSERT_EQ(lcd_home_placeholder(points.data()), 422);
    Picture pic;
    lcd_home_draw_overview(pic.bytes.data(), Picture::kStride, points.data(), 422, {0, 211}, 0, {1, 1, 1},
                           {97, 180, 255}, 0);
    // Rising over the first five columns, full in the middle, falling over the last five.
    const std::vector<std::vector<int>> ramp = {span(15, 16), span(14, 18), span(13, 19), span(12, 20),
                                                span(10, 21)};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(pic.rows(c), ramp[static_cast<std::size_t>(c)]) << c;
        EXPECT_EQ(pic.rows(210 - c), ramp[static_cast<std::size_t>(c)]) << 210 - c;
    }
    EXPECT_EQ(pic.rows(105), span(10, 21));
    EXPECT_EQ(pic.at(210, 15), (lcd_home_rgb{97, 180, 255}));
    for (int i = 1; i < 422; i += 2) EXPECT_EQ(points[static_cast<std::size_t>(i)].xp, 0);
}

TEST(HomeMath, BeatLights) {
    struct Case {
        bool open;
        float beat;
        int light;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {true, 0.0f, 0},    {true, 5.5f, 1}, {true, 7.0f, 3},   {true, nan, 3},   {true, inf, 3},
        {true, 3.99f, 3},   {true, 4.0f, 0}, {true, -0.5f, 3},  {true, -1.5f, 2}, {true, -4.0f, 0},
        {true, -1e-30f, 3}, {true, 1e9f, 0}, {false, 0.0f, -1}, {false, nan, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lcd_home_beat_light(c.open, c.beat), c.light)
            << c.beat << (c.open ? " open" : " no analysis");
}

TEST(HomeMath, ButtonsPerState) {
    lcd_wave_button_inputs in{false, 0, 0, {true, true}, {false, false}};
    lcd_wave_buttons b = lcd_home_button_table(in, 0);
    EXPECT_EQ(std::vector<std::string>(b.labels.begin(), b.labels.end()),
              (std::vector<std::string>{"HotCues", "AutoDJ", "Edit BPM", "Next A", "Keylock", "Snap",
                                        "Edit BPM", "Next B"}));
    EXPECT_EQ(b.lit, (std::array<bool, 8>{}));
    in.snapped = 1;
    b = lcd_home_button_table(in, 1);
    EXPECT_EQ(b.lit, (std::array<bool, 8>{false, true, false, false, false, true, false, false}));
    // A load in flight blanks both "Next" buttons: the player's getters answer for either deck.
    in.song_ready[1] = false;
    in.loading[0] = in.loading[1] = true;
    b = lcd_home_button_table(in, 0);
    EXPECT_EQ(std::vector<std::string>(b.labels.begin(), b.labels.end()),
              (std::vector<std::string>{"HotCues", "AutoDJ", "Edit BPM", " ", "Keylock", "Snap", " ", " "}));
    EXPECT_EQ(b.active, (std::array<bool, 8>{true, true, true, false, true, true, false, false}));
    in.hot_cue_mode = true;
    b = lcd_home_button_table(in, 1);
    EXPECT_EQ(std::vector<std::string>(b.labels.begin(), b.labels.end()),
              (std::vector<std::string>{"HotCues", "1", "2", "3", "Delete", "1", "2", "3"}));
}

} // namespace
