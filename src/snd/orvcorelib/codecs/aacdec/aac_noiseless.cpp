// The individual channel stream: ICS information, section data, scale factors, pulse, TNS
// and gain control data, and the Huffman-coded spectral data. Every count, band and index
// read here is checked against the arrays it lands in; a bad value fails the frame.
#include "codecs/aacdec/aac_internal.h"

#include <cstring>

namespace aacdec {

namespace {

constexpr int kMaxEscPrefix = 8; // escape values stop at 2^13 - 1

constexpr int kScaleLut = 11; // the scale-factor book's place in kHuffLut

// Decodes one scale-factor delta. The top kHuffLutBits bits index the book's lookup row. A
// non-zero entry packs the code length above bit 9 and the symbol in the low nine bits. A zero
// entry means a longer code, which the canonical decoder turns into an index into
// kHuffScaleSymbols. The symbol minus 60 is the signed delta, so symbol 60 means no change.
int decodeScaleDelta(BitStreamInfo &bsi) {
    const u32 bits = laac_GetBitsNoAdvance32(bsi);
    const u16 e = kHuffLut[(kScaleLut << kHuffLutBits) + (bits >> (32 - kHuffLutBits))];
    if (e) {
        laac_AdvanceBitstream(bsi, e >> 9);
        return (e & 511) - 60;
    }
    int val = 0;
    laac_AdvanceBitstream(bsi, laac_DecodeHuffmanScalar(nullptr, kHuffScaleInfo, bits, &val));
    return kHuffScaleSymbols[val] - 60;
}

// Fills sfbCodeBook group by group, maxSFB entries per window group, with each section's four-bit
// book. A section length comes in 3-bit (short windows) or 5-bit fields; an all-ones field (7 or
// 31) adds itself and asks for another, so 31 then 4 gives 35 bands. A section that runs past
// maxSFB fails the frame before its entries are written.
int readSectionData(BitStreamInfo &bsi, const ICSInfo &ics, u8 *sfbCodeBook) {
    const bool isShort = ics.winSequence == kWinSeqEightShort;
    const int lenBits = isShort ? 3 : 5;
    const u32 lenEsc = (1u << lenBits) - 1;
    for (int g = 0; g < ics.numWinGroup; g++) {
        u8 *cb = sfbCodeBook + g * ics.maxSFB;
        int sfb = 0;
        while (sfb < ics.maxSFB) {
            const u8 book = static_cast<u8>(laac_GetBits(bsi, 4));
            int len = 0;
            u32 step;
            while ((step = laac_GetBits(bsi, lenBits)) == lenEsc) {
                len += static_cast<int>(lenEsc);
                // Checked inside the escape loop so a run of all-ones fields stops once the reader
                // has passed the data.
                if (laac_BitsOverrun(bsi)) return ERR_AAC_INDATA_UNDERFLOW;
            }
            len += static_cast<int>(step);
            if (sfb + len > ics.maxSFB) return ERR_AAC_INVALID_FRAME;
            if (laac_BitsOverrun(bsi)) return ERR_AAC_INDATA_UNDERFLOW;
            for (int i = 0; i < len; i++) cb[sfb + i] = book;
            sfb += len;
        }
    }
    return ERR_AAC_NONE;
}

// Turns coded deltas into absolute values over the same group-major layout as the codebooks. It
// keeps three running values apart. Spectral bands accumulate from the global gain, intensity
// bands from 0, and noise bands from global gain minus 90. The first noise band is sent as a raw
// 9-bit value offset by 256. Zero and reserved books read no bits and store 0. Example: global
// gain 100 and deltas +2, -1 give 102, then 101.
void readScaleFactors(BitStreamInfo &bsi, const ICSInfo &ics, int globalGain, const u8 *sfbCodeBook,
                      s16 *scaleFactors) {
    int gain = globalGain;
    int isPos = 0;
    int noiseNrg = globalGain - 90;
    bool firstNoise = true;
    const int n = ics.numWinGroup * ics.maxSFB;
    for (int i = 0; i < n; i++) {
        const int cb = sfbCodeBook[i];
        int sf = 0;
        if (cb == kCbIntensity || cb == kCbIntensity2) {
            isPos += decodeScaleDelta(bsi);
            sf = isPos;
        } else if (cb == kCbNoise) {
            if (firstNoise) {
                firstNoise = false;
                noiseNrg += static_cast<int>(laac_GetBits(bsi, 9)) - 256;
            } else {
                noiseNrg += decodeScaleDelta(bsi);
            }
            sf = noiseNrg;
        } else if (cb != kCbZero && cb != kCbReserved) {
            gain += decodeScaleDelta(bsi);
            sf = gain;
        }
        // Deltas of at most +-60 over 120 bands keep every value inside 16 bits.
        scaleFactors[i] = static_cast<s16>(sf);
    }
}

// Reads one to four pulses and only then checks the start band and every cumulative position, so
// all pulse bits are consumed even when the frame fails. Once this passes, the pulse pass in
// laac_DecodeNoiselessData can index coef without checks.
int readPulseData(BitStreamInfo &bsi, const SfbLayout &bands, PulseInfo &pi) {
    pi.numPulse = static_cast<u8>(laac_GetBits(bsi, 2) + 1);
    pi.startSFB = static_cast<u8>(laac_GetBits(bsi, 6));
    for (int i = 0; i < pi.numPulse; i++) {
        pi.offset[i] = static_cast<u8>(laac_GetBits(bsi, 5));
        pi.amp[i] = static_cast<u8>(laac_GetBits(bsi, 4));
    }
    if (pi.startSFB >= bands.numBands) return ERR_AAC_INVALID_FRAME;
    int k = bands.offsets[pi.startSFB];
    for (int i = 0; i < pi.numPulse; i++) {
        k += pi.offset[i];
        if (k >= AAC_MAX_NSAMPS) return ERR_AAC_INVALID_FRAME;
    }
    return ERR_AAC_NONE;
}

// Stores the TNS filters of all windows in flat arrays. Filter settings are indexed by a running
// filter count across windows, at most 8. Coefficients are packed back to back in ti.coef, at most
// kMaxTnsCoefs. Long windows allow up to three filters with 6-bit lengths and 5-bit orders; short
// windows allow one filter with 4- and 3-bit fields.
int readTnsData(BitStreamInfo &bsi, const ICSInfo &ics, int profile, TNSInfo &ti) {
    const bool isShort = ics.winSequence == kWinSeqEightShort;
    const int numWin = isShort ? 8 : 1;
    const int maxOrder = isShort ? laac_tnsMaxOrderShort[profile] : laac_tnsMaxOrderLong[profile];
    int filt = 0;
    int nCoef = 0;
    for (int w = 0; w < numWin; w++) {
        ti.numFilt[w] = static_cast<u8>(laac_GetBits(bsi, isShort ? 1 : 2));
        // coefRes is read only when the window has filters; clearing it keeps a value from an
        // earlier frame out.
        ti.coefRes[w] = 0;
        if (ti.numFilt[w]) ti.coefRes[w] = static_cast<u8>(laac_GetBits(bsi, 1));
        for (int f = 0; f < ti.numFilt[w]; f++, filt++) {
            if (filt >= 8) return ERR_AAC_INVALID_FRAME;
            ti.length[filt] = static_cast<u8>(laac_GetBits(bsi, isShort ? 4 : 6));
            ti.order[filt] = static_cast<u8>(laac_GetBits(bsi, isShort ? 3 : 5));
            ti.dir[filt] = 0;
            const int order = ti.order[filt];
            // A zero-order filter has no direction or coefficient bits, so dir stays 0.
            if (!order) continue;
            if (order > maxOrder || nCoef + order > kMaxTnsCoefs) return ERR_AAC_INVALID_FRAME;
            ti.dir[filt] = static_cast<u8>(laac_GetBits(bsi, 1));
            const int compress = static_cast<int>(laac_GetBits(bsi, 1));
            // Coefficient width is 3 or 4 bits by resolution, one less when compressed: 2 to 4
            // bits.
            const int bits = ti.coefRes[w] + 3 - compress;
            for (int i = 0; i < order; i++) {
                const u32 raw = laac_GetBits(bsi, bits);
                // Sign-extend the compressed value.
                const s32 v = static_cast<s32>(raw) - ((raw >> (bits - 1)) ? (1 << bits) : 0);
                // Example with 4 bits: raw 13 (1101) has its top bit set and becomes 13 - 16 = -3;
                // raw 5 stays 5.
                ti.coef[nCoef++] = static_cast<s8>(v);
            }
        }
    }
    return ERR_AAC_NONE;
}

// Fills gc in stream order. The window count and the widths of the location codes depend on the
// window sequence, and the first window may differ from the rest. maxBand (2 bits) and adjNum (3
// bits) cannot exceed gc's array bounds.
void readGainControlData(BitStreamInfo &bsi, const ICSInfo &ics, GainControlInfo &gc) {
    gc.maxBand = static_cast<u8>(laac_GetBits(bsi, 2));
    int numWin = 1;
    int locBitsFirst = 5, locBitsRest = 5;
    switch (ics.winSequence) {
    case kWinSeqLongStart:
        numWin = 2;
        locBitsFirst = 4;
        locBitsRest = 2;
        break;
    case kWinSeqEightShort:
        numWin = 8;
        locBitsFirst = 2;
        locBitsRest = 2;
        break;
    case kWinSeqLongStop:
        numWin = 2;
        locBitsFirst = 4;
        locBitsRest = 5;
        break;
    default:
        break;
    }
    for (int bd = 0; bd < gc.maxBand; bd++) {
        for (int wd = 0; wd < numWin; wd++) {
            gc.adjNum[bd][wd] = static_cast<u8>(laac_GetBits(bsi, 3));
            for (int ad = 0; ad < gc.adjNum[bd][wd]; ad++) {
                gc.alevCode[bd][wd][ad] = static_cast<u8>(laac_GetBits(bsi, 4));
                gc.alocCode[bd][wd][ad] =
                    static_cast<u8>(laac_GetBits(bsi, wd == 0 ? locBitsFirst : locBitsRest));
            }
        }
    }
}

// Reads the escape sequence that follows a magnitude of 16 in codebook 11.
int readEscape(BitStreamInfo &bsi, int *mag) {
    // Counts one bits up to a zero. Example: prefix 1 followed by the five bits 00101 gives 32 + 5
    // = 37.
    int prefix = 0;
    while (laac_GetBits(bsi, 1)) {
        if (++prefix > kMaxEscPrefix) return ERR_AAC_INVALID_FRAME;
    }
    *mag = (1 << (prefix + 4)) + static_cast<int>(laac_GetBits(bsi, prefix + 4));
    return ERR_AAC_NONE;
}

// Decodes one codeword of a spectral book; *len gets its length and *after the bits that
// follow it, left-aligned (at least 16 of them are valid: no spectral code is longer).
inline int peekSymbol(const BitStreamInfo &bsi, int cb, int *len, u32 *after) {
    // Peeks 32 bits without consuming them; the caller advances past the codeword and sign bits
    // together.
    const u32 bits = laac_GetBitsNoAdvance32(bsi);
    const u16 e = kHuffLut[((cb - 1) << kHuffLutBits) + (bits >> (32 - kHuffLutBits))];
    int sym;
    if (e) {
        *len = e >> 9;
        sym = e & 511;
    } else {
        const HuffInfo &info = kHuffSpecInfo[cb - 1];
        *len = laac_DecodeHuffmanScalar(kHuffSpecSymbols + info.offset, info, bits, &sym);
    }
    *after = bits << *len;
    return sym;
}

// Applies sign bits (taken from the top of *signs, one per non-zero value) to v[0..n).
inline int takeSigns(s32 *v, int n, u32 signs) {
    // used counts the signs consumed, so the next sign is bit 31 of signs shifted left by it. Zero
    // values take no sign bit.
    int used = 0;
    for (int j = 0; j < n; j++) {
        if (!v[j]) continue;
        if ((signs << used) & 0x80000000u) v[j] = -v[j];
        used++;
    }
    return used;
}

// Decodes `count` values (a multiple of the book's tuple size) of codebook cb into out.
int decodeSpectralRun(BitStreamInfo &bsi, int cb, s32 *out, int count) {
    int len = 0;
    u32 after = 0;
    // Books 1 to 4 code four values per symbol as base-3 digits: s = 50 gives 1, 2, 1, 2. Books 1
    // and 2 are signed, each digit minus one (0, 1, 0, 1 here). Books 3 and 4 give magnitudes
    // followed by sign bits.
    if (cb <= 4) {
        const bool isSigned = cb <= 2;
        for (int i = 0; i < count; i += 4) {
            const int s = peekSymbol(bsi, cb, &len, &after);
            s32 *v = out + i;
            v[0] = s / 27;
            v[1] = (s / 9) % 3;
            v[2] = (s / 3) % 3;
            v[3] = s % 3;
            if (isSigned) {
                for (int j = 0; j < 4; j++) v[j] -= 1;
            } else {
                len += takeSigns(v, 4, after);
            }
            laac_AdvanceBitstream(bsi, len);
        }
        return ERR_AAC_NONE;
    }
    // Books 5 and 6 code signed pairs in base 9, each value -4 to 4; s = 40 gives 0, 0.
    if (cb <= 6) {
        for (int i = 0; i < count; i += 2) {
            const int s = peekSymbol(bsi, cb, &len, &after);
            out[i] = s / 9 - 4;
            out[i + 1] = s % 9 - 4;
            laac_AdvanceBitstream(bsi, len);
        }
        return ERR_AAC_NONE;
    }
    // Books 7 to 11 code unsigned pairs in base 8, 13 or 17, with sign bits after the codeword. In
    // book 11 a magnitude of 16 announces an escape.
    const int mod = cb <= 8 ? 8 : (cb <= 10 ? 13 : 17);
    for (int i = 0; i < count; i += 2) {
        const int s = peekSymbol(bsi, cb, &len, &after);
        s32 *v = out + i;
        v[0] = s / mod;
        v[1] = s % mod;
        // The escape test comes before the signs, which may turn 16 into -16. That sign is then
        // carried over to the escape magnitude.
        const bool esc0 = v[0] == 16, esc1 = v[1] == 16;
        len += takeSigns(v, 2, after);
        // Codeword and sign bits are consumed first, as the escape sequences follow the sign bits.
        laac_AdvanceBitstream(bsi, len);
        if (cb == kCbEsc && (esc0 || esc1)) {
            int mag;
            if (esc0) {
                if (readEscape(bsi, &mag)) return ERR_AAC_INVALID_FRAME;
                v[0] = v[0] < 0 ? -mag : mag;
            }
            if (esc1) {
                if (readEscape(bsi, &mag)) return ERR_AAC_INVALID_FRAME;
                v[1] = v[1] < 0 ? -mag : mag;
            }
        }
    }
    return ERR_AAC_NONE;
}

// Only books 1 to 11 carry values; bands with zero, reserved, noise or intensity books stay zero.
bool isSpectralBook(int cb) {
    return cb >= 1 && cb <= kCbEsc;
}

// The channel's spectrum, zeroed: the bands that carry no spectral data and everything above
// maxSFB stay so.
s32 *clearedSpectrum(PSInfoBase &ps, int ch) {
    // Zeroing the whole channel lets the band loops skip empty bands and leaves nothing from the
    // previous frame.
    std::memset(ps.coef[ch], 0, sizeof(ps.coef[ch]));
    return ps.coef[ch];
}

} // namespace

// Canonical decode: info.count[len-1] codes have length len, numbered on from start. The unsigned
// difference code - start also rejects codes below start, because it wraps to a large value.
// Example: counts 1 and 2 give code 0 at length 1 (index 0), then start = 2 with codes 2 and 3
// (indexes 1, 2). Returns the length; *val is the table entry, or the index when there is no
// table.
int laac_DecodeHuffmanScalar(const u16 *table, const HuffInfo &info, u32 bitBuf, int *val) {
    u32 start = 0;
    int offset = 0;
    for (int len = 1; len <= info.maxBits; len++) {
        const u32 count = info.count[len - 1];
        const u32 code = bitBuf >> (32 - len);
        if (code - start < count) {
            const int index = offset + static_cast<int>(code - start);
            *val = table ? table[index] : index;
            return len;
        }
        offset += static_cast<int>(count);
        start = (start + count) << 1;
    }
    // Unreachable for complete codebooks; keeps a caller's index in range regardless.
    *val = 0;
    return info.maxBits;
}

// Decodes each band between consecutive offsets with its section's book. Underflow is tested after
// every band.
int laac_DecodeSpectrumLong(PSInfoBase *psi, BitStreamInfo &bsi, int ch) {
    PSInfoBase &ps = *psi;
    const ICSInfo &ics = ps.icsInfo[ch];
    const SfbLayout &bands = laac_sfBandTabLong[ps.sampRateIdx];
    s32 *coef = clearedSpectrum(ps, ch);
    for (int sfb = 0; sfb < ics.maxSFB; sfb++) {
        const int cb = ps.sfbCodeBook[ch][sfb];
        if (!isSpectralBook(cb)) continue;
        const int start = bands.offsets[sfb];
        const int err = decodeSpectralRun(bsi, cb, coef + start, bands.offsets[sfb + 1] - start);
        if (err) return err;
        if (laac_BitsOverrun(bsi)) return ERR_AAC_INDATA_UNDERFLOW;
    }
    return ERR_AAC_NONE;
}

// Each short window takes 128 coefficients. win is the first window of the current group, so with
// group lengths 3 and 5 the second group starts at coefficient 384.
int laac_DecodeSpectrumShort(PSInfoBase *psi, BitStreamInfo &bsi, int ch) {
    PSInfoBase &ps = *psi;
    const ICSInfo &ics = ps.icsInfo[ch];
    const SfbLayout &bands = laac_sfBandTabShort[ps.sampRateIdx];
    s32 *coef = clearedSpectrum(ps, ch);
    int win = 0;
    for (int g = 0; g < ics.numWinGroup; g++) {
        const int groupLen = ics.winGroupLen[g];
        for (int sfb = 0; sfb < ics.maxSFB; sfb++) {
            const int cb = ps.sfbCodeBook[ch][g * ics.maxSFB + sfb];
            if (!isSpectralBook(cb)) continue;
            const int start = bands.offsets[sfb];
            const int width = bands.offsets[sfb + 1] - start;
            // The windows of a group come band by band, window after window.
            for (int w = 0; w < groupLen; w++) {
                const int err = decodeSpectralRun(bsi, cb, coef + (win + w) * 128 + start, width);
                if (err) return err;
            }
            if (laac_BitsOverrun(bsi)) return ERR_AAC_INDATA_UNDERFLOW;
        }
        win += groupLen;
    }
    return ERR_AAC_NONE;
}

int laac_DecodeICSInfo(BitStreamInfo &bsi, ICSInfo &ics, int sampRateIdx) {
    ics.icsResBit = static_cast<u8>(laac_GetBits(bsi, 1));
    ics.winSequence = static_cast<u8>(laac_GetBits(bsi, 2));
    ics.winShape = static_cast<u8>(laac_GetBits(bsi, 1));
    ics.predictorDataPresent = 0;
    if (ics.winSequence == kWinSeqEightShort) {
        ics.maxSFB = static_cast<u8>(laac_GetBits(bsi, 4));
        ics.sfGroup = static_cast<u8>(laac_GetBits(bsi, 7));
        ics.numWinGroup = 1;
        ics.winGroupLen[0] = 1;
        // Each grouping bit, from the top, joins the next window to the current group when set and
        // opens a new group when clear. Example: 1100000 gives groups of 3, 1, 1, 1, 1, 1.
        for (int bit = 6; bit >= 0; bit--) {
            if ((ics.sfGroup >> bit) & 1) {
                ics.winGroupLen[ics.numWinGroup - 1]++;
            } else {
                ics.winGroupLen[ics.numWinGroup++] = 1;
            }
        }
        // maxSFB may not exceed the band count of the layout that the spectrum decoders index by
        // band.
        if (ics.maxSFB > laac_sfBandTabShort[sampRateIdx].numBands) return ERR_AAC_INVALID_FRAME;
        return ERR_AAC_NONE;
    }
    ics.maxSFB = static_cast<u8>(laac_GetBits(bsi, 6));
    ics.numWinGroup = 1;
    ics.winGroupLen[0] = 1;
    if (ics.maxSFB > laac_sfBandTabLong[sampRateIdx].numBands) return ERR_AAC_INVALID_FRAME;
    ics.predictorDataPresent = static_cast<u8>(laac_GetBits(bsi, 1));
    if (ics.predictorDataPresent) {
        // Main-profile prediction: read so the stream stays in step, never applied.
        ics.predictorReset = static_cast<u8>(laac_GetBits(bsi, 1));
        if (ics.predictorReset) ics.predictorResetGroupNum = static_cast<u8>(laac_GetBits(bsi, 5));
        // Prediction flags are read for the lower of maxSFB and the rate's predictor band limit.
        const int n = ics.maxSFB < laac_predSFBMax[sampRateIdx] ? ics.maxSFB : laac_predSFBMax[sampRateIdx];
        for (int sfb = 0; sfb < n; sfb++) ics.predictionUsed[sfb] = static_cast<u8>(laac_GetBits(bsi, 1));
    }
    return ERR_AAC_NONE;
}

// Reads one channel in coded order: global gain, then ICS info unless commonWin is set, in which
// case icsInfo[ch] is used as it stands. Section data, scale factors, pulse, TNS and gain-control
// data follow, then the spectrum; the pulses are added last.
int laac_DecodeNoiselessData(AACDecInfo *dec, BitStreamInfo &bsi, int ch) {
    if (!dec || !dec->psInfoBase) return ERR_AAC_NULL_POINTER;
    PSInfoBase &ps = *dec->psInfoBase;
    ICSInfo &ics = ps.icsInfo[ch];
    const int globalGain = static_cast<int>(laac_GetBits(bsi, 8));
    if (!ps.commonWin) {
        const int err = laac_DecodeICSInfo(bsi, ics, ps.sampRateIdx);
        if (err) return err;
    }
    int err = readSectionData(bsi, ics, ps.sfbCodeBook[ch]);
    if (err) return err;
    readScaleFactors(bsi, ics, globalGain, ps.sfbCodeBook[ch], ps.scaleFactors[ch]);

    const bool isShort = ics.winSequence == kWinSeqEightShort;
    const SfbLayout &bands = bandLayout(ps, ics);
    PulseInfo &pi = ps.pulseInfo[ch];
    pi.pulseDataPresent = static_cast<u8>(laac_GetBits(bsi, 1));
    if (pi.pulseDataPresent) {
        if (isShort) return ERR_AAC_INVALID_FRAME; // pulses belong to long windows only
        if ((err = readPulseData(bsi, bands, pi))) return err;
    }
    TNSInfo &ti = ps.tnsInfo[ch];
    ti.tnsDataPresent = static_cast<u8>(laac_GetBits(bsi, 1));
    // TNS order limits are always those of the LC profile here.
    if (ti.tnsDataPresent && (err = readTnsData(bsi, ics, kProfileLC, ti))) return err;
    GainControlInfo &gc = ps.gainControlInfo[ch];
    gc.gainControlDataPresent = static_cast<u8>(laac_GetBits(bsi, 1));
    if (gc.gainControlDataPresent) readGainControlData(bsi, ics, gc);
    // Side data is checked for underflow before the spectrum is cleared and decoded.
    if (laac_BitsOverrun(bsi)) return ERR_AAC_INDATA_UNDERFLOW;

    err = isShort ? laac_DecodeSpectrumShort(&ps, bsi, ch) : laac_DecodeSpectrumLong(&ps, bsi, ch);
    if (err) return err;
    if (pi.pulseDataPresent) {
        s32 *coef = ps.coef[ch];
        // Positions were range-checked in readPulseData. Each pulse moves its coefficient away
        // from zero by the amplitude; a zero coefficient takes the negative amplitude.
        int k = bands.offsets[pi.startSFB];
        for (int i = 0; i < pi.numPulse; i++) {
            k += pi.offset[i];
            coef[k] += coef[k] > 0 ? pi.amp[i] : -pi.amp[i];
        }
    }
    return laac_BitsOverrun(bsi) ? ERR_AAC_INDATA_UNDERFLOW : ERR_AAC_NONE;
}

} // namespace aacdec
