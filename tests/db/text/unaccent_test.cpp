// The tokenizer "unaccent": its tokens, their offsets, the fold table and its separators.
#include "db/db_test_support.h"

#include <memory>

namespace {

using dbtest::Token;
using dbtest::tokenBytes;
using dbtest::tokensOf;
using V = std::vector<std::string>;

TEST(Unaccent, FoldsAccentsAndCaseIntoCompactTokens) {
    struct Case {
        std::string text;
        V tokens;
    };
    const Case cases[] = {
        {"Caf\xC3\xA9 Noir", {"cafe", "noir"}},
        {"\xC3\x80\xC3\x89\xC3\x8E\xC3\x9C", {"aeiu"}},                 // ÀÉÎÜ
        {"M\xC3\xB6tley Cr\xC3\xBC" "e", {"motley", "crue"}},           // Mötley Crüe
        {"\xC3\xA7\xC3\x87\xC3\xB1\xC3\x91\xC3\xBF", {"ccnny"}},         // çÇñÑÿ
        {"ab*cd", {"ab", "cd"}},                                         // "*" separates
        {"ab/cd", {"ab/cd"}},                                            // "/" does not
        {"AC/DC 4:20 don't", {"ac/dc", "4:20", "don't"}},
        {"\xC2\x8C\xC2\x9C\xC2\x9F", {"ooy"}},                           // the table's three C1 entries
        // Characters the table leaves at 0 keep their bytes: È, ß, ù, ×.
        {"\xC3\x88t\xC3\xA9 Stra\xC3\x9F" "e pi\xC3\xB9 2\xC3\x97" "3",
         {"\xC3\x88te", "stra\xC3\x9F" "e", "pi\xC3\xB9", "2\xC3\x97" "3"}},
        {"\xE6\x9D\xB1\xE4\xBA\xAC \xC5\x93uvre", {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xC5\x93uvre"}}, // copied whole
        {"a\xFF" "b \xC3", {"a\xFF" "b", "\xC3"}},                      // invalid bytes copied alone
        {"\xC0\x81 \xED\xA0\x80", {"\xC0\x81", "\xED\xA0\x80"}},         // overlong and surrogate are invalid
        {"  \t\n", {}},
        {"", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(tokenBytes(c.text), c.tokens) << c.text;
}

TEST(Unaccent, OffsetsAndPositionsCountInputBytes) {
    const std::vector<Token> expected = {
        {"cafe", 0, 5, 0}, {"noir", 7, 11, 1}, {"x", 12, 13, 2}};
    EXPECT_EQ(tokensOf("Caf\xC3\xA9**Noir x"), expected);
}

TEST(Unaccent, SeparatesAtControlBytesSpaceStarAndDelete) {
    for (int b = 0; b < 256; ++b) {
        const std::string text = std::string("ab") + static_cast<char>(b) + "cd";
        const bool separates = (b >= 1 && b <= 32) || b == '*' || b == 127;
        const std::size_t count = tokenBytes(text).size();
        EXPECT_EQ(count, separates ? 2u : 1u) << "byte " << b;
    }
    // A zero byte (which FTS3 never passes: it reads texts up to their zero) is a token byte.
    EXPECT_EQ(tokenBytes(std::string("a\0B", 3)), (V{std::string("a\0b", 3)}));
}

TEST(Unaccent, TheArgumentNamesSeparatorsBelow0x40Only) {
    const std::vector<const char *> args = {"unaccent", "/;@aZ\x7F"};
    std::vector<std::string> tokens;
    for (const Token &t : tokensOf("x/y;z@a Zb\x7F" "c*d", -1, args)) tokens.push_back(t.bytes);
    // "/" and ";" separate; "@", the letters and 0x7F in the argument are ignored; space and "*"
    // separate no more once an argument names the separators.
    EXPECT_EQ(tokens, (V{"x", "y", "z@a zb\x7F" "c*d"}));
    // Control bytes that do not separate stay as they are, never 0.
    std::vector<std::string> controls;
    for (const Token &t : tokensOf("a\x01" "b\tc", -1, {"unaccent", ";"})) controls.push_back(t.bytes);
    EXPECT_EQ(controls, (V{"a\x01" "b\tc"}));
    const std::vector<const char *> one = {"unaccent"};
    EXPECT_EQ(tokensOf("a b", -1, one).size(), 2u) << "a single argument keeps the default separators";
}

TEST(Unaccent, TheSameTextGivesTheSameBytes) {
    const std::string text = "Beyonc\xC3\xA9 \xC3\x88t\xC3\xA9 \xE6\x9D\xB1 a\xFF" "b Stra\xC3\x9F" "e";
    const std::vector<Token> first = tokensOf(text);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tokensOf(text), first);
    // A cursor's buffer is reused across tokens: a long token then a short one leave no trace.
    EXPECT_EQ(tokenBytes(std::string(100, 'A') + " " + "\xC3\xA9"), (V{std::string(100, 'a'), "e"}));
}

TEST(Unaccent, ACutCharacterAtTheEndIsReadWithinTheInput) {
    // Exact-size heap copies: the address sanitizer catches a read past their end.
    const std::string_view texts[] = {"\xC3", "caf\xC3", "\xE6\x9D", "ab\xF0\x9F\x98", "x \xC3\xA9"};
    for (std::string_view text : texts) {
        auto copy = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), copy.get());
        const std::vector<Token> tokens = tokensOf(copy.get(), static_cast<int>(text.size()));
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(tokens.back().end, static_cast<int>(text.size()));
    }
    EXPECT_EQ(tokenBytes("caf\xC3"), (V{"caf\xC3"}));
    // A length cuts "é" in two: only its first byte is part of the token.
    EXPECT_EQ(dbtest::tokensOf("caf\xC3\xA9", 4).at(0).bytes, "caf\xC3");
}

TEST(Unaccent, OpensNullAndZeroTerminatedInput) {
    EXPECT_TRUE(tokensOf(nullptr, 5).empty());
    EXPECT_EQ(tokensOf("ab cd\0ef", -1).size(), 2u);
}

TEST(Unaccent, FoldTableMatchesItsRanges) {
    EXPECT_EQ(gunicharUnaccent[0x00], 0u);
    EXPECT_EQ(gunicharUnaccent[0x1F], 0u);
    EXPECT_EQ(gunicharUnaccent[0x20], 0x20u);
    EXPECT_EQ(gunicharUnaccent[0x7E], 0x7Eu);
    EXPECT_EQ(gunicharUnaccent[0x7F], 0u);
    EXPECT_EQ(gunicharUnaccent[0x80], 0u);
    EXPECT_EQ(gunicharUnaccent[0xC6], u32{'a'});
    EXPECT_EQ(gunicharUnaccent[0xC8], 0u);
    EXPECT_EQ(gunicharUnaccent[0xD7], 0u);
    EXPECT_EQ(gunicharUnaccent[0xE0], u32{'A'});
    EXPECT_EQ(gunicharUnaccent[0xEC], 0u);
    EXPECT_EQ(gunicharUnaccent[0xFE], 0u);
    EXPECT_EQ(gunicharUnaccent[0xFF], u32{'Y'});
    int folded = 0;
    for (u32 cp = 0x80; cp <= 0xFF; ++cp) folded += gunicharUnaccent[cp] != 0;
    // 8C 9C 9F, C0-C7, C9-CB, CD-CF, D1, D3 D4 D6, D9-DC, E0-E7, E8-EB, ED-EF, F1, F3 F4 F6, FA-FC, FF.
    EXPECT_EQ(folded, 3 + 8 + 3 + 3 + 1 + 3 + 4 + 8 + 4 + 3 + 1 + 3 + 3 + 1);
}

TEST(Unaccent, RegistersOnAConnection) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    EXPECT_NE(sqlite3_exec(db, "CREATE VIRTUAL TABLE s USING fts3(t, tokenize=unaccent);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(db_register_tokenizer(db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE VIRTUAL TABLE s USING fts3(t, tokenize=unaccent);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(db_register_tokenizer(nullptr), SQLITE_MISUSE);
}

} // namespace
