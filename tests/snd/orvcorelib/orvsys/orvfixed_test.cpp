// The shared integer helpers at the edges of their ranges.
#include "orvsys/lebytes.h"
#include "orvsys/orvfixed.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace {

using namespace orv;

// Each value past the 16-bit range is clamped to its nearest end, while one inside it passes
// through. For example, 40000 becomes 32767 and -5 stays -5.
static_assert(sat16(40000) == 32767 && sat16(-40000) == -32768 && sat16(-5) == -5);
static_assert(sat32(s64{1} << 40) == INT_MAX && sat32(-(s64{1} << 40)) == INT_MIN);
// satBits clamps to a signed field of the given width. For width 24 the limits are 2^23-1 and
// -2^23, so plus or minus 2^24 land on those limits.
static_assert(satBits(1 << 24, 24) == (1 << 23) - 1 && satBits(-(1 << 24), 24) == -(1 << 23));
// An arithmetic shift of 40 leaves only the sign, so -1 stays -1 and 5 becomes 0. A negative count
// returns the value unchanged, as 7 shows.
static_assert(asr32(-1, 40) == -1 && asr32(5, 40) == 0 && asr32(-8, 2) == -2 && asr32(7, -3) == 7);
static_assert(lsr32(0x80000000u, 31) == 1 && lsr32(1, 32) == 0);
// 1<<31 would need bit 31, which is the sign bit, so it saturates to INT_MAX. A count of 40
// saturates any nonzero value but leaves 0 as 0.
static_assert(shlSat32(1, 31) == INT_MAX && shlSat32(-1, 31) == INT_MIN && shlSat32(3, 2) == 12);
static_assert(shlSat32(1, 40) == INT_MAX && shlSat32(0, 40) == 0);
// 32767*32767 is 1073676289, and shifted right by 15 that gives 32766. (-32768)^2 is 2^30, which
// gives 32768: the result is not clamped to 16 bits.
static_assert(mulQ15(32767, 32767) == 32766 && mulQ15(-32768, -32768) == 32768);
// INT_MIN squared is 2^62, and shifted right by 31 that is 2^31. mulQ31 wraps this to INT_MIN,
// while mulShiftSat clamps it to INT_MAX.
static_assert(mulQ31(INT_MIN, INT_MIN) == INT_MIN && mulShiftSat(INT_MIN, INT_MIN, 31) == INT_MAX);
static_assert(mulQ20(FRAC_ONE, 3 * FRAC_ONE) == 3 * FRAC_ONE);
// 3/2 is 1.5 and rounds up to 2. -3/2 is -1.5 and rounds up to -1, so ties go toward plus
// infinity.
static_assert(mulShiftRound(3, 1, 1) == 2 && mulShiftRound(-3, 1, 1) == -1);
static_assert(wrapAdd32(INT_MAX, 1) == INT_MIN && wrapSub32(INT_MIN, 1) == INT_MAX);
static_assert(wrapMul32(0x10000, 0x10000) == 0);
// Conversion truncates toward zero and clamps to the 16-bit range. NaN yields 0.
static_assert(truncSat16(-2.9) == -2 && truncSat16(32766.9) == 32766 && truncSat16(1e9) == 32767);
static_assert(truncSat16(-1e9) == -32768 && truncSat16(std::numeric_limits<double>::quiet_NaN()) == 0);
// 2^42 * -2^20 is -2^62, which fits. 2^42 * 2^21 is 2^63, one past LLONG_MAX, so it saturates.
static_assert(mulSat64(s64{1} << 42, -(s64{1} << 20)) == -(s64{1} << 62));
static_assert(mulSat64(s64{1} << 42, s64{1} << 21) == LLONG_MAX);
static_assert(mulSat64(-(s64{1} << 42), s64{1} << 30) == LLONG_MIN);
static_assert(mulSat64(-(s64{1} << 42), -(s64{1} << 30)) == LLONG_MAX);
// LLONG_MIN * -1 has no positive counterpart, so it saturates to LLONG_MAX.
static_assert(mulSat64(LLONG_MIN, -1) == LLONG_MAX && mulSat64(LLONG_MIN, 1) == LLONG_MIN);
static_assert(truncSat32(-3.9f) == -3 && truncSat32(21.99f) == 21 && truncSat32(-0.5f) == 0);
static_assert(truncSat32(3.0e9f) == INT_MAX && truncSat32(-3.0e9f) == INT_MIN);
static_assert(truncSat32(__builtin_inff()) == INT_MAX && truncSat32(__builtin_nanf("")) == 0);
// The unsigned version sends every negative value to 0. Values above UINT_MAX, such as 5e9, clamp
// to UINT_MAX.
static_assert(truncSatU32(21.99f) == 21u && truncSatU32(-0.5f) == 0u && truncSatU32(-3.0e9f) == 0u);
static_assert(truncSatU32(3.0e9f) == 3000000000u && truncSatU32(5.0e9f) == UINT_MAX);
static_assert(truncSatU32(__builtin_inff()) == UINT_MAX && truncSatU32(__builtin_nanf("")) == 0u);
static_assert(truncSat64(-3.9) == -3 && truncSat64(1e12) == 1000000000000LL && truncSat64(1e19) == LLONG_MAX);
static_assert(truncSat64(-1e19) == LLONG_MIN && truncSat64(__builtin_nan("")) == 0);
// The symmetric range excludes INT_MIN, so LLONG_MIN comes out as -INT_MAX.
static_assert(satSym32(LLONG_MIN) == -INT_MAX && satSym32(s64{1} << 40) == INT_MAX && satSym32(-7) == -7);
static_assert(shiftSatSym32(-1, 63) == -1 && shiftSatSym32(5, 70) == 0 && shiftSatSym32(s64{1} << 40, 4) == INT_MAX);
// A negative count shifts left, so -3 shifted by -2 gives -12. Overflow then clamps symmetrically,
// to INT_MAX or to -INT_MAX.
static_assert(shiftSatSym32(-3, -2) == -12 && shiftSatSym32(1, -31) == INT_MAX && shiftSatSym32(-1, -31) == -INT_MAX);
static_assert(shiftSatSym32(1, -40) == INT_MAX && shiftSatSym32(0, -40) == 0 && shiftSatSym32(-1, -40) == -INT_MAX);
// 0x3FFFFFFF doubled still fits. 0x40000000 doubled is 2^31 and saturates.
static_assert(shiftSatSym32(0x3FFFFFFF, -1) == 0x7FFFFFFE && shiftSatSym32(0x40000000, -1) == INT_MAX);
// bitLength is the index of the highest set bit plus one: 256 needs 9 bits, and 0 needs none.
static_assert(bitLength(0) == 0 && bitLength(1) == 1 && bitLength(255) == 8 && bitLength(256) == 9);
static_assert(bitLength(~u64{0}) == 64);
static_assert(fourccLE("RIFF") == 0x46464952u && fourccBE("FORM") == 0x464F524Du);

// putLE32 puts the lowest byte first. Reading those same bytes big-endian therefore reverses the
// value.
TEST(LeBytes, RoundTripsAndByteOrder) {
    u8 buf[8] = {};
    putLE32(buf, 0x11223344u);
    EXPECT_EQ(buf[0], 0x44);
    EXPECT_EQ(buf[3], 0x11);
    EXPECT_EQ(getLE32(buf), 0x11223344u);
    EXPECT_EQ(getBE32(buf), 0x44332211u);
    putLE64(buf, 0x0102030405060708ull);
    EXPECT_EQ(getLE64(buf), 0x0102030405060708ull);
    EXPECT_EQ(getBE64(buf), 0x0807060504030201ull);
    putLE16(buf, 0xBEEF);
    EXPECT_EQ(getLE16(buf), 0xBEEF);
    EXPECT_EQ(getBE16(buf), 0xEFBE);
}

} // namespace
