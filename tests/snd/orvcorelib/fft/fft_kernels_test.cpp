// The transform kernels on their own: the cosine and sine tables, the radix-4 complex
// kernels and the radix-2 fix_fft, each against a double-precision DFT. All of them are
// portable code, so they are checked in both configurations.
#include "fft/c4096.h"
#include "fft/fft_arm9e.h"
#include "fft/fix_fft.h"
#include "fft_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using fftref::cplx;

// Checks every pair: the even slot holds 32767·cos(πj/4096) truncated toward zero, and the odd
// slot holds the negated truncated sine. So neighbouring pairs are π/4096 apart.
TEST(C4096, HoldsTruncatedCosinesAndNegatedSines) {
    for (u32 j = 0; j < C4096_PAIRS; ++j) {
        const double angle = std::numbers::pi * j / 4096.0;
        ASSERT_EQ(C4096[2 * j], static_cast<s32>(std::trunc(32767.0 * std::cos(angle)))) << "pair " << j;
        ASSERT_EQ(C4096[2 * j + 1], static_cast<s32>(-std::trunc(32767.0 * std::sin(angle)))) << "pair " << j;
    }
    EXPECT_EQ(C4096[0], 32767);
    EXPECT_EQ(C4096[1], 0);
    // Pair 2048 lies at angle π·2048/4096 = π/2, so its cosine truncates to 0 and its sine entry
    // to −32767.
    EXPECT_EQ(C4096[2 * 2048], 0);
    EXPECT_EQ(C4096[2 * 2048 + 1], -32767);
}

// fix_fft_sine rounds to nearest rather than truncating. It covers indices 0 to 3071 in steps of
// 2π/4096. That is enough for the butterfly reference below, which reads cosines at q·step + 1024,
// an index that always stays below 3072.
TEST(FixFft, SineTableIsRoundedOverThreeQuarterTurns) {
    for (u32 i = 0; i < 3072; ++i)
        ASSERT_EQ(fix_fft_sine(i), std::lround(32767.0 * std::sin(2.0 * std::numbers::pi * i / 4096.0))) << i;
}

// Draws 2·len uniform values from one seed and uses the even ones as real parts and the odd ones
// as imaginary parts. The same seed always gives the same input.
std::vector<cplx> complexNoise(u32 len, s32 amplitude, u32 seed) {
    const std::vector<audio_t> parts = fftref::uniformNoise(2 * len, amplitude, seed);
    std::vector<cplx> v(len);
    for (u32 i = 0; i < len; ++i) v[i] = {double(parts[2 * i]), double(parts[2 * i + 1])};
    return v;
}

// Puts the values back into the kernels' interleaved re, im layout. The casts lose nothing because
// every part came from an integer.
std::vector<audio_t> interleaved(const std::vector<cplx> &v) {
    std::vector<audio_t> out;
    for (const cplx &c : v) {
        out.push_back(static_cast<audio_t>(c.real()));
        out.push_back(static_cast<audio_t>(c.imag()));
    }
    return out;
}

// Keeps the reference in doubles, in the same interleaved layout, so that only the kernel's output
// carries rounding.
std::vector<double> interleavedScaled(const std::vector<cplx> &v, double scale) {
    std::vector<double> out;
    for (const cplx &c : v) {
        out.push_back(c.real() * scale);
        out.push_back(c.imag() * scale);
    }
    return out;
}

// Every length the radix-4 kernels are tried at is a power of four, from a single point up to
// 4096.
const u32 kPowersOfFour[] = {1, 4, 16, 64, 256, 1024, 4096};

// Counts the radix-4 stages by dividing by four until one point is left. For example, 256 → 64 →
// 16 → 4 → 1 gives 4 stages, and a length of 1 gives 0.
u32 stagesOf(u32 len) {
    u32 s = 0;
    for (; len > 1; len /= 4) ++s;
    return s;
}

