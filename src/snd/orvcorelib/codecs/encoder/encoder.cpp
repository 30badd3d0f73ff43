#include "codecs/encoder/encoder.h"

#include "orvsys/lebytes.h"
#include "orvsys/ufopen.h"
#include "orvsys/wavformat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

// Samples are written from memory as they lie, which is the file's little-endian order.
static_assert(std::endian::native == std::endian::little, "the WAV writer writes samples in host order");

namespace {

constexpr u32 kHeaderChannels = 2; // more channels are stored without a header
constexpr u32 kRiffSizeOffset = 4;
constexpr u32 kDataSizeOffset = 40;
constexpr size_t kThroughChunk = 4096; // samples converted at a time when a block bypasses the buffer

bool endsInWav(const char *fileName) {
    const char *dot = fileName == nullptr ? nullptr : std::strrchr(fileName, '.');
    return dot != nullptr && std::strcmp(dot, ".wav") == 0;
}

std::array<u8, kEncoderHeaderBytes> header(u32 channels, u32 rate) {
    std::array<u8, kEncoderHeaderBytes> out{};
    const auto riff = orv::encodeRiff(0);
    const wav_waveform w{orv::kWavFormatPcm,  static_cast<u16>(channels),     rate,
                         channels * rate * 2, static_cast<u16>(channels * 2), 16};
    const auto fmt = orv::encodeFmt(w);
    std::copy(riff.begin(), riff.end(), out.begin());
    std::copy(fmt.begin(), fmt.end(), out.begin() + riff.size());
    orv::encodeChunkHeader(out.data() + riff.size() + fmt.size(), {orv::fourccLE("data"), 0});
    return out;
}

// A float sample times 32768, truncated toward zero and saturated (+1.0 gives 32767).
template <typename Float>
s16 fromFloat(Float v) {
    const Float scaled = v * static_cast<Float>(32768);
    if (!(scaled > static_cast<Float>(-32768))) return scaled == scaled ? -32768 : 0;
    if (scaled >= static_cast<Float>(32767)) return 32767;
    return static_cast<s16>(scaled);
}

void convert(sample_format format, const void *in, size_t first, size_t count, s16 *out) {
    switch (format) {
    case ENCODER_SAMPLE_FORMAT_FLOAT32:
        for (size_t i = 0; i < count; ++i) out[i] = fromFloat(static_cast<const float *>(in)[first + i]);
        break;
    case ENCODER_SAMPLE_FORMAT_FLOAT64:
        for (size_t i = 0; i < count; ++i) out[i] = fromFloat(static_cast<const double *>(in)[first + i]);
        break;
    default:
        std::memcpy(out, static_cast<const s16 *>(in) + first, count * sizeof(s16));
        break;
    }
}

const encoder_file_layer &io(const encoder_struct *e) {
    return e->fileLayer != nullptr ? *e->fileLayer : encoder_stdio_layer;
}

bool writeSamples(encoder_struct *e, const s16 *samples, size_t count) {
    const size_t bytes = count * sizeof(s16);
    const size_t written = io(e).write(samples, bytes, e->fileHandle);
    e->fileSize += written;
    return written == bytes;
}

bool flush(encoder_struct *e) {
    const bool ok = writeSamples(e, e->buffer, e->bufferOffset);
    e->bufferOffset = 0;
    return ok;
}

// A block larger than the buffer goes to the file in pieces, without passing through it.
bool writeThrough(encoder_struct *e, const void *in, size_t count) {
    std::array<s16, kThroughChunk> chunk;
    for (size_t first = 0; first < count; first += chunk.size()) {
        const size_t n = std::min(chunk.size(), count - first);
        convert(e->inputSampleFormat, in, first, n, chunk.data());
        if (!writeSamples(e, chunk.data(), n)) return false;
    }
    return true;
}

encoder_error failed(encoder_struct *e) {
    return e->lastError = ENCODER_ERROR_ERROR;
}

bool patchSize(const encoder_struct *e, long offset, u64 value) {
    u8 bytes[4];
    orv::putLE32(bytes, static_cast<u32>(value));
    return std::fseek(e->fileHandle, offset, SEEK_SET) == 0 &&
           io(e).write(bytes, sizeof bytes, e->fileHandle) == sizeof bytes;
}

// The header's RIFF and data sizes for a file of fileBytes, the write position left at its end.
bool patchHeader(const encoder_struct *e, u64 fileBytes) {
    if (e->numChannels > kHeaderChannels || fileBytes < kEncoderHeaderBytes) return true;
    const bool ok = patchSize(e, kRiffSizeOffset, fileBytes - 8) &&
                    patchSize(e, kDataSizeOffset, fileBytes - kEncoderHeaderBytes);
    return std::fseek(e->fileHandle, 0, SEEK_END) == 0 && ok;
}

bool closeFile(encoder_struct *e) {
    const bool ok = io(e).close(e->fileHandle) == 0;
    e->fileHandle = nullptr;
    return ok;
}

size_t stdioWrite(const void *data, size_t bytes, FILE *f) {
    return std::fwrite(data, 1, bytes, f);
}

int stdioSync(FILE *f) {
    return fsync(fileno(f));
}

int stdioTruncate(FILE *f, u64 size) {
    return ftruncate(fileno(f), static_cast<off_t>(size));
}

int stdioClose(FILE *f) {
    return std::fclose(f);
}

} // namespace

