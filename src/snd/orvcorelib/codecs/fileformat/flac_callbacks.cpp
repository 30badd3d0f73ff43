// The callbacks through which libFLAC reads the file and hands over the stream information, the
// seek table it holds, decoded blocks and stream errors.
#include "codecs/fileformat/flac.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// A sample of `bits` bits as a 16-bit sample: wider samples keep their high bits, narrower
// ones are scaled up.
audio16 to16(FLAC__int32 sample, u32 bits) {
    if (bits > 16) return static_cast<audio16>(sample >> (bits - 16));
    return static_cast<audio16>(sample * (1 << (16 - bits)));
}

// Makes room for a block of `samples` samples after what the ring holds. The ring is sized
// from the stream information at open; a frame larger than the stream announced grows it.
bool makeRoom(pcmbuffer_t *pcm, u64 samples) {
    const s64 held = std::max<s32>(pcmbuffer_getNumSamples(pcm), 0);
    const u64 needed = static_cast<u64>(held) + samples;
    if (needed <= static_cast<u64>(pcm->pcmBufferSize)) return true;
    return needed <= static_cast<u64>(INT32_MAX / 2) && pcmbuffer_reserve(pcm, static_cast<s32>(needed));
}

// Interleaves the block into the ring from the write position on, wrapping at the ring's end:
// blocks after a seek start anywhere.
void storeBlock(pcmbuffer_t *pcm, const FLAC__int32 *const buffer[], u32 blockSize, u32 channels, u32 bits) {
    const s32 size = pcm->pcmBufferSize;
    s32 at = std::max<s32>(pcm->pcmBufferWrite, 0) % size;
    for (u32 i = 0; i < blockSize; ++i) {
        for (u32 c = 0; c < channels; ++c) {
            pcm->pcmBuffer[at] = to16(buffer[c][i], bits);
            at = at + 1 == size ? 0 : at + 1;
        }
    }
    pcm->pcmBufferWrite += static_cast<s32>(blockSize * channels);
}

// Marks damage in the stream; the first mark since the last report remembers how much audio
// came before it.
void flagDamage(DecoderClientData *dcd) {
    if (dcd->error_occurred) return;
    dcd->error_occurred = true;
    dcd->held_at_error = dcd->pcm != nullptr ? std::max<s32>(pcmbuffer_getNumSamples(dcd->pcm), 0) : 0;
}

} // namespace

FLAC__StreamDecoderReadStatus read_callback_(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                             void *client_data) {
    flac_source &source = static_cast<DecoderClientData *>(client_data)->source;
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    *bytes = std::fread(buffer, 1, *bytes, source.file);
    if (std::ferror(source.file) != 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    const u64 start = source.position;
    source.position += *bytes;
    for (int i = 0; i < source.hiddenCount; ++i) {
        const u64 at = source.hidden[i];
        if (at >= start && at < source.position)
            buffer[at - start] =
                static_cast<FLAC__byte>((buffer[at - start] & 0x80) | FLAC__METADATA_TYPE_PADDING);
    }
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus seek_callback_(const FLAC__StreamDecoder *, FLAC__uint64 absolute,
                                             void *client_data) {
    flac_source &source = static_cast<DecoderClientData *>(client_data)->source;
    if (absolute > static_cast<FLAC__uint64>(std::numeric_limits<off_t>::max()) ||
        fseeko(source.file, static_cast<off_t>(absolute), SEEK_SET) != 0)
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    source.position = absolute;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus tell_callback_(const FLAC__StreamDecoder *, FLAC__uint64 *absolute,
                                             void *client_data) {
    *absolute = static_cast<DecoderClientData *>(client_data)->source.position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus length_callback_(const FLAC__StreamDecoder *, FLAC__uint64 *length,
                                                 void *client_data) {
    *length = static_cast<DecoderClientData *>(client_data)->source.size;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool eof_callback_(const FLAC__StreamDecoder *, void *client_data) {
    return std::feof(static_cast<DecoderClientData *>(client_data)->source.file) != 0;
}

FLAC__StreamDecoderWriteStatus write_callback_(const FLAC__StreamDecoder *decoder, const FLAC__Frame *frame,
                                               const FLAC__int32 *const buffer[], void *client_data) {
    auto *dcd = static_cast<DecoderClientData *>(client_data);
    if (dcd == nullptr) {
        std::printf("ERROR: client_data in write callback is NULL\n");
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const u32 channels = frame->header.channels;
    const u32 blockSize = frame->header.blocksize;
    if (dcd->pcm == nullptr) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    dcd->blocks += 1;
    // A block of another channel count would break the interleaving of everything after it:
    // it is passed over like a damaged frame.
    if (channels < 1 || channels > 2 || channels != dcd->channels) {
        flagDamage(dcd);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    if (!makeRoom(dcd->pcm, static_cast<u64>(blockSize) * channels))
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    if (frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER)
        dcd->current_sample = frame->header.number.sample_number;
    const u32 bits =
        frame->header.bits_per_sample != 0 ? frame->header.bits_per_sample : dcd->bits_per_sample;
    storeBlock(dcd->pcm, buffer, blockSize, channels, bits);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata_callback_(const FLAC__StreamDecoder *decoder, const FLAC__StreamMetadata *metadata,
                        void *client_data) {
    auto *dcd = static_cast<DecoderClientData *>(client_data);
    if (dcd == nullptr) {
        std::printf("ERROR: client_data in metadata callback is NULL\n");
        return;
    }
    if (metadata->type == FLAC__METADATA_TYPE_SEEKTABLE) {
        dcd->seek_points = metadata->data.seek_table.num_points;
        return;
    }
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || dcd->got_data || dcd->error_occurred) return;
    const FLAC__StreamMetadata_StreamInfo &info = metadata->data.stream_info;
    dcd->got_data = true;
    dcd->total_samples = info.total_samples;
    dcd->sample_rate = info.sample_rate;
    dcd->channels = info.channels;
    dcd->bits_per_sample = info.bits_per_sample;
    dcd->min_blocksize = info.min_blocksize;
    dcd->max_blocksize = info.max_blocksize;
}

void error_callback_(const FLAC__StreamDecoder *decoder, FLAC__StreamDecoderErrorStatus status,
                     void *client_data) {
    auto *dcd = static_cast<DecoderClientData *>(client_data);
    if (dcd == nullptr) {
        std::printf("ERROR: client_data in error callback is NULL\n");
        return;
    }
    std::printf("ERROR: got error callback: err = %u (%s)\n", static_cast<unsigned>(status),
                FLAC__StreamDecoderErrorStatusString[status]);
    flagDamage(dcd);
}

void die_s_(const char *message, const FLAC__StreamDecoder *decoder) {
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
    if (message != nullptr)
        std::printf("FAILED, %s", message);
    else
        std::printf("FAILED");
    std::printf(", state = %u (%s)\n", static_cast<unsigned>(state), FLAC__StreamDecoderStateString[state]);
}
