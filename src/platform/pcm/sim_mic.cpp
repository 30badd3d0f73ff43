/*
 * Decodes the microphone file into 16-bit frames and passes them from the card's thread to the
 * capture device through a single-producer, single-consumer ring. MicSource::fill pulls from the
 * decoder in chunks of at most 256 frames. The card's thread puts those frames into a MicFeed, and
 * the capture device takes them out under the card's lock. head_ and tail_ are ever-growing frame
 * counts: their difference is the frames held, and each side writes only its own counter.
 */
#include "platform/pcm/sim_mic.h"

#include "codecs/decoder/decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pcmsim {
namespace {
constexpr s32 kMicRate = 44100;
constexpr u32 kChunkFrames = 256;
} // namespace

MicSource::~MicSource() {
    decoder_ = decoder_destroy(decoder_);
}

int MicSource::open(const std::string &file) {
    // Any earlier decoder is dropped and ended_ cleared before a new decoder is made for file.
    decoder_ = decoder_destroy(decoder_);
    ended_ = false;
    decoder_ = decoder_new(kMicRate, 1, kChunkFrames);
    if (decoder_ == nullptr) return -ENOMEM;
    const decoder_error err = decoder_open(decoder_, file.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_MID);
    if (err != DECODER_ERROR_NOERROR) {
        std::fprintf(stderr, "sim: mic=%s cannot be decoded (error %d)\n", file.c_str(), static_cast<int>(err));
        decoder_ = decoder_destroy(decoder_);
        return -EINVAL;
    }
    return 0;
}

void MicSource::fill(std::int16_t *samples, unsigned channels, std::size_t frames) {
    // Silence comes first, so frames the file no longer covers and channels past the second stay
    // 0.
    std::fill(samples, samples + frames * channels, std::int16_t{0});
    // chunk holds kChunkFrames frames of two interleaved samples; only the first two of the
    // device's channels are copied from it.
    audio16 chunk[kChunkFrames * 2];
    std::size_t done = 0;
    while (decoder_ != nullptr && !ended_ && done < frames) {
        s32 got = static_cast<s32>(std::min<std::size_t>(kChunkFrames, frames - done));
        const decoder_error err = decoder_getSample(decoder_, chunk, &got);
        // The clamp keeps a count the decoder reports below 0 or above the chunk from indexing
        // past chunk or moving done backwards.
        got = std::clamp<s32>(got, 0, static_cast<s32>(kChunkFrames));
        for (s32 f = 0; f < got; ++f) {
            for (unsigned c = 0; c < channels && c < 2; ++c)
                samples[(done + static_cast<std::size_t>(f)) * channels + c] = chunk[f * 2 + static_cast<s32>(c)];
        }
        done += static_cast<std::size_t>(got);
        // An error or an empty read ends the file for good: ended_ stops every later fill from
        // calling the decoder.
        if (err != DECODER_ERROR_NOERROR || got == 0) ended_ = true;
    }
}

std::size_t MicFeed::room() const {
    // head_ is the producer's own and is read relaxed; the acquire on tail_ makes the consumer's
    // reads of freed slots finish before they are reused.
    return kFrames - static_cast<std::size_t>(head_.load(std::memory_order_relaxed) -
                                               tail_.load(std::memory_order_acquire));
}

void MicFeed::put(const std::int16_t *stereo, std::size_t frames) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    for (std::size_t f = 0; f < frames; ++f) {
        // kFrames is a power of two, so the 64-bit counters map to slots without a jump when they
        // wrap; each slot holds two samples.
        const std::size_t at = static_cast<std::size_t>((head + f) % kFrames) * 2;
        frames_[at] = stereo[f * 2];
        frames_[at + 1] = stereo[f * 2 + 1];
    }
    // The release store publishes the samples written above to take.
    head_.store(head + frames, std::memory_order_release);
}

std::size_t MicFeed::take(std::int16_t *samples, unsigned channels, std::size_t frames) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const auto ready = static_cast<std::size_t>(head_.load(std::memory_order_acquire) - tail);
    const std::size_t n = std::min(ready, frames);
    for (std::size_t f = 0; f < n; ++f) {
        const std::size_t at = static_cast<std::size_t>((tail + f) % kFrames) * 2;
        for (unsigned c = 0; c < channels; ++c) samples[f * channels + c] = c < 2 ? frames_[at + c] : 0;
    }
    // Releasing tail_ hands the slots just read back to room().
    tail_.store(tail + n, std::memory_order_release);
    return n;
}

} // namespace pcmsim
