// Opening and closing MP3 streams, and the operations on an open one besides decoding.
#include "codecs/fileformat/framewalk.h"
#include "codecs/fileformat/mp3mp3.h"
#include "codecs/mp3dec/mp3dec.h"
#include "orvsys/debugmsg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

constexpr s32 kScanBlock = 16384;
constexpr s32 kShortestScanBlock = 8192;
// Zeroed bytes past a scan block, so that nothing read near its end leaves the allocation.
constexpr s32 kScanSlack = 64;
// The largest frame the decoder writes (MPEG-1 stereo) sizes the ring's frames.
constexpr s32 kRingFrameLength = 1152;
constexpr s32 kScratchSamples = 2 * 1152;

struct FirstFrame {
    s64 offset = 0;
    s32 bytes = 0; // what the parse of the frame consumed
    MP3FrameInfo info{};
};

enum class BlockScan { found, nextBlock, corrupt };

// Looks for the first Layer III frame in one block read from blockStart. *next returns where
// the following block starts.
BlockScan scanBlock(HMP3Decoder probe, u8 *block, s32 n, s64 blockStart, short *scratch, FirstFrame *found,
                    s64 *next) {
    *next = blockStart + n;
    s32 p = 0;
    while (p < n) {
        const int sync = MP3FindSyncWord(block + p, n - p);
        if (sync < 0) {
            debugmsg(" *** skipping ***\n");
            return BlockScan::nextBlock;
        }
        p += sync;
        unsigned char *ptr = block + p;
        int left = n - p;
        const int err = MP3Decode(probe, &ptr, &left, scratch, 0, 1, 4);
        const s32 consumed = static_cast<s32>(ptr - (block + p));
        if (err == ERR_MP3_INDATA_UNDERFLOW && consumed == 0) {
            // The header lies across the block's end: the next block starts with it.
            *next = blockStart + p;
            return BlockScan::nextBlock;
        }
        if (err != ERR_MP3_NONE && err != ERR_MP3_INDATA_UNDERFLOW) {
            p += consumed > 0 ? consumed : 1; // a false sync
            continue;
        }
        MP3GetLastFrameInfo(probe, &found->info);
        if (found->info.layer != 3) return BlockScan::nextBlock;
        if (consumed == 0 || found->info.nChans == 0 || found->info.samprate == 0) return BlockScan::corrupt;
        found->offset = blockStart + p;
        found->bytes = consumed;
        return BlockScan::found;
    }
    return BlockScan::nextBlock;
}

// Scans the file from start, block by block, for the first Layer III frame.
decoder_error findFirstFrame(HMP3Decoder probe, const file_callback &ops, FILE *f, s64 start,
                             const char *fileName, FirstFrame *found) {
    std::unique_ptr<u8[]> block(new (std::nothrow) u8[kScanBlock + kScanSlack]);
    std::unique_ptr<short[]> scratch(new (std::nothrow) short[kScratchSamples]);
    if (block == nullptr || scratch == nullptr) return DECODER_ERROR_OUTOFMEMORY;
    s64 blockStart = start;
    for (;;) {
        const s32 n = orv::stream::readBlock(ops, f, blockStart, block.get(), kScanBlock, kScanSlack);
        if (n < kShortestScanBlock) {
            debugmsg(" *** Error opening input file %s ***\n", fileName);
            return DECODER_ERROR_CORRUPT;
        }
        s64 next = 0;
        switch (scanBlock(probe, block.get(), n, blockStart, scratch.get(), found, &next)) {
        case BlockScan::found:
            return DECODER_ERROR_NOERROR;
        case BlockScan::corrupt:
            return DECODER_ERROR_CORRUPT;
        case BlockScan::nextBlock:
            blockStart = next;
            break;
        }
    }
}

