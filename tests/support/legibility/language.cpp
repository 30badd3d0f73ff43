#include "legibility/language.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

constexpr std::uint32_t kMagic = 0x950412deu;
constexpr std::uint32_t kMagicSwapped = 0xde120495u;
constexpr std::size_t kMaxFile = 16u << 20; // a catalogue of the interface is some tens of kB
constexpr const char *kFolders[LANGUAGE_COUNT] = {nullptr, "fr", "de", "es"};
constexpr const char *kNames[LANGUAGE_COUNT] = {"English", "French", "German", "Spanish"};

class Reader {
  public:
    Reader(const std::string &bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}

    bool word(std::size_t at, std::uint32_t *out) const {
        if (at > bytes_.size() || bytes_.size() - at < 4) return false;
        std::uint32_t w = 0;
        std::memcpy(&w, bytes_.data() + at, 4);
        *out = swapped_ ? __builtin_bswap32(w) : w;
        return true;
    }

    // The string of table entry i: its length and offset, both inside the file.
    bool string(std::size_t table, std::uint32_t i, std::string *out) const {
        std::uint32_t length = 0, offset = 0;
        const std::size_t at = table + static_cast<std::size_t>(i) * 8;
        if (!word(at, &length) || !word(at + 4, &offset)) return false;
        if (offset > bytes_.size() || bytes_.size() - offset < length) return false;
        out->assign(bytes_.data() + offset, length);
        return true;
    }

  private:
    const std::string &bytes_;
    bool swapped_;
};

std::string trimmed(const std::string &text) {
    const char *space = " \t\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Each language by its English name, as the catalogues know them.
constexpr const char *kEnglishNames[LANGUAGE_COUNT] = {"English", "French", "German", "Spanish"};

// Whether text is a language's name for itself: the language chooser lists each language so,
// the same on every screen.
bool ownName(const std::string &text, const language_catalogues &cats) {
    if (text == kEnglishNames[0]) return true;
    for (int m = 1; m < LANGUAGE_COUNT; ++m) {
        const auto it = cats[m].translations.find(kEnglishNames[m]);
        if (it != cats[m].translations.end() && it->second == text) return true;
    }
    return false;
}

// Whether text is a number of digits alone (a clock's field, a count): written alike in every
// language, even where a catalogue holds the same digits as an option's label with its unit.
bool bareNumber(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether text may stand on a screen in language lang.
bool belongs(const std::string &text, const language_catalogues &cats, int lang) {
    if (ownName(text, cats) || bareNumber(text)) return true;
    if (lang == 0) {
        for (int m = 1; m < LANGUAGE_COUNT; ++m)
            if (cats[m].translations.count(text)) return true;
        return false;
    }
    const language_catalogue &own = cats[lang];
    if (own.translated.count(text)) return true;
    const auto it = own.translations.find(text);
    return it != own.translations.end() && it->second == text;
}

void checkOne(const std::string &text, const language_catalogues &cats, int lang, std::vector<std::string> *out) {
    if (text.empty() || belongs(text, cats, lang)) return;
    if (lang != 0 && cats[lang].translations.count(text)) {
        out->push_back("language: '" + text + "' is shown untranslated on a " + kNames[lang] + " screen");
        return;
    }
    for (int m = 1; m < LANGUAGE_COUNT; ++m) {
        if (m == lang || !cats[m].translated.count(text)) continue;
        out->push_back("language: '" + text + "' is " + kNames[m] + " on a " + kNames[lang] + " screen");
        return;
    }
}

// Whether text reads as pattern, an original whose every "%s" stands for some text (a name, a
// number) that is not empty.
bool matchesPattern(std::string_view text, std::string_view pattern) {
    const std::size_t hole = pattern.find("%s");
    if (hole == std::string_view::npos) return text == pattern;
    if (text.substr(0, hole) != pattern.substr(0, hole)) return false;
    text.remove_prefix(hole);
    pattern.remove_prefix(hole + 2);
    for (std::size_t filled = 1; filled <= text.size(); ++filled)
        if (matchesPattern(text.substr(filled), pattern)) return true;
    return false;
}

// Whether the words around an original's "%s" say enough to tell its language: a few letters.
bool tellingPattern(const std::string &original) {
    if (original.find("%s") == std::string::npos) return false;
    int letters = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (original.compare(i, 2, "%s") == 0) ++i;
        else if (std::isalpha(static_cast<unsigned char>(original[i]))) ++letters;
    }
    return letters >= 8;
}

// A text built from an original with "%s" (a notice with a drive's name) shown as the original.
void checkPattern(const std::string &text, const language_catalogues &cats, int lang, std::vector<std::string> *out) {
    if (lang == 0 || text.empty()) return;
    for (const auto &[original, translation] : cats[lang].translations) {
        if (translation == original || !tellingPattern(original) || !matchesPattern(text, original)) continue;
        out->push_back("language: '" + text + "' is shown untranslated on a " + kNames[lang] + " screen");
        return;
    }
}

// The sentences of a line ("One. Two." is "One." and "Two."): a notice joins its sentences so.
std::vector<std::string> sentences(const std::string &line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end = line.find(". "); end != std::string::npos; end = line.find(". ", start)) {
        out.push_back(trimmed(line.substr(start, end + 1 - start)));
        start = end + 2;
    }
    if (start > 0) out.push_back(trimmed(line.substr(start)));
    return out;
}

} // namespace

