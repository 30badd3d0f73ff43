// Inside the MP4 atom reader: a track's sample tables indexed once, after the parse, by the
// samples their runs hold. A file may fill a table with runs that hold nothing (a million
// sample-to-chunk runs of no chunk take 12 MB and play like one); the index keeps only the runs
// that hold samples, each with the samples before it, so that a sample is found by a step from
// the last one or a binary search, never by a walk from a table's start. Its size is bounded by
// the tables it indexes, and so by the bytes of the atoms that held them.
#pragma once

#include "codecs/fileformat/mp4ff.h"

#include <cstddef>

// A table of runs that each hold samples, in file order; run i holds the samples from its
// firstSample up to the next run's, the last up to `end`. No run starts past the last sample an
// s32 index names.
template <typename Run>
struct mp4ff_runs {
    Run *run = nullptr;
    size_t size = 0;
    u64 end = 0;
};

struct mp4ff_track_index {
    // "stsc": the chunks from firstChunk on hold perChunk samples each.
    struct ChunkRun {
        u64 firstSample;
        u32 firstChunk;
        u32 perChunk;
    };
    // "stts": count samples of delta time-scale units each, from firstTime on.
    struct TimeRun {
        u64 firstSample;
        u64 firstTime;
        u32 count;
        s32 delta;
    };
    // "ctts": the composition offset of the run's samples.
    struct OffsetRun {
        u64 firstSample;
        s32 offset;
    };

    mp4ff_runs<ChunkRun> chunks;
    mp4ff_runs<TimeRun> times;
    mp4ff_runs<OffsetRun> offsets;
    u64 timedSamples = 0;           // the sum of every "stts" count
    s64 firstCompositionOffset = 0; // that of the first "ctts" entry with a positive count
    // The bytes of the samples before sample k × kSizeStride, from the "stsz" table.
    u64 *sizesBefore = nullptr;
    size_t sizesBeforeCount = 0;

    mp4ff_track_index() = default;
    mp4ff_track_index(const mp4ff_track_index &) = delete;
    mp4ff_track_index &operator=(const mp4ff_track_index &) = delete;
    ~mp4ff_track_index();
};

namespace orv::mp4ff {

// Samples between two entries of the size index.
inline constexpr u64 kSizeStride = 64;

// Needs: the track's tables as the parse left them. Replaces the track's index with one of its
// tables; false (index unchanged) when memory runs out.
bool indexTrack(mp4ff_track_t *track);

} // namespace orv::mp4ff
