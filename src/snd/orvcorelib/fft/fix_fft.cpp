#include "fft/fix_fft.h"

#include "orvmath/constexpr_trig.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr u32 kTurn = 1u << FIX_FFT_MAX_LOG2; // table points per full turn
static_assert(FIX_FFT_MAX_LOG2 <= 16, "reversed indices are kept in 16 bits");

constexpr std::array<audio16, kTurn * 3 / 4> makeSineTable() {
    std::array<audio16, kTurn * 3 / 4> table{};
    for (u32 i = 0; i < table.size(); ++i) {
        const double v = 32767.0 * orv::constexprSinPi(2 * s64{i}, kTurn);
        table[i] = static_cast<audio16>(v < 0 ? v - 0.5 : v + 0.5);
    }
    return table;
}

constexpr std::array<audio16, kTurn * 3 / 4> kSine = makeSineTable();

// The largest size's indices with their bits reversed; a size of 2^m takes them shifted
// down by FIX_FFT_MAX_LOG2 - m.
constexpr std::array<u16, kTurn> makeIndexReversal() {
    std::array<u16, kTurn> table{};
    for (u32 i = 0; i < kTurn; ++i) {
        u32 r = 0;
        for (u32 b = 0; b < FIX_FFT_MAX_LOG2; ++b) r |= ((i >> b) & 1u) << (FIX_FFT_MAX_LOG2 - 1 - b);
        table[i] = static_cast<u16>(r);
    }
    return table;
}

constexpr std::array<u16, kTurn> kIndexReversal = makeIndexReversal();

// Puts the values in bit-reversed order of their m-bit indices.
void bitReverse(audio_t *fr, audio_t *fi, u32 m) {
    const u32 n = 1u << m;
    const u32 down = FIX_FFT_MAX_LOG2 - m;
    for (u32 i = 1; i < n; ++i) {
        const u32 reversed = u32{kIndexReversal[i << down]};
        if (i < reversed) {
            std::swap(fr[i], fr[reversed]);
            std::swap(fi[i], fi[reversed]);
        }
    }
}

// The same order for real values alone, without a branch per index: an index past its
// partner writes both values back unchanged.
void bitReverseReal(audio_t *fr, u32 m) {
    const u32 n = 1u << m;
    const u32 down = FIX_FFT_MAX_LOG2 - m;
    for (u32 i = 1; i < n; ++i) {
        const u32 reversed = u32{kIndexReversal[i << down]};
        const audio_t here = fr[i];
        const audio_t there = fr[reversed];
        const bool swap = i < reversed;
        fr[i] = swap ? there : here;
        fr[reversed] = swap ? here : there;
    }
}

bool exceedsHalfScale(const audio_t *fr, const audio_t *fi, u32 n) {
    s32 largest = 0;
    for (u32 i = 0; i < n; ++i) largest = std::max({largest, std::abs(s32{fr[i]}), std::abs(s32{fi[i]})});
    return largest > 16383;
}

// Q15 product rounded to nearest; both factors are 16-bit, so 32 bits hold the sum.
inline s32 mulRound(s32 a, s32 b) {
    return (a * b + (1 << 14)) >> 15;
}

inline audio_t clamp16(s32 v) {
    return static_cast<audio_t>(std::clamp(v, -32768, 32767));
}

// The twiddles of every stage, laid out stage after stage (the stage of half h starts at
// h - 1): cosines, and the sines of the forward (negated) and the inverse transform.
// Negated table values stay within 16 bits: the table holds -32767 at the least.
struct StageTwiddles {
    std::array<s16, kTurn> cosines{}, forwardSines{}, inverseSines{};
};

constexpr StageTwiddles makeStageTwiddles() {
    StageTwiddles t;
    for (u32 half = 1; half < kTurn; half *= 2) {
        const u32 step = kTurn / (2 * half);
        for (u32 q = 0; q < half; ++q) {
            t.cosines[half - 1 + q] = kSine[q * step + kTurn / 4];
            t.forwardSines[half - 1 + q] = static_cast<s16>(-kSine[q * step]);
            t.inverseSines[half - 1 + q] = kSine[q * step];
        }
    }
    return t;
}

constexpr StageTwiddles kStageTwiddles = makeStageTwiddles();

// One butterfly: legs (ur, ui) and (lr, li), the lower one turned by (c, s).
inline void butterfly(audio_t &ur, audio_t &ui, audio_t &lr, audio_t &li, s32 c, s32 s, int shift) {
    const s32 tr = mulRound(c, lr) - mulRound(s, li);
    const s32 ti = mulRound(c, li) + mulRound(s, lr);
    const s32 qr = ur;
    const s32 qi = ui;
    ur = clamp16((qr + tr) >> shift);
    ui = clamp16((qi + ti) >> shift);
    lr = clamp16((qr - tr) >> shift);
    li = clamp16((qi - ti) >> shift);
}

