/*
 * Reads headerless 16-bit stereo samples at 44100 Hz straight into the caller's output buffer.
 * raw_Open creates the container and stores it in d->fileformatHandle, raw_Decode reads and
 * converts in place, and raw_Close releases it. A read error sets the stopped flag, after which
 * every decode reports the end.
 */
#include "codecs/fileformat/raw.h"

#include "codecs/fileformat/fileops.h"
#include "codecs/fileformat/pcmconvert.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr s32 kRawChannels = 2;
constexpr s32 kRawSampleRate = 44100;
constexpr size_t kRawFrameBytes = kRawChannels * sizeof(audio16);

} // namespace

decoder_error raw_Open(decoder_struct *d, const char *fileName) {
    auto *c = new (std::nothrow) raw_container{};
    if (c == nullptr) return DECODER_ERROR_OUTOFMEMORY;
    c->fd = d->fileCallback.open(fileName, "rb");
    if (c->fd == nullptr) {
        delete c;
        return DECODER_ERROR_OPENFILEFAILED;
    }
    d->numChannels = kRawChannels;
    d->sampleRate = kRawSampleRate;
    d->fileformatHandle = c;
    return DECODER_ERROR_NOERROR;
}

decoder_error raw_Decode(decoder_struct *d, audio16 *out, s32 *outSize) {
    auto *c = static_cast<raw_container *>(d->fileformatHandle);
    // A negative request reads nothing.
    const size_t frames = static_cast<size_t>(std::max<s32>(*outSize, 0));
    *outSize = 0;
    if (c->stopped) return DECODER_ERROR_ENDOFFILE;
    if (frames == 0) return DECODER_ERROR_NOERROR;
    // The bytes land in the output and are turned into samples where they lie.
    auto *bytes = reinterpret_cast<u8 *>(out);
    // out must hold *outSize frames of 4 bytes each, the most this read asks for.
    const size_t got =
        std::min(d->fileCallback.read(bytes, 1, frames * kRawFrameBytes, c->fd), frames * kRawFrameBytes);
    const size_t whole = got / kRawFrameBytes;
    // Each sample goes through a temporary and is written back over its own two bytes, so no later
    // bytes change before they are converted. For example, 10 bytes read give 2 whole frames, 4
    // samples converted, and the last 2 bytes are dropped.
    for (size_t i = 0; i < whole * kRawChannels; ++i) {
        audio16 sample;
        pcm_16to16(bytes + 2 * i, &sample, 1);
        out[i] = sample;
    }
    *outSize = static_cast<s32>(whole);
    if (got == frames * kRawFrameBytes) return DECODER_ERROR_NOERROR;
    // A short read without a stream error reports the end but leaves the reader free to read
    // again.
    c->stopped = std::ferror(c->fd) != 0;
    return c->stopped ? DECODER_ERROR_READERROR : DECODER_ERROR_ENDOFFILE;
}

decoder_error raw_Close(decoder_struct *d) {
    auto *c = static_cast<raw_container *>(d->fileformatHandle);
    if (c != nullptr) {
        if (c->fd != nullptr) d->fileCallback.close(c->fd);
        delete c;
    }
    // Cleared so that a second close does nothing.
    d->fileformatHandle = nullptr;
    return DECODER_ERROR_NOERROR;
}
