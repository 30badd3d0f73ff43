// The decoder errors as the user and the player see them: a sentence each, in the interface's
// language, and whether the song may be played again after it.
#include "snd/msgs/snd_query.h"

#include "codecs/decoder/decoder.h"
#include "sys/msg/translate.h"

#include <cstdio>

namespace {

// Pairs a decoder error code with its sentence, which is kept untranslated in the table;
// translation happens only when a sentence is looked up.
struct ErrorText {
    int err;
    const char *text;
};

// Searched linearly in listed order, so if a code appeared twice only its first entry would ever
// be returned. Codes that are not listed fall through to the generic sentence in
// snd_decoder_error_explain.
constexpr ErrorText kTexts[] = {
    {DECODER_ERROR_NOERROR, sys_gettext_noop("Unknown song error.")},
    {DECODER_ERROR_ERROR,
     sys_gettext_noop("There was a problem playing the song, and the cause could not be determined.")},
    {DECODER_ERROR_NOTIMPLEMENTED, sys_gettext_noop("Song requires a feature that is not implemented.")},
    {DECODER_ERROR_OUTOFMEMORY,
     sys_gettext_noop("The system ran out of memory or does not have enough memory to access the song.")},
    {DECODER_ERROR_NOTOPENED, sys_gettext_noop("Song was not opened when it should have been.")},
    {DECODER_ERROR_ALREADYOPENED, sys_gettext_noop("Something went wrong while opening the song.")},
    {DECODER_ERROR_OUTOFRANGE,
     sys_gettext_noop("Something went wrong while searching for information in the song.")},
    {DECODER_ERROR_NOTSEEKABLE, sys_gettext_noop("Attempted to seek in a file that has no seek table.")},
    {DECODER_ERROR_NOTSUPPORTED_NUMCHANS, sys_gettext_noop("Song contains too many audio channels.")},
    {DECODER_ERROR_NOTSUPPORTED_BITRATE, sys_gettext_noop("Song's bit rate that is not supported.")},
    {DECODER_ERROR_NOTSUPPORTED_SAMPLERATE, sys_gettext_noop("Song's sample rate is not supported.")},
    {DECODER_ERROR_NOTSUPPORTED_FILEFORMAT,
     sys_gettext_noop("Song's file format is either not supported or corrupt.")},
    {DECODER_ERROR_NOTSUPPORTED_CODECS,
     sys_gettext_noop("Song requires a decoding method that is not supported.")},
    {DECODER_ERROR_NOTSUPPORTED, sys_gettext_noop("Song is not supported.")},
    {DECODER_ERROR_READERROR, sys_gettext_noop("Something went wrong while reading the song.")},
    {DECODER_ERROR_CORRUPT, sys_gettext_noop("Song is corrupt.")},
    {DECODER_ERROR_OPENFILEFAILED, sys_gettext_noop("The song could not be opened.")},
    {DECODER_ERROR_ENDOFFILE, sys_gettext_noop("Unexpected end of file message.")},
};

} // namespace

// Scans kTexts for err and translates the matching sentence; for example, DECODER_ERROR_CORRUPT
// yields "Song is corrupt." in the interface's language.
const char *snd_decoder_error_explain(int err) {
    for (const ErrorText &t : kTexts) {
        if (t.err == err) return sys_gettext(t.text);
    }
    // The fallback also goes through sys_gettext, so it too appears in the interface's language.
    return sys_gettext("Unrecognized song error code.");
}

// Tells the player whether the song may be played again after err: the listed codes decide it, and
// every other code counts as recoverable.
bool snd_decoder_error_recoverable(int err) {
    switch (err) {
    case 0: case -1: case -2: case -4:
        return true;
    case -99: case -98: case -97: case -32: case -31: case -22: case -21:
    case -16: case -15: case -14: case -13: case -12: case -11: case -3:
        return false;
    default:
        // An unlisted code prints a BUG line on stderr and then returns true, so a code missing
        // from both lists never bars the song from playing again.
        std::fprintf(stderr, "BUG: No entry for whether decoder error number %i is recoverable.\n", err);
        return true;
    }
}
