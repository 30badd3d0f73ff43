// Turning user text into MATCH expressions: the text never reaches FTS raw, so quotes,
// brackets, colons and upper-case operators in a title search for themselves.
#include "db/browse/db_search.h"

#include <cstdlib>
#include <cstring>

namespace {

// The default delimiters of the "unaccent" tokenizer.
bool isDelimiter(unsigned char c) {
    // Bytes 1 to 32 (controls and space), '*' and 127 split words. Bytes from 128 up are word
    // bytes, so UTF-8 sequences stay whole.
    return (c >= 1 && c <= 32) || c == '*' || c == 127;
}

bool isPlainWordByte(unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

} // namespace

// For example, Daft "Punk"*live gives daft, punk and live: the quotes are dropped, and the space
// and '*' split the words.
std::vector<std::string> db_search_tokens(const char *text) {
    std::vector<std::string> tokens;
    if (text == nullptr) return tokens;
    std::string word;
    for (const char *p = text;; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == 0 || isDelimiter(c)) {
            if (!word.empty()) tokens.push_back(std::move(word));
            // The clear makes the moved-from word reliably empty before the next word starts.
            word.clear();
            // The end test comes after the flush, so the last word is kept.
            if (c == 0) break;
        } else if (c != '"') {
            word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
        }
    }
    return tokens;
}

// For example, {daft, pun} gives "daft" "pun*". Tokens from db_search_tokens never hold '"', so no
// token can close its own quotes.
std::string db_search_match_any(const std::vector<std::string> &tokens) {
    std::string expr;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i != 0) expr += ' ';
        expr += '"';
        expr += tokens[i];
        if (i + 1 == tokens.size()) expr += '*';
        expr += '"';
    }
    return expr;
}

// For example, title with {daft, pun} gives title:daft title:pun*. Tokens arrive lowered, and any
// other byte, such as '-' or ':', returns empty at once.
std::string db_search_match_column(const char *column, const std::vector<std::string> &tokens) {
    std::string expr;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        for (const char c : tokens[i])
            if (!isPlainWordByte(static_cast<unsigned char>(c))) return {};
        if (i != 0) expr += ' ';
        expr += column;
        expr += ':';
        expr += tokens[i];
        if (i + 1 == tokens.size()) expr += '*';
    }
    return expr;
}

// Only spaces are skipped. Checking for a digit before strtoul stops it from reading a sign or
// other blanks. *cursor moves only after a full group of four.
bool db_next_offset_group(const char **cursor, unsigned long group[4]) {
    const char *p = *cursor;
    if (p == nullptr) return false;
    for (int got = 0; got < 4; ++got) {
        while (*p == ' ') ++p;
        if (*p < '0' || *p > '9') return false;
        char *end = nullptr;
        group[got] = std::strtoul(p, &end, 10);
        p = end;
    }
    *cursor = p;
    return true;
}

// For example, the groups for columns 1, 1, 2 keep {1, 2} and return 2. A column that is not shown
// leaves last as it was, so the columns 1, 0, 1 keep just {1}.
u32 db_offset_parser(const char *offsets, std::vector<u8> *kept) {
    // SongSearch columns shown in a result: title 1, artist 2, album 3, genre 5, bpm_tapped 6,
    // playtime 7, comments 8 (songid 0, track_num 4 and bpm_type 9 are not).
    static constexpr bool kShown[10] = {false, true, true, true, false, true, true, true, true, false};
    u32 added = 0;
    int last = -1;
    unsigned long group[4];
    while (db_next_offset_group(&offsets, group)) {
        const unsigned long column = group[0];
        // Testing column < 10 first keeps the index inside kShown.
        if (column < 10 && kShown[column] && static_cast<int>(column) != last) {
            kept->push_back(static_cast<u8>(column));
            last = static_cast<int>(column);
            ++added;
        }
    }
    return added;
}
