// The strip drawer on a small pane: bars, colours, grid columns, markers, and the limits it
// must keep whatever it is given.
#include "lcd/fake_grid.h"
#include "lcd/window/lcd_glyphs.h"
#include "lcd/overlay/lcd_strip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr u16 kSentinel = 0x1234;
constexpr u32 kNo = LCD_NO_POSITION;

// A pane of 60 rows (zero line at row 30) on a stride of 32 pixels, and a cache whose points
// are set by the test.
struct Pane {
    static constexpr s32 kStride = 32;
    static constexpr s32 kRows = 60;
    std::vector<u16> pixels = std::vector<u16>(kStride * kRows, kSentinel);
    std::vector<songanalysis_wfv_struct> points = std::vector<songanalysis_wfv_struct>(64);
    std::vector<u16> types = std::vector<u16>(kStride);
    lcd_wfv_struct cache{points.data(), 64, 0, 0, types.data(), kStride};
    FakeGrid grid;
    u32 cursors[LCD_CURSORS] = {kNo, kNo, kNo, kNo, kNo, kNo, kNo};
    u32 loop[2] = {kNo, kNo};

    // Every point: peaks +p/-p in red.
    void fill(s8 p, s32 valid) {
        for (auto &pt : points)
            pt = songanalysis_wfv_struct{p, static_cast<s8>(-p), 0, 255, 0xF8, 0, 0, 0xF0};
        cache.read_amt = valid;
    }
    void draw(s32 width, s32 offset, float zoom, s32 column = 0) {
        lcd_fb_draw_wave_part(&grid, &cache, cursors, loop, LCD_LOOP_ENGAGED, pixels.data() + column, width,
                              offset, zoom, lcd_strip_geom{kStride, kRows});
    }
    u16 at(s32 x, s32 y) const { return pixels.at(static_cast<std::size_t>(y * kStride + x)); }
    // The rows of column x holding colour c, as [first, last] (first -1 when none).
    std::pair<s32, s32> span(s32 x, u16 c) const {
        s32 first = -1, last = -1;
        for (s32 y = 0; y < kRows; ++y) {
            if (at(x, y) == c) {
                if (first < 0) first = y;
                last = y;
            }
        }
        return {first, last};
    }
};

TEST(LcdStrip, BarsSpanTheirPeaksInThePointColour) {
    Pane p;
    p.fill(64, 64); // four peaks of 64 sum to 256: 16 rows either side of row 30
    p.draw(8, 0, 2.0f);
    for (s32 x = 0; x < 8; ++x) {
        EXPECT_EQ(p.span(x, 0xF800), std::make_pair(14, 45)) << x;
        EXPECT_EQ(p.at(x, 13), 0);
        EXPECT_EQ(p.at(x, 46), 0);
        EXPECT_EQ(p.at(x, Pane::kRows - 1), 0);
    }
    // Only the strip's columns are touched.
    for (s32 y = 0; y < Pane::kRows; ++y) EXPECT_EQ(p.at(8, y), kSentinel);
}

TEST(LcdStrip, FullScalePeaksStopAboveThePanesLastRow) {
    Pane p;
    p.fill(127, 64);
    p.draw(8, 0, 1.0f);
    EXPECT_EQ(p.span(3, 0xF800), std::make_pair(0, Pane::kRows - 2));
    EXPECT_EQ(p.at(3, Pane::kRows - 1), 0);
}

TEST(LcdStrip, GridColumnsAreSolidAndLaterMarksWin) {
    struct Case {
        const char *what;
        u32 cursor_index; // kNo-filled cursors except this one (4: none)
        u32 cursor_ms;
        s32 column;
        u16 colour;
    };
    // zoom 1: a column is 5 ms. Beats every 50 ms (10 columns), a downbeat every 4 beats.
    const Case cases[] = {
        {"beat", 4, 0, 10, LCD_BEAT_GREY},
        {"downbeat over beat", 4, 0, 0, LCD_DOWNBEAT_WHITE},
        {"hot cue over beat", 1, 100, 20, LCD_MARKER_RED},
        {"cue over beat", 3, 150, 30, LCD_MARKER_RED},
    };
    for (const Case &c : cases) {
        Pane p;
        p.fill(0, 0); // no data: marker columns keep their colours
        p.grid.first = 0;
        p.grid.beat = 50;
        p.grid.count = 100;
        if (c.cursor_index < 4) p.cursors[c.cursor_index] = c.cursor_ms;
        p.draw(Pane::kStride, 0, 1.0f);
        const auto span = p.span(c.column, c.colour);
        EXPECT_LE(span.first, c.cursor_index < 4 ? 7 : 0) << c.what;
        EXPECT_EQ(span.second, Pane::kRows - 2) << c.what;
        EXPECT_EQ(p.at(c.column + 1, 20), 0) << c.what;
    }
}

