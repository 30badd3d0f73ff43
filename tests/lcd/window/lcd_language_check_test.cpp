// The language check of the texts a screen shows, against the staged catalogues: what it calls
// a text in the wrong language, what it lets pass, and catalogues it refuses to read.
#include "legibility/language.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

namespace {

language_catalogues staged() {
    language_catalogues cats;
    std::string error;
    EXPECT_TRUE(language_catalogues_read(ORV_STAGED_RESOURCES "/locale", &cats, &error)) << error;
    return cats;
}

TEST(LanguageCheck, TextsOfAnotherLanguageAreCalledOut) {
    const language_catalogues cats = staged();
    struct Case {
        const char *text;
        int lang;
        bool wrong;
    };
    const Case cases[] = {
        {"TEMPO", 0, false},          {"TEMPO", 2, true},      {"GESCHW.", 2, false},
        {"GESCHW.", 0, true},         {"GESCHW.", 1, true},    {"VITESSE", 1, false},
        {"S/MIN", 3, true},           {"leer\n", 2, false},    {"empty\n", 2, true},
        {"Sortieren nach", 2, false}, {"Sort by", 1, true},    {"Trier par", 2, true},
        {"128.00", 2, false},         {"Daft Punk", 3, false}, {"", 1, false},
        // Each language's own name stands on every screen; another language's word does not.
        {"Deutsch", 0, false},        {"Français", 3, false},  {"English", 2, false},
        {"Allemand", 2, true},
        // A clock's field stands in every language, though "20" is also an option's label.
        {"20", 1, false},             {"10", 2, false},        {"30", 3, false},
        {"20 secondes", 2, true},
        // Each line of a text of several lines stands on its own.
        {"Daft Punk\nTEMPO", 1, true},
        // A notice of several sentences is read sentence by sentence, its drive names filled in.
        {"The library was rebuilt for this version. Kept: settings.", 1, true},
        {"Bibliothèque refaite pour cette version. Conservé : réglages.", 1, false},
        {"Bibliothèque refaite pour cette version. Conservé : réglages.", 2, true},
        {"Only the first 50000 files of USB_Drive were added.", 2, true},
        {"Nur die ersten 50000 Dateien von USB_Drive wurden hinzugefügt.", 2, false},
        {"Only the first 50000 files of USB_Drive were added.", 0, false},
        {"Solo se han añadido los primeros 50000 archivos de USB_Drive. Folders of USB_Drive nested deeper than 32 "
         "levels were not scanned.", 3, true},
        {"Solo se han añadido los primeros 50000 archivos de USB_Drive. No se han explorado las carpetas de USB_Drive "
         "anidadas a más de 32 niveles.", 3, false},
        // Too few words of its own to tell a language by.
        {"Kept: Daft Punk.", 1, false},
    };
    for (const Case &c : cases) {
        const auto problems = language_check_texts({c.text}, cats, c.lang);
        EXPECT_EQ(!problems.empty(), c.wrong) << "'" << c.text << "' in language " << c.lang;
    }
}

TEST(LanguageCheck, LanguageInForceFromItsValue) {
    EXPECT_EQ(language_of(nullptr), 0);
    EXPECT_EQ(language_of("en_US.utf8"), 0);
    EXPECT_EQ(language_of("fr_FR.utf8"), 1);
    EXPECT_EQ(language_of("de_DE.utf8"), 2);
    EXPECT_EQ(language_of("es_ES.utf8"), 3);
}

void put(const std::string &path, const std::vector<std::uint32_t> &words, const std::string &tail = "") {
    std::ofstream out(path, std::ios::binary);
    for (std::uint32_t w : words) out.write(reinterpret_cast<const char *>(&w), 4);
    out << tail;
}

TEST(LanguageCheck, DamagedCataloguesAreRefused) {
    orvtest::TempDir dir;
    const std::string path = dir.file("deckhost.mo");
    language_catalogue cat;
    std::string error;
    EXPECT_FALSE(language_catalogue_read(dir.file("missing.mo"), &cat, &error));
    struct Case {
        const char *what;
        std::vector<std::uint32_t> words;
        bool good;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"not a catalogue", {0x12345678u, 0, 0, 28, 28}, false},
        {"short header", {0x950412deu, 0, 1}, false},
        {"too many entries", {0x950412deu, 0, 0x10000000u, 28, 28}, false},
        // One entry whose text lies past the file's end.
        {"entry outside", {0x950412deu, 0, 1, 20, 28, 5, 1000, 5, 1000}, false},
        {"no entries", {0x950412deu, 0, 0, 28, 28, 0, 0}, true},
        // One entry: "abc" -> "xyz", the texts at 36 and 40.
        {"one entry", {0x950412deu, 0, 1, 20, 28, 3, 36, 3, 40, 0x00636261u, 0x007a7978u}, true},
    };
    for (const Case &c : cases) {
        put(path, c.words);
        EXPECT_EQ(language_catalogue_read(path, &cat, &error), c.good) << c.what << ": " << error;
    }
    EXPECT_EQ(cat.translations.at("abc"), "xyz");
}

} // namespace
