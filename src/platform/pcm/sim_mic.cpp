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
    std::fill(samples, samples + frames * channels, std::int16_t{0});
    audio16 chunk[kChunkFrames * 2];
    std::size_t done = 0;
    while (decoder_ != nullptr && !ended_ && done < frames) {
        s32 got = static_cast<s32>(std::min<std::size_t>(kChunkFrames, frames - done));
        const decoder_error err = decoder_getSample(decoder_, chunk, &got);
        got = std::clamp<s32>(got, 0, static_cast<s32>(kChunkFrames));
        for (s32 f = 0; f < got; ++f) {
            for (unsigned c = 0; c < channels && c < 2; ++c)
                samples[(done + static_cast<std::size_t>(f)) * channels + c] = chunk[f * 2 + static_cast<s32>(c)];
        }
        done += static_cast<std::size_t>(got);
        if (err != DECODER_ERROR_NOERROR || got == 0) ended_ = true;
    }
}

} // namespace pcmsim
