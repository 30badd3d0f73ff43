// A stream's length from its frame headers alone. A VBR or ADTS stream's frames differ in size,
// so its file size over its first frame's size may be a fifth off; each header gives its
// frame's bytes and samples, and walking them counts the samples the decoder will play without
// decoding any. The walk reads at most a bounded part of the file (a deck waits for it at
// every load) and estimates the rest from the mean of what it walked.
#pragma once

#include "codecs/decoder/decoder.h"
#include "orvsys/orvint.h"

#include <cstdio>

namespace orv::stream {

// The bytes a header reader may look at.
inline constexpr s32 kWalkHeaderBytes = 8;
// The most the walk reads of a file: 3 minutes at 360 kbit/s.
inline constexpr s64 kWalkMaxBytes = 8 << 20;

// The fewest bytes a Layer III frame at sampleRate takes: its version's lowest bit rate, 32
// kbit/s for MPEG-1 (whose rates are 32 kHz and up), 8 kbit/s for MPEG-2 and 2.5.
inline constexpr s32 shortestLayer3Frame(s32 sampleRate) {
    if (sampleRate < 1) return 1;
    return (sampleRate >= 32000 ? 144000 * 32 : 72000 * 8) / sampleRate;
}

// The fewest bytes an ADTS frame takes: its header.
inline constexpr s32 kShortestAdtsFrame = 7;

struct FrameHeader {
    s32 bytes = 0;   // the whole frame's, header included
    s32 samples = 0; // per channel
};

// Reads the header at h (kWalkHeaderBytes readable; zeros past the file's end) into *out.
// first is the stream's first header: a header of another stream form is no frame of it.
// Returns: false when h is not such a header.
using HeaderReader = bool (*)(const u8 *h, const u8 *first, FrameHeader *out);

struct FrameWalk {
    u64 samples = 0; // per channel, of the frames walked
    s64 bytes = 0;   // from the start to where the walk ended, junk passed over included
    s64 frames = 0;
    bool whole = false; // the walk reached the stream's end: samples is its length
};

// Needs: f open through ops; start the offset of a first frame that read accepts; end the
// offset where the stream ends at the latest (the file's size). Walks header to header from
// start until end or kWalkMaxBytes past start. Bytes that are no frame (junk, damage, a tag at
// the end) are passed over to the next frame whose header is followed by another's (or by the
// end); none up to end makes the walk whole there. Returns: false when no frame could be read
// at start (*out then empty), or when the bytes passed over are more than a few kilobytes and a
// sixteenth of the frames' (the file is not mostly this stream: its length is not the walk's).
bool walkFrames(const file_callback &ops, FILE *f, s64 start, s64 end, HeaderReader read, FrameWalk *out);

// Returns: the stream's length in samples per channel from a walk over its first frames:
// exact for a whole walk, else the walked samples and the bytes from walk.bytes to audioBytes at
// the walked frames' mean samples per byte.
u64 walkedLength(const FrameWalk &walk, s64 audioBytes);

} // namespace orv::stream
