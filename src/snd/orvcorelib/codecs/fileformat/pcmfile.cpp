/*
 * Carries out the PCM reader steps that the WAV and AIFF containers share: format checks,
 * read-buffer sizing, and open, close, position and decode as templates over a container. A
 * reader's open gets its container from startOpen and fills in the format fields. It then calls
 * finishOpen, which allocates the buffer and stores the container in d->fileformatHandle, where
 * close and position find it again. Each decode first carries out any seek left in
 * d->seekPosition, trims the request to the frames left in the run, reads raw bytes into the
 * buffer and converts them through the container's pcm_decoder. A failed read sets the stopped
 * flag, and only a seek clears it.
 */
#include "codecs/fileformat/pcmfile.h"

#include "codecs/fileformat/aif.h"
#include "codecs/fileformat/fileops.h"
#include "codecs/fileformat/wav.h"
#include "orvsys/debugmsg.h"

#include <algorithm>
#include <limits>
#include <new>

namespace orv::pcmfile {

decoder_error check(const Format &f) {
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 24)
        return DECODER_ERROR_NOTSUPPORTED_BITRATE;
    if (f.channels < 1 || f.channels > 2) return DECODER_ERROR_NOTSUPPORTED_NUMCHANS;
    if (f.sampleRate < 1 || f.sampleRate > kMaxSampleRate) return DECODER_ERROR_NOTSUPPORTED_SAMPLERATE;
    return DECODER_ERROR_NOERROR;
}

// The frames at the file's rate that cover maxFrameSize output frames, rounded down, plus a
// margin. For example, 44100 Hz feeding 48000 Hz with maxFrameSize 1024 gives 44100*1024/48000 =
// 940, plus 34 = 974; at equal rates, 1024 + 1 = 1025. The 64-bit product cannot overflow, and the
// floor of 1 on the output rate avoids a division by zero.
s32 bufferFrames(const decoder_struct *d, u32 sampleRate) {
    const s64 out = std::max<s32>(d->outputSampleRate, 1);
    const s64 frames = static_cast<s64>(sampleRate) * d->maxFrameSize / out;
    // The converter asks one frame more than the ratio gives, and after a seek its whole
    // filter's reach (at most 33 frames) on top.
    constexpr s64 kConverterMargin = 34;
    return static_cast<s32>(frames + (static_cast<s64>(sampleRate) == out ? 1 : kConverterMargin));
}

namespace {

// The fields every PCM reader sets at open: channels, rate, bit rate, the exact durations
// (computed in 64 bits), native seeking and no pending seek.
void describe(decoder_struct *d, const Format &f, u64 frames, s64 bitRate) {
    d->numChannels = static_cast<s32>(f.channels);
    d->sampleRate = static_cast<s32>(f.sampleRate);
    // The bit rate field is 32-bit, so a larger computed rate is clamped rather than wrapped.
    d->bitRate = static_cast<s32>(std::clamp<s64>(bitRate, 0, std::numeric_limits<s32>::max()));
    d->averageBitRate = static_cast<float>(d->bitRate);
    d->durationInSamples = d->durationInSamplesExact = frames;
    // For example, 441000 frames at 44100 Hz give 10000 ms; longer songs saturate at the u32
    // maximum.
    const u64 ms = frames * 1000 / f.sampleRate;
    d->durationInMs = d->durationInMsExact =
        static_cast<u32>(std::min<u64>(ms, std::numeric_limits<u32>::max()));
    d->seekStatus = DECODER_SEEK_NATIVELY_SEEKABLE;
    d->seekPosition = -1;
}

template <typename Container>
u32 bytesPerSampleOf(const Container &c) {
    // 8, 16 and 24 bits give 1, 2 and 3 bytes.
    return c.nbits / 8;
}

template <typename Container>
u32 bytesPerFrameOf(const Container &c) {
    return c.channels * bytesPerSampleOf(c);
}

// Moves to a pending seek target; refused targets leave the position where it was. A seek
// carried out lets a reader stopped by a failed read try again.
template <typename Container>
decoder_error seekPending(decoder_struct *d, Container &c) {
    if (d->seekPosition < 0) return DECODER_ERROR_NOERROR;
    const s64 target = d->seekPosition;
    const s64 offset = target * bytesPerFrameOf(c);
    // The request is cleared before it is checked, so a refused target is dropped and not tried
    // again on the next decode.
    d->seekPosition = -1;
    // A target past the run's length, or one whose byte position lies past the file's end, is
    // refused. Stereo 16-bit frames take 4 bytes, so frame 1000 lies 4000 bytes after
    // audioStartOffset.
    if (offset > c.audioLength || c.audioStartOffset + offset > static_cast<s64>(c.fileLength) ||
        d->fileCallback.seek(c.fd, c.audioStartOffset + offset, SEEK_SET) != 0)
        return DECODER_ERROR_OUTOFRANGE;
    c.audioOffset = target;
    c.stopped = false;
    // Clears the stream's end and error flags so that the feof and ferror checks in decode see
    // only reads made after the seek.
    std::clearerr(c.fd);
    return DECODER_ERROR_NOERROR;
}

} // namespace

