// MP4 sample tables padded with runs that hold no sample (a million sample-to-chunk runs of no
// chunk, runs counting backwards, runs of no samples per chunk, time runs of no sample): each
// file plays and seeks exactly as the plain file it was made from, its lookups take the steps
// the plain file's take, and the padding costs no memory beyond what its real entries need.
#include "codecs/fileformat/mp4aac.h"
#include "codecs/fileformat/mp4ff.h"
#include "snd/orvcorelib/codecs/codecs_support.h"
#include "streams_support.h"
#include "support/alloccount.h"
#include "support/mp4_tables.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace streamtest;
using codectest::Decoder;
using codectest::makeDecoder;
using codectest::readFrames;
using orvtest::mp4::tableValues;
using orvtest::mp4::withInside;
using orvtest::mp4::withTable;

namespace {

using Values = std::vector<u32>;

// The plain file's chunk runs: samples in chunks of 2, 7 and 1, then 1 to the end.
const std::vector<std::pair<u32, u32>> kPlainRuns = {{1, 2}, {4, 7}, {6, 1}};

Values runsOf(const std::vector<std::pair<u32, u32>> &runs) {
    Values v;
    for (const auto &[first, perChunk] : runs) v.insert(v.end(), {first, perChunk, 1});
    return v;
}

// A million runs naming chunk 1, as the first real run does: runs of no chunk.
Bytes millionRunsOfNoChunk(const Bytes &plain) {
    Values v;
    v.reserve(3'000'000 + 9);
    for (u32 i = 0; i < 1'000'000; ++i) v.insert(v.end(), {1, 7, 1});
    const Values real = runsOf(kPlainRuns);
    v.insert(v.end(), real.begin(), real.end());
    return withTable(plain, "stsc", 3, v);
}

// Runs whose next run starts at an earlier chunk: none holds a sample.
Bytes runsCountingBackwards(const Bytes &plain) {
    Values v;
    for (u32 first = 200'001; first >= 2; --first) v.insert(v.end(), {first, 5, 1});
    const Values real = runsOf(kPlainRuns);
    v.insert(v.end(), real.begin(), real.end());
    return withTable(plain, "stsc", 3, v);
}

// Before every real run but the first, 300,000 runs starting where it starts.
Bytes emptyRunsBetweenRuns(const Bytes &plain) {
    Values v = runsOf({kPlainRuns[0]});
    for (size_t r = 1; r < kPlainRuns.size(); ++r) {
        for (u32 i = 0; i < 300'000; ++i) v.insert(v.end(), {kPlainRuns[r].first, 9, 1});
        v.insert(v.end(), {kPlainRuns[r].first, kPlainRuns[r].second, 1});
    }
    return withTable(plain, "stsc", 3, v);
}

// 25,000 chunks of no samples before the real ones and as many between the first real run and
// the second, each with a run and a chunk offset of its own; the real runs move past them.
Bytes chunksOfNoSamples(const Bytes &plain) {
    constexpr u32 kEmpty = 25'000;
    const u32 firstRunChunks = kPlainRuns[1].first - kPlainRuns[0].first;
    Values v;
    for (u32 chunk = 1; chunk <= kEmpty; ++chunk) v.insert(v.end(), {chunk, 0, 1});
    v.insert(v.end(), {kPlainRuns[0].first + kEmpty, kPlainRuns[0].second, 1});
    for (u32 chunk = 1; chunk <= kEmpty; ++chunk) v.insert(v.end(), {kEmpty + firstRunChunks + chunk, 0, 1});
    for (size_t r = 1; r < kPlainRuns.size(); ++r)
        v.insert(v.end(), {kPlainRuns[r].first + 2 * kEmpty, kPlainRuns[r].second, 1});
    const Bytes runs = withTable(plain, "stsc", 3, v);
    const Values real = tableValues(runs, "stco");
    Values offsets(kEmpty, 0);
    offsets.insert(offsets.end(), real.begin(), real.begin() + firstRunChunks);
    offsets.insert(offsets.end(), kEmpty, 0);
    offsets.insert(offsets.end(), real.begin() + firstRunChunks, real.end());
    return withTable(runs, "stco", 1, offsets);
}

// A million time runs of no sample before each real one.
Bytes millionTimeRunsOfNoSample(const Bytes &plain) {
    const Values real = tableValues(plain, "stts");
    Values v;
    for (size_t r = 0; r + 1 < real.size(); r += 2) {
        for (u32 i = 0; i < 500'000; ++i) v.insert(v.end(), {0, 1024});
        v.insert(v.end(), {real[r], real[r + 1]});
    }
    return withTable(plain, "stts", 2, v);
}

// A million composition-offset runs of no sample before the real one.
Bytes millionOffsetRunsOfNoSample(const Bytes &plain) {
    const Values real = tableValues(plain, "ctts");
    Values v;
    v.reserve(2'000'000 + real.size());
    for (u32 i = 0; i < 1'000'000; ++i) v.insert(v.end(), {0, 4096});
    v.insert(v.end(), real.begin(), real.end());
    return withTable(plain, "ctts", 2, v);
}

struct Case {
    const char *name;
    Bytes (*craft)(const Bytes &plain);
};

const Case kCases[] = {
    {"a million runs of no chunk", millionRunsOfNoChunk},
    {"runs counting backwards", runsCountingBackwards},
    {"empty runs between the runs", emptyRunsBetweenRuns},
    {"chunks of no samples", chunksOfNoSamples},
    {"a million time runs of no sample", millionTimeRunsOfNoSample},
    {"a million offset runs of no sample", millionOffsetRunsOfNoSample},
};

// What opening, playing and seeking a file cost and gave.
struct Played {
    std::vector<audio16> whole;
    std::vector<std::vector<audio16>> seeks;
    u64 playWork = 0; // lookup steps of the whole decode
    u64 seekWork = 0; // lookup steps of the seeks and their reads
    s64 openHeap = 0; // the most bytes the open held at once
    s32 samples = 0;
};

const long kSeekTargets[] = {70000, 0, 1024, 3L * 1024 + 904, 50000, 40000, 123456, 10};

class Mp4TableRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(haveTools({"sox", "ffmpeg"})) << "scripts/setup installs them";
        Mp4Track t;
        t.samples = rawBlocks(orvtest::readFileBytes(fixturePath("stereo44.aac")));
        t.chunkRuns = kPlainRuns;
        t.lastDelta = 300;
        t.compositionOffset = 2048;
        plain = buildMp4({t});
    }

    static u64 work(const decoder_struct *d) {
        return static_cast<const mp4fileformat_t *>(d->fileformatHandle)->mp4file->lookupWork;
    }

    Played play(const Bytes &file, const char *name) {
        const std::string path = dir.file(name);
        orvtest::writeFileBytes(path, file);
        Played run;
        Decoder d = makeDecoder(44100, false);
        {
            const orvtest::HeapPeak peak;
            EXPECT_EQ(decoder_open(d.get(), path.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_LOW),
                      DECODER_ERROR_NOERROR);
            run.openHeap = peak.bytes();
        }
        if (d->isOpened == 0) return run;
        run.samples = static_cast<mp4fileformat_t *>(d->fileformatHandle)->numSamples;
        const u64 before = work(d.get());
        run.whole = readFrames(d.get(), -1, 1000).samples;
        run.playWork = work(d.get()) - before;
        for (long target : kSeekTargets) {
            EXPECT_EQ(decoder_setSampleOffset(d.get(), target), DECODER_ERROR_NOERROR);
            run.seeks.push_back(readFrames(d.get(), 3000, 1000).samples);
        }
        run.seekWork = work(d.get()) - before - run.playWork;
        return run;
    }

    Bytes plain;
    orvtest::TempDir dir;
};

TEST_F(Mp4TableRuns, PlayAndSeekAsThePlainFileAtItsCost) {
    const Played reference = play(plain, "plain.m4a");
    ASSERT_GT(reference.samples, 50);
    ASSERT_FALSE(reference.whole.empty());
    // Reading on takes a step or two per sample; a seek a binary search and a stride of sizes.
    EXPECT_LE(reference.playWork, 4u * static_cast<u64>(reference.samples));
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes crafted = c.craft(plain);
        ASSERT_GT(crafted.size(), plain.size() + 500'000);
        const Played got = play(crafted, "crafted.m4a");
        EXPECT_EQ(got.samples, reference.samples);
        EXPECT_TRUE(got.whole == reference.whole);
        EXPECT_TRUE(got.seeks == reference.seeks);
        EXPECT_LE(got.playWork, reference.playWork + static_cast<u64>(reference.samples));
        EXPECT_LE(got.seekWork, reference.seekWork + 64 * std::size(kSeekTargets));
        // The padding is megabytes of file and no memory: only the chunk offsets of the chunks
        // of no samples take room.
        EXPECT_LE(got.openHeap, reference.openHeap + (1 << 20)) << got.openHeap << " " << reference.openHeap;
    }
}

// The atom reader on its own: every sample and every time of the padded tables found as in the
// plain ones, each with the plain file's steps.
TEST_F(Mp4TableRuns, TheAtomReaderFindsEverySampleAndTimeAsInThePlainFile) {
    struct Answers {
        std::vector<std::vector<u8>> samples;
        std::vector<s32> durations, shown, found, skips;
        s64 length = 0; // less the first composition offset
        u64 work = 0;
    };
    const auto answers = [&](const Bytes &file) {
        MemoryFile memory{file};
        mp4ff_callback_t callbacks{memoryRead, nullptr, memorySeek, nullptr, &memory};
        mp4ff_t *f = mp4ff_open_read(&callbacks);
        Answers a;
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return a;
        const s32 n = mp4ff_num_samples(f, 0);
        a.length = mp4ff_get_track_duration_use_offsets(f, 0);
        std::vector<u8> buffer(kMp4SampleBufferSize);
        // Forwards, then backwards: the second walk finds no sample from the last one's run.
        for (s32 pass = 0; pass < 2; ++pass) {
            for (s32 k = 0; k < n; ++k) {
                const s32 i = pass == 0 ? k : n - 1 - k;
                u8 *p = buffer.data();
                u32 bytes = static_cast<u32>(buffer.size());
                mp4ff_read_sample(f, 0, i, &p, &bytes);
                a.samples.emplace_back(buffer.begin(), buffer.begin() + bytes);
                a.durations.push_back(mp4ff_get_sample_duration(f, 0, i));
                a.shown.push_back(mp4ff_get_sample_duration_use_offsets(f, 0, i));
            }
        }
        for (s64 time = -2049; time <= static_cast<s64>(n) * 1024; time += 997) {
            s32 toskip = -1;
            a.found.push_back(mp4ff_find_sample_use_offsets(f, 0, time, &toskip));
            a.skips.push_back(toskip);
        }
        a.work = f->lookupWork;
        mp4ff_close(f);
        return a;
    };
    const Answers reference = answers(plain);
    ASSERT_GT(reference.samples.size(), 100u);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Answers got = answers(c.craft(plain));
        EXPECT_TRUE(got.samples == reference.samples);
        EXPECT_EQ(got.durations, reference.durations);
        EXPECT_EQ(got.shown, reference.shown);
        EXPECT_EQ(got.found, reference.found);
        EXPECT_EQ(got.skips, reference.skips);
        EXPECT_LE(got.work, reference.work + reference.samples.size() + 64 * reference.found.size());
        EXPECT_EQ(got.length, reference.length);
    }
}

// A chunk of hundreds of samples: a sample found in any order takes a step of the size index and
// at most a stride of sizes, not the sizes of every sample before it in its chunk.
TEST_F(Mp4TableRuns, SamplesDeepInAChunkAreFoundThroughTheSizeIndex) {
    Mp4Track t;
    const std::vector<Bytes> blocks = rawBlocks(orvtest::readFileBytes(fixturePath("stereo44.aac")));
    for (int copy = 0; copy < 4; ++copy) t.samples.insert(t.samples.end(), blocks.begin(), blocks.end());
    const s32 n = static_cast<s32>(t.samples.size());
    t.samplesPerChunk = static_cast<u32>(n);
    MemoryFile memory{buildMp4({t})};
    mp4ff_callback_t callbacks{memoryRead, nullptr, memorySeek, nullptr, &memory};
    mp4ff_t *f = mp4ff_open_read(&callbacks);
    ASSERT_NE(f, nullptr);
    std::vector<u8> buffer(kMp4SampleBufferSize);
    for (s32 k = 0; k < n; ++k) {
        // Low and high samples in turn: each from the chunk's start or from far behind it.
        const s32 i = k % 2 == 0 ? k / 2 : n - 1 - k / 2;
        const u64 before = f->lookupWork;
        u8 *p = buffer.data();
        u32 bytes = static_cast<u32>(buffer.size());
        ASSERT_EQ(mp4ff_read_sample(f, 0, i, &p, &bytes), t.samples[static_cast<size_t>(i)].size()) << i;
        EXPECT_TRUE(
            std::equal(buffer.begin(), buffer.begin() + bytes, t.samples[static_cast<size_t>(i)].begin()))
            << i;
        EXPECT_LE(f->lookupWork - before, 2 * 64 + 4u) << i;
    }
    mp4ff_close(f);
}

// Atoms that hold nothing (a crafted file may hold millions) are passed by reading their headers
// on: no seek each, which costs a system call.
TEST_F(Mp4TableRuns, EmptyAtomsArePassedWithoutASeekEach) {
    const codectest::CountedDecode reference = codectest::decodeCountingSeeks(dir, "plain.m4a", plain);
    ASSERT_EQ(reference.opened, DECODER_ERROR_NOERROR);
    Bytes empty;
    for (int i = 0; i < 200'000; ++i) empty.insert(empty.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
    for (const char *container : {"moov", "stbl"}) {
        SCOPED_TRACE(container);
        const codectest::CountedDecode got =
            codectest::decodeCountingSeeks(dir, "atoms.m4a", withInside(plain, container, empty));
        ASSERT_EQ(got.opened, DECODER_ERROR_NOERROR);
        EXPECT_TRUE(got.samples == reference.samples);
        EXPECT_LE(got.seeks, reference.seeks + 2);
    }
}

// A count of samples is no count of bytes: chunks that all lie at one offset let a small file
// name any number of samples. What plays holds no more bytes, together, than the file.
TEST_F(Mp4TableRuns, ACountOfSamplesPlaysNoMoreBytesThanTheFileHolds) {
    const std::vector<Bytes> blocks = rawBlocks(orvtest::readFileBytes(fixturePath("stereo44.aac")));
    const Bytes &block = blocks[10];
    const struct {
        const char *name;
        bool commonSize;
        u32 tabled; // samples in the size table
        u32 timed;  // samples in the duration table
    } cases[] = {
        {"2^31 samples of one size", true, 40, 0x7FFFFFFF},
        {"100,000 sizes tabled", false, 100'000, 100'000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Mp4Track t;
        t.samples.assign(c.commonSize ? c.tabled : 1, block);
        t.commonSize = c.commonSize;
        t.samplesPerChunk = 1;
        Bytes file = buildMp4({t});
        const u32 firstChunk = tableValues(file, "stco")[0];
        file = withTable(file, "stts", 2, {c.timed, 1024});
        file = withTable(file, "stco", 1, {firstChunk});
        // The media header's duration says as much: days.
        const std::vector<size_t> mdhd = orvtest::mp4::pathTo(file, "mdhd");
        ASSERT_FALSE(mdhd.empty());
        orvtest::mp4::putBe32At(file, mdhd.back() + 24, 0xFFFFFFF0);
        if (!c.commonSize) {
            // Every sample the size of the one block the file holds, all read from its chunk.
            const std::vector<size_t> stsz = orvtest::mp4::pathTo(file, "stsz");
            ASSERT_FALSE(stsz.empty());
            const size_t at = stsz.back() + 20;
            Bytes sizes;
            for (u32 i = 0; i < c.tabled; ++i)
                sizes.insert(sizes.end(),
                             {0, 0, static_cast<u8>(block.size() >> 8), static_cast<u8>(block.size())});
            file.erase(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 4));
            file.insert(file.begin() + static_cast<long>(at), sizes.begin(), sizes.end());
            orvtest::mp4::putBe32At(file, at - 4, c.tabled);
            orvtest::mp4::grown(file, stsz, static_cast<std::int64_t>(sizes.size()) - 4, at);
        }
        const std::string path = dir.file("counted.m4a");
        orvtest::writeFileBytes(path, file);
        Decoder d = makeDecoder(44100, false);
        ASSERT_EQ(decoder_open(d.get(), path.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_LOW),
                  DECODER_ERROR_NOERROR);
        const u64 mostFrames = file.size() / block.size() * 1024;
        EXPECT_LE(d->durationInSamples, mostFrames);
        EXPECT_LE(d->durationInMs, mostFrames * 1000 / 44100);
        EXPECT_GT(d->durationInSamples, 0u);
        const codectest::ReadToEnd all =
            codectest::readToEnd(d.get(), 2048, static_cast<int>(mostFrames / 2048 + 10));
        EXPECT_TRUE(all.ended);
        EXPECT_LE(all.samples.size(), 2 * mostFrames);
    }
}

} // namespace
