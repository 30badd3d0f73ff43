// SQLite's FTS3 tokenizer interface, declared from its published form: Debian ships no header
// for it. FTS3 reads these structures by their layout, so nothing may be added or moved.
#pragma once

struct sqlite3_tokenizer_module;
struct sqlite3_tokenizer;
struct sqlite3_tokenizer_cursor;

struct sqlite3_tokenizer_module {
    int iVersion; // 0: only the five operations below are read
    int (*xCreate)(int argc, const char *const *argv, sqlite3_tokenizer **ppTokenizer);
    int (*xDestroy)(sqlite3_tokenizer *pTokenizer);
    int (*xOpen)(sqlite3_tokenizer *pTokenizer, const char *pInput, int nBytes,
                 sqlite3_tokenizer_cursor **ppCursor);
    int (*xClose)(sqlite3_tokenizer_cursor *pCursor);
    int (*xNext)(sqlite3_tokenizer_cursor *pCursor, const char **ppToken, int *pnBytes, int *piStartOffset,
                 int *piEndOffset, int *piPosition);
    // Version 1 and later only.
    int (*xLanguageid)(sqlite3_tokenizer_cursor *pCsr, int iLangid);
};

// The base of a tokenizer made by xCreate; FTS3 fills in pModule.
struct sqlite3_tokenizer {
    const sqlite3_tokenizer_module *pModule;
};

// The base of a cursor made by xOpen; FTS3 fills in pTokenizer.
struct sqlite3_tokenizer_cursor {
    sqlite3_tokenizer *pTokenizer;
};
