/*
 * Gets a song's length the way a deck does: it opens a decoder, reads the length and average bit
 * rate, then closes it. The unique_ptr destroys the decoder on every return.
 */
#include "db/cnt/cnt_song_length.h"

#include "codecs/decoder/decoder.h"
#include "snd/decoder/snd_song_length.h"

#include <memory>

namespace {

struct DecoderDestroy {
    void operator()(decoder_struct *d) const { decoder_destroy(d); }
};

} // namespace

bool cnt_read_deck_length(const char *path, const char *seek_path, CntDeckLength *out) {
    if (path == nullptr || out == nullptr) return false;
    const std::unique_ptr<decoder_struct, DecoderDestroy> decoder(decoder_new(SND_SAMPLE_RATE, 1, 256));
    if (!decoder) return false;
    if (decoder_open(decoder.get(), path, DECODER_MODE_DECODE, seek_path, 0, SRC_QUALITY_MID) != 0) {
        decoder_close(decoder.get());
        return false;
    }
    out->ms = snd_song_length_ms(decoder.get());
    const float rate = decoder->averageBitRate;
    // A rate that is zero, negative or NaN gives 0, and one at or above 0xFFFFFFFF saturates
    // rather than overflowing the cast.
    out->bitrate = !(rate > 0.0f) ? 0u : rate >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<u32>(rate);
    decoder_close(decoder.get());
    return true;
}