// The forward kernel must give the DFT with sign −1 divided by len, which is a quarter at each
// stage. The bound grows with the stage count: len 4096 has 6 stages, so the bound is 2·6 + 1 =
// 13.
TEST(Radix4Kernel, ForwardIsTheDftOverLength) {
    for (u32 len : kPowersOfFour) {
        const std::vector<cplx> x = complexNoise(len, 16383, len);
        const std::vector<audio_t> in = interleaved(x);
        std::vector<audio_t> out(2 * len);
        fft_16_arm9e(out.data(), in.data(), len);
        const std::vector<double> want = interleavedScaled(fftref::dft(x, -1), 1.0 / len);
        // Each stage rounds down by less than one LSB (two legs' worth after the butterfly).
        EXPECT_LE(fftref::maxError(out, want), 2.0 * stagesOf(len) + 1) << "len " << len;
    }
}

// The inverse kernel divides by only 2 per stage, so the reference is scaled by 2^−stages. For len
// 64 there are 3 stages, giving scale 1/8 and a bound of 2·8 + 1 = 17.
TEST(Radix4Kernel, InverseHalvesAtEveryStage) {
    for (u32 len : kPowersOfFour) {
        const std::vector<cplx> x = complexNoise(len, 4000, 3 * len);
        const std::vector<audio_t> in = interleaved(x);
        std::vector<audio_t> out(2 * len);
        ifft_16_arm9e(out.data(), in.data(), len);
        const double scale = 1.0 / (1u << stagesOf(len));
        const std::vector<double> want = interleavedScaled(fftref::dft(x, +1), scale);
        // Each stage rounds its legs down, and every later stage doubles what came before.
        EXPECT_LE(fftref::maxError(out, want), 2.0 * (1u << stagesOf(len)) + 1) << "len " << len;
    }
}

// A constant −32768 input has a DC term of exactly −32768 after the forward scaling by 1/len. Any
// wrap or clip in an intermediate sum would show up here as a different value.
TEST(Radix4Kernel, FullScaleInputStaysInRange) {
    for (u32 len : kPowersOfFour) {
        const std::vector<audio_t> in(2 * len, -32768);
        std::vector<audio_t> out(2 * len);
        fft_16_arm9e(out.data(), in.data(), len);
        EXPECT_EQ(out[0], -32768) << "len " << len; // the DC of a constant, exactly
        EXPECT_EQ(out[1], -32768) << "len " << len;
    }
}

// The forward fix_fft is tried for every m from 0 (a single point) to FIX_FFT_MAX_LOG2. It must
// return 0 and match the DFT divided by n. For m = 8 the bound is 2 + 8/4 = 4.
TEST(FixFft, ForwardIsTheDftOverLength) {
    for (u32 m = 0; m <= FIX_FFT_MAX_LOG2; ++m) {
        const u32 n = 1u << m;
        const std::vector<cplx> x = complexNoise(n, 16383, 5 * n);
        std::vector<audio_t> re(n), im(n);
        for (u32 i = 0; i < n; ++i) {
            re[i] = static_cast<audio_t>(x[i].real());
            im[i] = static_cast<audio_t>(x[i].imag());
        }
        EXPECT_EQ(fix_fft(re.data(), im.data(), m, false), 0);
        const std::vector<cplx> X = fftref::dft(x, -1);
        double worst = 0;
        for (u32 k = 0; k < n; ++k)
            worst = std::max({worst, std::abs(re[k] - X[k].real() / n), std::abs(im[k] - X[k].imag() / n)});
        // Rounded products and a rounded-down halving per stage: well under an LSB each.
        EXPECT_LE(worst, 2.0 + m / 4.0) << "m = " << m;
    }
}