// Layer III bit rates in kbit/s by index, MPEG-1 and MPEG-2/2.5; index 0 (free format) and 15
// are none.
constexpr std::array<s32, 15> kRates1{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::array<s32, 15> kRates2{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Sampling rates by index for MPEG-1; MPEG-2 halves them, MPEG-2.5 quarters them.
constexpr std::array<s32, 3> kSampleRates1{44100, 48000, 32000};

// The sampling rate of a Layer III header whose version and rate index are valid.
s32 sampleRateOf(const u8 *h) {
    const int version = (h[1] >> 3) & 0x03; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    return kSampleRates1[static_cast<std::size_t>((h[2] >> 2) & 0x03)] >> (version == 3   ? 0
                                                                           : version == 2 ? 1
                                                                                          : 2);
}

// The bytes of the stream's shortest frame: its lowest bit rate (32 kbit/s for MPEG-1, 8 for
// MPEG-2 and 2.5) at its sampling rate. A frame count beyond the stream's bytes over this is no
// count of this stream.
s64 shortestFrame(const u8 *h) {
    return orv::stream::shortestLayer3Frame(sampleRateOf(h));
}

// A Layer III header of the stream whose first header is first: the same MPEG version,
// sampling rate and mono or not.
bool readMp3Header(const u8 *h, const u8 *first, orv::stream::FrameHeader *out) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 0x03) != 1) return false;
    const int version = (h[1] >> 3) & 0x03; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int rateIndex = h[2] >> 4, sampleIndex = (h[2] >> 2) & 0x03;
    if (version == 1 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3) return false;
    if ((h[1] & 0x18) != (first[1] & 0x18) || (h[2] & 0x0C) != (first[2] & 0x0C)) return false;
    if (((h[3] >> 6) == 3) != ((first[3] >> 6) == 3)) return false;
    const bool mpeg1 = version == 3;
    const s32 sampleRate = sampleRateOf(h);
    const s32 kbps = (mpeg1 ? kRates1 : kRates2)[static_cast<std::size_t>(rateIndex)];
    out->bytes = (mpeg1 ? 144000 : 72000) * kbps / sampleRate + ((h[2] >> 1) & 0x01);
    out->samples = mpeg1 ? 1152 : 576;
    return true;
}

u32 bigEndian32(const u8 *b) {
    return (static_cast<u32>(b[0]) << 24) | (static_cast<u32>(b[1]) << 16) | (static_cast<u32>(b[2]) << 8) |
           b[3];
}

// What a Xing ("Xing", "Info") or VBRI header in a stream's first frame counts: the frames after
// that one, and the stream's bytes (0 where it does not say). An encoder writes these at the
// start of every VBR file it can.
struct HeaderCount {
    u32 frames = 0;
    u32 bytes = 0;
};

