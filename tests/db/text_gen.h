// Random texts of the kinds a library holds, and of the kinds a damaged drive holds: tag-like
// words with accents in either normal form and either case, CJK, the unknown marker and its
// prefixes, single bytes, empty texts and invalid UTF-8; and texts of every kind of letter.
// Deterministic for a given seed.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// n random texts of TextGen(seed).
inline std::vector<std::string> randomTexts(unsigned seed, std::size_t n) {
    TextGen gen(seed);
    std::vector<std::string> texts(n);
    for (std::string &t : texts) t = gen.next();
    return texts;
}

// Texts of every kind of letter a tag may hold: single letters and pairs across Latin with its
// accents and ligatures, Greek, Cyrillic, Armenian, Hebrew, Arabic, Devanagari, Thai, Georgian,
// Hangul, kana, CJK, full-width forms, digits of several scripts, combining marks, punctuation
// and symbols, in both cases where there are cases; then the random library texts.
inline std::vector<std::string> everyKindOfLetter() {
    static constexpr std::pair<char32_t, char32_t> kBlocks[] = {
        {0x20, 0x7E},     {0xA0, 0x24F},    {0x250, 0x2AF},   {0x300, 0x36F},   {0x370, 0x3FF},
        {0x400, 0x52F},   {0x531, 0x587},   {0x5D0, 0x5EA},   {0x620, 0x64A},   {0x660, 0x669},
        {0x905, 0x939},   {0x966, 0x96F},   {0xE01, 0xE2E},   {0x10A0, 0x10FA}, {0x1E00, 0x1EFF},
        {0x2000, 0x206F}, {0x20A0, 0x20BF}, {0x2100, 0x218F}, {0x3041, 0x3096}, {0x30A1, 0x30FA},
        {0x4E00, 0x4E3F}, {0xAC00, 0xAC3F}, {0xFB00, 0xFB06}, {0xFF01, 0xFF5E}, {0x1F600, 0x1F60F},
    };
    std::vector<char32_t> letters;
    for (const auto &[first, last] : kBlocks)
        for (char32_t c = first; c <= last; ++c) letters.push_back(c);
    const auto utf8 = [](std::initializer_list<char32_t> cps) {
        std::string out;
        for (const char32_t c : cps) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    std::vector<std::string> texts;
    std::mt19937 rng(11);
    for (const char32_t c : letters) {
        texts.push_back(utf8({c}));
        texts.push_back(utf8({c, letters[rng() % letters.size()]}));
        texts.push_back(utf8({'a', c, 'e'}));
    }
    for (std::string &t : randomTexts(4242, 10000)) texts.push_back(std::move(t));
    return texts;
}

} // namespace dbtest