TEST(LcdStrip, HotCueNumbersAndTheCueTriangleSitAtTheTop) {
    Pane p;
    p.fill(0, 0);
    p.cursors[0] = 5 * 4;  // hot cue 1 at column 4
    p.cursors[3] = 5 * 20; // the cue at column 20
    p.draw(Pane::kStride, 0, 1.0f);
    // Glyph "1": row 0 lit at glyph column 5, row 6 at 4..6; glyph column 0 is black.
    EXPECT_EQ(p.at(4 + 5, 0), LCD_MARKER_RED);
    EXPECT_EQ(p.at(4 + 4, 0), 0);
    for (s32 g = 4; g <= 6; ++g) EXPECT_EQ(p.at(4 + g, 6), LCD_MARKER_RED);
    EXPECT_EQ(p.at(4, 0), 0);
    EXPECT_EQ(p.at(4, 7), LCD_MARKER_RED);
    // The triangle: 4, 3, 2, 1 rows beside the cue's line.
    for (s32 d = 1; d <= 4; ++d) {
        EXPECT_EQ(p.span(20 - d, LCD_MARKER_RED), std::make_pair(0, 4 - d)) << d;
        EXPECT_EQ(p.span(20 + d, LCD_MARKER_RED), std::make_pair(0, 4 - d)) << d;
    }
}

TEST(LcdStrip, MarkersJustLeftOfTheStripReachIntoIt) {
    Pane p;
    p.fill(0, 0);
    p.cursors[3] = 5 * 8; // the cue 2 columns left of a strip starting at point 10
    p.draw(8, 10, 1.0f, 8);
    // The cue's right arm: 3, 2 and 1 rows in the strip's columns 0, 1, 2.
    EXPECT_EQ(p.span(8, LCD_MARKER_RED), std::make_pair(0, 2));
    EXPECT_EQ(p.span(9, LCD_MARKER_RED), std::make_pair(0, 1));
    EXPECT_EQ(p.span(10, LCD_MARKER_RED), std::make_pair(0, 0));
    EXPECT_EQ(p.span(11, LCD_MARKER_RED).first, -1);

    Pane q;
    q.fill(0, 0);
    q.cursors[2] = 5 * 7; // hot cue 3, 3 columns left
    q.draw(8, 10, 1.0f, 8);
    // Glyph "3" columns 3..9 in the strip's columns 0..6.
    for (int r = 0; r < 7; ++r)
        for (int g = 3; g < 10; ++g)
            EXPECT_EQ(q.at(8 + g - 3, r), lcd_glyph_lit(2, r, g) ? LCD_MARKER_RED : 0) << r << "," << g;
    for (s32 y = 0; y < Pane::kRows; ++y) {
        EXPECT_EQ(p.at(7, y), kSentinel);
        EXPECT_EQ(q.at(7, y), kSentinel);
    }
}

TEST(LcdStrip, LoopBarCoversTheLoopsColumnsInTheTopRows) {
    Pane p;
    p.fill(64, 64);
    p.loop[0] = 0;      // started left of the strip
    p.loop[1] = 5 * 12; // ends at column 2 of a strip from point 10
    p.draw(16, 10, 1.0f);
    for (s32 x = 0; x <= 2; ++x) EXPECT_EQ(p.span(x, LCD_LOOP_ENGAGED), std::make_pair(0, 5)) << x;
    EXPECT_EQ(p.span(3, LCD_LOOP_ENGAGED).first, -1);
    // A loop without its end runs to the strip's end.
    Pane q;
    q.fill(64, 64);
    q.loop[0] = 5 * 20;
    q.draw(16, 10, 1.0f);
    EXPECT_EQ(q.span(9, LCD_LOOP_ENGAGED).first, -1);
    for (s32 x = 10; x < 16; ++x) EXPECT_EQ(q.span(x, LCD_LOOP_ENGAGED), std::make_pair(0, 5)) << x;
    EXPECT_EQ(q.at(16, 0), kSentinel);
}

TEST(LcdStrip, PointsPastTheValidOnesCountAsEmpty) {
    Pane p;
    p.fill(64, 64);
    p.cache.read_amt = 4; // point 3 is the last valid one: its bar has one peak of 64
    p.draw(8, 0, 1.0f);
    EXPECT_EQ(p.span(0, 0xF800), std::make_pair(14, 45));
    EXPECT_EQ(p.span(3, 0xF800), std::make_pair(26, 33));
    EXPECT_EQ(p.span(4, 0xF800).first, -1); // no data
}

