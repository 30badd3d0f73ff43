// Random texts of the kinds a library holds, and of the kinds a damaged drive holds: tag-like
// words with accents in either normal form and either case, CJK, the unknown marker and its
// prefixes, single bytes, empty texts and invalid UTF-8. Deterministic for a given seed.
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace dbtest {

class TextGen {
  public:
    explicit TextGen(unsigned seed) : rng_(seed) {}

    std::string next() {
        switch (pick(10)) {
        case 0: return markerPrefix();
        case 1: return std::string(1, static_cast<char>(pick(256)));
        case 2: return pick(2) ? std::string() : markerPrefix() + word();
        case 3: return invalid();
        case 4: return cjk();
        default: return words();
        }
    }

  private:
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

    std::string markerPrefix() { return std::string("~~Unknown~~").substr(0, pick(12)); }

    // Letters from a small alphabet so that texts share prefixes and differ late.
    std::string word() {
        static constexpr std::string_view pieces[] = {
            "a", "A", "e", "E", "o", "c", "z", "Z", "\xC3\xA9", "\xC3\x89", "e\xCC\x81", "\xC3\xA0", "\xC3\x80",
            "\xC3\xB6", "\xC3\x96", "o\xCC\x88", "\xC3\xA7", "\xC3\x9F", "ss", "\xC5\x93", "oe", "'", "-", " ",
            "1", "9", "/", ".", "\xEF\xAC\x81" /* fi ligature */, "\xE2\x84\xAB" /* angstrom sign */};
        std::string w;
        for (unsigned n = 1 + pick(6); n > 0; --n) w += pieces[pick(std::size(pieces))];
        return w;
    }

    std::string words() {
        std::string w = word();
        for (unsigned n = pick(3); n > 0; --n) w += " " + word();
        return w;
    }

    std::string cjk() {
        std::string w;
        for (unsigned n = 1 + pick(4); n > 0; --n) {
            const unsigned cp = 0x4E00 + pick(24);
            w += static_cast<char>(0xE0 | (cp >> 12));
            w += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            w += static_cast<char>(0x80 | (cp & 0x3F));
            if (pick(3) == 0) w += word();
        }
        return w;
    }

    // A valid text with some bytes broken: cut characters, stray continuations, zero bytes.
    std::string invalid() {
        std::string w = word();
        static constexpr std::string_view breaks[] = {"\xC3", "\x80", "\xFF", "\xE6\x9D", std::string_view("\0", 1),
                                                      "\xED\xA0\x80", "\xC0\xAF"};
        w.insert(pick(static_cast<unsigned>(w.size()) + 1), breaks[pick(std::size(breaks))]);
        return w;
    }

    std::mt19937 rng_;
};

} // namespace dbtest
