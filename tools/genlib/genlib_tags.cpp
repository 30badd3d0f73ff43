// Generated tags.
#include "genlib_tags.h"

#include <array>
#include <cmath>
#include <vector>

namespace {

// Every word is equally likely; the pool mixes scripts, odd casing and characters that break naive
// quoting or path handling.
constexpr const char *kWords[] = {
    "Love", "Night", "Dance", "Fire", "Heart", "Summer", "Dream", "Light", "Rain", "City", "Gold", "Blue", "Wild",
    "Fever", "Echo", "Storm", "Sugar", "Velvet", "Neon", "Ocean", "river", "shadow", "silver", "eLectric", "zero",
    "Émile", "Über", "Ça va", "Niño", "Smörgås", "Ærø", "Łódź", "Déjà vu", "Crème", "Señor", "Æther", "öl", "Ångström",
    "Привет", "Москва", "Звезда", "ночь", "Ёлка", "Αθήνα", "Ελλάδα", "Ωμέγα", "άλφα", "東京", "音楽", "夜", "사랑",
    "AC/DC", "Don't \"Live\"", "100%", "_under_score", "it's", "a;b", "--", "'quoted'", "x\\y", "2Pac", "99 Luftballons"};
constexpr const char *kGenres[] = {"House", "Techno", "Hip-Hop", "Rock", "Pop", "Drum & Bass", "Jazz", "Électro",
                                   "Reggaetón", "Поп", "Disco", "Soul", "Trance", "Dubstep", "Funk"};
constexpr char kUnknown[] = "~~Unknown~~";
constexpr u32 kArtists = 3000;

// Joins count words with single spaces, drawing one number per word; a count of 0 gives an empty
// string.
std::string words(GenRandom &random, u32 count) {
    std::string text;
    for (u32 i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        text += kWords[random.below(static_cast<u32>(std::size(kWords)))];
    }
    return text;
}

// The cumulative weights of a Zipf law with exponent 1 over the artists, made once.
const std::vector<double> &zipfTable() {
    // Built once on first call and normalised so the last entry is 1.0; rank k weighs 1/(k+1), so
    // rank 0 holds about 1/8.58, nearly 12 % of songs.
    static const std::vector<double> table = [] {
        std::vector<double> cumulative(kArtists);
        double sum = 0;
        for (u32 k = 0; k < kArtists; ++k) cumulative[k] = sum += 1.0 / (k + 1);
        for (double &c : cumulative) c /= sum;
        return cumulative;
    }();
    return table;
}

u32 zipfArtist(GenRandom &random) {
    // The top 53 bits divided by 2^53 give u in [0, 1).
    const double u = static_cast<double>(random.next() >> 11) / 9007199254740992.0;
    const std::vector<double> &table = zipfTable();
    u32 lo = 0, hi = kArtists - 1;
    // Finds the first rank whose cumulative weight reaches u; should rounding leave u above every
    // entry, lo stops at the last rank, so the result stays in 0..2999.
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (table[mid] < u) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

std::string artistName(u32 rank) {
    // The same rank always names the same artist; a few ranks are the quoting traps.
    GenRandom named(0x9E3779B97F4A7C15ull ^ rank);
    if (rank == 3) return "AC/DC";
    if (rank == 11) return "Don't \"Live\"";
    return words(named, 1 + named.below(3));
}

// Always draws one number, after the draws that made text, whether or not text is replaced.
std::string orUnknown(GenRandom &random, std::string text) {
    return random.chance(5) ? std::string(kUnknown) : text;
}

} // namespace

u64 GenRandom::next() {
    // splitmix64
    u64 z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

u32 GenRandom::below(u32 n) {
    return static_cast<u32>(next() % n);
}

// The order of draws fixes the library for a seed: adding, removing or reordering one changes
// every later song.
GenTags gen_song_tags(GenRandom &random, u32 index, u32 total) {
    (void)total;
    GenTags tags;
    const u32 artist = zipfArtist(random);
    tags.artist = orUnknown(random, artistName(artist));
    tags.title = orUnknown(random, words(random, 1 + random.below(4)));
    tags.album = orUnknown(random, words(random, 1 + random.below(3)));
    tags.genre = orUnknown(random, kGenres[random.below(static_cast<u32>(std::size(kGenres)))]);
    // Half the songs get no comment and skip the words and orUnknown draws, so songs use different
    // numbers of draws.
    tags.comments = random.chance(50) ? std::string() : orUnknown(random, words(random, 1 + random.below(2)));
    if (random.chance(10)) {
        tags.bpm = 9999.0f;
        tags.bpm_type = 0;
    } else {
        // below(11000) / 100 gives 0.00..109.99, so tempos run 70.00..179.99; a draw of 5432 gives
        // 124.32.
        tags.bpm = static_cast<float>(70 + random.below(11000) / 100.0);
        tags.bpm_type = 1 + static_cast<int>(random.below(5));
    }
    // 60000..599999 ms, one to just under ten minutes.
    tags.playtime = 60000 + random.below(540000);
    tags.track = static_cast<u16>(random.below(20));
    // Year 0 for about a fifth of songs, else 1960..2025; the second draw happens only when the
    // year is set.
    tags.year = static_cast<u16>(random.chance(20) ? 0 : 1960 + random.below(66));
    (void)index;
    return tags;
}
