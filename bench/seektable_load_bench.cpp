// Loads of a seek-table file as a stream reader makes them when a song is opened. A table from a
// drive costs what the song's size allows, whatever it declares: trunks of empty frames (82 MB
// for 40,000 trunks) beside a one-minute MP3 are refused after their header or their first
// trunk, and an hour-long song's own table loads in time linear in its trunks.
#include "codecs/fileformat/fileops.h"
#include "codecs/fileformat/seektable.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr s32 kFrameSize = 2304;       // stereo MPEG-1 Layer III
constexpr s32 kFirstOffset = 4096;     // behind a small tag
constexpr s32 kShortestFrame = 104;    // 32 kbit/s at 44100 Hz
constexpr s64 kMinuteSong = 960000;    // one minute at 128 kbit/s
constexpr s32 kFrameBytes = 417;       // 128 kbit/s at 44100 Hz

void putLE32(std::vector<unsigned char> &b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A table file in the temporary folder, removed at exit.
struct TableFile {
    std::string path;
    explicit TableFile(const std::vector<unsigned char> &bytes) {
        char name[] = "/tmp/orvsek-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        path = name;
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        close(fd);
    }
    ~TableFile() { unlink(path.c_str()); }
    TableFile(const TableFile &) = delete;
    TableFile &operator=(const TableFile &) = delete;
};

// trunks of empty frames, every block at the first frame, claiming claimedFrames.
std::vector<unsigned char> emptyTrunks(u32 trunks, u32 claimedFrames) {
    std::vector<unsigned char> bytes(kSeektableHeaderBytes + trunks * kSeektableTrunkBytes, 0);
    putLE32(bytes, 0, kSeektableMagic);
    putLE32(bytes, 4, kFirstOffset);
    putLE32(bytes, 8, claimedFrames);
    putLE32(bytes, 12, kFrameSize);
    for (u32 t = 0; t < trunks; ++t) {
        const size_t trunk = kSeektableHeaderBytes + t * kSeektableTrunkBytes;
        for (int b = 0; b < kSeektableTrunkBlocks; ++b) putLE32(bytes, trunk + b * kSeektableBlockBytes, kFirstOffset);
        putLE32(bytes, trunk + kSeektableTrunkBlocks * kSeektableBlockBytes, kSeektableTrunkBlocks);
    }
    return bytes;
}

// The complete table of frames of 417 bytes each, as an analysis writes it.
std::vector<unsigned char> songTable(u32 frames) {
    seektable_struct *t = seektable_create(SEEKTABLE_MODE_OVERWRITE, kFrameSize);
    seektable_setFirstFrameOffset(t, kFirstOffset);
    for (u32 i = 0; i < frames; ++i) seektable_addElement(t, kFrameBytes);
    seektable_finalize(t);
    char name[] = "/tmp/orvsek-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    FILE *f = std::fopen(name, "wb");
    if (f == nullptr || seektable_writeToFile(t, standardFileCallback, f, 0) != 0) std::abort();
    std::fclose(f);
    seektable_destroy(t);
    f = std::fopen(name, "rb");
    std::vector<unsigned char> bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    unlink(name);
    return bytes;
}

void load(benchmark::State &state, const TableFile &file, const seektable_song &song, bool expectTable) {
    for (auto _ : state) {
        FILE *f = std::fopen(file.path.c_str(), "rb");
        seektable_struct *t = seektable_createFromFile(SEEKTABLE_MODE_APPEND, standardFileCallback, f, kFrameSize, song);
        std::fclose(f);
        if ((t != nullptr) != expectTable) state.SkipWithError("the table was not judged as expected");
        seektable_destroy(t);
    }
}

// Trunks of empty frames whose header claims them all: refused after the header.
void BM_LoadEmptyTrunksClaimed(benchmark::State &state) {
    const u32 trunks = static_cast<u32>(state.range(0));
    const TableFile file(emptyTrunks(trunks, trunks * kSeektableTrunkFrames));
    load(state, file, {kMinuteSong, kShortestFrame}, false);
}
BENCHMARK(BM_LoadEmptyTrunksClaimed)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

// The same trunks behind a header that claims what the song holds: refused at the first trunk.
void BM_LoadEmptyTrunksUnderAFittingCount(benchmark::State &state) {
    const u32 trunks = static_cast<u32>(state.range(0));
    const TableFile file(emptyTrunks(trunks, 6 * 768));
    load(state, file, {kMinuteSong, kShortestFrame}, false);
}
BENCHMARK(BM_LoadEmptyTrunksUnderAFittingCount)->Arg(40000)->Unit(benchmark::kMillisecond);

// An hour-long song's own table (138,000 frames, 180 trunks): used.
void BM_LoadSongTable(benchmark::State &state) {
    const u32 frames = static_cast<u32>(state.range(0)) * 60 * 44100 / 1152;
    const TableFile file(songTable(frames));
    load(state, file, {kFirstOffset + static_cast<s64>(frames) * kFrameBytes, kShortestFrame}, true);
    state.counters["trunks"] = static_cast<double>((frames / 6 + kSeektableTrunkBlocks - 1) / kSeektableTrunkBlocks);
}
BENCHMARK(BM_LoadSongTable)->Arg(60)->Arg(240)->Unit(benchmark::kMillisecond);

} // namespace
