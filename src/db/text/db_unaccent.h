// The FTS3 tokenizer "unaccent": full-text search finds a title typed without accents when its
// tag has them. Registered on every local-database connection and on every drive connection
// that attaches the local database.
#pragma once

#include "db/text/db_fts3_tokenizer.h"
#include "orvsys/orvint.h"

#include <sqlite3.h>

#include <array>

namespace db_detail {
constexpr std::array<u32, 256> makeUnaccentTable() {
    std::array<u32, 256> t{};
    auto fill = [&t](u32 first, u32 last, char c) {
        for (u32 cp = first; cp <= last; ++cp) t[cp] = static_cast<u32>(c);
    };
    for (u32 cp = 0x20; cp <= 0x7E; ++cp) t[cp] = cp;
    t[0x8C] = 'o';
    t[0x9C] = 'O';
    t[0x9F] = 'y';
    fill(0xC0, 0xC6, 'a');
    t[0xC7] = 'c';
    fill(0xC9, 0xCB, 'e');
    fill(0xCD, 0xCF, 'i');
    t[0xD1] = 'n';
    fill(0xD3, 0xD4, 'o');
    t[0xD6] = 'o';
    fill(0xD9, 0xDC, 'u');
    fill(0xE0, 0xE6, 'A');
    t[0xE7] = 'C';
    fill(0xE8, 0xEB, 'E');
    fill(0xED, 0xEF, 'I');
    t[0xF1] = 'N';
    fill(0xF3, 0xF4, 'O');
    t[0xF6] = 'O';
    fill(0xFA, 0xFC, 'U');
    t[0xFF] = 'Y';
    return t;
}
} // namespace db_detail

// The byte that stands for each code point 0 to 0xFF in a token; "A" to "Z" are lowered after
// the look-up. 0 marks the letters and signs it does not fold, and control characters.
inline constexpr std::array<u32, 256> gunicharUnaccent = db_detail::makeUnaccentTable();

struct unaccent_tokenizer {
    sqlite3_tokenizer base;
    char delim[256]; // non-zero: the byte value separates tokens
};

struct unaccent_tokenizer_cursor {
    sqlite3_tokenizer_cursor base;
    const char *zInput;
    int nInput;     // bytes
    int iOffset;    // scan position
    int iToken;     // tokens returned so far
    char *zToken;   // the current token, owned by the cursor
    int nAllocated; // size of zToken
};

// Sets *ppModule to the tokenizer's module (version 0), which lives as long as the program.
void sqlite3Fts3UnaccentTokenizerModule(const sqlite3_tokenizer_module **ppModule);

// Needs: con is an open connection.
// Registers the module under "unaccent" on con ("SELECT fts3_tokenizer(?, ?)" with the
// module's address bound as a blob of sizeof(void *) bytes).
// Returns: the statement's finalise result (SQLITE_OK when registered); SQLITE_MISUSE for null.
int db_register_tokenizer(sqlite3 *con);

// The module's operations, for FTS3 (and tests).
// Without arguments (argc <= 1) the bytes 1 to 32, "*" and 127 separate tokens; with one
// (argv[1]) its bytes below 0x40 do, and its other bytes are ignored.
int unaccentCreate(int argc, const char *const *argv, sqlite3_tokenizer **ppTokenizer);
int unaccentDestroy(sqlite3_tokenizer *pTokenizer);
// Keeps (does not copy) the input: nInput bytes, or up to its zero when negative; null is empty.
int unaccentOpen(sqlite3_tokenizer *pTokenizer, const char *zInput, int nInput,
                 sqlite3_tokenizer_cursor **ppCursor);
int unaccentClose(sqlite3_tokenizer_cursor *pCursor);
// The next token, SQLITE_DONE at the end or SQLITE_NOMEM. A token is a run of non-separating
// bytes folded character by character: a character up to U+00FF with a table entry gives that
// one byte (lowered); any other character, those the table leaves at 0 included, is copied
// whole; a byte that starts no valid UTF-8 character is copied alone. So a token holds no zero
// byte unless its input did, and nothing past the input is read. *pnBytes is the folded length,
// the offsets are the run's start and end in the input, *piPosition counts tokens from 0.
int unaccentNext(sqlite3_tokenizer_cursor *pCursor, const char **ppToken, int *pnBytes, int *piStartOffset,
                 int *piEndOffset, int *piPosition);
