// The ADTS/ADIF AAC stream reader: a stream of ADTS frames (an ID3v2 tag at its head is passed
// over), or an ADIF file, decoded frame by frame into a sample ring, with the length the sum of
// the ADTS frame headers' samples (orv::stream::walkFrames; an ADIF file's estimated from its
// size), every ADTS frame's length recorded in the seek table, and seeks through that table.
// An ADIF stream plays from its start only.
#pragma once

#include "codecs/decoder/decoder.h"
#include "codecs/fileformat/bitstream.h"
#include "codecs/fileformat/pcmbuffer.h"
#include "codecs/fileformat/seektable.h"
#include "codecs/fileformat/streamreader.h"
#include "orvsys/orvint.h"

inline constexpr s32 kAacInputBufferSize = 12288;

// bs holds 12288 bytes of coded input; seekTable is null for ADIF.
struct aacfileformat_t : orv::stream::Record {
    u8 lqdecMono; // decode the first channel only (forceMono)
    bool adif;    // the stream is ADIF: raw blocks without sync words
};

// Opens an ADTS or ADIF stream: finds its first frame, fills the decoder's fields and starts
// the seek table from seekFileName (null allowed; ADTS only). Returns 0, or an error (also
// stored in lastError) with nothing left open.
decoder_error aacaac_Open(decoder_struct *d, const char *fileName, const char *seekFileName);

// Carries out a pending seek (DECODER_ERROR_OUTOFRANGE when the table cannot reach it) and
// delivers up to *outSize frames. Damaged frames are passed over (lastError becomes
// DECODER_ERROR_CORRUPT); a frame of another channel count or rate ends the call early. In
// build-seek-table mode it scans one frame per call and delivers nothing.
decoder_error aacaac_Decode(decoder_struct *d, audio16 *out, s32 *outSize);

// Releases the input buffer, the ring, the seek table (written in build-seek-table mode), the
// frame decoder and the file.
decoder_error aacaac_Close(decoder_struct *d);

// Writes frames counted × audioFrameSize to *position; returns 0.
decoder_error aacaac_GetSampleOffset(decoder_struct *d, s32 *position);

// Takes FULL or MONO for the next decode; refuses HALF and QUATER with
// DECODER_ERROR_NOTSUPPORTED.
decoder_error aacaac_SetQuality(decoder_struct *d, decoder_quality quality);

// Replaces the seek table with the one in seektableFileName; 0 when the song is then seekable,
// else DECODER_ERROR_SEEKTABLE_LOAD_FAILED. The result is stored in lastError.
decoder_error aacaac_loadSeektableFile(decoder_struct *d, const char *seektableFileName);