const encoder_file_layer encoder_stdio_layer = {stdioWrite, stdioSync, stdioTruncate, stdioClose};

encoder_struct *encoder_new(sample_format inputSampleFormat, u32 maxBufferSize) {
    if (inputSampleFormat != ENCODER_SAMPLE_FORMAT_INT16 &&
        inputSampleFormat != ENCODER_SAMPLE_FORMAT_FLOAT32 &&
        inputSampleFormat != ENCODER_SAMPLE_FORMAT_FLOAT64)
        return nullptr;
    auto *e = new (std::nothrow) encoder_struct{};
    if (e == nullptr) return nullptr;
    e->buffer = new (std::nothrow) s16[std::max<u32>(maxBufferSize, 1)];
    if (e->buffer == nullptr) {
        delete e;
        return nullptr;
    }
    e->inputSampleFormat = inputSampleFormat;
    e->fileSampleFormat = ENCODER_SAMPLE_FORMAT_INT16;
    e->maxBufferSize = maxBufferSize;
    return e;
}

encoder_error encoder_open(encoder_struct *e, const char *fileName, u32 sampleRate,
                           sample_format fileSampleFormat, u32 numChannels) {
    if (!endsInWav(fileName)) return e->lastError = ENCODER_ERROR_NOTSUPPORTED_FILEFORMAT;
    if (fileSampleFormat != ENCODER_SAMPLE_FORMAT_INT16)
        return e->lastError = ENCODER_ERROR_NOTSUPPORTED_BITRATE;
    if (numChannels == 0) return e->lastError = ENCODER_ERROR_NOTSUPPORTED_NUMCHANS;
    if (sampleRate == 0) return e->lastError = ENCODER_ERROR_NOTSUPPORTED_SAMPLERATE;
    encoder_close(e);
    e->fileHandle = ufopen(fileName, e->exclusiveCreate ? "wbx" : "wb");
    if (e->fileHandle == nullptr) {
        const int err = errno;
        // A taken name is an answer for a caller that creates exclusively, not a fault.
        if (!(e->exclusiveCreate && err == EEXIST)) std::printf(" *** Error opening input file %s ***\n", fileName);
        errno = err;
        return ENCODER_ERROR_OPENFILEFAILED;
    }
    // The writer buffers on its own; without a second buffer in stdio every write is checked
    // where it happens, and a failed file holds exactly what was accepted.
    std::setvbuf(e->fileHandle, nullptr, _IONBF, 0);
    e->fileSampleFormat = fileSampleFormat;
    e->numChannels = numChannels;
    e->sampleRate = sampleRate;
    e->bufferOffset = 0;
    e->fileSize = 0;
    e->lastError = ENCODER_ERROR_NOERROR;
    if (numChannels <= kHeaderChannels) {
        const auto bytes = header(numChannels, sampleRate);
        e->fileSize = io(e).write(bytes.data(), bytes.size(), e->fileHandle);
        // Out at once, so that the file is a complete (empty) WAV file from the start.
        if (e->fileSize != bytes.size() || std::fflush(e->fileHandle) != 0) return failed(e);
    }
    return ENCODER_ERROR_NOERROR;
}

