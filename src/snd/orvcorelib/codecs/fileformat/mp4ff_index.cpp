// The MP4 atom reader's index of a track's sample tables: each table walked once, twice over
// (counting the runs that hold samples, then filling exactly that many), after the parse.
#include "codecs/fileformat/mp4ff_index.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace {

using Index = mp4ff_track_index;

// No sample past this one has an s32 index: runs that start beyond it are never looked up.
constexpr u64 kLastSample = INT32_MAX;

u64 unsignedOf(s32 v) {
    return static_cast<u32>(v);
}

u64 saturatingAdd(u64 a, u64 b) {
    return b > std::numeric_limits<u64>::max() - a ? std::numeric_limits<u64>::max() : a + b;
}

// Fills runs from a table walk: walk(emit) calls emit(run) for each run that holds samples and
// returns where the last one ends. Counts first, so that the index holds exactly those runs.
template <typename Run, typename Walk>
bool fill(mp4ff_runs<Run> *runs, Walk walk) {
    size_t count = 0;
    walk([&count](const Run &) { ++count; });
    std::unique_ptr<Run[]> run;
    if (count > 0) {
        run.reset(new (std::nothrow) Run[count]);
        if (run == nullptr) return false;
    }
    size_t at = 0;
    runs->end = walk([&](const Run &r) { run[at++] = r; });
    runs->run = run.release();
    runs->size = count;
    return true;
}

// "stsc": a run holds samples-per-chunk × (next run's first chunk − its first chunk) samples,
// none when the next run does not start after it; the last run holds the rest of the track.
bool indexChunks(const mp4ff_track_t *t, Index *index) {
    return fill(&index->chunks, [t](auto emit) {
        u64 before = 0;
        for (s32 i = 0; i < t->stsc_entry_count && before <= kLastSample; ++i) {
            const u64 first = unsignedOf(t->stsc_first_chunk[i]);
            const u64 perChunk = unsignedOf(t->stsc_samples_per_chunk[i]);
            const Index::ChunkRun run{before, static_cast<u32>(first), static_cast<u32>(perChunk)};
            if (i + 1 == t->stsc_entry_count) {
                if (perChunk == 0) return before;
                emit(run);
                return std::numeric_limits<u64>::max();
            }
            const u64 next = unsignedOf(t->stsc_first_chunk[i + 1]);
            const u64 samples = perChunk * (next > first ? next - first : 0);
            if (samples == 0) continue;
            emit(run);
            before = saturatingAdd(before, samples);
        }
        return before;
    });
}

// "stts": runs of no sample are passed over; every count adds to the track's samples.
bool indexTimes(const mp4ff_track_t *t, Index *index) {
    u64 total = 0;
    for (s32 i = 0; i < t->stts_entry_count; ++i) total += unsignedOf(t->stts_sample_count[i]);
    index->timedSamples = total;
    return fill(&index->times, [t](auto emit) {
        u64 before = 0;
        u64 time = 0;
        for (s32 i = 0; i < t->stts_entry_count && before <= kLastSample; ++i) {
            const u64 count = unsignedOf(t->stts_sample_count[i]);
            if (count == 0) continue;
            emit(Index::TimeRun{before, time, static_cast<u32>(count), t->stts_sample_delta[i]});
            before += count;
            time = saturatingAdd(time, count * unsignedOf(t->stts_sample_delta[i]));
        }
        return before;
    });
}

// "ctts": the same runs by sample; the first offset with a positive count is kept apart, as
// the lag of presentation behind decoding.
bool indexOffsets(const mp4ff_track_t *t, Index *index) {
    index->firstCompositionOffset = 0;
    for (s32 i = 0; i < t->ctts_entry_count; ++i) {
        if (t->ctts_sample_count[i] > 0) {
            index->firstCompositionOffset = t->ctts_sample_offset[i];
            break;
        }
    }
    return fill(&index->offsets, [t](auto emit) {
        u64 before = 0;
        for (s32 i = 0; i < t->ctts_entry_count && before <= kLastSample; ++i) {
            const u64 count = unsignedOf(t->ctts_sample_count[i]);
            if (count == 0) continue;
            emit(Index::OffsetRun{before, t->ctts_sample_offset[i]});
            before += count;
        }
        return before;
    });
}

// "stsz": the bytes before every kSizeStride-th sample, so that the bytes between two samples
// take at most two short sums.
bool indexSizes(const mp4ff_track_t *t, Index *index) {
    if (t->stsz_table == nullptr || t->stsz_sample_count <= 0) return true;
    const u64 samples = static_cast<u64>(t->stsz_sample_count);
    const size_t count = static_cast<size_t>(samples / orv::mp4ff::kSizeStride + 1);
    index->sizesBefore = new (std::nothrow) u64[count];
    if (index->sizesBefore == nullptr) return false;
    index->sizesBeforeCount = count;
    u64 sum = 0;
    for (u64 i = 0; i < samples; ++i) {
        if (i % orv::mp4ff::kSizeStride == 0) index->sizesBefore[i / orv::mp4ff::kSizeStride] = sum;
        sum += unsignedOf(t->stsz_table[i]);
    }
    if (samples % orv::mp4ff::kSizeStride == 0) index->sizesBefore[count - 1] = sum;
    return true;
}

} // namespace

mp4ff_track_index::~mp4ff_track_index() {
    delete[] chunks.run;
    delete[] times.run;
    delete[] offsets.run;
    delete[] sizesBefore;
}

namespace orv::mp4ff {

bool indexTrack(mp4ff_track_t *track) {
    auto index = std::unique_ptr<Index>(new (std::nothrow) Index);
    if (index == nullptr || !indexChunks(track, index.get()) || !indexTimes(track, index.get()) ||
        !indexOffsets(track, index.get()) || !indexSizes(track, index.get()))
        return false;
    delete track->index;
    track->index = index.release();
    return true;
}

} // namespace orv::mp4ff
