/*
 * Turns the --song and --tap options into a song-table entry and a live tap. harness_parse_song
 * splits "ID=AUDIO" and its optional comma-separated parts into a Song. HarnessTap::open gives a
 * deck a tap of kTapFrames frames and a stereo 16-bit 44.1 kHz WAV encoder. drain moves what the
 * tap holds into the encoder in kChunk pieces. The destructor detaches the tap, drains what is
 * left and then closes the file.
 */
#include "harness_decks.h"

#include "codecs/encoder/encoder.h"
#include "harness_script.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr u32 kTapFrames = 1u << 20; // 24 s of audio between two drains
// The most one take moves; drain's buffer holds twice this many audio16 values, and the encoder is
// created with this same size.
constexpr u32 kChunk = 4096;

} // namespace

bool harness_parse_song(const std::string &text, snddrv::Song *song, std::string *why) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        *why = "expected ID=AUDIO[,sek=F][,sar=F][,bpm=N]";
        return false;
    }
    const std::string idText = text.substr(0, eq);
    char *end = nullptr;
    errno = 0;
    // Base 0 takes decimal, "0x" hex or a leading-0 octal id, so "0x10=a.wav" gives id 16; the
    // upper bound matters where unsigned long is wider than 32 bits.
    const unsigned long id = std::strtoul(idText.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || id == 0 || id > 0xFFFFFFFFul) {
        *why = "the song id is a number from 1 to 0xFFFFFFFF";
        return false;
    }
    *song = snddrv::Song{};
    song->id = static_cast<u32>(id);
    std::string rest = text.substr(eq + 1);
    std::size_t comma = rest.find(',');
    // The audio is the text up to the first comma; with no comma, substr(0, npos) takes the rest
    // whole.
    song->audio = rest.substr(0, comma);
    // Each pass drops the part just handled, so "7=a.wav,sek=s.bin,bpm=128" gives audio a.wav,
    // seek s.bin and bpm 128; a trailing comma leaves an empty part, which is refused as unknown.
    while (comma != std::string::npos) {
        rest = rest.substr(comma + 1);
        comma = rest.find(',');
        const std::string part = rest.substr(0, comma);
        // rfind at position 0 is a prefix test; a part given twice keeps its last value.
        if (part.rfind("sek=", 0) == 0) {
            song->seek = part.substr(4);
        } else if (part.rfind("sar=", 0) == 0) {
            song->result = part.substr(4);
        } else if (part.rfind("bpm=", 0) == 0) {
            // The library's tempo of the song, as analysed and as tapped.
            char *stop = nullptr;
            const float bpm = std::strtof(part.c_str() + 4, &stop);
            // stop at the start means no digits, a non-null stop means trailing text, and the
            // negated range test also refuses NaN.
            if (stop == part.c_str() + 4 || *stop != '\0' || !(bpm > 0.0f && bpm < 1000.0f)) {
                *why = "bpm= takes a tempo above 0 and below 1000";
                return false;
            }
            song->bpm = bpm;
            song->tapped_bpm = bpm;
            song->bpm_type = BPM_An;
        } else {
            *why = "unknown part '" + part + "' (sek=, sar= or bpm=)";
            return false;
        }
    }
    // Checked after the parts, so "5=,sek=x" is refused for its audio, and a bad part is reported
    // before a missing file.
    if (song->audio.empty()) {
        *why = "no audio file";
        return false;
    }
    return true;
}

std::unique_ptr<HarnessTap> HarnessTap::open(const std::string &spec, snd_tap_kind kind) {
    const std::size_t eq = spec.find('=');
    u16 deck = 0;
    // Both a deck word before '=' and a file name after it are needed: "A=" and "=x.wav" are
    // refused.
    if (eq == std::string::npos || !harness_parse_deck(spec.substr(0, eq), &deck) || eq + 1 == spec.size()) {
        std::fprintf(stderr, "sndharness: a tap is D=FILE with D one of A, B, S1 to S4, P or 0 to 6\n");
        return nullptr;
    }
    std::unique_ptr<HarnessTap> t(new HarnessTap);
    t->deck_ = static_cast<u8>(deck);
    t->kind_ = kind;
    t->path_ = spec.substr(eq + 1);
    t->tap_ = snd_tap_new(kTapFrames);
    t->wav_ = encoder_new(ENCODER_SAMPLE_FORMAT_INT16, kChunk);
    if (t->tap_ == nullptr || t->wav_ == nullptr ||
        encoder_open(t->wav_, t->path_.c_str(), 44100, ENCODER_SAMPLE_FORMAT_INT16, 2) != ENCODER_ERROR_NOERROR) {
        std::fprintf(stderr, "sndharness: can't write %s\n", t->path_.c_str());
        return nullptr;
    }
    // Attached only once the file is open, so the deck never feeds a tap with nowhere to write.
    snd_tap_attach(t->deck_, kind, t->tap_);
    return t;
}

HarnessTap::~HarnessTap() {
    if (tap_ != nullptr) {
        // Detached before the last drain, so the deck adds nothing while the rest is written out.
        snd_tap_attach(deck_, kind_, nullptr);
        drain();
        // Periods the tap had no room for because drain came too late.
        if (const u32 lost = snd_tap_dropped(tap_); lost != 0)
            std::fprintf(stderr, "sndharness: %s lost %u periods (drained too slowly)\n", path_.c_str(), lost);
    }
    if (wav_ != nullptr) {
        encoder_close(wav_);
        encoder_destroy(wav_);
    }
    snd_tap_destroy(tap_);
}

bool HarnessTap::drain() {
    // Takes until the tap is empty; a write error returns at once and leaves the rest in the tap.
    std::vector<audio16> buf(2 * std::size_t{kChunk});
    for (;;) {
        const u32 n = snd_tap_take(tap_, buf.data(), kChunk);
        if (n == 0) return true;
        if (encoder_addSamples(wav_, buf.data(), n) != ENCODER_ERROR_NOERROR) return false;
    }
}