encoder_error encoder_addSamples(encoder_struct *e, const void *pIn, u32 inSize) {
    if (e->lastError != ENCODER_ERROR_NOERROR || e->fileHandle == nullptr || e->buffer == nullptr)
        return ENCODER_ERROR_ERROR;
    const u64 samples = static_cast<u64>(inSize) * e->numChannels;
    if (e->fileSize + (e->bufferOffset + samples) * sizeof(s16) > kEncoderMaxFileSize) {
        if (!flush(e)) return failed(e);
        return ENCODER_ERROR_FILE_EXCEED_MAX_SIZE;
    }
    if (e->bufferOffset + samples > e->maxBufferSize && !flush(e)) return failed(e);
    if (samples > e->maxBufferSize) {
        if (!writeThrough(e, pIn, static_cast<size_t>(samples))) return failed(e);
        return ENCODER_ERROR_NOERROR;
    }
    convert(e->inputSampleFormat, pIn, 0, static_cast<size_t>(samples), e->buffer + e->bufferOffset);
    e->bufferOffset += static_cast<u32>(samples);
    return ENCODER_ERROR_NOERROR;
}

encoder_error encoder_sync(encoder_struct *e) {
    if (e->fileHandle == nullptr || e->lastError != ENCODER_ERROR_NOERROR) return ENCODER_ERROR_ERROR;
    if (!flush(e) || !patchHeader(e, e->fileSize) || std::fflush(e->fileHandle) != 0 ||
        io(e).sync(e->fileHandle) != 0)
        return failed(e);
    return ENCODER_ERROR_NOERROR;
}

encoder_error encoder_close(encoder_struct *e) {
    if (e->fileHandle == nullptr) return ENCODER_ERROR_NOERROR;
    bool ok = e->lastError == ENCODER_ERROR_NOERROR;
    ok = flush(e) && ok;
    ok = patchHeader(e, e->fileSize) && ok;
    ok = std::fflush(e->fileHandle) == 0 && ok;
    ok = closeFile(e) && ok;
    return ok ? ENCODER_ERROR_NOERROR : failed(e);
}

encoder_error encoder_close_at_block(encoder_struct *e, u32 blockBytes) {
    if (e->fileHandle == nullptr) return ENCODER_ERROR_NOERROR;
    e->bufferOffset = 0;
    const u64 block = std::max<u32>(blockBytes, 1);
    // The file's own length: a failed write may have left part of its bytes.
    struct stat st{};
    u64 size = e->fileSize;
    if (fstat(fileno(e->fileHandle), &st) == 0) size = std::min<u64>(size, static_cast<u64>(st.st_size));
    const u64 start = e->numChannels <= kHeaderChannels ? kEncoderHeaderBytes : 0;
    if (size >= start) size = start + (size - start) / block * block;
    bool ok = io(e).truncate(e->fileHandle, size) == 0;
    if (ok) e->fileSize = size;
    ok = patchHeader(e, size) && ok;
    ok = std::fflush(e->fileHandle) == 0 && ok;
    ok = closeFile(e) && ok;
    if (!ok) return failed(e);
    return ENCODER_ERROR_NOERROR;
}

void encoder_destroy(encoder_struct *e) {
    if (e == nullptr) return;
    encoder_close(e);
    delete[] e->buffer;
    delete e;
}
