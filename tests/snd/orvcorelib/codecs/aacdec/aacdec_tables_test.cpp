// The decoder's bitstream tables against the values of the AAC standard (ISO/IEC 14496-3
// subpart 4, ISO/IEC 13818-7), written out here from the published tables rather than from the
// decoder's own: for each sampling-rate index the scale-factor band offsets of long and short
// windows with their band counts, the TNS band limits of each profile, the prediction band
// limit, and the TNS orders. A wrong band edge puts the spectral data of every band above it
// out of step, so a stream that codes those bands fails to decode.
#include "codecs/aacdec/aac_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace aacdec;
using Offsets = std::vector<int>;

// swb_offset_long_window, one table per group of rates.
const Offsets kLong96 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                         56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                         240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
const Offsets kLong64 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,
                         72,  80,  88,  100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384,
                         424, 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
const Offsets kLong48 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                         96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                         480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
const Offsets kLong32 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                         64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                         240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                         640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
const Offsets kLong24 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,
                         84,  92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284,
                         308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
const Offsets kLong16 = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                         136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                         396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
const Offsets kLong8 = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                        172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                        448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};

// swb_offset_short_window.
const Offsets kShort96 = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
const Offsets kShort48 = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
const Offsets kShort24 = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
const Offsets kShort16 = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
const Offsets kShort8 = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

struct RateTables {
    int rate;
    const Offsets *longOffsets;
    int numSwbLong; // num_swb_long_window
    const Offsets *shortOffsets;
    int numSwbShort;        // num_swb_short_window
    int tnsMaxBandsLong[3]; // TNS_MAX_BANDS: Main, Low Complexity, SSR
    int tnsMaxBandsShort[3];
    int predSfbMax; // PRED_SFB_MAX
};

const RateTables kStandard[kNumSampRates] = {
    {96000, &kLong96, 41, &kShort96, 12, {31, 31, 28}, {9, 9, 7}, 33},
    {88200, &kLong96, 41, &kShort96, 12, {31, 31, 28}, {9, 9, 7}, 33},
    {64000, &kLong64, 47, &kShort96, 12, {34, 34, 27}, {10, 10, 7}, 38},
    {48000, &kLong48, 49, &kShort48, 14, {40, 40, 26}, {14, 14, 6}, 40},
    {44100, &kLong48, 49, &kShort48, 14, {42, 42, 26}, {14, 14, 6}, 40},
    {32000, &kLong32, 51, &kShort48, 14, {51, 51, 26}, {14, 14, 6}, 40},
    {24000, &kLong24, 47, &kShort24, 15, {46, 46, 29}, {14, 14, 7}, 41},
    {22050, &kLong24, 47, &kShort24, 15, {46, 46, 29}, {14, 14, 7}, 41},
    {16000, &kLong16, 43, &kShort16, 15, {42, 42, 23}, {14, 14, 8}, 37},
    {12000, &kLong16, 43, &kShort16, 15, {42, 42, 23}, {14, 14, 8}, 37},
    {11025, &kLong16, 43, &kShort16, 15, {42, 42, 23}, {14, 14, 8}, 37},
    {8000, &kLong8, 40, &kShort8, 15, {39, 39, 19}, {14, 14, 7}, 34},
};

// Compares a decoder layout with the published offsets edge by edge, naming each that differs.
void expectLayout(const SfbLayout &got, const Offsets &want, const char *window) {
    ASSERT_EQ(got.numBands + 1, static_cast<int>(want.size())) << window << " windows: band count";
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(got.offsets[i], want[i]) << window << " windows: offset of band " << i;
}

// TNS_MAX_ORDER by profile (Main, Low Complexity, SSR).
constexpr int kTnsMaxOrderLong[3] = {20, 12, 12};
constexpr int kTnsMaxOrderShort[3] = {7, 7, 7};

TEST(AacStandardTables, MatchThePublishedValues) {
    int mostLong = 0, mostShort = 0;
    for (int idx = 0; idx < kNumSampRates; idx++) {
        const RateTables &want = kStandard[idx];
        SCOPED_TRACE(std::to_string(want.rate) + " Hz");
        EXPECT_EQ(laac_sampRateTab[idx], want.rate);

        // The published counts and offsets agree with each other: a mistyped expectation shows here.
        ASSERT_EQ(static_cast<int>(want.longOffsets->size()), want.numSwbLong + 1);
        ASSERT_EQ(static_cast<int>(want.shortOffsets->size()), want.numSwbShort + 1);

        expectLayout(laac_sfBandTabLong[idx], *want.longOffsets, "long");
        expectLayout(laac_sfBandTabShort[idx], *want.shortOffsets, "short");

        for (int profile = 0; profile < 3; profile++) {
            SCOPED_TRACE("profile " + std::to_string(profile));
            EXPECT_EQ(laac_tnsMaxBandsLong[profile][idx], want.tnsMaxBandsLong[profile]);
            EXPECT_EQ(laac_tnsMaxBandsShort[profile][idx], want.tnsMaxBandsShort[profile]);
        }
        EXPECT_EQ(laac_predSFBMax[idx], want.predSfbMax);
        mostLong = std::max(mostLong, want.numSwbLong);
        mostShort = std::max(mostShort, want.numSwbShort);
    }
    for (int profile = 0; profile < 3; profile++) {
        EXPECT_EQ(laac_tnsMaxOrderLong[profile], kTnsMaxOrderLong[profile]) << "profile " << profile;
        EXPECT_EQ(laac_tnsMaxOrderShort[profile], kTnsMaxOrderShort[profile]) << "profile " << profile;
    }
    // The per-channel arrays are sized by the largest tables: eight short-window groups of bands.
    EXPECT_EQ(kMaxSFB, mostLong);
    EXPECT_EQ(kMaxSFBShort, mostShort);
    EXPECT_LE(kMaxSFBShort * kMaxWinGroups, kSFBEntries);
}

} // namespace
