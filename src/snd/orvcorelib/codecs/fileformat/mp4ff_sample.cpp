// The MP4 atom reader's track queries and sample access. The tables hold the file's unsigned
// 32-bit values (composition offsets are signed); every index is checked against its table.
#include "codecs/fileformat/mp4ff.h"
#include "codecs/fileformat/mp4ff_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

const mp4ff_track_t *trackOf(const mp4ff_t *f, s32 track) {
    if (f == nullptr || track < 0 || track >= f->total_tracks) return nullptr;
    return f->track[track];
}

u64 unsignedOf(s32 v) {
    return static_cast<u32>(v);
}

s32 clampToS32(u64 v) {
    return static_cast<s32>(std::min<u64>(v, INT32_MAX));
}

// The first composition offset with a positive count: how far presentation lags decoding.
s64 firstCompositionOffset(const mp4ff_track_t *t) {
    return t->index == nullptr ? 0 : t->index->firstCompositionOffset;
}

constexpr size_t kNoRun = std::numeric_limits<size_t>::max();

template <typename Run>
u64 runEnd(const mp4ff_runs<Run> &runs, size_t i) {
    return i + 1 < runs.size ? runs.run[i + 1].firstSample : runs.end;
}

// The last run whose key is at most value (kNoRun when none is), by binary search over runs
// whose keys never decrease.
template <typename Run, typename Key>
size_t lastRunAtOrBefore(const mp4ff_runs<Run> &runs, u64 value, Key key, u64 *work) {
    size_t lo = 0;
    size_t hi = runs.size;
    while (lo < hi) {
        ++*work;
        const size_t mid = lo + (hi - lo) / 2;
        if (key(runs.run[mid]) <= value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo == 0 ? kNoRun : lo - 1;
}

// The run holding the sample, kNoRun when none does. The hint and the run after it are tried
// first: reading on, the next sample lies in the same run or the next one.
template <typename Run>
size_t runOfSample(const mp4ff_runs<Run> &runs, u64 sample, size_t hint, u64 *work) {
    for (size_t i = hint; i < runs.size && i - hint < 2; ++i) {
        ++*work;
        if (runs.run[i].firstSample <= sample && sample < runEnd(runs, i)) return i;
    }
    const size_t i = lastRunAtOrBefore(
        runs, sample, [](const Run &r) { return r.firstSample; }, work);
    return i != kNoRun && sample < runEnd(runs, i) ? i : kNoRun;
}

// Where a sample's chunk starts and which sample opens that chunk, from the "stsc" runs.
struct ChunkOfSample {
    u64 chunk; // 1-based
    u64 firstSample;
    size_t run; // in the index
};

bool findChunk(const mp4ff_t *f, s32 track, const mp4ff_track_t *t, u64 sample, ChunkOfSample *where) {
    if (t->index == nullptr) return false;
    const auto &runs = t->index->chunks;
    const size_t hint = f->lastSample.track == track ? f->lastSample.chunkRun : kNoRun;
    const size_t i = runOfSample(runs, sample, hint, &f->lookupWork);
    if (i == kNoRun) return false;
    const mp4ff_track_index::ChunkRun &run = runs.run[i];
    const u64 chunkInRun = (sample - run.firstSample) / run.perChunk;
    where->chunk = run.firstChunk + chunkInRun;
    where->firstSample = run.firstSample + chunkInRun * run.perChunk;
    where->run = i;
    return true;
}

u64 chunkOffset(const mp4ff_track_t *t, u64 chunk) {
    if (t->stco_entry_count <= 0) return 8;
    const u64 index = std::min<u64>(chunk > 0 ? chunk - 1 : 0, static_cast<u64>(t->stco_entry_count - 1));
    return unsignedOf(t->stco_chunk_offset[index]);
}

// Needs: a size table of at least `to` entries and its index. The bytes of the samples from .. to - 1.
u64 sumSizes(const mp4ff_track_t *t, u64 from, u64 to, u64 *work) {
    u64 sum = 0;
    for (u64 i = from; i < to; ++i) sum += unsignedOf(t->stsz_table[i]);
    *work += to - from;
    return sum;
}

// The same from the start of the table: an index entry and at most a stride of sizes.
u64 sizesBefore(const mp4ff_track_t *t, u64 sample, u64 *work) {
    const u64 k = sample / orv::mp4ff::kSizeStride;
    return t->index->sizesBefore[k] + sumSizes(t, k * orv::mp4ff::kSizeStride, sample, work);
}

// The bytes of the samples first .. sample - 1; false when one lies beyond the size table.
bool bytesBefore(const mp4ff_track_t *t, u64 first, u64 sample, u64 *bytes, u64 *work) {
    if (t->stsz_sample_size != 0) {
        *bytes = unsignedOf(t->stsz_sample_size) * (sample - first);
        return true;
    }
    if (sample > static_cast<u64>(std::max(t->stsz_sample_count, 0))) return false;
    *bytes = sample - first <= 2 * orv::mp4ff::kSizeStride
                 ? sumSizes(t, first, sample, work)
                 : sizesBefore(t, sample, work) - sizesBefore(t, first, work);
    return true;
}

// Where a sample lies in the file, and its chunk.
struct SamplePlace {
    ChunkOfSample where;
    u64 position;
};

bool locate(const mp4ff_t *f, s32 track, s32 sample, SamplePlace *place) {
    const mp4ff_track_t *t = trackOf(f, track);
    if (t == nullptr || sample < 0) return false;
    const u64 s = static_cast<u64>(sample);
    ChunkOfSample &where = place->where;
    if (!findChunk(f, track, t, s, &where)) return false;
    const auto &last = f->lastSample;
    u64 skipped = 0;
    if (last.track == track && last.chunk == where.chunk && last.sample <= s &&
        last.sample >= where.firstSample) {
        // On from the last sample positioned in the same chunk.
        if (!bytesBefore(t, last.sample, s, &skipped, &f->lookupWork)) return false;
        place->position = last.position + skipped;
    } else {
        if (!bytesBefore(t, where.firstSample, s, &skipped, &f->lookupWork)) return false;
        place->position = chunkOffset(t, where.chunk) + skipped;
    }
    return place->position <= static_cast<u64>(std::numeric_limits<s64>::max());
}

} // namespace

s32 mp4ff_total_tracks(const mp4ff_t *f) {
    return f == nullptr ? 0 : f->total_tracks;
}

s32 mp4ff_get_track_type(const mp4ff_t *f, s32 track) {
    const mp4ff_track_t *t = trackOf(f, track);
    return t == nullptr ? 0 : t->type;
}

s32 mp4ff_time_scale(const mp4ff_t *f, s32 track) {
    const mp4ff_track_t *t = trackOf(f, track);
    return t == nullptr ? 0 : clampToS32(t->timeScale);
}

u32 mp4ff_get_avg_bitrate(const mp4ff_t *f, s32 track) {
    const mp4ff_track_t *t = trackOf(f, track);
    return t == nullptr ? 0 : t->avgBitrate;
}

u32 mp4ff_get_max_bitrate(const mp4ff_t *f, s32 track) {
    const mp4ff_track_t *t = trackOf(f, track);
    return t == nullptr ? 0 : t->maxBitrate;
}

u32 mp4ff_get_sample_rate(const mp4ff_t *f, s32 track) {
    const mp4ff_track_t *t = trackOf(f, track);
    return t == nullptr ? 0 : t->sampleRate;
}

u32 mp4ff_get_channel_count(const mp4ff_t *f, s32 track) {
    const mp4ff_track_t *t = trackOf(f, track);
    return t == nullptr ? 0 : static_cast<u32>(std::max(t->channelCount, 0));
}

u32 mp4ff_get_audio_type(const mp4ff_t *f, s32 track) {
    const mp4ff_track_t *t = trackOf(f, track);
    return t == nullptr ? 0 : static_cast<u32>(std::max(t->audioType, 0));
}

s64 mp4ff_get_track_duration(const mp4ff_t *f, s32 track) {
    const mp4ff_track_t *t = trackOf(f, track);
    if (t == nullptr || t->duration > static_cast<u64>(std::numeric_limits<s64>::max())) return -1;
    return static_cast<s64>(t->duration);
}

s64 mp4ff_get_track_duration_use_offsets(const mp4ff_t *f, s32 track) {
    const s64 duration = mp4ff_get_track_duration(f, track);
    if (duration < 0) return -1;
    return std::max<s64>(duration - firstCompositionOffset(trackOf(f, track)), 0);
}

s32 mp4ff_num_samples(const mp4ff_t *f, s32 track) {
    const mp4ff_track_t *t = trackOf(f, track);
    return t == nullptr || t->index == nullptr ? 0 : clampToS32(t->index->timedSamples);
}

s32 mp4ff_get_decoder_config(const mp4ff_t *f, s32 track, u8 **buffer, u32 *size) {
    const mp4ff_track_t *t = trackOf(f, track);
    if (t == nullptr) return 1;
    *buffer = nullptr;
    *size = 0;
    if (t->decoderConfig == nullptr || t->decoderConfigLen <= 0) return 0;
    *buffer = new (std::nothrow) u8[static_cast<size_t>(t->decoderConfigLen)];
    if (*buffer == nullptr) return 1;
    std::memcpy(*buffer, t->decoderConfig, static_cast<size_t>(t->decoderConfigLen));
    *size = static_cast<u32>(t->decoderConfigLen);
    return 0;
}

s32 mp4ff_audio_frame_size(const mp4ff_t *f, s32 track, s32 sample) {
    const mp4ff_track_t *t = trackOf(f, track);
    if (t == nullptr) return -1;
    if (sample < 0) return 0;
    if (t->stsz_sample_size != 0) return t->stsz_sample_size;
    if (sample >= t->stsz_sample_count || t->stsz_table == nullptr) return 0;
    // A size beyond 31 bits is no sample a reader could hold.
    return t->stsz_table[sample] < 0 ? INT32_MAX : t->stsz_table[sample];
}

s64 mp4ff_get_sample_position(const mp4ff_t *f, s32 track, s32 sample) {
    SamplePlace place{};
    return locate(f, track, sample, &place) ? static_cast<s64>(place.position) : -1;
}

s32 mp4ff_set_sample_position(mp4ff_t *f, s32 track, s32 sample) {
    SamplePlace place{};
    if (!locate(f, track, sample, &place)) return -1;
    f->lastSample = {track, place.where.chunk, static_cast<u64>(sample), place.position, place.where.run};
    return mp4ff_set_position(f, static_cast<s64>(place.position));
}

s32 mp4ff_get_sample_duration(const mp4ff_t *f, s32 track, s32 sample) {
    const mp4ff_track_t *t = trackOf(f, track);
    if (t == nullptr || t->index == nullptr || sample < 0) return -1;
    const auto &runs = t->index->times;
    const size_t i = runOfSample(runs, static_cast<u64>(sample), kNoRun, &f->lookupWork);
    return i == kNoRun ? -1 : runs.run[i].delta;
}

s32 mp4ff_get_sample_duration_use_offsets(const mp4ff_t *f, s32 track, s32 sample) {
    const s32 duration = mp4ff_get_sample_duration(f, track, sample);
    const mp4ff_track_t *t = trackOf(f, track);
    if (duration < 0 || t == nullptr) return duration;
    const auto &runs = t->index->offsets;
    const size_t i = runOfSample(runs, static_cast<u64>(sample), kNoRun, &f->lookupWork);
    if (i == kNoRun) return duration;
    return clampToS32(static_cast<u64>(std::max<s64>(s64{duration} + runs.run[i].offset, 0)));
}

s32 mp4ff_find_sample_use_offsets(const mp4ff_t *f, s32 track, s64 time, s32 *toskip) {
    const mp4ff_track_t *t = trackOf(f, track);
    if (t == nullptr || t->index == nullptr) return -1;
    time += firstCompositionOffset(t);
    if (time < 0) return -1;
    const auto &runs = t->index->times;
    const u64 at = static_cast<u64>(time);
    // Runs of no time (delta 0) share their start with the run after them: the last run
    // starting at or before the time is the one that can hold it.
    const size_t i = lastRunAtOrBefore(
        runs, at, [](const mp4ff_track_index::TimeRun &r) { return r.firstTime; }, &f->lookupWork);
    if (i == kNoRun) return -1;
    const mp4ff_track_index::TimeRun &run = runs.run[i];
    const u64 delta = unsignedOf(run.delta);
    const u64 within = at - run.firstTime;
    if (delta == 0 || within >= run.count * delta) return -1;
    const u64 sample = run.firstSample + within / delta;
    if (sample > INT32_MAX) return -1;
    *toskip = clampToS32(within % delta);
    return static_cast<s32>(sample);
}

u32 mp4ff_read_sample_v2(mp4ff_t *f, s32 track, s32 sample, u8 *buffer, u32 capacity) {
    const s32 size = mp4ff_audio_frame_size(f, track, sample);
    if (size <= 0 || static_cast<u32>(size) > capacity) return 0;
    if (mp4ff_set_sample_position(f, track, sample) != 0) return 0;
    return mp4ff_read_data(f, buffer, static_cast<u32>(size)) == size ? static_cast<u32>(size) : 0;
}

u32 mp4ff_read_sample(mp4ff_t *f, s32 track, s32 sample, u8 **buffer, u32 *bytes) {
    const u32 capacity = *bytes;
    *bytes = buffer == nullptr || *buffer == nullptr
                 ? 0
                 : mp4ff_read_sample_v2(f, track, sample, *buffer, capacity);
    return *bytes;
}

u32 mp4ff_read_sample_getsize(mp4ff_t *f, s32 track, s32 sample) {
    const s32 size = mp4ff_audio_frame_size(f, track, sample);
    return size > 0 ? static_cast<u32>(size) : 0;
}
