// Whether the texts a screen shows are all in the language in force: read against the
// interface's translation catalogues (the compiled .mo files), a text that is the English
// original of an entry translated otherwise, or the translation of an entry in another
// language, is a text in the wrong language. Texts no catalogue knows (song tags, numbers,
// names) say nothing about the language and pass, and so does each language's name for itself
// (the language chooser shows them all on every screen). Pure.
#pragma once

#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct language_catalogue {
    std::unordered_map<std::string, std::string> translations; // original -> translation
    std::unordered_set<std::string> translated;                // every translation
};

// Languages as the interface numbers them: 0 English (the originals, no catalogue), 1 French,
// 2 German, 3 Spanish.
inline constexpr int LANGUAGE_COUNT = 4;
using language_catalogues = std::array<language_catalogue, LANGUAGE_COUNT>;

// Reads a compiled catalogue (GNU .mo, either byte order). Returns: false with *error set for a
// file that is missing, short or damaged; every offset is checked against the file's size.
bool language_catalogue_read(const std::string &path, language_catalogue *out, std::string *error);

// Reads <locale folder>/<fr|de|es>/LC_MESSAGES/deckhost.mo into (*out)[1..3].
bool language_catalogues_read(const std::string &locale_folder, language_catalogues *out, std::string *error);

// Returns: the language in force from the interface's LANGUAGE value ("de_DE.utf8" is 2), 0
// for anything else.
int language_of(const char *language_env);

// Returns: one line per text (or line of a text) in another language than lang. A text or line
// is also read sentence by sentence, and a sentence (or line) that reads as an English original
// with its "%s" filled in (a notice naming a drive) counts as shown untranslated.
std::vector<std::string> language_check_texts(const std::vector<std::string> &texts, const language_catalogues &cats,
                                              int lang);
