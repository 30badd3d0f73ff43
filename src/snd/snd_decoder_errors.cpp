// The decoder errors as the user and the player see them: a sentence each, and whether the
// song may be played again after it.
#include "snd_query.h"

#include "codecs/decoder/decoder.h"

#include <cstdio>

namespace {

struct ErrorText {
    int err;
    const char *text;
};

// The first row whose err matches wins. The rows' order matters only if a code appeared twice.
constexpr ErrorText kTexts[] = {
    {DECODER_ERROR_NOERROR, "Unknown song error."},
    {DECODER_ERROR_ERROR, "There was a problem playing the song, and the cause could not be determined."},
    {DECODER_ERROR_NOTIMPLEMENTED, "Song requires a feature that is not implemented."},
    {DECODER_ERROR_OUTOFMEMORY, "The system ran out of memory or does not have enough memory to access the song."},
    {DECODER_ERROR_NOTOPENED, "Song was not opened when it should have been."},
    {DECODER_ERROR_ALREADYOPENED, "Something went wrong while opening the song."},
    {DECODER_ERROR_OUTOFRANGE, "Something went wrong while searching for information in the song."},
    {DECODER_ERROR_NOTSEEKABLE, "Attempted to seek in a file that has no seek table."},
    {DECODER_ERROR_NOTSUPPORTED_NUMCHANS, "Song contains too many audio channels."},
    {DECODER_ERROR_NOTSUPPORTED_BITRATE, "Song's bit rate that is not supported."},
    {DECODER_ERROR_NOTSUPPORTED_SAMPLERATE, "Song's sample rate is not supported."},
    {DECODER_ERROR_NOTSUPPORTED_FILEFORMAT, "Song's file format is either not supported or corrupt."},
    {DECODER_ERROR_NOTSUPPORTED_CODECS, "Song requires a decoding method that is not supported."},
    {DECODER_ERROR_NOTSUPPORTED, "Song is not supported."},
    {DECODER_ERROR_READERROR, "Something went wrong while reading the song."},
    {DECODER_ERROR_CORRUPT, "Song is corrupt."},
    {DECODER_ERROR_OPENFILEFAILED, "The song could not be opened."},
    {DECODER_ERROR_ENDOFFILE, "Unexpected end of file message."},
};

} // namespace

// A linear search over kTexts. Any err without a row, including positive numbers, gets the
// fallback sentence rather than null.
const char *snd_decoder_error_explain(int err) {
    for (const ErrorText &t : kTexts) {
        if (t.err == err) return t.text;
    }
    return "Unrecognized song error code.";
}

// Decided from the raw numbers below, independently of kTexts, so a code added to the table needs
// its own case here too.
bool snd_decoder_error_recoverable(int err) {
    switch (err) {
    // After these numbers the song may be played again.
    case 0: case -1: case -2: case -4:
        return true;
    // Each of these numbers keeps the song from being played again.
    case -99: case -98: case -97: case -32: case -31: case -22: case -21:
    case -16: case -15: case -14: case -13: case -12: case -11: case -3:
        return false;
    // Any other number is reported on stderr and then treated as recoverable, so an unlisted code
    // never blocks a song.
    default:
        std::fprintf(stderr, "BUG: No entry for whether decoder error number %i is recoverable.\n", err);
        return true;
    }
}