#if defined(__SSE2__)
constexpr u32 kLanes = 8; // 16-bit values in a vector

// c * x for eight 16-bit lanes, as two vectors of four exact 32-bit products, rounded as
// mulRound rounds.
inline void mulRound8(__m128i c, __m128i x, __m128i &lo, __m128i &hi) {
    const __m128i low = _mm_mullo_epi16(c, x);
    const __m128i high = _mm_mulhi_epi16(c, x);
    const __m128i half = _mm_set1_epi32(1 << 14);
    lo = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(low, high), half), 15);
    hi = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(low, high), half), 15);
}

// Eight 16-bit lanes widened to two vectors of four 32-bit values.
inline void widen8(__m128i x, __m128i &lo, __m128i &hi) {
    lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
}

// (a + sign * b) >> shift for both halves, packed back to 16 bits with saturation, which
// is clamp16.
inline __m128i sumShiftPack(__m128i aLo, __m128i aHi, __m128i bLo, __m128i bHi, bool add, __m128i shift) {
    const __m128i lo = add ? _mm_add_epi32(aLo, bLo) : _mm_sub_epi32(aLo, bLo);
    const __m128i hi = add ? _mm_add_epi32(aHi, bHi) : _mm_sub_epi32(aHi, bHi);
    return _mm_packs_epi32(_mm_sra_epi32(lo, shift), _mm_sra_epi32(hi, shift));
}

// Eight butterflies at once, lane by lane: legs (ur, ui) and (lr, li) turned by (c, s).
inline void butterflies8(__m128i &ur, __m128i &ui, __m128i &lr, __m128i &li, __m128i c, __m128i s,
                         __m128i shift) {
    __m128i crLo, crHi, siLo, siHi, ciLo, ciHi, srLo, srHi;
    mulRound8(c, lr, crLo, crHi);
    mulRound8(s, li, siLo, siHi);
    mulRound8(c, li, ciLo, ciHi);
    mulRound8(s, lr, srLo, srHi);
    const __m128i trLo = _mm_sub_epi32(crLo, siLo), trHi = _mm_sub_epi32(crHi, siHi);
    const __m128i tiLo = _mm_add_epi32(ciLo, srLo), tiHi = _mm_add_epi32(ciHi, srHi);
    __m128i qrLo, qrHi, qiLo, qiHi;
    widen8(ur, qrLo, qrHi);
    widen8(ui, qiLo, qiHi);
    ur = sumShiftPack(qrLo, qrHi, trLo, trHi, true, shift);
    ui = sumShiftPack(qiLo, qiHi, tiLo, tiHi, true, shift);
    lr = sumShiftPack(qrLo, qrHi, trLo, trHi, false, shift);
    li = sumShiftPack(qiLo, qiHi, tiLo, tiHi, false, shift);
}