bool language_catalogue_read(const std::string &path, language_catalogue *out, std::string *error) {
    *out = language_catalogue{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return *error = path + ": cannot be read", false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::size_t>(size) > kMaxFile) return *error = path + ": too large for a catalogue", false;
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), size);
    if (in.gcount() != size) return *error = path + ": cannot be read", false;
    std::uint32_t magic = 0;
    if (bytes.size() >= 4) std::memcpy(&magic, bytes.data(), 4);
    if (magic != kMagic && magic != kMagicSwapped) return *error = path + ": not a compiled catalogue", false;
    const Reader r(bytes, magic == kMagicSwapped);
    std::uint32_t count = 0, originals = 0, translations = 0;
    if (!r.word(8, &count) || !r.word(12, &originals) || !r.word(16, &translations))
        return *error = path + ": short header", false;
    if (count > bytes.size() / 16) return *error = path + ": more entries than the file holds", false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string original, translation;
        if (!r.string(originals, i, &original) || !r.string(translations, i, &translation))
            return *error = path + ": entry " + std::to_string(i) + " lies outside the file", false;
        // A plural entry holds its forms one after another; the first stands for it.
        original = original.substr(0, original.find('\0'));
        translation = translation.substr(0, translation.find('\0'));
        if (original.empty()) continue; // the catalogue's own header
        out->translated.insert(translation);
        out->translations.emplace(std::move(original), std::move(translation));
    }
    return true;
}

bool language_catalogues_read(const std::string &locale_folder, language_catalogues *out, std::string *error) {
    for (int lang = 1; lang < LANGUAGE_COUNT; ++lang) {
        const std::string path = locale_folder + "/" + kFolders[lang] + "/LC_MESSAGES/deckhost.mo";
        if (!language_catalogue_read(path, &(*out)[lang], error)) return false;
    }
    return true;
}

int language_of(const char *language_env) {
    if (!language_env) return 0;
    for (int lang = 1; lang < LANGUAGE_COUNT; ++lang)
        if (std::strncmp(language_env, kFolders[lang], 2) == 0) return lang;
    return 0;
}

std::vector<std::string> language_check_texts(const std::vector<std::string> &texts, const language_catalogues &cats,
                                              int lang) {
    std::vector<std::string> problems;
    if (lang < 0 || lang >= LANGUAGE_COUNT) return problems;
    for (const std::string &text : texts) {
        const std::string whole = trimmed(text);
        const std::size_t before = problems.size();
        checkOne(whole, cats, lang, &problems);
        if (problems.size() == before && whole.find('\n') != std::string::npos) {
            std::istringstream lines(whole);
            std::string line;
            while (std::getline(lines, line)) checkOne(trimmed(line), cats, lang, &problems);
        }
        if (problems.size() != before) continue;
        // A text of several sentences, some of them filled in: each sentence stands on its own.
        std::istringstream lines(whole);
        std::string line;
        while (problems.size() == before && std::getline(lines, line)) {
            checkPattern(trimmed(line), cats, lang, &problems);
            for (const std::string &sentence : sentences(trimmed(line))) {
                if (problems.size() != before) break;
                checkOne(sentence, cats, lang, &problems);
                if (problems.size() == before) checkPattern(sentence, cats, lang, &problems);
            }
        }
    }
    return problems;
}
