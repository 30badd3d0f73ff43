// The FLAC reader: libFLAC's stream decoder decodes, the blocks are kept as 16-bit samples in a
// sample ring, and seeks use libFLAC's sample-accurate seek.
#pragma once

#include "codecs/decoder/decoder.h"
#include "codecs/fileformat/pcmbuffer.h"
#include "orvsys/orvint.h"

#include <FLAC/stream_decoder.h>

#include <cstdio>

// The file libFLAC reads through the reader's stream callbacks, and the metadata blocks it is
// not shown as what they are: seek tables larger than the reader lets libFLAC hold (it would
// allocate a table's points whole, as many as its length announces, and walk them on every seek)
// reach it as padding, which it reads past.
inline constexpr int kFlacMostHiddenTables = 8;
struct flac_source {
    FILE *file;
    u64 size;                          // bytes
    u64 position;                      // where the next read starts
    u64 hidden[kFlacMostHiddenTables]; // file offsets of the hidden blocks' headers
    int hiddenCount;
};

// Handed to libFLAC's callbacks.
struct DecoderClientData {
    pcmbuffer_t *pcm;
    bool got_data;      // the stream information was seen
    u64 current_sample; // the first sample number of the last block decoded
    u64 total_samples;  // 0 when the stream does not know its length
    u32 sample_rate;
    u32 channels;
    u32 bits_per_sample;
    bool ignore_errors;  // always false
    bool error_occurred; // a stream error (or a block that could not be kept) not yet reported
    s32 held_at_error;   // the samples the ring held when that error came: what precedes it
    u32 min_blocksize;   // the block sizes the stream information announces; frames may lie
    u32 max_blocksize;
    u64 blocks; // blocks libFLAC handed over, kept or not
    u32 seek_points; // in the seek table libFLAC holds
    flac_source source;
};

// Whether reading can go on without a seek.
enum class flac_halt : u8 {
    running,
    unreported, // stopped; the next read reports DECODER_ERROR_ERROR
    reported,   // stopped; reads deliver what the ring holds, then DECODER_ERROR_ENDOFFILE
};

struct flacfileformat_t {
    DecoderClientData dcd;
    FLAC__StreamDecoder *decoder;
    u64 fileSize; // bytes
    pcmbuffer_t *pcm;
    u8 qualityChanged;
    u8 lqdecMono;
    s32 maxOutSize; // frames at the file's rate one request may ask for
    flac_halt halt;
    bool seekable; // the stream information's block sizes let libFLAC place its frames
};

// Opens a ".flac" file (its first bytes must be "fLaC") of one or two channels. Returns 0, or
// an error (also stored in lastError) with nothing left open.
decoder_error flac_Open(decoder_struct *d, const char *fileName);

// Carries out a pending seek and delivers up to *outSize frames; see the reader family. A
// refused seek returns DECODER_ERROR_OUTOFRANGE; a successful one clears an earlier error.
// Every call makes progress: a damaged frame is reported with DECODER_ERROR_ERROR (what was
// decoded before it comes along) and reading goes on at the next frame libFLAC finds; when
// libFLAC cannot go on at all, or a seek left its position unknown, the error is reported
// once and the stream then ends (DECODER_ERROR_ENDOFFILE) until the next seek. A stream whose
// stream information gives block sizes the format does not allow refuses every seek.
decoder_error flac_Decode(decoder_struct *d, audio16 *out, s32 *outSize);

// Finishes and frees the stream decoder and the record.
decoder_error flac_Close(decoder_struct *d);

// Writes the first sample number of the last block decoded to *position; returns 0.
decoder_error flac_GetSampleOffset(decoder_struct *d, s32 *position);

// libFLAC's callbacks: the stream's, over the reader's source (its hidden blocks read as padding).
FLAC__StreamDecoderReadStatus read_callback_(const FLAC__StreamDecoder *decoder, FLAC__byte buffer[],
                                             size_t *bytes, void *client_data);
FLAC__StreamDecoderSeekStatus seek_callback_(const FLAC__StreamDecoder *decoder, FLAC__uint64 absolute,
                                             void *client_data);
FLAC__StreamDecoderTellStatus tell_callback_(const FLAC__StreamDecoder *decoder, FLAC__uint64 *absolute,
                                             void *client_data);
FLAC__StreamDecoderLengthStatus length_callback_(const FLAC__StreamDecoder *decoder, FLAC__uint64 *length,
                                                 void *client_data);
FLAC__bool eof_callback_(const FLAC__StreamDecoder *decoder, void *client_data);
// libFLAC's callbacks of the decoded stream.
FLAC__StreamDecoderWriteStatus write_callback_(const FLAC__StreamDecoder *decoder, const FLAC__Frame *frame,
                                               const FLAC__int32 *const buffer[], void *client_data);
void metadata_callback_(const FLAC__StreamDecoder *decoder, const FLAC__StreamMetadata *metadata,
                        void *client_data);
void error_callback_(const FLAC__StreamDecoder *decoder, FLAC__StreamDecoderErrorStatus status,
                     void *client_data);

// Prints "FAILED, <message>" (or "FAILED") and the decoder's state to standard output.
void die_s_(const char *message, const FLAC__StreamDecoder *decoder);
