// sndharness's songs and taps: "--song ID=AUDIO[,sek=F][,sar=F]" adds a song to the table the
// decoder threads read; "--tap-deck D=F" and "--tap-keylock D=F" save what deck D rendered, or
// what its keylock fed the resampler, as a 44.1 kHz WAV file F.
#pragma once

#include "snd_deck_driver.h"
#include "snd/deck/snd_tap.h"

#include <memory>
#include <string>
#include <vector>

// Parses the value of --song. Returns: false with *why set when it does not parse.
bool harness_parse_song(const std::string &text, snddrv::Song *song, std::string *why);

// One tap and the WAV file it is written to.
class HarnessTap {
  public:
    // Returns: a tap attached to the deck with its file open, or null after a line on stderr.
    static std::unique_ptr<HarnessTap> open(const std::string &spec, snd_tap_kind kind);
    ~HarnessTap();
    // Writes what the tap holds to the file. Returns: false after a write error.
    bool drain();

  private:
    HarnessTap() = default;
    snd_tap *tap_ = nullptr;
    struct encoder_struct *wav_ = nullptr;
    u8 deck_ = 0;
    snd_tap_kind kind_ = SND_TAP_DECK;
    std::string path_;
};
