// The container readers behind the front end: one row of operations per file format, so that a
// new reader is one row and the front end never names a format. Each operation acts on the
// reader of d->fileFormatType (RAW, WAV, AIF, MP3, AAC, MP4 or FLAC after the front end has
// folded the aliases); a format without a row, or an operation a reader lacks, answers
// DECODER_ERROR_NOTSUPPORTED.
#pragma once

#include "codecs/decoder/decoder.h"

namespace orv::readers {

struct ReaderOps {
    fileformat_type format;
    // The codec decode, position and quality requests need; CODEC_TYPE_UNDEFINED takes any.
    codec_type codec;
    decoder_error (*open)(decoder_struct *d, const char *fileName, const char *seektableFileName);
    decoder_error (*decode)(decoder_struct *d, audio16 *out, s32 *outSize);
    decoder_error (*close)(decoder_struct *d);
    decoder_error (*position)(decoder_struct *d, s32 *position);           // null: not reported
    decoder_error (*setQuality)(decoder_struct *d, decoder_quality quality); // null: full rate only
    decoder_error (*loadSeektable)(decoder_struct *d, const char *seektableFileName); // null: none
};

// The row of a reader format, or null when no reader serves it.
const ReaderOps *find(fileformat_type format);

// Opens the file with the format's reader; stream formats also get the seek-table file name.
decoder_error open(decoder_struct *d, const char *fileName, const char *seektableFileName);

// Runs the format's decode step (the codec must match the format); DECODER_ERROR_NOTSUPPORTED
// with *outSize 0 when no reader serves the pair.
decoder_error decode(decoder_struct *d, audio16 *out, s32 *outSize);

// Closes the format's reader.
void close(decoder_struct *d);

// Asks the reader's position where the front end reports one; DECODER_ERROR_NOTSUPPORTED else.
decoder_error getSampleOffset(decoder_struct *d, s32 *position);

// Passes a quality request to a stream reader of a matching codec; DECODER_ERROR_NOTSUPPORTED
// for every other one.
decoder_error setQuality(decoder_struct *d, decoder_quality quality);

// Loads a seek-table file into a stream reader; DECODER_ERROR_NOTSUPPORTED for other formats.
decoder_error loadSeektableFile(decoder_struct *d, const char *seektableFileName);

} // namespace orv::readers
