// Decode throughput of the front end at 44100 Hz, 2048 frames a request, for a 16-bit stereo WAV
// file and the same audio as FLAC (and the FLAC at 48000 Hz, converted). The files are made once
// per run: the WAV by the WAV writer, the FLAC by libFLAC's encoder.
#include "codecs/decoder/decoder.h"
#include "codecs/encoder/encoder.h"

#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Measures how fast the decoder front end turns whole files into 44100 Hz stereo frames. On first
// use, files() builds a temporary folder holding a WAV and two FLACs of the same synthetic signal,
// and removes it at exit. On each iteration decodeFile opens one file, pulls 2048-frame requests
// until the decoder returns anything but no error, and closes it. The frames it counts feed both
// the items processed and an x_realtime rate.
constexpr int kSeconds = 20;

// A tone over a little noise: FLAC compresses it about as well as music.
std::vector<audio16> music(int rate) {
    // Two interleaved values per frame; at 44100 Hz that is 44100 * 20 * 2 = 1,764,000 values.
    std::vector<audio16> samples(static_cast<size_t>(rate) * kSeconds * 2);
    u32 noise = 12345;
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double tone = 12000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate);
        // noise >> 16 lies in 0..65535, so the hiss spans about -2048..+2047; with the 12000 peak
        // tone the sum stays inside the 16-bit range.
        const double hiss = static_cast<double>(static_cast<s32>(noise >> 16) - 32768) / 16.0;
        samples[2 * i] = static_cast<audio16>(tone + hiss);
        samples[2 * i + 1] = static_cast<audio16>(tone * 0.8 - hiss);
    }
    return samples;
}

void writeWav(const std::string &path, const std::vector<audio16> &samples, int rate) {
    encoder_struct *e = encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 8192);
    if (encoder_open(e, path.c_str(), static_cast<u32>(rate), ENCODER_SAMPLE_FORMAT_INT16, 2) !=
        ENCODER_ERROR_NOERROR)
        std::abort();
    // The count passed is frames, not values.
    encoder_addSamples(e, samples.data(), static_cast<u32>(samples.size() / 2));
    encoder_destroy(e);
}

void writeFlac(const std::string &path, const std::vector<audio16> &samples, int rate) {
    FLAC__StreamEncoder *e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, 2);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, static_cast<unsigned>(rate));
    FLAC__stream_encoder_set_compression_level(e, 5);
    if (FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        std::abort();
    // libFLAC takes 32-bit interleaved samples, so each 16-bit value is widened; the count passed
    // is frames per channel.
    const std::vector<FLAC__int32> wide(samples.begin(), samples.end());
    FLAC__stream_encoder_process_interleaved(e, wide.data(), static_cast<unsigned>(samples.size() / 2));
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
}

// The files, made at the first use and removed at exit.
struct Files {
    std::filesystem::path folder;
    Files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-decode-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        const std::vector<audio16> at44 = music(44100);
        writeWav(file("song.wav"), at44, 44100);
        writeFlac(file("song.flac"), at44, 44100);
        writeFlac(file("song48.flac"), music(48000), 48000);
    }
    ~Files() { std::filesystem::remove_all(folder); }
    std::string file(const char *name) const { return (folder / name).string(); }
};

const Files &files() {
    // A function-local static: the files are made on the first call and destroyed, folder and all,
    // at program exit.
    static const Files f;
    return f;
}

void decodeFile(benchmark::State &state, const char *name) {
    const std::string path = files().file(name);
    decoder_struct *d = decoder_new(44100, 1, 2048);
    std::vector<audio16> out(2 * 2048);
    s64 frames = 0;
    for (auto _ : state) {
        if (decoder_open(d, path.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_MID) !=
            DECODER_ERROR_NOERROR)
            std::abort();
        for (;;) {
            // n is in and out: the request size goes in, and the decoder writes back the frames it
            // delivered.
            s32 n = 2048;
            const decoder_error e = decoder_getSample(d, out.data(), &n);
            // Frames from the last call are counted before the loop checks its result.
            frames += n;
            // Any result other than no error, end of file included, ends this file's pass.
            if (e != DECODER_ERROR_NOERROR) break;
        }
        benchmark::DoNotOptimize(out.data());
        decoder_close(d);
    }
    decoder_destroy(d);
    state.SetItemsProcessed(frames);
    // kIsRate divides by the elapsed time, giving seconds of audio per second; a 20 s file decoded
    // in 0.1 s reads 200.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}

void BM_DecodeWav16(benchmark::State &state) {
    decodeFile(state, "song.wav");
}
void BM_DecodeFlac16(benchmark::State &state) {
    decodeFile(state, "song.flac");
}
void BM_DecodeFlac48kConverted(benchmark::State &state) {
    decodeFile(state, "song48.flac");
}

BENCHMARK(BM_DecodeWav16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFlac16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFlac48kConverted)->Unit(benchmark::kMillisecond);

} // namespace
