// Audio fixtures of the deck tests, made at test time: WAV files written through the codecs'
// own writer (a 1 kHz tone, a frame-index code) and compressed copies made with lame, flac and
// ffmpeg from them.
#pragma once

#include "codecs/encoder/encoder.h"
#include "orvsys/orvint.h"
#include "support/runtool.h"

#include <cmath>
#include <string>
#include <vector>

namespace decktest {

// Writes interleaved stereo 16-bit frames as a WAV file at rate. Returns: whether it worked.
inline bool writeWav(const std::string &path, const std::vector<audio16> &frames, u32 rate = 44100) {
    encoder_struct *e = encoder_new(ENCODER_SAMPLE_FORMAT_INT16, 1 << 14);
    if (e == nullptr) return false;
    bool ok = encoder_open(e, path.c_str(), rate, ENCODER_SAMPLE_FORMAT_INT16, 2) == ENCODER_ERROR_NOERROR;
    for (std::size_t at = 0; ok && at < frames.size() / 2; at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, frames.size() / 2 - at);
        ok = encoder_addSamples(e, frames.data() + 2 * at, static_cast<u32>(n)) == ENCODER_ERROR_NOERROR;
    }
    encoder_close(e);
    encoder_destroy(e);
    return ok;
}

// One sine of a song: its frequency and its amplitude (full scale 32768).
struct Tone {
    double hz;
    double amplitude;
};

// The sum of the tones on both channels.
inline std::vector<audio16> tones(u32 frames, u32 rate, const std::vector<Tone> &parts) {
    std::vector<audio16> s(2 * std::size_t{frames});
    for (u32 f = 0; f < frames; ++f) {
        double v = 0;
        for (const Tone &t : parts) v += t.amplitude * std::sin(2.0 * M_PI * t.hz * f / rate);
        s[2 * f] = s[2 * f + 1] = static_cast<audio16>(std::lround(v));
    }
    return s;
}

// A 1 kHz sine at half scale on both channels.
inline std::vector<audio16> sine1k(u32 frames, u32 rate = 44100) {
    return tones(frames, rate, {{1000.0, 16384.0}});
}

// Frame f holds its own index: left the low 15 bits, right the bits above (both non-negative,
// so that a frame read back names the frame it came from).
inline std::vector<audio16> indexCode(u32 frames) {
    std::vector<audio16> s(2 * std::size_t{frames});
    for (u32 f = 0; f < frames; ++f) {
        s[2 * f] = static_cast<audio16>(f & 0x7FFF);
        s[2 * f + 1] = static_cast<audio16>(f >> 15);
    }
    return s;
}
inline s64 indexOf(const audio16 *frame) {
    return s64{frame[0]} + (s64{frame[1]} << 15);
}

// Compressed copies of a WAV file (empty string when the tool is missing or failed).
inline std::string makeMp3(const std::string &wav, const std::string &mp3) {
    return orvtest::runTool({"lame", "--quiet", "--noreplaygain", "-t", "-b", "192", wav, mp3}) == 0 ? mp3 : "";
}
inline std::string makeFlac(const std::string &wav, const std::string &flac) {
    return orvtest::runTool({"flac", "--silent", "-f", "-o", flac, wav}) == 0 ? flac : "";
}
// An AAC song with ffmpeg's encoder: an ADTS stream when out ends in ".aac", else an MP4 file;
// channels 0 keeps the WAV's.
inline std::string makeAac(const std::string &wav, const std::string &out,
                           const std::string &bitrate = "192k", int channels = 0) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y",    "-i",
                                  wav,      "-c:a",     "aac",       "-b:a",  bitrate, "-map_metadata",
                                  "-1",     "-fflags",  "+bitexact"};
    if (channels > 0) argv.insert(argv.end(), {"-ac", std::to_string(channels)});
    if (out.ends_with(".aac")) argv.insert(argv.end(), {"-f", "adts"});
    argv.push_back(out);
    return orvtest::runTool(argv) == 0 ? out : "";
}

} // namespace decktest
