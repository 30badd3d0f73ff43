#include "codecs/fileformat/flac.h"

#include "codecs/fileformat/fileops.h"
#include "codecs/fileformat/pcmfile.h"
#include "orvsys/debugmsg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <unistd.h>

namespace {

constexpr s32 kFlacAudioFrameSize = 36864;
// The ring has room for at least a block of the format's subset at up to 48 kHz, whatever the
// stream information announces; a larger frame grows it (see the write callback).
constexpr u32 kLeastRingBlock = 4608;

bool startsWithMarker(const file_callback &ops, FILE *f) {
    char head[4] = {};
    return orv::readExactly(ops, f, head, sizeof head) && std::memcmp(head, "fLaC", 4) == 0;
}

void finishAndDelete(FLAC__StreamDecoder *decoder) {
    if (decoder == nullptr) return;
    if (FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_UNINITIALIZED &&
        !FLAC__stream_decoder_finish(decoder))
        die_s_("FLAC__stream_decoder_finish() FAILED", decoder);
    FLAC__stream_decoder_delete(decoder);
}

void release(flacfileformat_t *c) {
    if (c == nullptr) return;
    finishAndDelete(c->decoder);
    if (c->dcd.source.file != nullptr) std::fclose(c->dcd.source.file);
    pcmbuffer_destory(c->pcm);
    delete c;
}

// A seek point a second for four and a half hours; libFLAC seeks as well without any (a few more
// frames read), and it walks the points it holds on every seek.
constexpr u64 kMostSeekPoints = 16384;

// Walks the metadata block headers after the marker and notes the seek tables of more points
// than libFLAC is to hold, so that it reads them as padding. Each header costs a read of 4 bytes,
// a block's body a read or a seek past it; the walk ends at the last block or the file's end.
// Returns false when the file holds more such tables than the source can note.
bool hideLargeSeekTables(flac_source *source) {
    FILE *f = source->file;
    u64 at = 4;
    if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return true; // libFLAC finds what is wrong
    for (;;) {
        u8 head[4];
        if (!orv::readExactly(standardFileCallback, f, head, sizeof head)) break;
        const u64 length = (u64{head[1]} << 16) | (u64{head[2]} << 8) | head[3];
        if ((head[0] & 0x7F) == FLAC__METADATA_TYPE_SEEKTABLE &&
            length / FLAC__STREAM_METADATA_SEEKPOINT_LENGTH > kMostSeekPoints) {
            if (source->hiddenCount == kFlacMostHiddenTables) return false;
            source->hidden[source->hiddenCount++] = at;
        }
        if ((head[0] & 0x80) != 0 || !orv::skipForward(standardFileCallback, f, static_cast<s64>(length)))
            break;
        at += 4 + length;
    }
    return true;
}

// Runs libFLAC over the stream information of the record's source; the record's client data
// receives the information.
decoder_error startDecoder(flacfileformat_t *c) {
    if (!hideLargeSeekTables(&c->dcd.source)) return DECODER_ERROR_CORRUPT;
    if (fseeko(c->dcd.source.file, 0, SEEK_SET) != 0) return DECODER_ERROR_READERROR;
    c->decoder = FLAC__stream_decoder_new();
    if (c->decoder == nullptr) {
        std::printf("ERROR: %s\n", "FLAC__stream_decoder_new() FAILED, returned NULL\n");
        return DECODER_ERROR_OUTOFMEMORY;
    }
    FLAC__stream_decoder_set_metadata_respond(c->decoder, FLAC__METADATA_TYPE_SEEKTABLE);
    if (FLAC__stream_decoder_init_stream(c->decoder, read_callback_, seek_callback_, tell_callback_,
                                         length_callback_, eof_callback_, write_callback_, metadata_callback_,
                                         error_callback_, &c->dcd) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        die_s_("FLAC__stream_decoder_init_file() FAILED", c->decoder);
        return DECODER_ERROR_READERROR;
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(c->decoder)) {
        die_s_("FLAC__stream_decoder_process_until_end_of_metadata() FAILED", c->decoder);
        return DECODER_ERROR_CORRUPT;
    }
    if (!c->dcd.got_data || c->dcd.error_occurred) return DECODER_ERROR_CORRUPT;
    if (c->dcd.channels < 1 || c->dcd.channels > 2) return DECODER_ERROR_NOTSUPPORTED_NUMCHANS;
    if (c->dcd.sample_rate < 1) return DECODER_ERROR_NOTSUPPORTED_SAMPLERATE;
    return DECODER_ERROR_NOERROR;
}

// libFLAC numbers the frames of a stream from the block sizes of its stream information. Sizes
// the format does not allow (below 16, the smallest above the largest) put every frame at a
// wrong position, so such a stream plays from its start on and refuses seeks.
bool positionsHold(const DecoderClientData &info) {
    return info.min_blocksize >= FLAC__MIN_BLOCK_SIZE && info.min_blocksize <= info.max_blocksize &&
           info.max_blocksize <= FLAC__MAX_BLOCK_SIZE;
}

// Fills the decoder fields from the stream information. A stream that does not know its length
// (total 0) has unknown durations and bit rate.
void describe(decoder_struct *d, const flacfileformat_t *c) {
    const DecoderClientData &info = c->dcd;
    d->codecType = CODEC_TYPE_FLAC;
    d->seekStatus = DECODER_SEEK_NATIVELY_SEEKABLE;
    if (!c->seekable) d->seekPosition = -1; // libFLAC stands at the first frame already
    d->sampleRate = static_cast<s32>(info.sample_rate);
    d->numChannels = static_cast<s32>(info.channels);
    d->audioFrameSize = kFlacAudioFrameSize;
    d->durationInSamples = d->durationInSamplesExact = info.total_samples;
    if (info.total_samples == 0) return;
    const float bitRate = static_cast<float>(c->fileSize) * 8.0f * static_cast<float>(info.sample_rate) /
                          static_cast<float>(info.total_samples);
    d->bitRate = bitRate < static_cast<float>(std::numeric_limits<s32>::max())
                     ? static_cast<s32>(bitRate)
                     : std::numeric_limits<s32>::max();
    d->averageBitRate = static_cast<float>(d->bitRate);
    const u64 ms = info.total_samples / info.sample_rate * 1000 +
                   info.total_samples % info.sample_rate * 1000 / info.sample_rate;
    d->durationInMs = d->durationInMsExact =
        static_cast<u32>(std::min<u64>(ms, std::numeric_limits<u32>::max()));
}

// The ring holds the largest request plus one block: the decode loop stops once a request is
// covered, so one more block fits.
decoder_error makeRing(decoder_struct *d, flacfileformat_t *c) {
    c->maxOutSize = orv::pcmfile::bufferFrames(d, c->dcd.sample_rate);
    const u32 block = std::max(c->dcd.max_blocksize, kLeastRingBlock);
    const s64 samples = (static_cast<s64>(c->maxOutSize) + block) * c->dcd.channels;
    c->pcm = pcmbuffer_new(static_cast<s32>(samples));
    c->dcd.pcm = c->pcm;
    return c->pcm == nullptr ? DECODER_ERROR_OUTOFMEMORY : DECODER_ERROR_NOERROR;
}

decoder_error openStream(decoder_struct *d, const char *fileName, flacfileformat_t **record) {
    const file_callback &ops = d->fileCallback;
    FILE *f = ops.open(fileName, "rb");
    if (f == nullptr) return DECODER_ERROR_OPENFILEFAILED;
    const bool isFlac = startsWithMarker(ops, f);
    const s64 fileSize = orv::fileLength(ops, f);
    // libFLAC reads the file opened here, as the file operations confined it (a stream of its
    // own on the same open file, through the reader's callbacks): opened again by its name, it
    // would be whatever the path names by then (a link off the drive, a pipe).
    const int fd = isFlac ? fileno(f) : -1;
    const int own = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    ops.close(f);
    if (!isFlac) return DECODER_ERROR_NOTSUPPORTED_CODECS;
    FILE *stream = own >= 0 ? fdopen(own, "rb") : nullptr;
    if (stream == nullptr || std::fseek(stream, 0, SEEK_SET) != 0) {
        if (stream != nullptr) std::fclose(stream);
        else if (own >= 0) close(own);
        return DECODER_ERROR_READERROR;
    }
    auto *c = new (std::nothrow) flacfileformat_t{};
    if (c == nullptr) {
        std::fclose(stream);
        return DECODER_ERROR_OUTOFMEMORY;
    }
    *record = c;
    c->fileSize = static_cast<u64>(std::max<s64>(fileSize, 0));
    c->dcd.source.file = stream;
    c->dcd.source.size = c->fileSize;
    decoder_error e = startDecoder(c);
    if (e == DECODER_ERROR_NOERROR) e = makeRing(d, c);
    return e;
}

// libFLAC's states from which process_single decodes on, and the ones a seek starts from.
bool decodesOn(FLAC__StreamDecoderState state) {
    return state == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC || state == FLAC__STREAM_DECODER_READ_FRAME;
}

bool seeksFrom(FLAC__StreamDecoderState state) {
    return decodesOn(state) || state == FLAC__STREAM_DECODER_END_OF_STREAM;
}

void reportError(const flacfileformat_t *c) {
    debugmsg("flacDecode err = %d", static_cast<int>(FLAC__stream_decoder_get_state(c->decoder)));
}

// Carries out a pending seek. A target past the end is refused with the position kept; a seek
// libFLAC cannot carry out leaves the ring empty and the stream stopped. The end itself is
// reached through its last frame, whose samples are then dropped.
decoder_error seekPending(decoder_struct *d, flacfileformat_t *c) {
    const u64 target = static_cast<u64>(d->seekPosition);
    d->seekPosition = -1;
    const u64 total = c->dcd.total_samples;
    if (!c->seekable || (total != 0 && target > total)) return DECODER_ERROR_OUTOFRANGE;
    const bool toTheEnd = total != 0 && target == total;
    // A decoder stopped by an earlier failure must be running again before it can seek.
    if (!seeksFrom(FLAC__stream_decoder_get_state(c->decoder))) FLAC__stream_decoder_flush(c->decoder);
    pcmbuffer_reset(c->pcm, toTheEnd ? static_cast<s32>(c->dcd.channels) : 0);
    c->dcd.error_occurred = false;
    if (!FLAC__stream_decoder_seek_absolute(c->decoder, toTheEnd ? target - 1 : target)) {
        die_s_("FLAC__stream_decoder_seek_absolute() FAILED", c->decoder);
        if (FLAC__stream_decoder_get_state(c->decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
            FLAC__stream_decoder_flush(c->decoder);
        pcmbuffer_reset(c->pcm, 0);
        // Where libFLAC stopped is unknown: reading goes on only after another seek.
        c->halt = flac_halt::unreported;
        return DECODER_ERROR_OUTOFRANGE;
    }
    // Damage met on the way to the target is no part of what follows it.
    c->dcd.error_occurred = false;
    c->halt = flac_halt::running;
    d->lastError = DECODER_ERROR_NOERROR;
    return DECODER_ERROR_NOERROR;
}

// Decodes blocks until the ring covers `samples`, the stream ends, or a stream error is met.
// After a damaged frame libFLAC has already resynchronised at the next one, whose block may be
// in the ring: *deliverable then says how many samples precede the damage. A state that decodes
// no further, a failed call, or a call that handed over nothing stops the stream.
decoder_error fill(flacfileformat_t *c, s32 samples, s32 *deliverable) {
    *deliverable = INT32_MAX;
    while (pcmbuffer_getNumSamples(c->pcm) < samples) {
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(c->decoder);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM) break;
        const u64 blocksBefore = c->dcd.blocks;
        const bool ok = decodesOn(state) && FLAC__stream_decoder_process_single(c->decoder);
        const FLAC__StreamDecoderState after = FLAC__stream_decoder_get_state(c->decoder);
        const bool progressed = c->dcd.blocks != blocksBefore || after == FLAC__STREAM_DECODER_END_OF_STREAM;
        if (!ok || !(decodesOn(after) || after == FLAC__STREAM_DECODER_END_OF_STREAM) ||
            (!progressed && !c->dcd.error_occurred)) {
            reportError(c);
            c->halt = flac_halt::reported;
            return DECODER_ERROR_ERROR;
        }
        if (c->dcd.error_occurred) {
            c->dcd.error_occurred = false;
            *deliverable = c->dcd.held_at_error;
            reportError(c);
            return DECODER_ERROR_ERROR;
        }
    }
    return DECODER_ERROR_NOERROR;
}

} // namespace

decoder_error flac_Open(decoder_struct *d, const char *fileName) {
    flacfileformat_t *c = nullptr;
    const decoder_error e = openStream(d, fileName, &c);
    if (e != DECODER_ERROR_NOERROR) {
        release(c);
        d->lastError = e;
        return e;
    }
    c->seekable = positionsHold(c->dcd);
    describe(d, c);
    d->fileformatHandle = c;
    return DECODER_ERROR_NOERROR;
}

decoder_error flac_Decode(decoder_struct *d, audio16 *out, s32 *outSize) {
    auto *c = static_cast<flacfileformat_t *>(d->fileformatHandle);
    const s32 wanted = std::clamp<s32>(*outSize, 0, c->maxOutSize);
    *outSize = 0;
    decoder_error result = DECODER_ERROR_NOERROR;
    if (d->seekPosition >= 0) {
        result = seekPending(d, c);
        if (result != DECODER_ERROR_NOERROR) d->lastError = result;
        if (result != DECODER_ERROR_NOERROR && c->halt != flac_halt::running) return result;
    }
    if (d->mode == DECODER_MODE_BUILDSEEK) return result;
    const s32 channels = static_cast<s32>(c->dcd.channels);
    s32 deliverable = INT32_MAX;
    const decoder_error e =
        c->halt == flac_halt::running ? fill(c, wanted * channels, &deliverable) : DECODER_ERROR_NOERROR;
    if (e == DECODER_ERROR_NOERROR && pcmbuffer_getNumSamples(c->pcm) < channels) {
        if (c->halt == flac_halt::unreported) {
            c->halt = flac_halt::reported;
            reportError(c);
            return DECODER_ERROR_ERROR;
        }
        if (c->halt == flac_halt::reported ||
            FLAC__stream_decoder_get_state(c->decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
            return DECODER_ERROR_ENDOFFILE;
    }
    // What was decoded before a stream error is still delivered with it; what follows the
    // damage comes with the next call.
    *outSize = pcmbuffer_read(c->pcm, out, std::min(wanted, deliverable / channels), channels);
    return e != DECODER_ERROR_NOERROR ? e : result;
}

decoder_error flac_Close(decoder_struct *d) {
    release(static_cast<flacfileformat_t *>(d->fileformatHandle));
    d->fileformatHandle = nullptr;
    return DECODER_ERROR_NOERROR;
}

decoder_error flac_GetSampleOffset(decoder_struct *d, s32 *position) {
    const auto *c = static_cast<const flacfileformat_t *>(d->fileformatHandle);
    *position = static_cast<s32>(std::min<u64>(c->dcd.current_sample, INT32_MAX));
    return DECODER_ERROR_NOERROR;
}
