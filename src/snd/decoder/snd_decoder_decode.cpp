// Filling one page of the deck's main buffer from the open file, and the song-length reports
// that follow the file's changing estimate.
#include "snd_decoder_internal.h"

#include "codecs/decoder/decoder.h"
#include "db/records/db_records.h"
#include "snd/engine/snd_context.h"
#include "snd/msgs/snd_query.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Each decoder call asks for at most this many frames.
constexpr u32 kChunkFrames = 2048;
// Half a second at 44100 Hz. Length changes of at most this size are reported only when the
// countdown runs out.
constexpr u32 kSmallChange = 22050;
constexpr u16 kDurationCountdown = 150;

void zeroFrames(audio16 *at, u32 frames) {
    std::memset(at, 0, std::size_t{frames} * 2 * sizeof(audio16));
}

void complete(snd_decoder_context *dctx) {
    // Release: the page's frames are in before the audio thread sees the flag.
    dctx->decode_complete.store(true, std::memory_order_release);
}

// Leaves decode_error raised. snd_decoder_do_decode then returns at once until the audio thread
// clears it, and no completion is signalled for the page.
void fail(snd_decoder_context *dctx, int err) {
    snd_decoder_error_report(dctx, err);
    snd_decoder_send(dctx, mDecodeError, static_cast<u32>(err), 0, 0, false);
    dctx->decode_error.store(true, std::memory_order_release);
}

// Reads len frames into out. Returns 0, DECODER_ERROR_ENDOFFILE with *got the frames the file
// held, or another error; what was not read is zeros.
int readFrames(snd_decoder_context *dctx, audio16 *out, u32 len, u32 *got) {
    // One short read without an error is tolerated and retried. A second one in the same call
    // becomes DECODER_ERROR_NOTIMPLEMENTED, because shortOnce is never reset.
    u32 done = 0;
    bool shortOnce = false;
    int err = 0;
    while (done < len) {
        const u32 want = len - done < kChunkFrames ? len - done : kChunkFrames;
        s32 n = static_cast<s32>(want);
        err = dctx->get_sample(dctx->decoder, out + std::size_t{done} * 2, &n);
        // Negative counts are read as zero and counts above the request are clipped, so done never
        // passes len.
        if (n < 0) n = 0;
        if (static_cast<u32>(n) > want) n = static_cast<s32>(want); // never trust a count past the ask
        done += static_cast<u32>(n);
        if (err != 0) break;
        if (static_cast<u32>(n) < want) {
            if (!shortOnce) {
                shortOnce = true;
                continue;
            }
            std::printf("Warning: corelib decoder bug -- requested %i samples, returned %i, but no error code.\n"
                        "Changing error to \"not implemented\".\n",
                        static_cast<int>(want), static_cast<int>(n));
            err = DECODER_ERROR_NOTIMPLEMENTED;
            break;
        }
    }
    // Every frame of the page is written even on failure, so the buffer never keeps stale audio.
    if (done < len) zeroFrames(out + std::size_t{done} * 2, len - done);
    *got = done;
    return err;
}

} // namespace

// The length is the end-of-file length once known, otherwise the decoder's estimate, capped at
// PB_MAX_SONG_LEN. Unless forced, seekable files and unchanged lengths are never reported, and
// changes above 22050 frames are reported at once. Smaller changes first count down
// next_duration_update. For example, after a report the countdown is 150, and a move from 1000000
// to 1010000 frames is reported only once 150 such calls have brought it to 0. While the countdown
// is still 0, a small change is reported on its first call.
void update_song_duration(snd_decoder_context *dctx, bool force, u32 actual_len) {
    if (actual_len != 0) dctx->eof_length = actual_len;
    u32 length = dctx->eof_length != 0 ? dctx->eof_length : snd_decoder_song_length(dctx->decoder);
    if (length > PB_MAX_SONG_LEN) length = PB_MAX_SONG_LEN;
    if (!force) {
        const decoder_seek_status st = dctx->decoder->seekStatus;
        if (st == DECODER_SEEK_SEEKABLE || st == DECODER_SEEK_NATIVELY_SEEKABLE) return;
        if (length == dctx->prev_duration) return;
        const u32 diff = length > dctx->prev_duration ? length - dctx->prev_duration : dctx->prev_duration - length;
        if (diff <= kSmallChange) {
            if (dctx->next_duration_update > 0) --dctx->next_duration_update;
            if (dctx->next_duration_update != 0) return;
        }
    }
    // The new length travels in the third word, and the countdown restarts so small drifts wait
    // again.
    dctx->next_duration_update = kDurationCountdown;
    snd_decoder_send(dctx, mSongLengthChanged, 0, 0, length, false);
    dctx->prev_duration = length;
}

