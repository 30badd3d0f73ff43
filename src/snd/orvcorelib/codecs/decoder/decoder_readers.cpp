#include "codecs/decoder/decoder_readers.h"

#include "codecs/fileformat/aacaac.h"
#include "codecs/fileformat/aif.h"
#include "codecs/fileformat/flac.h"
#include "codecs/fileformat/mp3mp3.h"
#include "codecs/fileformat/mp4aac.h"
#include "codecs/fileformat/raw.h"
#include "codecs/fileformat/wav.h"

namespace orv::readers {

namespace {

// Readers of whole files take no seek-table file.
template <decoder_error (*Open)(decoder_struct *, const char *)>
decoder_error openWithoutSeektable(decoder_struct *d, const char *fileName, const char *) {
    return Open(d, fileName);
}

// AIF and FLAC keep a position of their own, but the front end reports none for them.
constexpr ReaderOps kReaders[] = {
    {FILEFORMAT_TYPE_RAW, CODEC_TYPE_UNDEFINED, openWithoutSeektable<raw_Open>, raw_Decode, raw_Close,
     nullptr, nullptr, nullptr},
    {FILEFORMAT_TYPE_WAV, CODEC_TYPE_UNDEFINED, openWithoutSeektable<wav_Open>, wav_Decode, wav_Close,
     wav_GetSampleOffset, nullptr, nullptr},
    {FILEFORMAT_TYPE_AIF, CODEC_TYPE_UNDEFINED, openWithoutSeektable<aif_Open>, aif_Decode, aif_Close,
     nullptr, nullptr, nullptr},
    {FILEFORMAT_TYPE_FLAC, CODEC_TYPE_FLAC, openWithoutSeektable<flac_Open>, flac_Decode, flac_Close,
     nullptr, nullptr, nullptr},
    {FILEFORMAT_TYPE_MP3, CODEC_TYPE_MP3, mp3mp3_Open, mp3mp3_Decode, mp3mp3_Close, mp3mp3_GetSampleOffset,
     mp3mp3_SetQuality, mp3mp3_loadSeektableFile},
    {FILEFORMAT_TYPE_AAC, CODEC_TYPE_AAC, aacaac_Open, aacaac_Decode, aacaac_Close, aacaac_GetSampleOffset,
     aacaac_SetQuality, aacaac_loadSeektableFile},
    {FILEFORMAT_TYPE_MP4, CODEC_TYPE_AAC, openWithoutSeektable<mp4aac_Open>, mp4aac_Decode, mp4aac_Close,
     mp4aac_GetSampleOffset, mp4aac_SetQuality, nullptr},
};

// The row of d's format when its codec fits the row, else null.
const ReaderOps *withCodec(const decoder_struct *d) {
    const ReaderOps *r = find(d->fileFormatType);
    if (r == nullptr || (r->codec != CODEC_TYPE_UNDEFINED && r->codec != d->codecType)) return nullptr;
    return r;
}

} // namespace

const ReaderOps *find(fileformat_type format) {
    for (const ReaderOps &r : kReaders)
        if (r.format == format) return &r;
    return nullptr;
}

decoder_error open(decoder_struct *d, const char *fileName, const char *seektableFileName) {
    const ReaderOps *r = find(d->fileFormatType);
    return r != nullptr ? r->open(d, fileName, seektableFileName) : DECODER_ERROR_NOTSUPPORTED;
}

decoder_error decode(decoder_struct *d, audio16 *out, s32 *outSize) {
    if (const ReaderOps *r = withCodec(d)) return r->decode(d, out, outSize);
    *outSize = 0;
    return DECODER_ERROR_NOTSUPPORTED;
}

void close(decoder_struct *d) {
    if (const ReaderOps *r = find(d->fileFormatType)) r->close(d);
}

decoder_error getSampleOffset(decoder_struct *d, s32 *position) {
    const ReaderOps *r = withCodec(d);
    return r != nullptr && r->position != nullptr ? r->position(d, position) : DECODER_ERROR_NOTSUPPORTED;
}

decoder_error setQuality(decoder_struct *d, decoder_quality quality) {
    const ReaderOps *r = withCodec(d);
    return r != nullptr && r->setQuality != nullptr ? r->setQuality(d, quality) : DECODER_ERROR_NOTSUPPORTED;
}

decoder_error loadSeektableFile(decoder_struct *d, const char *seektableFileName) {
    const ReaderOps *r = withCodec(d);
    return r != nullptr && r->loadSeektable != nullptr ? r->loadSeektable(d, seektableFileName)
                                                       : DECODER_ERROR_NOTSUPPORTED;
}

} // namespace orv::readers
