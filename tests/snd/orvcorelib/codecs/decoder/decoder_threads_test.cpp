// Two decoders on two threads give what each gives alone: a decoder keeps its whole state, its
// file operations included, to itself. Built under ThreadSanitizer (preset tsan) this also shows
// that they share nothing writable.
#include "codecs/decoder/decoder.h"
#include "codecs/fileformat/fileops.h"
#include "snd/orvcorelib/codecs/codecs_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace codectest;

namespace {

std::atomic<int> gCountedReads{0};

size_t countedRead(void *buffer, size_t size, size_t count, FILE *f) {
    gCountedReads.fetch_add(1, std::memory_order_relaxed);
    return std::fread(buffer, size, count, f);
}

struct Job {
    std::string file;
    s32 outputRate;
    bool forceStereo;
    u32 frames;
    bool countedReads; // the decoder reads through its own counting operations
};

struct Outcome {
    std::vector<audio16> samples;
    std::vector<decoder_error> errors;
    int reads = 0; // reads through the counting operations
    bool operator==(const Outcome &) const = default;
};

// Everything a decoder's user does, from creation on: open, read to the end, seek back, read on.
Outcome run(const Job &job) {
    Outcome out;
    const int readsBefore = gCountedReads.load();
    decoder_struct *d = decoder_new(job.outputRate, job.forceStereo ? 1 : 0, job.frames);
    if (d == nullptr) return out;
    if (job.countedReads) {
        file_callback counting = standardFileCallback;
        counting.read = countedRead;
        decoder_setFileCallback(d, &counting);
    }
    if (decoder_open(d, job.file.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_MID) == 0) {
        const ReadToEnd all = readToEnd(d, static_cast<s32>(job.frames), 1000);
        out.samples = all.samples;
        out.errors = all.errors;
        decoder_setSampleOffset(d, 1000);
        const ReadToEnd again = readToEnd(d, static_cast<s32>(job.frames), 1000);
        out.samples.insert(out.samples.end(), again.samples.begin(), again.samples.end());
        out.errors.insert(out.errors.end(), again.errors.begin(), again.errors.end());
        decoder_close(d);
    }
    decoder_destroy(d);
    if (job.countedReads) out.reads = gCountedReads.load() - readsBefore;
    return out;
}

TEST(DecoderThreads, TwoDecodersOnTwoThreadsGiveWhatEachGivesAlone) {
    orvtest::TempDir dir;
    const std::string wav = dir.file("s.wav");
    sox({"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "0.5", "sine", "330", "vol", "0.5"});
    const std::string flac = dir.file("s.flac");
    flacEncode(wav, flac);
    const std::string corpus = std::string(ORV_SOURCE_DIR) + "/tests/fuzz/corpus/";
    const Job mp3{corpus + "mp3/stereo44_128k.mp3", 44100, true, 2048, true};
    const Job pairs[][2] = {
        {mp3, {flac, 44100, true, 2048, false}},
        {{corpus + "aac/mono22_32k.aac", 44100, true, 1000, false}, {wav, 22050, false, 777, true}},
        {{corpus + "m4a/stereo44_64k.m4a", 11025, false, 256, false}, mp3},
    };
    for (const auto &pair : pairs) {
        SCOPED_TRACE(pair[0].file + " with " + pair[1].file);
        const Outcome alone[2] = {run(pair[0]), run(pair[1])};
        ASSERT_FALSE(alone[0].samples.empty());
        ASSERT_FALSE(alone[1].samples.empty());
        // Only one of the two may count reads at a time, or the counts would mix.
        ASSERT_FALSE(pair[0].countedReads && pair[1].countedReads);
        Outcome together[2];
        std::thread first([&] { together[0] = run(pair[0]); });
        std::thread second([&] { together[1] = run(pair[1]); });
        first.join();
        second.join();
        EXPECT_EQ(together[0], alone[0]);
        EXPECT_EQ(together[1], alone[1]);
    }
}

} // namespace