void snd_decoder_do_decode(snd_decoder_context *dctx, decode_rq rq) {
    if (!snd_decoder_is_song_loaded(dctx)) {
        if (verbose) std::printf("Decoder %u received mDecodeCmd when no song was loaded\n", static_cast<unsigned>(dctx->deck->id));
        dctx->decode_error.store(true, std::memory_order_release);
        return;
    }
    // A zero-length request completes at once, before the error check and without touching the
    // decoder.
    if (rq.len == 0) {
        complete(dctx);
        return;
    }
    // While an earlier error stands, the request is ignored, and neither complete nor a new error
    // is signalled.
    if (dctx->decode_error.load(std::memory_order_acquire)) return;
    // The target must lie in the main buffer: a request past it would write out of bounds.
    if (rq.trg >= SND_MAINBUFFER_FRAMES || rq.len > SND_MAINBUFFER_FRAMES - rq.trg || dctx->deck->buffer.audio == nullptr) {
        fail(dctx, DECODER_ERROR_OUTOFRANGE);
        return;
    }
    audio16 *target = dctx->deck->buffer.audio + std::size_t{rq.trg} * 2;
    // A silence request writes zeros without reading the file or moving decode_offset.
    if (rq.pos == PB_DECODE_SILENCE) {
        zeroFrames(target, rq.len);
        complete(dctx);
        return;
    }
    // A seek happens only when the page does not continue from where the last read ended.
    if (rq.pos != dctx->decode_offset) {
        const int err = decoder_setSampleOffset(dctx->decoder, rq.pos);
        if (err != 0) {
            zeroFrames(target, rq.len);
            fail(dctx, err);
            return;
        }
    }
    u32 got = 0;
    const int err = readFrames(dctx, target, rq.len, &got);
    // Reaching the end of the file is not a failure. The real length pos + got is reported at
    // once, the rest of the page is already zeros, and the page still completes.
    if (err == DECODER_ERROR_ENDOFFILE) {
        update_song_duration(dctx, true, rq.pos + got);
    } else if (err != 0) {
        fail(dctx, err);
        return;
    }
    // Set to the requested end even after end of file, so a request for the next page skips the
    // seek.
    dctx->decode_offset = rq.pos + rq.len;
    update_song_duration(dctx, false, 0);
    complete(dctx);
}

void snd_decoder_error_report(const snd_decoder_context *dctx, int err) {
    const decoder_struct *dec = dctx->decoder;
    // Falls back to a placeholder when no song record or path is present.
    const char *path = dctx->song_rec != nullptr && dctx->song_rec->filepath != nullptr ? dctx->song_rec->filepath
                                                                                        : "<<WHAT SONG WERE YOU PLAYING?>>";
    std::printf("-------------------------------------------------------\n"
                "Decoder error information\n"
                "If this is a bug, please add this information to your bug report:\n"
                "\tError: (%i) %s\n"
                "\tMode: %u\n"
                "\tFile format: %s\n"
                "\tFile: %s\n"
                "-------------------------------------------------------\n",
                err, err == 0 ? "none" : snd_decoder_error_explain(err), dec != nullptr ? dec->mode : 0u,
                snd_decoder_format_name(dec != nullptr ? dec->fileFormatType : -1), path);
}

// Indexed directly by the file format type. Any type outside the table, including the -1 used when
// there is no decoder, gives "invalid".
const char *snd_decoder_format_name(int type) {
    static constexpr const char *kNames[] = {"raw", "pcm", "wav", "mp3", "aac", "mp4",
                                             "",    "m4a", "aif", "aiff", "flac", "not supported/unknown"};
    if (type < 0 || type >= static_cast<int>(std::size(kNames))) return "invalid";
    return kNames[type];
}