// In inverse mode fix_fft returns how many stages it halved, which lies between 0 and m. Its
// output is compared with the unscaled inverse DFT times 2^−halvings. Noise of ±30000 must force
// at least one halving.
TEST(FixFft, InverseHalvesOnlyWhenAValueNeedsIt) {
    struct Case {
        const char *name;
        s32 amplitude;
        bool expectHalvings;
    };
    for (const Case &c : {Case{"quiet", 20, false}, Case{"loud", 30000, true}}) {
        for (u32 m = 1; m <= FIX_FFT_MAX_LOG2; ++m) {
            const u32 n = 1u << m;
            const std::vector<cplx> x = complexNoise(n, c.amplitude, 7 * n);
            std::vector<audio_t> re(n), im(n);
            for (u32 i = 0; i < n; ++i) {
                re[i] = static_cast<audio_t>(x[i].real());
                im[i] = static_cast<audio_t>(x[i].imag());
            }
            const s32 halvings = fix_fft(re.data(), im.data(), m, true);
            const std::string where = std::string(c.name) + ", m = " + std::to_string(m);
            ASSERT_GE(halvings, 0) << where;
            ASSERT_LE(halvings, static_cast<s32>(m)) << where;
            if (c.expectHalvings) {
                EXPECT_GT(halvings, 0) << where;
            } else if (m <= 6) {
                EXPECT_EQ(halvings, 0) << where; // sums of up to 64 quiet values stay below 16384
            }
            // ldexp(1, −h) is 2^−h, so 3 halvings give a scale of 0.125.
            const double scale = std::ldexp(1.0, -halvings);
            const std::vector<cplx> X = fftref::dft(x, +1);
            double worst = 0;
            for (u32 k = 0; k < n; ++k)
                worst = std::max(
                    {worst, std::abs(re[k] - X[k].real() * scale), std::abs(im[k] - X[k].imag() * scale)});
            // Without halvings the rounding of the products adds up like noise: about sqrt(N).
            EXPECT_LE(worst, 2.0 + std::sqrt(n)) << where;
        }
    }
}

// The transform in its textbook order (twiddle outermost, 64-bit products, saturation after
// every butterfly): the analysis's spectra, and every tempo and beat found from them, depend on
// the transform giving these values exactly, whatever order it computes them in.
s32 butterflyOrderFft(std::vector<audio_t> &fr, std::vector<audio_t> &fi, u32 m, bool inverse) {
    const u32 n = 1u << m;
    // Bit-reversal permutation. r holds i's index with its bits reversed, advanced by a carry that
    // runs from the top bit down. Swapping only when i < r moves each pair once. For n = 8, i = 1
    // meets r = 4, so entries 1 and 4 trade places.
    for (u32 i = 0, r = 0; i < n; ++i) {
        if (i < r) {
            std::swap(fr[i], fr[r]);
            std::swap(fi[i], fi[r]);
        }
        u32 bit = n >> 1;
        while (bit > 0 && (r & bit)) {
            r ^= bit;
            bit >>= 1;
        }
        r |= bit;
    }
    // Multiplies a Q15 table value by a sample in 64 bits and rounds to nearest by adding 2^14
    // before the shift. For example, 16384·3 = 49152, plus 16384 gives 65536, and >> 15 gives 2,
    // so 1.5 rounds up.
    const auto round15 = [](s64 a, s64 b) { return static_cast<s32>((a * b + (s64{1} << 14)) >> 15); };
    const auto sat = [](s64 v) { return static_cast<audio_t>(std::clamp<s64>(v, -32768, 32767)); };
    s32 halvings = 0;
    // half is the butterfly span, doubling from 1 to n/2, which makes m stages.
    for (u32 half = 1; half < n; half *= 2) {
        // Forward halves at every stage and returns 0. Inverse scans the whole array before each
        // stage and halves only if some part exceeds 16383 in magnitude, counting each such stage.
        bool halve = !inverse;
        for (u32 i = 0; inverse && i < n; ++i)
            halve = halve || std::abs(fr[i]) > 16383 || std::abs(fi[i]) > 16383;
        if (inverse && halve) ++halvings;
        const int shift = halve ? 1 : 0;
        // Twiddle q sits at angle π·q/half. For example, half = 4 gives step 512 and angles 0,
        // π/4, π/2 and 3π/4.
        const u32 step = 4096 / (2 * half);
        for (u32 q = 0; q < half; ++q) {
            // Adding 1024 to the index is a quarter turn, so this reads the cosine. The forward
            // direction negates the sine to turn by −θ.
            const s32 c = fix_fft_sine(q * step + 1024);
            const s32 s = inverse ? fix_fft_sine(q * step) : -fix_fft_sine(q * step);
            for (u32 i = q; i < n; i += 2 * half) {
                const u32 j = i + half;
                // Forms twiddle × (fr[j] + i·fi[j]), rounding each of the four products on its
                // own.
                const s32 tr = round15(c, fr[j]) - round15(s, fi[j]);
                const s32 ti = round15(c, fi[j]) + round15(s, fr[j]);
                const s32 qr = fr[i], qi = fi[i];
                // The shift comes before saturation. With halving, a sum as large as 65534 fits
                // after the shift; without it, sat clips to the 16-bit range.
                fr[i] = sat((qr + tr) >> shift);
                fi[i] = sat((qi + ti) >> shift);
                fr[j] = sat((qr - tr) >> shift);
                fi[j] = sat((qi - ti) >> shift);
            }
        }
    }
    return halvings;
}