inline __m128i load8(const audio_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store8(audio_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// The eight twiddles q to q + 7 of a group, for halves of eight and more.
void wideStage(audio_t *fr, audio_t *fi, u32 n, u32 half, const s16 *cosines, const s16 *sines,
               __m128i shift) {
    for (u32 group = 0; group < n; group += 2 * half) {
        for (u32 q = 0; q < half; q += kLanes) {
            const u32 i = group + q;
            const u32 j = i + half;
            __m128i ur = load8(fr + i), ui = load8(fi + i), lr = load8(fr + j), li = load8(fi + j);
            butterflies8(ur, ui, lr, li, load8(cosines + q), load8(sines + q), shift);
            store8(fr + i, ur);
            store8(fi + i, ui);
            store8(fr + j, lr);
            store8(fi + j, li);
        }
    }
}

// Halves of 1, 2 and 4: sixteen values hold 8 / half whole groups. Split lets the upper legs
// of both vectors make one vector and the lower legs another; join undoes it.
struct SplitHalf1 {
    static void split(__m128i a, __m128i b, __m128i &u, __m128i &l) {
        u = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                            _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        l = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
    }
    static void join(__m128i u, __m128i l, __m128i &a, __m128i &b) {
        a = _mm_unpacklo_epi16(u, l);
        b = _mm_unpackhi_epi16(u, l);
    }
};

struct SplitHalf2 {
    static constexpr int kSwapMiddle = _MM_SHUFFLE(3, 1, 2, 0);
    static void split(__m128i a, __m128i b, __m128i &u, __m128i &l) {
        const __m128i x = _mm_shuffle_epi32(a, kSwapMiddle);
        const __m128i y = _mm_shuffle_epi32(b, kSwapMiddle);
        u = _mm_unpacklo_epi64(x, y);
        l = _mm_unpackhi_epi64(x, y);
    }
    static void join(__m128i u, __m128i l, __m128i &a, __m128i &b) {
        a = _mm_shuffle_epi32(_mm_unpacklo_epi64(u, l), kSwapMiddle);
        b = _mm_shuffle_epi32(_mm_unpackhi_epi64(u, l), kSwapMiddle);
    }
};

struct SplitHalf4 {
    static void split(__m128i a, __m128i b, __m128i &u, __m128i &l) {
        u = _mm_unpacklo_epi64(a, b);
        l = _mm_unpackhi_epi64(a, b);
    }
    static void join(__m128i u, __m128i l, __m128i &a, __m128i &b) {
        a = _mm_unpacklo_epi64(u, l);
        b = _mm_unpackhi_epi64(u, l);
    }
};

template <u32 Half, typename Split>
void narrowStage(audio_t *fr, audio_t *fi, u32 n, const s16 *cosines, const s16 *sines, __m128i shift) {
    std::array<s16, kLanes> c{}, s{};
    for (u32 k = 0; k < kLanes; ++k) {
        c[k] = cosines[k % Half];
        s[k] = sines[k % Half];
    }
    const __m128i vc = load8(c.data());
    const __m128i vs = load8(s.data());
    for (u32 block = 0; block < n; block += 2 * kLanes) {
        __m128i ur, lr, ui, li;
        Split::split(load8(fr + block), load8(fr + block + kLanes), ur, lr);
        Split::split(load8(fi + block), load8(fi + block + kLanes), ui, li);
        butterflies8(ur, ui, lr, li, vc, vs, shift);
        __m128i a, b;
        Split::join(ur, lr, a, b);
        store8(fr + block, a);
        store8(fr + block + kLanes, b);
        Split::join(ui, li, a, b);
        store8(fi + block, a);
        store8(fi + block + kLanes, b);
    }
}

// The stage with vectors; false when the size is too small for them.
bool vectorStage(audio_t *fr, audio_t *fi, u32 n, u32 half, const s16 *cosines, const s16 *sines, int shift) {
    if (n < 2 * kLanes) return false;
    const __m128i count = _mm_cvtsi32_si128(shift);
    switch (half) {
    case 1:
        narrowStage<1, SplitHalf1>(fr, fi, n, cosines, sines, count);
        break;
    case 2:
        narrowStage<2, SplitHalf2>(fr, fi, n, cosines, sines, count);
        break;
    case 4:
        narrowStage<4, SplitHalf4>(fr, fi, n, cosines, sines, count);
        break;
    default:
        wideStage(fr, fi, n, half, cosines, sines, count);
        break;
    }
    return true;
}
#endif

// One stage: butterflies of values `half` apart, the lower leg turned by e^(-+j pi q / half).
// Where the processor has 128-bit integer vectors, eight butterflies go at once. Every
// butterfly's arithmetic is the Q15 scheme above, value for value, whatever the path.
void radix2Stage(audio_t *fr, audio_t *fi, u32 n, u32 half, bool inverse, int shift) {
    const s16 *cosines = kStageTwiddles.cosines.data() + (half - 1);
    const s16 *sines =
        (inverse ? kStageTwiddles.inverseSines.data() : kStageTwiddles.forwardSines.data()) + (half - 1);
#if defined(__SSE2__)
    if (vectorStage(fr, fi, n, half, cosines, sines, shift)) return;
#endif
    for (u32 group = 0; group < n; group += 2 * half)
        for (u32 q = 0; q < half; ++q)
            butterfly(fr[group + q], fi[group + q], fr[group + q + half], fi[group + q + half], cosines[q],
                      sines[q], shift);
}

} // namespace

audio16 fix_fft_sine(u32 i) {
    return kSine[i];
}

s32 fix_fft_realForward(audio_t *fr, audio_t *fi, u32 m) {
    if (m > FIX_FFT_MAX_LOG2) return -1;
    const u32 n = 1u << m;
    bitReverseReal(fr, m);
    std::fill(fi, fi + n, audio_t{0});
    for (u32 half = 1; half < n; half *= 2) radix2Stage(fr, fi, n, half, false, 1);
    return 0;
}

s32 fix_fft(audio_t *fr, audio_t *fi, u32 m, bool inverse) {
    if (m > FIX_FFT_MAX_LOG2) return -1;
    const u32 n = 1u << m;
    bitReverse(fr, fi, m);
    s32 halvings = 0;
    for (u32 half = 1; half < n; half *= 2) {
        const bool halve = !inverse || exceedsHalfScale(fr, fi, n);
        if (inverse && halve) ++halvings;
        radix2Stage(fr, fi, n, half, inverse, halve ? 1 : 0);
    }
    return halvings;
}
