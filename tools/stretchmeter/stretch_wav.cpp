/*
 * Reads a whole audio file through the decoder as interleaved 16-bit stereo at 44100 Hz, and
 * writes such frames back through the encoder in chunks of 2048 frames. Each function holds its
 * codec handle in a unique_ptr whose deleter calls the matching destroy function, so every early
 * return releases it. Reading ends at end of file, on a clean call that yields no frames, or with
 * a refusal past an hour.
 */
#include "stretch_wav.h"

#include "codecs/decoder/decoder.h"
#include "codecs/encoder/encoder.h"

#include <algorithm>
#include <memory>

namespace stretchwav {

namespace {

constexpr u32 kRate = 44100;
constexpr u32 kChunk = 2048;
// A bound on what is held in memory: an hour of audio.
constexpr std::size_t kMaxFrames = std::size_t{kRate} * 3600;

struct DecoderDeleter {
    void operator()(decoder_struct *d) const { decoder_destroy(d); }
};
struct EncoderDeleter {
    void operator()(encoder_struct *e) const { encoder_destroy(e); }
};

} // namespace

bool read(const std::string &path, std::vector<audio16> &out, std::string *why) {
    out.clear();
    std::unique_ptr<decoder_struct, DecoderDeleter> d(decoder_new(kRate, 1, kChunk));
    if (!d) {
        if (why) *why = "out of memory";
        return false;
    }
    if (decoder_open(d.get(), path.c_str(), DECODER_MODE_DECODE, nullptr, 0, SRC_QUALITY_HIGH) !=
        DECODER_ERROR_NOERROR) {
        if (why) *why = "cannot open " + path;
        return false;
    }
    audio16 pcm[2 * kChunk];
    for (;;) {
        s32 n = kChunk;
        const decoder_error e = decoder_getSample(d.get(), pcm, &n);
        // Clamped so the insert never reads past pcm, whatever count comes back.
        n = std::clamp<s32>(n, 0, kChunk);
        // Appended before the error is looked at, so frames delivered together with end of file
        // are kept.
        out.insert(out.end(), pcm, pcm + 2 * n);
        if (out.size() / 2 > kMaxFrames) {
            if (why) *why = path + " is longer than an hour";
            return false;
        }
        if (e == DECODER_ERROR_ENDOFFILE || (e == DECODER_ERROR_NOERROR && n == 0)) break;
        if (e != DECODER_ERROR_NOERROR) {
            if (why) *why = "cannot decode " + path;
            return false;
        }
    }
    return true;
}

bool write(const std::string &path, const std::vector<audio16> &frames) {
    std::unique_ptr<encoder_struct, EncoderDeleter> e(encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 1u << 16));
    if (!e || encoder_open(e.get(), path.c_str(), kRate, ENCODER_SAMPLE_FORMAT_INT16, 2) != ENCODER_ERROR_NOERROR)
        return false;
    bool ok = true;
    // Only whole frames are written; 5000 frames go out as 2048, 2048 and 904.
    for (std::size_t at = 0; at < frames.size() / 2 && ok; at += kChunk) {
        const u32 n = static_cast<u32>(std::min<std::size_t>(kChunk, frames.size() / 2 - at));
        ok = encoder_addSamples(e.get(), frames.data() + 2 * at, n) == ENCODER_ERROR_NOERROR;
    }
    // Closed even after a failed add; the result reflects the adds only.
    encoder_close(e.get());
    return ok;
}

} // namespace stretchwav