HeaderCount headerFrameCount(const u8 *frame, s32 bytes) {
    const bool mpeg1 = ((frame[1] >> 3) & 0x03) == 3, mono = (frame[3] >> 6) == 3,
               crc = (frame[1] & 0x01) == 0;
    const s32 xing = 4 + (crc ? 2 : 0) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (xing + 16 <= bytes &&
        (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
        const u32 flags = bigEndian32(frame + xing + 4);
        if ((flags & 0x01) == 0) return {};
        return {bigEndian32(frame + xing + 8), (flags & 0x02) != 0 ? bigEndian32(frame + xing + 12) : 0u};
    }
    constexpr s32 kVbri = 4 + 32;
    if (kVbri + 18 <= bytes && std::memcmp(frame + kVbri, "VBRI", 4) == 0)
        return {bigEndian32(frame + kVbri + 14), bigEndian32(frame + kVbri + 10)};
    return {};
}

// Whether a header's count fits the file: no frame shorter than the shortest, and the bytes it
// names near the stream's (a file cut short or joined to another keeps the header of its first piece).
bool countFits(const HeaderCount &count, s64 audioBytes, s64 shortest) {
    if (count.frames == 0 || static_cast<s64>(count.frames) > audioBytes / shortest) return false;
    if (count.bytes == 0) return true;
    const s64 off = static_cast<s64>(count.bytes) - audioBytes;
    return (off < 0 ? -off : off) <= 4096 + audioBytes / 16;
}

// The stream's length in samples per channel from its header frame's count or a walk over its
// frame headers; 0 when neither gives one. Leaves the file's position anywhere.
u64 countedLength(decoder_struct *d, const FirstFrame &first, s32 fileSize, bool *exact) {
    const s64 audioBytes = static_cast<s64>(fileSize) - first.offset;
    std::array<u8, 2048> frame{};
    const s32 n = orv::stream::readBlock(d->fileCallback, d->inFile, first.offset, frame.data(),
                                         static_cast<s32>(frame.size() - 8), 8);
    orv::stream::FrameHeader header;
    if (n >= 4 && readMp3Header(frame.data(), frame.data(), &header)) {
        const HeaderCount counted = headerFrameCount(frame.data(), std::min(n, header.bytes));
        // The header frame plays too (as silence), so the deck's frames are one more.
        if (countFits(counted, audioBytes, shortestFrame(frame.data()))) {
            *exact = true;
            return (static_cast<u64>(counted.frames) + 1) * static_cast<u64>(header.samples);
        }
    }
    orv::stream::FrameWalk walk;
    if (!orv::stream::walkFrames(d->fileCallback, d->inFile, first.offset, fileSize, readMp3Header, &walk))
        return 0;
    *exact = walk.whole;
    return orv::stream::walkedLength(walk, audioBytes);
}

// The stream's description from its first frame.
void describe(decoder_struct *d, const FirstFrame &first, s32 fileSize) {
    const MP3FrameInfo &info = first.info;
    d->codecType = CODEC_TYPE_MP3;
    d->numChannels = info.nChans;
    d->sampleRate = info.samprate;
    d->audioFrameSize = info.outputSamps;
    d->bitRate = info.bitrate;
    const s64 frameMs = 1000LL * info.outputSamps / info.nChans / info.samprate;
    if (d->bitRate == 0 && frameMs > 0) d->bitRate = static_cast<s32>(first.bytes * 1000LL / frameMs * 8);
    d->averageBitRate = static_cast<float>(d->bitRate);
    d->durationInSamples = static_cast<u64>(fileSize / first.bytes) * static_cast<u64>(info.outputSamps) /
                           static_cast<u64>(info.nChans);
    d->durationInMs = static_cast<u32>(std::min<u64>(
        d->durationInSamples / static_cast<u64>(info.samprate) * 1000, std::numeric_limits<u32>::max()));
    // The whole file over the first frame's bytes counts a tag (a cover picture of megabytes)
    // as audio and takes that frame's padding for every frame's; decoding that same frame
    // then estimates again from the bytes after the tag at the bit rate, and a deck's length
    // would change as soon as it is decoded. The open makes the decoding's estimate at once;
    // the whole-file one stands only where the bit rate says nothing.
    const float frameLengthMs = 1000.0f * static_cast<float>(info.outputSamps) /
                                static_cast<float>(info.nChans) / static_cast<float>(info.samprate);
    mp3mp3_estimateLength(d, static_cast<s64>(fileSize) - first.offset, frameLengthMs);
    // A VBR stream's first frame says little of its mean bit rate: 100 s listed as 53 s, and a
    // length that changed as the deck decoded. Its header frame's count, or its frame headers,
    // give the length before any decoding.
    bool exact = false;
    if (const u64 counted = countedLength(d, first, fileSize, &exact); counted != 0) {
        d->durationInSamples = counted;
        d->durationInMs = static_cast<u32>(
            std::min<u64>(counted / static_cast<u64>(info.samprate) * 1000, std::numeric_limits<u32>::max()));
    }
    d->durationInMsExact = 0;
    d->durationInSamplesExact = exact ? d->durationInSamples : 0;
    d->seekPosition = -1;
}

void freeDecoder(void *handle) {
    MP3FreeDecoder(static_cast<HMP3Decoder>(handle));
}

// Releases whatever a failed open acquired, leaving the decoder as before the open.
decoder_error fail(decoder_struct *d, mp3fileformat_t *c, decoder_error e) {
    orv::stream::destroyRecord(c);
    return orv::stream::failOpen(d, freeDecoder, e);
}

// The record with its buffers; the decoder's rate and channels are known.
mp3fileformat_t *makeRecord(decoder_struct *d, s32 fileSize, u32 firstFrameOffset) {
    auto *c = new (std::nothrow) mp3fileformat_t{};
    if (c == nullptr) return nullptr;
    c->downSampleFactor =
        d->decoderQuality == DECODER_QUALITY_HALF || d->decoderQuality == DECODER_QUALITY_QUATER
            ? d->decoderQuality
            : 1;
    if (!orv::stream::makeBuffers(d, c, fileSize, firstFrameOffset, kMp3InputBufferSize, kRingFrameLength)) {
        orv::stream::destroyRecord(c);
        return nullptr;
    }
    return c;
}

} // namespace

