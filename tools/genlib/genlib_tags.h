// The tags of generated songs: a realistic mix drawn from a seeded generator, so that one seed
// gives the same library on every machine.
#pragma once

#include "orvsys/orvint.h"

#include <string>

// A small generator of its own: the standard distributions differ between libraries.
class GenRandom {
  public:
    explicit GenRandom(u64 seed) : state_(seed) {}
    u64 next();
    // Returns: a number in 0..n-1 (n > 0).
    u32 below(u32 n);
    // Returns: true with probability percent / 100.
    bool chance(u32 percent) { return below(100) < percent; }

  private:
    u64 state_;
};

struct GenTags {
    std::string title, artist, album, genre, comments;
    float bpm;     // 9999.0 for a song without a tempo
    int bpm_type;  // bpmType
    u32 playtime;  // ms
    u16 track;
    u16 year;
};

// Returns: the tags of song number index (from 0) of a library of total songs: artists by a
// Zipf law, words in Latin, accented Latin, Cyrillic, Greek and CJK scripts, about 5 % of each
// tag "~~Unknown~~", names with characters that trip quoting ("AC/DC", Don't "Live"), and about
// 10 % of tempos 9999.0.
GenTags gen_song_tags(GenRandom &random, u32 index, u32 total);
