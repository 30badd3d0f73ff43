// What an M4A costs against the same file whose sample-to-chunk table holds a million runs of no
// chunk (12 MB of them): the open, a whole decode through the front end at 44100 Hz in requests
// of 2048 frames, and a 4096-frame page after each of 50 seeks. The counter "steps/sample" is the
// atom reader's lookup work per sample read, which the runs must not change. The 60-second song
// is a sox tone encoded by ffmpeg (both on PATH), made once per run.
#include "codecs/decoder/decoder.h"
#include "codecs/fileformat/mp4aac.h"
#include "support/mp4_tables.h"
#include "support/runtool.h"
#include "support/tempdir.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// A million runs of three u32 values each come to 12 MB of extra table, which the padded file's
// open and lookups have to carry.
constexpr u32 kRuns = 1'000'000;

struct Files {
    orvtest::TempDir dir;
    // dir is declared before plain and runs, so it already exists when their initialisers call
    // dir.file(); moving it below them would use an unbuilt member.
    std::string plain = dir.file("plain.m4a");
    std::string runs = dir.file("runs.m4a");
    // Stays false unless both tools succeed and the table is read, and every benchmark then skips.
    bool made = false;

    Files() {
        const std::string wav = dir.file("song.wav");
        // If either tool exits non-zero, the constructor returns early and made stays false.
        if (orvtest::runTool({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "60",
                              "sine", "220:880", "sine", "330"}) != 0 ||
            orvtest::runTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-c:a", "aac",
                              "-b:a", "128k", plain}) != 0)
            return;
        std::ifstream in(plain, std::ios::binary);
        const orvtest::mp4::Bytes bytes{std::istreambuf_iterator<char>(in), {}};
        // The stsc table's values are read from the plain file's bytes.
        std::vector<u32> values = orvtest::mp4::tableValues(bytes, "stsc");
        // With fewer than three values there is no first triple to copy.
        if (values.size() < 3) return;
        std::vector<u32> padded;
        padded.reserve(3 * kRuns + values.size());
        // Each of the kRuns repeats copies the first three values, so the padded list is 3,000,000
        // values followed by the original ones.
        for (u32 i = 0; i < kRuns; ++i) padded.insert(padded.end(), {values[0], values[1], values[2]});
        padded.insert(padded.end(), values.begin(), values.end());
        // A new file image is built from the plain file with the padded list as its stsc values.
        const orvtest::mp4::Bytes crafted = orvtest::mp4::withTable(bytes, "stsc", 3, padded);
        // The stream is a temporary, so it is flushed and closed before made is set.
        std::ofstream(runs, std::ios::binary)
            .write(reinterpret_cast<const char *>(crafted.data()),
                   static_cast<std::streamsize>(crafted.size()));
        // Set only after runs.m4a has been written.
        made = true;
    }
};

const Files &files() {
    // A function-local static is built once, on the first call, so the first benchmark pays for
    // sox and ffmpeg.
    static const Files f;
    return f;
}

struct DecoderDeleter {
    // Lets Decoder release the decoder through decoder_destroy on every return path, including a
    // failed open.
    void operator()(decoder_struct *d) const { decoder_destroy(d); }
};
using Decoder = std::unique_ptr<decoder_struct, DecoderDeleter>;

Decoder openFile(benchmark::State &state, bool padded) {
    if (!files().made) {
        state.SkipWithError("needs sox and ffmpeg");
        return nullptr;
    }
    Decoder d(decoder_new(44100, 1, 2048));
    const std::string &path = padded ? files().runs : files().plain;
    // On failure d goes out of scope and is destroyed by its deleter, and the caller gets nullptr.
    if (decoder_open(d.get(), path.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_MID) !=
        DECODER_ERROR_NOERROR) {
        state.SkipWithError("the file does not open");
        return nullptr;
    }
    return d;
}

u64 lookupSteps(const decoder_struct *d) {
    // The cast assumes an MP4 file format, which holds for both files opened here.
    return static_cast<const mp4fileformat_t *>(d->fileformatHandle)->mp4file->lookupWork;
}

void BM_Open(benchmark::State &state, bool padded) {
    // Each iteration opens and destroys a decoder, so the time covers both.
    for (auto _ : state) {
        Decoder d = openFile(state, padded);
        if (d == nullptr) return;
        benchmark::DoNotOptimize(d->durationInSamples);
    }
}

void BM_DecodeWhole(benchmark::State &state, bool padded) {
    std::vector<audio16> out(2 * 2048);
    u64 steps = 0, samples = 0;
    for (auto _ : state) {
        Decoder d = openFile(state, padded);
        if (d == nullptr) return;
        s32 frames = 2048;
        while (decoder_getSample(d.get(), out.data(), &frames) == DECODER_ERROR_NOERROR) frames = 2048;
        steps += lookupSteps(d.get());
        // sampleId at the end of the decode is taken as the number of samples read, so the counter
        // averages over all iterations.
        samples += static_cast<u64>(static_cast<const mp4fileformat_t *>(d->fileformatHandle)->sampleId);
    }
    // With no samples read, the counter reads 0 instead of dividing by zero.
    state.counters["steps/sample"] =
        samples == 0 ? 0.0 : static_cast<double>(steps) / static_cast<double>(samples);
}

void BM_SeekAndPage(benchmark::State &state, bool padded) {
    // One decoder serves every iteration, and before removes the lookup work done by the open.
    Decoder d = openFile(state, padded);
    if (d == nullptr) return;
    std::vector<audio16> out(2 * 2048);
    u32 seed = 12345;
    u64 pages = 0;
    const u64 before = lookupSteps(d.get());
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            // A linear congruential step that wraps modulo 2^32 gives the same offsets on every
            // run.
            seed = seed * 1664525u + 1013904223u;
            // Offsets stay below 55 * 44100 = 2,425,500 frames, five seconds short of the
            // 60-second end, so the page after each seek has audio to read.
            decoder_setSampleOffset(d.get(), static_cast<s64>(seed % (55u * 44100u)));
            // Two 2048-frame requests make one 4096-frame page, counted once in pages.
            for (int k = 0; k < 2; ++k) {
                s32 frames = 2048;
                decoder_getSample(d.get(), out.data(), &frames);
            }
            ++pages;
        }
    }
    // This counter is per page, while BM_DecodeWhole's is per sample.
    state.counters["steps/page"] =
        pages == 0 ? 0.0 : static_cast<double>(lookupSteps(d.get()) - before) / static_cast<double>(pages);
}

// Each benchmark is registered for both files so the padded one can be compared with the plain
// one.
BENCHMARK_CAPTURE(BM_Open, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Open, million_empty_runs, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeWhole, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeWhole, million_empty_runs, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeekAndPage, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SeekAndPage, million_empty_runs, true)->Unit(benchmark::kMillisecond);

} // namespace