TEST(LcdStrip, ZoomsThatDoNotMoveShowTheFirstPoint) {
    for (float zoom : {0.0f, -1.0f, 1e-6f, std::numeric_limits<float>::quiet_NaN(),
                       -std::numeric_limits<float>::infinity()}) {
        Pane p;
        p.fill(0, 64);
        p.points[5].xp = 64;
        p.points[5].xn = -64;
        p.grid.count = 1000;
        p.grid.beat = 500;
        p.draw(16, 5, zoom);
        for (s32 x = 0; x < 16; ++x) EXPECT_EQ(p.span(x, 0xF800).first, 26) << zoom << " " << x;
    }
}

TEST(LcdStrip, GridWalksEndWhateverTheGridAnswers) {
    Pane p;
    p.fill(0, 64);
    p.grid.stuck = true; // every index maps to column 0, so only the step limit ends the walk
    p.grid.first = 0;
    p.grid.count = 10;
    p.draw(16, 0, 1.0f);
    EXPECT_LE(p.grid.queries, 2u * (16 * 4 + 16 + 2));
    EXPECT_EQ(p.at(0, 20), LCD_DOWNBEAT_WHITE);
}

TEST(LcdStrip, DrawsNothingWhenItCannot) {
    struct Case {
        const char *what;
        s32 width;
        bool null_points;
        bool null_types;
        s32 cap;
    };
    const Case cases[] = {{"wider than the stride", Pane::kStride + 4, false, false, Pane::kStride},
                          {"no width", 0, false, false, Pane::kStride},
                          {"negative width", -8, false, false, Pane::kStride},
                          {"no points", 8, true, false, Pane::kStride},
                          {"no scratch", 8, false, true, Pane::kStride},
                          {"scratch too small", 16, false, false, 8}};
    for (const Case &c : cases) {
        Pane p;
        p.fill(64, 64);
        if (c.null_points) p.cache.wav = nullptr;
        if (c.null_types) p.cache.column_type = nullptr;
        p.cache.column_cap = c.cap;
        p.draw(c.width, 0, 1.0f);
        for (u16 v : p.pixels) ASSERT_EQ(v, kSentinel) << c.what;
    }
}

TEST(LcdStrip, MarkersBeyondTheStripLeaveTheRestOfTheRowAlone) {
    // A strip of 8 columns in a wider pane: a hot cue at its column 12 must not be marked or
    // drawn outside the strip.
    Pane p;
    p.fill(64, 64);
    p.cursors[0] = 5 * 12;
    p.cursors[3] = 5 * 13;
    p.draw(8, 0, 1.0f);
    for (s32 y = 0; y < Pane::kRows; ++y)
        for (s32 x = 8; x < Pane::kStride; ++x) ASSERT_EQ(p.at(x, y), kSentinel) << x << "," << y;
}

TEST(LcdStrip, StripWidthsThatAreNotMultiplesOfEightAreDrawnWhole) {
    for (s32 width : {1, 4, 12, 13, 31}) {
        Pane p;
        p.fill(64, 64);
        p.draw(width, 0, 1.0f);
        for (s32 x = 0; x < width; ++x)
            EXPECT_EQ(p.span(x, 0xF800), std::make_pair(14, 45)) << width << " " << x;
        if (width < Pane::kStride) {
            EXPECT_EQ(p.at(width, 20), kSentinel);
        }
    }
}

TEST(LcdStrip, MarkersNeverCoverThePartingRowOfALowPane) {
    std::vector<u16> pixels(16 * 4, kSentinel);
    std::vector<songanalysis_wfv_struct> points(16);
    std::vector<u16> types(16);
    lcd_wfv_struct cache{points.data(), 16, 0, 16, types.data(), 16};
    FakeGrid grid;
    const u32 cursors[LCD_CURSORS] = {0, kNo, kNo, 5 * 8, kNo, kNo, kNo}; // glyph "1" and the cue's arms
    const u32 loop[2] = {kNo, kNo};
    lcd_fb_draw_wave_part(&grid, &cache, cursors, loop, 0, pixels.data(), 16, 0, 1.0f, lcd_strip_geom{16, 4});
    for (s32 x = 0; x < 16; ++x) EXPECT_EQ(pixels[3 * 16 + x], 0) << x;
    EXPECT_EQ(pixels[0 * 16 + 5], LCD_MARKER_RED); // the glyph's top row is still drawn
}

TEST(LcdStrip, PointColoursPackToRgb565) {
    EXPECT_EQ(lcd_point_colour({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}), 0xFFFF);
    EXPECT_EQ(lcd_point_colour({0, 0, 0, 0, 0xF8, 0, 0, 0}), 0xF800);
    EXPECT_EQ(lcd_point_colour({0, 0, 0, 0, 0, 0xFC, 0, 0}), 0x07E0);
    EXPECT_EQ(lcd_point_colour({0, 0, 0, 0, 0, 0, 0xF8, 0}), 0x001F);
}

} // namespace