decoder_error mp3mp3_Open(decoder_struct *d, const char *fileName, const char *seekFileName) {
    HMP3Decoder probe = MP3InitDecoder();
    if (probe == nullptr) {
        debugmsg(" *** Error initializing decoder ***\n");
        return fail(d, nullptr, DECODER_ERROR_ERROR);
    }
    d->decoderHandle = probe;
    s32 fileSize = 0;
    s64 start = 0;
    decoder_error e = orv::stream::openInput(d, fileName, &fileSize, &start);
    if (e != DECODER_ERROR_NOERROR) return fail(d, nullptr, e);
    FirstFrame first;
    e = findFirstFrame(probe, d->fileCallback, d->inFile, start, fileName, &first);
    if (e != DECODER_ERROR_NOERROR) return fail(d, nullptr, e);
    if (first.offset > std::numeric_limits<s32>::max() || first.info.nChans > 2)
        return fail(d, nullptr, DECODER_ERROR_CORRUPT);

    // Decoding starts from a fresh instance, as after every seek back to the first frame.
    MP3FreeDecoder(probe);
    d->decoderHandle = MP3InitDecoder();
    if (d->decoderHandle == nullptr) return fail(d, nullptr, DECODER_ERROR_ERROR);
    describe(d, first, fileSize);
    if (d->fileCallback.seek(d->inFile, first.offset, SEEK_SET) != 0)
        return fail(d, nullptr, DECODER_ERROR_READERROR);

    mp3fileformat_t *c = makeRecord(d, fileSize, static_cast<u32>(first.offset));
    if (c == nullptr) return fail(d, nullptr, DECODER_ERROR_OUTOFMEMORY);
    e = orv::stream::attachRecord(d, c, seekFileName, true);
    return e == DECODER_ERROR_NOERROR ? e : fail(d, c, e);
}

decoder_error mp3mp3_Close(decoder_struct *d) {
    return orv::stream::closeStream<mp3fileformat_t>(d, freeDecoder);
}

decoder_error mp3mp3_GetSampleOffset(decoder_struct *d, s32 *position) {
    return orv::stream::samplePosition(d, *static_cast<const mp3fileformat_t *>(d->fileformatHandle), position);
}

decoder_error mp3mp3_SetQuality(decoder_struct *d, decoder_quality quality) {
    auto *c = static_cast<mp3fileformat_t *>(d->fileformatHandle);
    const bool reduced = quality == DECODER_QUALITY_HALF || quality == DECODER_QUALITY_QUATER;
    // A mono frame synthesises at the full rate whatever the factor: its output would not fit.
    if (quality == DECODER_QUALITY_MONO || (reduced && d->numChannels != 2) ||
        (!reduced && quality != DECODER_QUALITY_FULL))
        return DECODER_ERROR_NOTSUPPORTED;
    d->decoderQuality = quality;
    c->qualityChanged = 1;
    return DECODER_ERROR_NOERROR;
}

decoder_error mp3mp3_loadSeektableFile(decoder_struct *d, const char *seektableFileName) {
    auto *c = static_cast<mp3fileformat_t *>(d->fileformatHandle);
    return d->lastError = orv::stream::loadSeektable(d, &c->seekTable, seektableFileName,
                                                     static_cast<s32>(c->firstFrameOffset), c->numFrames);
}