// fix_fft must reproduce the reference bit for bit, return value included, in both directions and
// at every size.
TEST(FixFft, GivesExactlyTheValuesOfTheButterflyOrder) {
    for (u32 m = 0; m <= FIX_FFT_MAX_LOG2; ++m) {
        const u32 n = 1u << m;
        for (const bool inverse : {false, true}) {
            // Full-scale noise with the extremes planted, so that saturation is reached.
            std::vector<audio_t> re = fftref::uniformNoise(n, 32767, 11 * n + 1);
            std::vector<audio_t> im = fftref::uniformNoise(n, 32767, 13 * n + 2);
            re[0] = -32768;
            im[n - 1] = 32767;
            std::vector<audio_t> wantRe = re, wantIm = im;
            const s32 want = butterflyOrderFft(wantRe, wantIm, m, inverse);
            const std::string where = "m = " + std::to_string(m) + (inverse ? ", inverse" : ", forward");
            ASSERT_EQ(fix_fft(re.data(), im.data(), m, inverse), want) << where;
            ASSERT_EQ(re, wantRe) << where;
            ASSERT_EQ(im, wantIm) << where;
        }
    }
}

// The expected result is fix_fft run on the same reals with a zeroed imaginary array. im is filled
// with noise first, and must still end up equal to that computed imaginary part.
TEST(FixFft, RealForwardGivesTheComplexTransformOfRealValues) {
    for (u32 m = 0; m <= FIX_FFT_MAX_LOG2; ++m) {
        const u32 n = 1u << m;
        std::vector<audio_t> re = fftref::uniformNoise(n, 32767, 17 * n + 3);
        re[0] = -32768;
        re[n - 1] = 32767;
        std::vector<audio_t> wantRe = re, wantIm(n, 0);
        ASSERT_EQ(fix_fft(wantRe.data(), wantIm.data(), m, false), 0) << m;
        std::vector<audio_t> im = fftref::uniformNoise(n, 32767, 19 * n + 4); // never read
        ASSERT_EQ(fix_fft_realForward(re.data(), im.data(), m), 0) << m;
        ASSERT_EQ(re, wantRe) << "m = " << m;
        ASSERT_EQ(im, wantIm) << "m = " << m;
    }
    // One size beyond the table returns −1, and re[1] still holding 5 shows that nothing was
    // transformed.
    std::vector<audio_t> re(8192, 5), im(8192, 7);
    EXPECT_EQ(fix_fft_realForward(re.data(), im.data(), FIX_FFT_MAX_LOG2 + 1), -1);
    EXPECT_EQ(re[1], 5);
}

// fix_fft refuses the oversized transform in the same way, leaving both arrays as they were.
TEST(FixFft, RefusesSizesBeyondItsTable) {
    std::vector<audio_t> re(8192, 5), im(8192, 7);
    EXPECT_EQ(fix_fft(re.data(), im.data(), FIX_FFT_MAX_LOG2 + 1, false), -1);
    EXPECT_EQ(re[1], 5);
    EXPECT_EQ(im[1], 7);
}

} // namespace