template <typename Container>
decoder_error finishOpen(decoder_struct *d, Container *c, s64 bitRate) {
    const Format format{c->channels, c->samplerate, c->nbits};
    c->bufferSize = bufferFrames(d, c->samplerate);
    // Holds bufferSize frames, the most that one decode reads, because decode clamps every request
    // to bufferSize.
    c->buffer = new (std::nothrow) u8[static_cast<size_t>(c->bufferSize) * bytesPerFrame(format)];
    if (c->buffer == nullptr) {
        // Also closes the file that startOpen opened, so the failed open leaves nothing behind.
        release(d->fileCallback, c);
        return DECODER_ERROR_OUTOFMEMORY;
    }
    describe(d, format, c->samples, bitRate);
    d->fileformatHandle = c;
    return DECODER_ERROR_NOERROR;
}

template <typename Container>
void release(const file_callback &ops, Container *c) {
    if (c == nullptr) return;
    if (c->fd != nullptr) ops.close(c->fd);
    delete[] c->buffer;
    delete c;
}

template <typename Container>
decoder_error close(decoder_struct *d) {
    release(d->fileCallback, static_cast<Container *>(d->fileformatHandle));
    // Clearing the handle makes a second close do nothing, since release ignores null.
    d->fileformatHandle = nullptr;
    return DECODER_ERROR_NOERROR;
}

template <typename Container>
decoder_error position(decoder_struct *d, s32 *frame) {
    const auto *c = static_cast<const Container *>(d->fileformatHandle);
    *frame = static_cast<s32>(std::min<s64>(c->audioOffset, INT32_MAX));
    return DECODER_ERROR_NOERROR;
}

template <typename Container>
decoder_error decode(decoder_struct *d, Container &c, audio16 *out, s32 *outSize, bool eofLine) {
    const u32 sampleBytes = bytesPerSampleOf(c);
    const u32 frameBytes = bytesPerFrameOf(c);
    // Clamped to the buffer's capacity; a negative request becomes 0.
    s64 frames = std::clamp<s64>(*outSize, 0, c.bufferSize);
    // A refused seek leaves DECODER_ERROR_OUTOFRANGE in result, which is returned unless the run's
    // end or a read failure replaces it.
    decoder_error result = seekPending(d, c);

    bool atEnd = false;
    // Whole frames left in the run; 0 when audioOffset is already at or past the last whole frame.
    const s64 framesLeft = std::max<s64>(c.audioLength / frameBytes - c.audioOffset, 0);
    if (frames > framesLeft) {
        frames = framesLeft;
        if (eofLine)
            debugmsg("EOF (probably has metadata beyond this point) %d %d\n", static_cast<int>(framesLeft),
                     static_cast<int>(c.audioOffset));
        atEnd = true;
        result = DECODER_ERROR_ENDOFFILE;
    }
    *outSize = 0;
    // After a failed read the file ends here until a seek: a reader that reads to the end
    // stops instead of meeting the same failure for ever.
    if (c.stopped) return DECODER_ERROR_ENDOFFILE;
    // An empty request returns the seek's result without reading. At the run's end, an empty read
    // falls through and reports DECODER_ERROR_ENDOFFILE.
    if (frames == 0 && !atEnd) return result;

    const size_t wanted = static_cast<size_t>(frames) * frameBytes;
    const size_t got = wanted == 0 ? 0 : std::min(d->fileCallback.read(c.buffer, 1, wanted, c.fd), wanted);
    if (got == 0) {
        if (atEnd || std::feof(c.fd)) return DECODER_ERROR_ENDOFFILE;
        c.stopped = true;
        if (std::ferror(c.fd)) return DECODER_ERROR_READERROR;
        debugmsg("fread returned 0, not end of file, and no error...?\n");
        return DECODER_ERROR_ERROR;
    }
    // A short read or the run's last frames. For example, stereo 16-bit with 10 of 16 bytes read
    // converts 5 samples, which return 10 bytes and count as 2 frames.
    if (got < wanted || atEnd) {
        // Whatever whole samples arrived are delivered; only whole frames are counted.
        const u32 bytes = c.pcm_decoder(c.buffer, out, static_cast<u32>(got / sampleBytes));
        *outSize = static_cast<s32>(bytes / frameBytes);
        result = got < wanted && std::ferror(c.fd) ? DECODER_ERROR_READERROR : DECODER_ERROR_ENDOFFILE;
        // Only a read error stops the reader; a short read at the file's end leaves later decodes
        // free to read.
        c.stopped = result == DECODER_ERROR_READERROR;
    } else {
        c.pcm_decoder(c.buffer, out, static_cast<u32>(frames) * c.channels);
        *outSize = static_cast<s32>(frames);
        // Only a full read stores its result in lastError.
        d->lastError = result;
    }
    // Advances by the frames delivered, so position reports the frame after the last one handed
    // out.
    c.audioOffset += *outSize;
    return result;
}

// The templates are defined in this file, so each container is instantiated explicitly. A
// container must have the fields used above: fd, buffer, bufferSize, channels, samplerate, nbits,
// samples, audioLength, audioStartOffset, audioOffset, fileLength, stopped and pcm_decoder.
#define ORV_PCMFILE_CONTAINER(Container)                                                                     \
    template decoder_error finishOpen(decoder_struct *, Container *, s64);                                   \
    template void release(const file_callback &, Container *);                                               \
    template decoder_error close<Container>(decoder_struct *);                                               \
    template decoder_error position<Container>(decoder_struct *, s32 *);                                     \
    template decoder_error decode(decoder_struct *, Container &, audio16 *, s32 *, bool);
ORV_PCMFILE_CONTAINER(wav_container)
ORV_PCMFILE_CONTAINER(aif_container)
#undef ORV_PCMFILE_CONTAINER

} // namespace orv::pcmfile
